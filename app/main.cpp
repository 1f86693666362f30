/*
 * Program entry: answers or refuses the command line, then either checks the store and exits with
 * its status, or runs the menu harness, which ends the process itself.
 */
#include "app/command_line.h"
#include "app/console.h"
#include "app/quillbench.h"
#include "app/store_check.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    command_line::Mode mode;
    if (const std::optional<int> status = command_line::answer(QCoreApplication::arguments(), mode))
        return *status;
    console::installDebugStream();
    if (mode.check)
        return store_check::run(mode.repair);
    quillbench harness(mode.timing);
    harness.run();
}
