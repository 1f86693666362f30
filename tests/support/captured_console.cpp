#include "support/captured_console.h"

#include "app/console.h"

CapturedConsole::CapturedConsole(const std::string& input)
    : in_(input),
      savedIn_(std::cin.rdbuf(&in_)),
      savedOut_(std::cout.rdbuf(&out_)),
      savedErr_(std::cerr.rdbuf(&err_))
{
    std::cin.clear();
    console::installDebugStream();
}

CapturedConsole::~CapturedConsole()
{
    console::flushDebug();
    qInstallMessageHandler(nullptr);
    std::cin.rdbuf(savedIn_);
    std::cout.rdbuf(savedOut_);
    std::cerr.rdbuf(savedErr_);
    std::cin.clear();
}

QByteArray CapturedConsole::out() const
{
    return QByteArray::fromStdString(out_.str());
}

QByteArray CapturedConsole::err() const
{
    console::flushDebug();
    return QByteArray::fromStdString(err_.str());
}
