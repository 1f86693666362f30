// The menu loop as an operator's script sees it: exact bytes on standard
// output, nothing on the debug stream, and how the process ends.

#include "support/locale_cases.h"
#include "support/quillbench_process.h"

#include <QFile>
#include <QTextCodec>

#include <gtest/gtest.h>

#include <utility>

namespace {

const QByteArray notFound = QByteArrayLiteral("你输入的命令没有找到");

QByteArray toGbk(const QByteArray& utf8)
{
    return QTextCodec::codecForName("GBK")->fromUnicode(QString::fromUtf8(utf8));
}

class Harness : public ::testing::Test {
protected:
    ProcessResult run(const QByteArray& input, const Environment& env = {})
    {
        return runQuillbench(input, store.path(), env);
    }
    ScratchStore store;
};

TEST_F(Harness, QuitPrintsTheMenuOnceAndExitsWith255)
{
    const ProcessResult r = run("0\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, menuPass());
    EXPECT_EQ(r.err, QByteArray());
    EXPECT_EQ(r.exitCode, 255);
}

TEST_F(Harness, MenuLinesHaveTheirFixedWidthsInGbk)
{
    // The menu that the program writes in a GBK console, where each Chinese
    // character takes two bytes and two columns, so byte counts are column
    // counts. The program's own output is measured here, not the golden
    // file that the other tests compare with.
    const ProcessResult r = run("0\n", {{QStringLiteral("LANG"), QStringLiteral("zh_CN.GBK")}});
    ASSERT_TRUE(r.finished);
    QByteArray menu = r.out;
    ASSERT_TRUE(menu.endsWith('\n'));
    menu.chop(1);  // the line end after the typed number
    const QList<QByteArray> lines = menu.split('\n');
    ASSERT_EQ(lines.size(), 31);
    EXPECT_EQ(lines[0].size(), 43);
    EXPECT_EQ(lines[1].size(), 45);
    for (int i = 2; i <= 10; ++i)
        EXPECT_EQ(lines[i].size(), 46) << "line " << i + 1;
    for (int i = 11; i <= 28; ++i)
        EXPECT_EQ(lines[i].size(), 47) << "line " << i + 1;
    EXPECT_EQ(lines[29].size(), 46);
}

class HarnessLocale : public ::testing::TestWithParam<LocaleCase> {};

// The locale variables of the case, set as given (an empty one too).
Environment localeEnvironment(const LocaleCase& c)
{
    Environment env;
    const std::pair<const char*, const char*> variables[] = {
        {"LC_ALL", c.lcAll}, {"LC_CTYPE", c.lcCtype}, {"LANG", c.lang}};
    for (const auto& variable : variables) {
        if (variable.second)
            env.insert(QLatin1String(variable.first), QString(QLatin1String(variable.second)));
    }
    return env;
}

TEST_P(HarnessLocale, MenuIsWrittenInTheConsoleEncoding)
{
    ScratchStore store;
    const ProcessResult r = runQuillbench("0\n", store.path(), localeEnvironment(GetParam()));
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, GetParam().gbk ? toGbk(menuPass()) : menuPass());
    EXPECT_EQ(r.exitCode, 255);
}

INSTANTIATE_TEST_SUITE_P(Locales, HarnessLocale, ::testing::ValuesIn(localeCases), LocaleCaseName());

struct UnknownInputCase {
    const char* name;
    QByteArray typed;

    friend void PrintTo(const UnknownInputCase& c, std::ostream* os) { *os << c.name; }
};

class HarnessUnknownInput : public ::testing::TestWithParam<UnknownInputCase> {};

// Whatever the typed line was, it ends in the not-found text, the pause on
// the same line, and the menu again, which still reads the next number.
TEST_P(HarnessUnknownInput, GivesNotFoundAndTheMenuAgain)
{
    ScratchStore store;
    const ProcessResult r = runQuillbench(GetParam().typed + "\n0\n", store.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, menuPass() + notFound + pauseText() + menuPass());
    EXPECT_EQ(r.err, QByteArray());
    EXPECT_EQ(r.exitCode, 255);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, HarnessUnknownInput,
    ::testing::Values(UnknownInputCase{"Above", "28"}, UnknownInputCase{"Negative", "-1"},
                      UnknownInputCase{"Hundred", "100"}, UnknownInputCase{"Letters", "abc"},
                      UnknownInputCase{"LettersThenDigits", "abc 5"},
                      UnknownInputCase{"Overflow", "99999999999"}, UnknownInputCase{"NegativeOverflow", "-2147483649"},
                      UnknownInputCase{"IntMax", "2147483647"}, UnknownInputCase{"LoneSign", "-"},
                      UnknownInputCase{"FullWidthDigit", "１"}),
    [](const ::testing::TestParamInfo<UnknownInputCase>& info) { return std::string(info.param.name); });

TEST_F(Harness, EndOfInputAtTheMenuEndsLikeQuit)
{
    const ProcessResult r = run("");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, menuPass());
    EXPECT_EQ(r.exitCode, 255);
}

TEST_F(Harness, EndOfInputAfterAnUnknownNumberStillEnds)
{
    const ProcessResult r = run("28");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, menuPass() + notFound + pauseText() + menuPass());
    EXPECT_EQ(r.exitCode, 255);
}

TEST_F(Harness, BadLinesDoNotSpoilLaterReads)
{
    const ProcessResult r = run("abc\n99999999999\n28\n0\n");
    ASSERT_TRUE(r.finished);
    const QByteArray pass = menuPass() + notFound + pauseText();
    EXPECT_EQ(r.out, pass + pass + pass + menuPass());
    EXPECT_EQ(r.exitCode, 255);
}

TEST_F(Harness, QuitWithMoreInputWaitingPrintsNothingMore)
{
    const ProcessResult r = run("  0 28\n28\n");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, menuPass());
    EXPECT_EQ(r.exitCode, 255);
}

TEST_F(Harness, StartingTheProgramTouchesNoFile)
{
    const ProcessResult r = run("28\n0\n");
    ASSERT_TRUE(r.finished);
    EXPECT_FALSE(QFile::exists(store.path()));
}

}  // namespace
