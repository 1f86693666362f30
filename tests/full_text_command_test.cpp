// Command 27 through the real program and the real index: the typed text goes
// in under 1, the fixed " aa bb cc this ff" under 2, then the typed query.

#include "support/quillbench_process.h"

#include <QSet>
#include <QTextCodec>

#include <gtest/gtest.h>

namespace {

const QByteArray prompts = "请输入需要插入的内容: 请输入需要查找的内容: ";

QSet<int> idsOn(const QByteArray& debugOutput)
{
    QSet<int> ids;
    for (const QByteArray& line : debugOutput.split('\n')) {
        if (!line.isEmpty())
            ids.insert(line.toInt());
    }
    return ids;
}

struct SearchCase {
    const char* name;
    QByteArray script;  // after "27"
    QByteArray result;
    QSet<int> ids;

    friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }
};

class FullTextCommand : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FullTextCommand, PrintsTheOutcomeAndTheIdentifiersFound)
{
    ScratchStore store;
    const ProcessResult r = runQuillbench("27" + GetParam().script + "0\n", store.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, transcript({prompts + GetParam().result}));
    EXPECT_EQ(idsOn(r.err), GetParam().ids);
    // One line per identifier, nothing else.
    EXPECT_EQ(r.err.count('\n'), GetParam().ids.size());
}

INSTANTIATE_TEST_SUITE_P(
    Queries, FullTextCommand,
    ::testing::Values(
        SearchCase{"ChineseRun", "\n床前明月光\n明月\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"OneChineseCharacter", "\n床前明月光\n月\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"FixedText", "\nhello world\nthis\n", "全文搜索成功。size = 1\n", {2}},
        SearchCase{"Both", "\nThis is it\nTHI\n", "全文搜索成功。size = 2\n", {1, 2}},
        SearchCase{"EveryTermMustMatch", "\naa zz\naa zz\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"NothingFound", "\nhello\nhis\n", "全文搜索成功。size = 0\n", {}},
        SearchCase{"EmptyQuery", "\nhello\n\n", "全文搜索失败。ret = 0\n", {}},
        SearchCase{"PunctuationOnly", "\nhello\n\"*()-\n", "全文搜索失败。ret = 0\n", {}},
        SearchCase{"QuerySyntaxIsText", "\nNOT this\nNOT\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"EmptyText", "\n\naa\n", "全文搜索成功。size = 1\n", {2}},
        // The one character after the number is dropped; the rest of that
        // line is the text, and the query comes from the next line.
        SearchCase{"TextOnTheMenuLine", "  hello\nhello\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"InvalidUtf8", "\nab\xff\xfe cd\ncd\n", "全文搜索成功。size = 1\n", {1}},
        // A script with CR LF line ends: the pair after the number is one
        // line end, and each line's CR is dropped.
        SearchCase{"CrLfLineEnds", "\r\n床前明月光\r\n明月\r\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"CrLfEmptyText", "\r\n\r\naa\r\n", "全文搜索成功。size = 1\n", {2}},
        // Unicode's rules: full case folding, UAX #29 words, CJK by script,
        // symbols and emoji sequences, Unicode 15.
        SearchCase{"SharpS", "\nStraße\nSTRASSE\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"DottedCapitalI", "\nİSTANBUL\ni\xcc\x87stanbul\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"Apostrophe", "\nI don't know\ndon't\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"NoWordAfterTheApostrophe", "\nI don't know\nt\n", "全文搜索成功。size = 1\n", {2}},  // "this"
        SearchCase{"DecimalNumber", "\npi is 3.14\n3.14\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"Name", "\nO'Neil\nO'Neil\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"HyphenSeparates", "\ne-mail\nmail\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"IdeographOfUnicode14", "\n鿽\n鿽\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"ClosingMark", "\nabc〆def\n〆\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"MarkAfterCjk", "\n明\xcc\x81月\n明\xcc\x81月\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"Heart", "\nI \xe2\x9d\xa4\xef\xb8\x8f NY\n\xe2\x9d\xa4\n", "全文搜索成功。size = 1\n", {1}},
        SearchCase{"Flag", "\n\xf0\x9f\x87\xa8\xf0\x9f\x87\xb3\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\n"
                           "\xf0\x9f\x87\xb3\xf0\x9f\x87\xaf\n",
                   "全文搜索成功。size = 0\n", {}},
        SearchCase{"ZwjFamily", "\n\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\n"
                                "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\n",
                   "全文搜索成功。size = 1\n", {1}},
        SearchCase{"PlusSeparates", "\nC++\nc++\n", "全文搜索成功。size = 2\n", {1, 2}},  // the prefix "c": "cc"
        SearchCase{"MathSymbolIsNoTerm", "\n1+1=2\n+\n", "全文搜索失败。ret = 0\n", {}}),
    [](const ::testing::TestParamInfo<SearchCase>& info) { return std::string(info.param.name); });

TEST(FullTextCommandRuns, ASecondRunReplacesTheTexts)
{
    ScratchStore store;
    const ProcessResult r = runQuillbench("27\nalpha\nalpha\n27\nbeta\nalpha\n0\n", store.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, transcript({prompts + "全文搜索成功。size = 1\n", prompts + "全文搜索成功。size = 0\n"}));
    EXPECT_EQ(r.err, QByteArray("1\n"));
}

// Lines that once made the normaliser take minutes (200 KB each here; the
// size curve is in bench/fts_text_bench.cpp) come back, found.
TEST(FullTextCommandRuns, LongRunsOfMarksAndExpandingCharacters)
{
    const QList<QByteArray> texts = {
        QStringLiteral("a%1 tail").arg(QStringLiteral("\u0301\u0323").repeated(50000)).toUtf8(),
        QStringLiteral("%1 tail").arg(QStringLiteral("\uFDFA").repeated(70000)).toUtf8(),
        QStringLiteral("\u00C5%1 tail").arg(QStringLiteral("\u00E9").repeated(100000)).toUtf8(),
        QStringLiteral("明%1 tail").arg(QStringLiteral("\u0301\u0323").repeated(50000)).toUtf8(),
    };
    for (const QByteArray& text : texts) {
        ScratchStore store;
        const ProcessResult r = runQuillbench("27\n" + text + "\ntail\n0\n", store.path());
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(r.out, transcript({prompts + "全文搜索成功。size = 1\n"}));
        EXPECT_EQ(r.err, QByteArray("1\n"));
    }
}

TEST(FullTextCommandRuns, EndOfInputStillAddsAndSearches)
{
    ScratchStore store;
    const ProcessResult r = runQuillbench("27", store.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, transcript({prompts + "全文搜索失败。ret = 0\n"}));
}

TEST(FullTextCommandRuns, AGbkConsoleSearchesChineseAsTyped)
{
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    auto toGbk = [gbk](const QByteArray& utf8) { return gbk->fromUnicode(QString::fromUtf8(utf8)); };
    ScratchStore store;
    const ProcessResult r = runQuillbench(toGbk("27\n床前明月光，疑是地上霜\n地上\n0\n"), store.path(),
                                          {{"LANG", "zh_CN.GBK"}});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, toGbk(transcript({prompts + "全文搜索成功。size = 1\n"})));
    EXPECT_EQ(r.err, QByteArray("1\n"));
}

}  // namespace
