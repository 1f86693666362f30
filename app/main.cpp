#include "app/command_line.h"
#include "app/console.h"
#include "app/quillbench.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (const std::optional<int> status = command_line::answer(QCoreApplication::arguments()))
        return *status;
    console::installDebugStream();
    quillbench harness;
    harness.run();
}
