// The command line, through the real binary: --help and --version are
// answered, anything else is refused with one line and status 2, no
// argument (or only "--") runs the menu, and only the menu ever touches
// the store.

#include "support/quillbench_process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

namespace {

// Input that would create the store (command 18 adds a note) and then end
// the program, had the menu run.
const QByteArray addNoteAndQuit = "18\n0\n";

// Runs the binary with `arguments` and the store in a fresh folder, which is
// left empty unless the menu ran. XDG_DATA_HOME and HOME point there too, so
// that no store anywhere else could be made either.
struct ArgumentRun {
    explicit ArgumentRun(const QStringList& arguments, const QByteArray& input = addNoteAndQuit)
    {
        result = runProgram(QStringLiteral(QUILLBENCH_BINARY), arguments, input, store.path(),
                            {{QStringLiteral("XDG_DATA_HOME"), store.dir()}, {QStringLiteral("HOME"), store.dir()}});
    }
    QStringList storeFolder() const
    {
        return QDir(store.dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    ScratchStore store;
    ProcessResult result;
};

TEST(CommandLine, HelpPrintsTheUsageWithTheEnvironmentFilesAndExitStatuses)
{
    const ArgumentRun help({QStringLiteral("--help")});
    ASSERT_TRUE(help.result.finished);
    EXPECT_EQ(help.result.exitCode, 0);
    EXPECT_EQ(help.result.err, QByteArray());
    EXPECT_TRUE(help.result.out.startsWith("Usage: quillbench [--timing]\n"
                                           "       quillbench --check [--repair]\n"
                                           "       quillbench [-h | --help | -v | --version]\n"))
        << help.result.out.toStdString();
    for (const char* fact : {"QUILLBENCH_DB", "XDG_DATA_HOME", "relative XDG_DATA_HOME is ignored", "LC_ALL",
                             "LC_CTYPE", "LANG", "QT_MESSAGE_PATTERN", "~/.local/share/quillbench/notes.db",
                             "without HOME", "Exit status:", "255  command 0", "2    an unknown option",
                             "--timing", "--check", "--repair", "1    --check: problems were found",
                             "--check: the store could not be"})
        EXPECT_TRUE(help.result.out.contains(fact)) << "missing: " << fact;
    EXPECT_EQ(help.storeFolder(), QStringList());

    const ArgumentRun shortHelp({QStringLiteral("-h")});
    EXPECT_EQ(shortHelp.result.exitCode, 0);
    EXPECT_EQ(shortHelp.result.out, help.result.out);
    EXPECT_EQ(shortHelp.result.err, QByteArray());
    EXPECT_EQ(shortHelp.storeFolder(), QStringList());
}

TEST(CommandLine, VersionPrintsTheNameAndTheProjectVersion)
{
    for (const char* option : {"--version", "-v"}) {
        SCOPED_TRACE(option);
        const ArgumentRun version({QString::fromLatin1(option)});
        ASSERT_TRUE(version.result.finished);
        EXPECT_EQ(version.result.exitCode, 0);
        EXPECT_EQ(version.result.out, QByteArray("quillbench " QUILLBENCH_VERSION "\n"));
        EXPECT_EQ(version.result.err, QByteArray());
        EXPECT_EQ(version.storeFolder(), QStringList());
    }
}

TEST(CommandLine, AnythingElseIsRefusedWithOneLineAndStatus2)
{
    const struct {
        QStringList arguments;
        const char* problem;
    } cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"-x"}, "unknown option '-x'"},
        {{"-hv"}, "unknown option '-hv'"},
        {{"--db=/tmp/x"}, "unknown option '--db=/tmp/x'"},
        {{"notes.db"}, "unexpected argument 'notes.db'"},
        {{"-"}, "unexpected argument '-'"},
        {{"--", "--help"}, "unexpected argument '--help'"},
        {{"--version=2"}, "unexpected value after '--version'"},
        // A refusal wins over the options that would have been answered.
        {{"--help", "--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--version", "extra"}, "unexpected argument 'extra'"},
        {{"--repair"}, "--repair is an option of --check"},
        {{"-repair", "--timing"}, "-repair is an option of --check"},
        {{"--check", "--timing"}, "--timing times the menu's commands, not --check"},
        {{"--check", "extra"}, "unexpected argument 'extra'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ArgumentRun refused(c.arguments);
        ASSERT_TRUE(refused.result.finished);
        EXPECT_EQ(refused.result.exitCode, 2);
        EXPECT_EQ(refused.result.out, QByteArray());
        EXPECT_EQ(refused.result.err,
                  QByteArray("quillbench: ") + c.problem + "; see 'quillbench --help'\n");
        EXPECT_EQ(refused.storeFolder(), QStringList());
    }
}

TEST(CommandLine, NoArgumentOrOnlyTheEndOfOptionsRunsTheMenu)
{
    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("--")}}) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ArgumentRun menu(arguments, "28\n0\n");
        ASSERT_TRUE(menu.result.finished);
        EXPECT_EQ(menu.result.exitCode, 255);
        EXPECT_EQ(menu.result.out, transcript({"你输入的命令没有找到"}));
        EXPECT_EQ(menu.result.err, QByteArray());

        // And the menu is what opens the store.
        const ArgumentRun adding(arguments);
        EXPECT_EQ(adding.result.exitCode, 255);
        EXPECT_TRUE(adding.storeFolder().contains(QStringLiteral("notes.db"))) << adding.result.err.toStdString();
    }
}

}  // namespace

namespace {

// --timing: after each command (not after an unknown number, nor after
// command 0, which ends the program) one line "Time: <ms> ms" on standard
// error, after the command's own debug lines; standard output is byte for
// byte the same as without it.
TEST(CommandLine, TimingAddsOneTimeLinePerCommandAndChangesNothingElse)
{
    const QByteArray search = "27\nhello world\nhello\n";
    const QByteArray list = "13\n";
    const ArgumentRun plain({}, search + "28\n" + list + "0\n");
    const ArgumentRun timed({QStringLiteral("--timing")}, search + "28\n" + list + "0\n");
    ASSERT_TRUE(timed.result.finished);
    EXPECT_EQ(timed.result.exitCode, 255);
    EXPECT_EQ(timed.result.out, plain.result.out);

    // Each command alone, untimed, gives the debug lines it owes.
    const ArgumentRun searchAlone({}, search + "0\n");
    const ArgumentRun listAlone({}, list + "0\n");
    ASSERT_FALSE(searchAlone.result.err.isEmpty());
    ASSERT_FALSE(listAlone.result.err.isEmpty());
    const QRegularExpression timeLine(QStringLiteral("^Time: [0-9]+\\.[0-9]{3} ms$"));
    QByteArray shape;
    for (const QByteArray& line : timed.result.err.split('\n')) {
        if (timeLine.match(QString::fromUtf8(line)).hasMatch())
            shape += "<time>\n";
        else if (!line.isEmpty())
            shape += line + "\n";
    }
    EXPECT_EQ(shape, searchAlone.result.err + "<time>\n" + listAlone.result.err + "<time>\n") << timed.result.err.toStdString();
}

}  // namespace
