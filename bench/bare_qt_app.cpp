// bare_qt_app: the floor of store_bench's start-up rows, a program that
// links Qt Core alone, makes its QCoreApplication and ends.

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    return 0;
}
