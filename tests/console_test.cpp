// The console layer's reads and the choice of encoding, in process.

#include "app/console.h"
#include "support/captured_console.h"
#include "support/locale_cases.h"

#include <QDebug>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One script fed to the captured console, with the values that successive readNumber calls must
// return, in order.
struct ReadCase {
    const char* input;
    std::vector<int> numbers;  // what successive reads yield

    // GoogleTest calls this to name a case in its output; each newline is printed as the two
    // characters \n so the script stays on one line.
    friend void PrintTo(const ReadCase& c, std::ostream* os)
    {
        *os << '"';
        for (const char* p = c.input; *p; ++p)
            *os << (*p == '\n' ? "\\n" : std::string(1, *p));
        *os << '"';
    }
};

class ReadNumber : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadNumber, YieldsTheNumberOrMinusOneAndRecovers)
{
    CapturedConsole input(GetParam().input);
    std::vector<int> got;
    // Reads exactly as many numbers as the case lists, so any leftover input shows up in the read
    // after the loop.
    for (size_t i = 0; i < GetParam().numbers.size(); ++i)
        got.push_back(console::readNumber());
    EXPECT_EQ(got, GetParam().numbers);
    // Every script is used up: the next read meets the end of input.
    EXPECT_EQ(console::readNumber(), -1);
    EXPECT_TRUE(console::inputEnded());
}

// Worked cases: "12abc" yields 12, then -1 for the letters; "99999999999 3\n4" yields -1 for the
// overflowing number, its line is dropped with the 3, then 4; 2147483648 is one past the int
// maximum and gives -1.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ReadNumber,
    ::testing::Values(ReadCase{"5 9\n", {5, 9}}, ReadCase{"  7\n", {7}}, ReadCase{"+8\n-12\n", {8, -12}},
                      ReadCase{"abc\n7\n", {-1, 7}}, ReadCase{"12abc\n", {12, -1}},
                      ReadCase{"99999999999 3\n4\n", {-1, 4}},
                      ReadCase{"2147483647\n-2147483648\n2147483648\n1\n", {2147483647, -2147483648, -1, 1}},
                      ReadCase{"-\n0\n", {-1, 0}}, ReadCase{"7", {7}}, ReadCase{"", {}},
                      ReadCase{"\n\n   \n3\n", {3}}));

// A -1 alone does not mean the end, so a caller has to check inputEnded to tell bad input from no
// input.
TEST(ReadNumber, BadInputIsNotEndOfInput)
{
    CapturedConsole input("abc\n");
    EXPECT_EQ(console::readNumber(), -1);
    EXPECT_FALSE(console::inputEnded());
}

TEST(ReadLine, TakesTheRestOfTheNumbersLineThenWholeLines)
{
    // readNumber stops right after 27 and skipCharacter drops one space, so readLine returns "
    // hello world" without its \r\n; the blank line and the end of input both give an empty
    // QString, and "last" is returned without a newline.
    CapturedConsole input("27  hello world\r\n\nlast");
    EXPECT_EQ(console::readNumber(), 27);
    console::skipCharacter();
    EXPECT_EQ(console::readLine(), QStringLiteral(" hello world"));
    EXPECT_EQ(console::readLine(), QString());
    EXPECT_EQ(console::readLine(), QStringLiteral("last"));
    EXPECT_EQ(console::readLine(), QString());
    EXPECT_EQ(console::readNumber(), -1);
    EXPECT_TRUE(console::inputEnded());
}

class EncodingChoice : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(EncodingChoice, FollowsTheFirstSetLocaleVariable)
{
    const LocaleCase& c = GetParam();
    // The case's gbk flag picks the expected encoding for the LC_ALL, LC_CTYPE and LANG values it
    // gives.
    EXPECT_EQ(console::encodingFor(c.lcAll, c.lcCtype, c.lang),
              c.gbk ? console::Encoding::Gbk : console::Encoding::Utf8);
}

INSTANTIATE_TEST_SUITE_P(Locales, EncodingChoice, ::testing::ValuesIn(localeCases), LocaleCaseName());

}  // namespace

namespace {

QStringList debugMessages;

// Keeps only the message text, so both outputs can be compared as plain strings.
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    debugMessages << message;
}

// The listing's quick way to the debug stream must give the very message
// that QDebug's own quoting gives.
TEST(DebugQuoted, GivesTheMessageQDebugGives)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("plain words, digits 0123 and ~!@#$%^&*()_+{}|:<>?"),
        QStringLiteral("say \"hi\" to C:\\desktop\\"),
        QStringLiteral("Note(id=1, title=\"a \\\"quoted\\\" title\")"),
        QStringLiteral("tab\there, line\nend, bell\a, del\x7f"),
        QString::fromUtf8("笔记 😀 and é"),
        QString(QChar(0x2028)) + QChar(0xFFFD) + QChar(0x00A0),
        QString(QChar(0xD800)),  // a lone surrogate
    };
    // Both calls below go through this handler, and the previous one is put back after the loop.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    for (const QString& text : texts) {
        debugMessages.clear();
        qDebug() << text;
        console::debugQuoted(text);
        // Entry 0 is qDebug's own output and entry 1 is debugQuoted's, in the order the two calls
        // run.
        ASSERT_EQ(debugMessages.size(), 2);
        EXPECT_EQ(debugMessages[1], debugMessages[0]) << text.toStdString();
    }
    qInstallMessageHandler(previous);
}

}  // namespace
