/*
 * Builds the harness's command table from a fixed list and runs the menu loop. The entries table
 * pairs each menu line with a member. The constructor binds each member to this object under its
 * index, optionally wrapped in a timer. run() repeatedly asks showMenu() for a number, looks it
 * up, runs it and waits for a key. Only testQuit(), reached by command 0 or by the end of input,
 * leaves the loop.
 */
#include "app/quillbench.h"

#include "app/console.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <iterator>

namespace {

// One command: its number as the menu shows it, its caption, the run of
// asterisks that closes its menu line, and the member that runs it. The
// closing runs are not all alike: the lines are fixed text. Entry N is
// command N; the menu lists commands 1 to 27 and then 0.
struct Entry {
    const char* number;
    const char* caption;
    // The number of asterisks written after the caption; the counts differ from line to line.
    int closing;
    void (quillbench::*run)();
};

// The position in this table is the command number: the constructor keys each entry by its index,
// so entries[5] answers "5".
const Entry entries[] = {
    {"0", "退出", 30, &quillbench::testQuit},
    {"1.", "显示所有用户参数", 17, &quillbench::testAllUserParam},
    {"2.", "增加用户参数", 21, &quillbench::testAddUserParam},
    {"3.", "修改用户参数", 21, &quillbench::testModifyUserParam},
    {"4.", "删除用户参数", 21, &quillbench::testDeleteUserParam},
    {"5.", "显示所有附件", 21, &quillbench::testAllNoteAttachment},
    {"6.", "增加附件", 25, &quillbench::testAddNoteAttachment},
    {"7.", "修改附件", 25, &quillbench::testModifyNoteAttachment},
    {"8.", "删除附件", 25, &quillbench::testDeleteNoteAttachment},
    {"9.", "显示所有内容", 21, &quillbench::testAllNoteContent},
    {"10.", "增加内容", 25, &quillbench::testAddNoteContent},
    {"11.", "修改内容", 25, &quillbench::testModifyNoteContent},
    {"12.", "删除内容", 25, &quillbench::testDeleteNoteContent},
    {"13.", "显示所有笔记本", 19, &quillbench::testAllNoteBook},
    {"14.", "增加笔记本", 23, &quillbench::testAddNoteBook},
    {"15.", "修改笔记本", 23, &quillbench::testModifyNoteBook},
    {"16.", "删除笔记本", 23, &quillbench::testDeleteNoteBook},
    {"17.", "显示所有笔记", 21, &quillbench::testAllNote},
    {"18.", "增加笔记", 25, &quillbench::testAddNote},
    {"19.", "修改笔记", 25, &quillbench::testModifyNote},
    {"20.", "删除笔记", 25, &quillbench::testDeleteNote},
    {"21.", "移动笔记", 25, &quillbench::testMoveNote},
    {"22.", "复制笔记", 25, &quillbench::testCopyNote},
    {"23.", "显示所有用户", 21, &quillbench::testAllUser},
    {"24.", "增加用户", 25, &quillbench::testAddUser},
    {"25.", "修改用户", 25, &quillbench::testModifyUser},
    {"26.", "删除用户", 25, &quillbench::testDeleteUser},
    {"27.", "全文搜索", 25, &quillbench::testFullTextSearch},
};

QString stars(int count)
{
    return QString(count, QLatin1Char('*'));
}

void writeMenuLine(const Entry& entry)
{
    console::writeLine(stars(9) + QLatin1Char(' ') + QLatin1String(entry.number) + QLatin1Char(' ')
                       + QString::fromUtf8(entry.caption) + stars(entry.closing));
}

}  // namespace

quillbench::quillbench(bool timing)
{
    int number = 0;
    for (const Entry& entry : entries) {
        // Binds the member pointer to this object, giving a callable with no arguments that the
        // table can hold.
        std::function<void()> bound = std::bind(entry.run, this);
        if (timing) {
            bound = [bound]() {
                QElapsedTimer clock;
                clock.start();
                const qint64 waitedBefore = console::inputWaitNanoseconds();
                bound();
                // Input waits are left out. For example, a command that ran 1500 ms, of which 1200
                // ms were spent waiting in readLine(), reports "Time: 300.000 ms".
                const qint64 spent = clock.nsecsElapsed() - (console::inputWaitNanoseconds() - waitedBefore);
                console::writeErrorLine(
                    QStringLiteral("Time: %1 ms").arg(static_cast<double>(spent) / 1e6, 0, 'f', 3));
            };
        }
        // `number` counts from 0 in step with entries, so key N runs entries[N].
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
    // Commands 1 to 27 are listed first and then 0, so quitting is the last menu line.
    for (std::size_t i = 1; i < std::size(entries); ++i)
        writeMenuLine(entries[i]);
    writeMenuLine(entries[0]);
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
    // Status -1 reaches the shell as 255, the status the usage text lists for command 0 and for
    // the end of input.
    std::exit(-1);
}
