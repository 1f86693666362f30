#include "app/console.h"
#include "app/quillbench.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    console::installDebugStream();
    quillbench harness;
    harness.run();
}
