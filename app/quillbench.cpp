#include "app/quillbench.h"

#include "app/console.h"

#include <QElapsedTimer>

#include <cstdlib>

namespace {

// Command number, caption and the run of asterisks that closes the menu
// line. The closing runs are not all alike: the lines are fixed text.
struct MenuLine {
    const char* number;
    const char* caption;
    int closing;
};

const MenuLine menuLines[] = {
    {"1.", "显示所有用户参数", 17},
    {"2.", "增加用户参数", 21},
    {"3.", "修改用户参数", 21},
    {"4.", "删除用户参数", 21},
    {"5.", "显示所有附件", 21},
    {"6.", "增加附件", 25},
    {"7.", "修改附件", 25},
    {"8.", "删除附件", 25},
    {"9.", "显示所有内容", 21},
    {"10.", "增加内容", 25},
    {"11.", "修改内容", 25},
    {"12.", "删除内容", 25},
    {"13.", "显示所有笔记本", 19},
    {"14.", "增加笔记本", 23},
    {"15.", "修改笔记本", 23},
    {"16.", "删除笔记本", 23},
    {"17.", "显示所有笔记", 21},
    {"18.", "增加笔记", 25},
    {"19.", "修改笔记", 25},
    {"20.", "删除笔记", 25},
    {"21.", "移动笔记", 25},
    {"22.", "复制笔记", 25},
    {"23.", "显示所有用户", 21},
    {"24.", "增加用户", 25},
    {"25.", "修改用户", 25},
    {"26.", "删除用户", 25},
    {"27.", "全文搜索", 25},
    {"0", "退出", 30},
};

QString stars(int count)
{
    return QString(count, QLatin1Char('*'));
}

}  // namespace

quillbench::quillbench(bool timing)
{
    using Command = void (quillbench::*)();
    static const Command table[] = {
        &quillbench::testQuit,
        &quillbench::testAllUserParam,
        &quillbench::testAddUserParam,
        &quillbench::testModifyUserParam,
        &quillbench::testDeleteUserParam,
        &quillbench::testAllNoteAttachment,
        &quillbench::testAddNoteAttachment,
        &quillbench::testModifyNoteAttachment,
        &quillbench::testDeleteNoteAttachment,
        &quillbench::testAllNoteContent,
        &quillbench::testAddNoteContent,
        &quillbench::testModifyNoteContent,
        &quillbench::testDeleteNoteContent,
        &quillbench::testAllNoteBook,
        &quillbench::testAddNoteBook,
        &quillbench::testModifyNoteBook,
        &quillbench::testDeleteNoteBook,
        &quillbench::testAllNote,
        &quillbench::testAddNote,
        &quillbench::testModifyNote,
        &quillbench::testDeleteNote,
        &quillbench::testMoveNote,
        &quillbench::testCopyNote,
        &quillbench::testAllUser,
        &quillbench::testAddUser,
        &quillbench::testModifyUser,
        &quillbench::testDeleteUser,
        &quillbench::testFullTextSearch,
    };
    int number = 0;
    for (Command command : table) {
        std::function<void()> bound = std::bind(command, this);
        if (timing) {
            bound = [bound]() {
                QElapsedTimer clock;
                clock.start();
                const qint64 waitedBefore = console::inputWaitNanoseconds();
                bound();
                const qint64 spent = clock.nsecsElapsed() - (console::inputWaitNanoseconds() - waitedBefore);
                console::writeErrorLine(
                    QStringLiteral("Time: %1 ms").arg(static_cast<double>(spent) / 1e6, 0, 'f', 3));
            };
        }
        commands.insert(number++, bound);
    }
}

void quillbench::run()
{
    for (;;) {
        const int number = showMenu();
        const auto found = commands.constFind(number);
        if (found != commands.constEnd()) {
            const std::function<void()> command = found.value();
            command();
        } else {
            console::write(QStringLiteral("你输入的命令没有找到"));
        }
        console::waitForKey();
    }
}

int quillbench::showMenu()
{
    console::clearScreen();
    console::writeLine(stars(20) + QStringLiteral("quillbench") + stars(13));
    console::writeLine(stars(45));
    for (const MenuLine& line : menuLines) {
        console::writeLine(stars(9) + QLatin1Char(' ') + QLatin1String(line.number) + QLatin1Char(' ')
                           + QString::fromUtf8(line.caption) + stars(line.closing));
    }
    console::write(QStringLiteral("你需要的操作: "));
    const int number = console::readNumber();
    console::writeLine();
    // At the end of input nothing more can be chosen: leave as command 0 does
    // rather than show the menu forever.
    if (console::inputEnded())
        testQuit();
    return number;
}

void quillbench::testQuit()
{
    std::exit(-1);
}
