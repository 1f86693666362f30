// FtsDbBase::add and FtsDbBase::Search on a fresh store file: each matching
// rule as a table of cases, the query as text and never as syntax, results
// 0 and -1, replacement, odd and very long input, and durability.

#include "store/fts_db_base.h"
#include "store/sqlite/fts5_index_tokens.h"
#include "store/sqlite/fts5_tokenizer.h"
#include "support/engine_store.h"
#include "support/fts_index_check.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Ids = std::set<int>;

// Runs `call`, and returns what it wrote to standard error.
template <typename Call>
std::string standardError(Call call)
{
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
}

int lineCount(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// A fresh store of one engine, named by QUILLBENCH_DB for as long as the
// fixture lives, and an index on it.
class FtsStore {
protected:
    // From SetUp; skips the test when the engine has no server.
    void start(Engine engine)
    {
        store_ = std::make_unique<FreshStore>(engine);
        if (!store_->unavailable().isEmpty())
            PG_UNAVAILABLE(store_->unavailable());
        useStore(store_->name());
    }

    void stop()
    {
        index_.reset();
        env_.reset();
        store_.reset();
    }

    // A new index object on the store `name` names (a file path or a URI;
    // it is opened on the first call).
    void useStore(const QString& name)
    {
        index_.reset();
        name_ = name;
        env_.reset();  // restores the variable before it is set again
        env_ = std::make_unique<ScopedEnv>("QUILLBENCH_DB", name);
        index_ = std::make_unique<FtsDbBase>();
    }

    // Writes, then holds the index against the stored texts, which would
    // catch entries that a replaced text left.
    void add(int id, const QString& text)
    {
        ASSERT_TRUE(index_->add(id, text)) << id;
        EXPECT_TRUE(ftsIndexIntact(*store_)) << "after adding " << id;
    }

    // On the store `name` names: a search gives -1 and an empty set, an add
    // false, each with one line on standard error that holds `shown`.
    void expectUnusable(const QString& name, const QString& shown)
    {
        useStore(name);
        QSet<int> ids{3};
        int result = 0;
        const std::string searchError = standardError([&] { result = index_->Search(QStringLiteral("x"), ids, true); });
        EXPECT_EQ(result, -1);
        EXPECT_TRUE(ids.isEmpty());
        EXPECT_EQ(lineCount(searchError), 1) << searchError;
        EXPECT_NE(searchError.find(shown.toStdString()), std::string::npos) << searchError;

        bool added = true;
        const std::string addError = standardError([&] { added = index_->add(1, QStringLiteral("x")); });
        EXPECT_FALSE(added);
        EXPECT_EQ(lineCount(addError), 1) << addError;
        EXPECT_NE(addError.find(shown.toStdString()), std::string::npos) << addError;
    }

    // The identifiers found; the search must run (result 1).
    Ids search(const QString& query, bool all = true)
    {
        QSet<int> ids;
        const int result = index_->Search(query, ids, all);
        EXPECT_EQ(result, 1) << query.toStdString();
        return Ids(ids.begin(), ids.end());
    }

    std::unique_ptr<FreshStore> store_;
    QString name_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<FtsDbBase> index_;
};

// On both engines.
class FtsIndex : public FtsStore, public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override { start(GetParam()); }
    void TearDown() override { stop(); }
};

// On a store file only: what a file can do wrong.
class FtsFile : public FtsStore, public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        start(Engine::Sqlite);
    }
    void TearDown() override { stop(); }

    QTemporaryDir dir_;
};

const std::map<int, QString>& corpus()
{
    static const std::map<int, QString> texts = {
        {1, QStringLiteral("床前明月光，疑是地上霜。")},
        {2, QStringLiteral("举头望明月 低头思故乡")},
        {3, QStringLiteral(" aa bb cc this ff")},
        {4, QStringLiteral("Qt5开发指南")},
        {5, QStringLiteral("qt5 开发")},
        {6, QStringLiteral("This is THE end")},
        {7, QStringLiteral("カタカナとひらがな、한국어")},
        {8, QStringLiteral("月")},
        {9, QStringLiteral("NOT near AND or, body:text (paren) {brace} a-b ^caret *star \"quoted\" 'single' drop table")},
        {10, QStringLiteral("Cafe\u0301 crème \uFB01nd ｗｉｄｅ ５５")},
        {11, QStringLiteral("abc\uFFFDdef 明\uFFFD月")},
        {12, QStringLiteral("开发qtcreator")},
        {13, QStringLiteral("风\uFFFD雪夜来")},
    };
    return texts;
}

struct MatchCase {
    const char* name;
    const char* query;
    bool all;
    Ids expected;
};

class FtsMatching : public FtsStore, public ::testing::TestWithParam<std::tuple<Engine, MatchCase>> {
protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
    void TearDown() override { stop(); }
};

TEST_P(FtsMatching, FindsExactlyTheMatchingTexts)
{
    for (const auto& [id, text] : corpus())
        add(id, text);
    const MatchCase& c = std::get<1>(GetParam());
    EXPECT_EQ(search(QString::fromUtf8(c.query), c.all), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FtsMatching,
    ::testing::Combine(bothEngines(), ::testing::Values(
        // Chinese, Japanese and Korean: contiguous runs of any length.
        MatchCase{"ChineseOneChar", "月", true, {1, 2, 8, 11}},
        MatchCase{"ChineseOneCharOnce", "霜", true, {1}},
        MatchCase{"ChineseTwoChars", "明月", true, {1, 2}},
        MatchCase{"ChineseFiveChars", "床前明月光", true, {1}},
        MatchCase{"ChineseAfterPunctuation", "疑是地上霜", true, {1}},
        MatchCase{"ChineseOutOfOrder", "月明", true, {}},
        MatchCase{"NotAcrossPunctuation", "光疑", true, {}},
        MatchCase{"NotAcrossBlank", "月低", true, {}},
        MatchCase{"NotAcrossReplacementChar", "风雪", true, {}},
        MatchCase{"RunNotAcrossReplacementChar", "风雪夜", true, {}},
        MatchCase{"BothSidesOfReplacementChar", "风 雪", true, {13}},
        MatchCase{"RunAfterReplacementChar", "雪夜来", true, {13}},
        MatchCase{"ReplacementCharInQuerySeparatesTerms", "明\uFFFD月", true, {1, 2, 11}},
        MatchCase{"Katakana", "カタ", true, {7}},
        MatchCase{"KanaAcrossScripts", "ナとひら", true, {7}},
        MatchCase{"HalfWidthKatakana", "ｶﾀｶﾅ", true, {7}},
        MatchCase{"Hangul", "한국", true, {7}},
        MatchCase{"NotAcrossIdeographicComma", "な한", true, {}},
        // Letters and digits: words that begin with the term.
        MatchCase{"WordPrefix", "thi", true, {3, 6}},
        MatchCase{"NotInsideAWord", "his", true, {}},
        MatchCase{"WholeWord", "this", true, {3, 6}},
        MatchCase{"LongerThanTheWord", "thisx", true, {}},
        MatchCase{"CaseFolded", "THIS", true, {3, 6}},
        MatchCase{"FullWidthQuery", "ＴＨＩＳ", true, {3, 6}},
        MatchCase{"FullWidthText", "wide", true, {10}},
        MatchCase{"FullWidthDigits", "55", true, {10}},
        MatchCase{"ComposedMatchesDecomposed", "CAFÉ", true, {10}},
        MatchCase{"DecomposedMatchesDecomposed", "cafe\u0301", true, {10}},
        MatchCase{"AccentsCount", "cafe", true, {}},
        MatchCase{"Ligature", "find", true, {10}},
        MatchCase{"ReplacementCharSeparatesWords", "abc", true, {11}},
        MatchCase{"WordAfterReplacementChar", "def", true, {11}},
        MatchCase{"NotJoinedOverReplacementChar", "abcdef", true, {}},
        // Mixed terms: the runs follow each other.
        MatchCase{"Mixed", "Qt5开发", true, {4}},
        MatchCase{"MixedLongRun", "qt5开发指南", true, {4}},
        MatchCase{"MixedWordIsWholeBeforeCjk", "qt开发", true, {}},
        MatchCase{"MixedLastWordIsPrefix", "开发Qt", true, {12}},
        MatchCase{"MixedCjkMustTouchWord", "发qt", true, {12}},
        MatchCase{"CjkOfMixedText", "开发", true, {4, 5, 12}},
        MatchCase{"WordOfMixedText", "qt", true, {4, 5, 12}},
        // Several terms.
        MatchCase{"AllTerms", "明月 低头", true, {2}},
        MatchCase{"AnyTerm", "明月 低头", false, {1, 2}},
        MatchCase{"AllTermsNone", "明月 aa", true, {}},
        MatchCase{"AnyTermMixedKinds", "明月 aa", false, {1, 2, 3}},
        MatchCase{"TermsSplitAtPunctuation", "this,aa", true, {3}},
        MatchCase{"RepeatedTerm", "aa aa AA", true, {3}},
        // Query syntax is text.
        MatchCase{"DoubleQuotes", "\"this\"", true, {3, 6}},
        MatchCase{"UnbalancedQuote", "\"this", true, {3, 6}},
        MatchCase{"Star", "this*", true, {3, 6}},
        MatchCase{"LoneStar", "* this", true, {3, 6}},
        MatchCase{"Minus", "-this", true, {3, 6}},
        MatchCase{"Caret", "^this", true, {3, 6}},
        MatchCase{"ColumnFilter", "body:text", true, {9}},
        MatchCase{"Parentheses", "(paren", true, {9}},
        MatchCase{"Braces", "{brace} this", false, {3, 6, 9}},
        MatchCase{"NotIsAWord", "NOT", true, {9}},
        MatchCase{"AndIsAWord", "this AND aa", true, {}},
        MatchCase{"OrIsAWord", "this OR zzz", false, {3, 6, 9}},
        MatchCase{"Near", "NEAR(this aa)", false, {3, 6, 9}},
        MatchCase{"SqlInjection", "'; DROP TABLE fts_index; --", false, {9}})),
    EngineCaseName());

// Unicode's NFKC_Casefold: full case folding, compatibility forms, and
// default-ignorable characters that vanish inside a word. Each row stores
// `text` as 1 (and an unrelated text as 2) and searches for `query`.
struct FoldCase {
    const char* name;
    const char* text;
    const char* query;
    bool found;
};

class FtsUnicodeRules : public FtsStore, public ::testing::TestWithParam<std::tuple<Engine, FoldCase>> {
protected:
    void SetUp() override { start(std::get<0>(GetParam())); }
    void TearDown() override { stop(); }
};

TEST_P(FtsUnicodeRules, FindsTheTextExactlyWhenTheRulesSaySo)
{
    const FoldCase& c = std::get<1>(GetParam());
    add(1, QString::fromUtf8(c.text));
    add(2, QStringLiteral("unrelated words 无关"));
    EXPECT_EQ(search(QString::fromUtf8(c.query)), c.found ? Ids{1} : Ids{});
}

INSTANTIATE_TEST_SUITE_P(
    Folding, FtsUnicodeRules,
    ::testing::Combine(bothEngines(), ::testing::Values(
        FoldCase{"SharpSMatchesDoubleS", "Straße", "STRASSE", true},
        FoldCase{"DoubleSMatchesSharpS", "STRASSE", "straße", true},
        FoldCase{"CapitalSharpS", "GROẞ", "gross", true},
        FoldCase{"GrossAndSharpS", "groß", "GROSS", true},
        FoldCase{"SharpSIsTwoLetters", "groß", "gros", true},  // a prefix of "gross"
        FoldCase{"SharpSIsNotOneS", "groß", "grosz", false},
        FoldCase{"CapitalIWithDot", "İSTANBUL", "i\u0307stanbul", true},
        FoldCase{"CapitalIWithDotKeepsTheDot", "İSTANBUL", "istanbul", false},
        FoldCase{"JWithCaronPrecomposed", "ǰet", "J\u030CET", true},
        FoldCase{"JWithCaronDecomposed", "J\u030Cet", "ǰET", true},
        FoldCase{"FullWidthSharpS", "ＳＴＲＡßＥ", "strasse", true},
        FoldCase{"FullWidthLetters", "ｇｒｏｓｓ", "GROSS", true},
        FoldCase{"LigatureFi", "\uFB01sh", "FISH", true},
        FoldCase{"LigatureFfl", "ba\uFB04e", "BAFFLE", true},
        FoldCase{"FinalSigma", "ΣΊΣΥΦΟΣ", "σίσυφος", true},
        FoldCase{"ZeroWidthJoinerInsideAWord", "zero\u200Dwidth", "ZEROWIDTH", true},
        FoldCase{"ZeroWidthJoinerDoesNotSplit", "zero\u200Dwidth", "width", false},
        FoldCase{"ZeroWidthSpaceInsideAWord", "zero\u200Bwidth", "zerowidth", true},
        FoldCase{"SoftHyphenInQuery", "software", "soft\u00ADware", true},
        FoldCase{"VariationSelectorInsideAWord", "ab\uFE0Fcd", "abcd", true})),
    EngineCaseName());

// Words by UAX #29's word boundaries, CJK characters by their Script and
// Script_Extensions, symbols and emoji sequences as units, Unicode 15's
// characters, in the same form as the folding rows above.
INSTANTIATE_TEST_SUITE_P(
    WordsScriptsSymbols, FtsUnicodeRules,
    ::testing::Combine(bothEngines(), ::testing::Values(
        // Apostrophes, points and commas between letters or digits.
        FoldCase{"ApostropheStaysInTheWord", "I don't know", "don't", true},
        FoldCase{"WordWithApostropheIsAPrefix", "I don't know", "DON", true},
        FoldCase{"NoWordAfterTheApostrophe", "I don't know", "t", false},
        FoldCase{"ApostropheTermNeedsTheWholeWord", "a tea party", "don't", false},
        FoldCase{"Name", "Shaquille O'Neal", "o'neal", true},
        FoldCase{"NameNotFromItsMiddle", "Shaquille O'Neal", "Neal", false},
        FoldCase{"DecimalNumber", "pi is 3.14159", "3.14", true},
        FoldCase{"DecimalNotFromItsMiddle", "pi is 3.14159", "14159", false},
        FoldCase{"Thousands", "1,000 yen", "1,000", true},
        FoldCase{"QuotesAroundAWord", "he said 'hello'", "hello", true},
        FoldCase{"HyphenSeparates", "e-mail", "mail", true},
        FoldCase{"SlashSeparates", "and/or", "or", true},
        FoldCase{"HebrewAbbreviation", "צה\"ל", "צה\"ל", true},
        FoldCase{"HebrewAbbreviationIsOneWord", "צה\"ל", "ל", false},
        // CJK by Script and Script_Extensions.
        FoldCase{"ClosingMarkIsCjk", "abc〆def", "〆", true},
        FoldCase{"ClosingMarkDoesNotGlueToWords", "abc〆def", "abc", true},
        FoldCase{"ClosingMarkEndsTheWord", "abc〆def", "abcdef", false},
        FoldCase{"BopomofoToneMark", "ㄇㄚ˪", "ㄚ˪", true},
        FoldCase{"BopomofoToneMarkAfterAWord", "ab˪", "˪", true},
        // ˇ ˉ ˊ ˋ are Script Common, letters by Word_Break: they are CJK
        // too, so a Latin word beside them stays a word of its own.
        FoldCase{"CaronToneMarkLeavesTheWord", "ˇhello", "hello", true},
        FoldCase{"CaronToneMarkIsATerm", "ˇhello", "ˇ", true},
        FoldCase{"ToneMarkEndsTheSyllable", "ㄋㄧˇhao", "ㄧˇ", true},
        FoldCase{"WordAfterTheToneMark", "ㄋㄧˇhao", "hao", true},
        FoldCase{"SyllableAndWordInARow", "ㄋㄧˇhao", "ㄋㄧˇhao", true},
        FoldCase{"SecondToneMark", "ㄏㄠˊ", "ㄠˊ", true},
        FoldCase{"FourthToneIsNotTheSecond", "ㄏㄠˋ", "ㄠˊ", false},
        FoldCase{"FirstToneMarkAfterAWord", "maˉ", "ma", true},
        // ˙ is a blank and a combining dot after NFKC: it separates.
        FoldCase{"LightToneDotSeparates", "ㄇㄚ˙ma", "ma", true},
        FoldCase{"ProlongedSoundMark", "コーヒー", "ーヒ", true},
        FoldCase{"HalfWidthProlongedSoundMark", "ｺｰﾋｰ", "コーヒー", true},
        FoldCase{"MarkBelongsToTheCjkCharacter", "明\u0301月", "明\u0301月", true},
        FoldCase{"MarkedCjkIsAnotherCharacter", "明\u0301月", "明月", false},
        FoldCase{"MarkInTheQueryToo", "明月", "明\u0301月", false},
        FoldCase{"VoicedMarkComposes", "か\u3099", "が", true},
        // Unicode 15 (Qt's own tables end at 13).
        FoldCase{"IdeographOfUnicode14", "鿽鿾", "鿽", true},
        FoldCase{"ExtensionB", "𠀀𠀁𠀂", "𠀁𠀂", true},
        FoldCase{"ExtensionHOfUnicode15", "\U00031350\U00031351", "\U00031351", true},
        // Symbols as units, math and currency still separators.
        FoldCase{"Heart", "I \u2764 NY", "\u2764", true},
        FoldCase{"HeartWithEmojiPresentation", "I \u2764\uFE0F NY", "\u2764", true},
        FoldCase{"HeartBetweenLetters", "I\u2764NY", "\u2764ny", true},
        FoldCase{"Copyright", "\u00A9 2024 Quill", "\u00A9", true},
        FoldCase{"Snowman", "\u2603", "\u2603", true},
        FoldCase{"NotAnotherSymbol", "\u2603", "\u2665", false},
        FoldCase{"PlusSeparates", "C++ and C#", "C++", true},
        FoldCase{"PlusLeavesAPrefix", "cobol", "c++", true},
        FoldCase{"CurrencySeparates", "5$ each", "5", true},
        FoldCase{"Keycap", "press 1\uFE0F\u20E3 now", "1\u20E3", true},
        FoldCase{"KeycapIsNoDigit", "press 1\uFE0F\u20E3 now", "1", false},
        FoldCase{"Flag", "\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5", "\U0001F1EF\U0001F1F5", true},
        FoldCase{"FlagsPairFromTheStart", "\U0001F1E8\U0001F1F3\U0001F1EF\U0001F1F5", "\U0001F1F3\U0001F1EF", false},
        FoldCase{"ZwjFamily", "\U0001F468\u200D\U0001F469\u200D\U0001F467 family",
                 "\U0001F468\u200D\U0001F469\u200D\U0001F467", true},
        FoldCase{"ZwjFamilyIsNoMan", "\U0001F468\u200D\U0001F469\u200D\U0001F467 family", "\U0001F468", false},
        FoldCase{"SkinTone", "\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD", true},
        FoldCase{"SkinToneIsPartOfTheEmoji", "\U0001F44D\U0001F3FD", "\U0001F44D", false})),
    EngineCaseName());

// Texts that made the normaliser quadratic, at 200 KB (the time is measured
// by bench/fts_text_bench.cpp): the results must be right.
TEST_P(FtsIndex, LongRunsOfMarksAndExpandingCharacters)
{
    const int n = 50000;
    // "a" and 100,000 alternating marks: one word, cut into stream-safe runs
    // of 30 marks, in text and query alike.
    const QString marks = QStringLiteral("a") + QStringLiteral("\u0301\u0323").repeated(n);
    add(1, QStringLiteral("head ") + marks + QStringLiteral(" tail"));
    // The same with a grapheme joiner after every pair (it vanishes, so the
    // run goes on) and with a character that decomposes to two marks.
    add(2, QStringLiteral("b") + QStringLiteral("\u0301\u0323\u034F").repeated(n) + QStringLiteral(" two"));
    add(3, QStringLiteral("c") + QStringLiteral("\u0F73").repeated(2 * n) + QStringLiteral(" three"));
    // A character that NFKC makes 18, repeated.
    add(4, QStringLiteral("\uFDFA").repeated(70000) + QStringLiteral(" four"));
    // One composed letter and then 100,000 more.
    add(5, QStringLiteral("\u00C5") + QStringLiteral("\u00E9").repeated(2 * n) + QStringLiteral(" five"));

    EXPECT_EQ(search(QStringLiteral("head tail")), (Ids{1}));
    EXPECT_EQ(search(QStringLiteral("two")), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("three")), (Ids{3}));
    EXPECT_EQ(search(QStringLiteral("four")), (Ids{4}));
    EXPECT_EQ(search(QStringLiteral("five")), (Ids{5}));
    // The marks stay in the word. Each run of 30 is put in canonical order
    // on its own (the below marks first), and the first below mark
    // composes with the letter: a run sorted as a whole would hold all
    // 50,000 below marks before the first acute.
    const QString belowThenAcute = QStringLiteral("\u0323").repeated(14) + QStringLiteral("\u0301").repeated(15);
    EXPECT_EQ(search(QStringLiteral("\u1EA1") + belowThenAcute + QStringLiteral("\u0323")), (Ids{1}));
    EXPECT_EQ(search(QStringLiteral("A\u0323\u0323")), (Ids{1}));
    EXPECT_EQ(search(QStringLiteral("\u1EA1") + belowThenAcute + QStringLiteral("\u0301")), Ids{});
    EXPECT_EQ(search(QStringLiteral("a")), Ids{});
    EXPECT_EQ(search(marks), (Ids{1}));  // the whole word as a query
    EXPECT_EQ(search(QStringLiteral("\u1E05") + belowThenAcute + QStringLiteral("\u0323")), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("C") + QStringLiteral("\u0F71").repeated(15) + QStringLiteral("\u0F72").repeated(15)
                     + QStringLiteral("\u0F71")),
              (Ids{3}));
    EXPECT_EQ(search(QStringLiteral("c") + QStringLiteral("\u0F71").repeated(16)), Ids{});
    EXPECT_EQ(search(QStringLiteral("\u0635\u0644\u0649 \u0627\u0644\u0644\u0647 \u0648\u0633\u0644\u0645")),
              (Ids{4}));
    EXPECT_EQ(search(QStringLiteral("\u00E5\u00E9\u00E9")), (Ids{5}));
    EXPECT_EQ(search(QStringLiteral("A\u030AE\u0301")), (Ids{5}));
    EXPECT_EQ(search(QStringLiteral("ae")), Ids{});
}

// Units (a CJK character, a symbol) carrying 10,000 combining marks: keys
// far beyond what a B-tree row holds. Each text is found by its own units,
// and a unit with one mark fewer, alike for its first 9,999, is another
// unit.
TEST_P(FtsIndex, UnitsOfTenThousandMarksAreIndexedAndFoundExactly)
{
    // Marks of U+0300..U+036F in a fixed pseudo-random order: a key that
    // PostgreSQL cannot compress to fit, as the same mark repeated would.
    // Left out: the grapheme joiner U+034F, which vanishes, and U+0345,
    // which case folding makes a letter (it would start a word).
    auto markRun = [](int n) {
        QString run;
        quint32 x = 2463534242u;
        while (run.size() < n) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const ushort mark = static_cast<ushort>(0x0300 + x % 0x70);
            if (mark != 0x034F && mark != 0x0345)
                run += QChar(mark);
        }
        return run;
    };
    const QString marks = markRun(10000);
    const QString fewer = markRun(9999);
    const QString moon = QStringLiteral("\u660E") + marks;  // 明
    const QString snow = QStringLiteral("\u2603") + marks;  // a snowman
    add(1, moon + QStringLiteral(" tail"));
    add(2, snow + QStringLiteral(" snow"));
    add(3, moon + QStringLiteral("\u6708") + marks);  // 明 月, both marked
    add(4, QStringLiteral("\u660E") + fewer + QStringLiteral(" four"));
    add(5, QStringLiteral("\u2603") + fewer + QStringLiteral("\u6708") + marks);

    EXPECT_EQ(search(moon), (Ids{1, 3}));
    EXPECT_EQ(search(QStringLiteral("\u660E") + fewer), (Ids{4}));
    EXPECT_EQ(search(snow), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("\u2603") + fewer), (Ids{5}));
    EXPECT_EQ(search(moon + QStringLiteral("\u6708") + marks), (Ids{3}));
    EXPECT_EQ(search(QStringLiteral("\u2603") + fewer + QStringLiteral("\u6708") + marks), (Ids{5}));
    EXPECT_EQ(search(QStringLiteral("\u660E") + fewer + QStringLiteral("\u6708") + marks), Ids{});
    EXPECT_EQ(search(QStringLiteral("\u6708") + marks), (Ids{3, 5}));
    EXPECT_EQ(search(QStringLiteral("\u660E")), Ids{});
    EXPECT_EQ(search(QStringLiteral("tail")), (Ids{1}));
}

TEST_P(FtsIndex, QueryWithoutATermGivesZeroAndAnEmptySet)
{
    add(1, QStringLiteral("anything 明月"));
    for (const QString& query : {QString(), QStringLiteral("   "), QStringLiteral("\t\n"),
                                 QStringLiteral("，。！？"), QStringLiteral("*^-:(){}\"'"),
                                 QStringLiteral("\uFFFD"), QStringLiteral("\u200D\uFE00"),
                                 QStringLiteral("+ - = < > $ \u20AC \u00A5 \u2211 \u221E"), QStringLiteral("' . , : ; \"")}) {
        QSet<int> ids{7};
        EXPECT_EQ(index_->Search(query, ids, true), 0) << query.toStdString();
        EXPECT_TRUE(ids.isEmpty()) << query.toStdString();
    }
}

TEST_P(FtsIndex, SearchReplacesWhatTheSetHeld)
{
    add(1, QStringLiteral("apple"));
    QSet<int> ids{5, 6};
    ASSERT_EQ(index_->Search(QStringLiteral("apple"), ids, true), 1);
    EXPECT_EQ(ids, QSet<int>{1});
    ASSERT_EQ(index_->Search(QStringLiteral("pear"), ids, true), 1);
    EXPECT_TRUE(ids.isEmpty());
}

TEST_P(FtsIndex, SearchOnANewStoreFindsNothing)
{
    EXPECT_EQ(search(QStringLiteral("明月")), Ids{});
}

TEST_P(FtsIndex, AddReplacesTheEarlierText)
{
    add(1, QStringLiteral("apple 苹果"));
    add(2, QStringLiteral("apple 苹果"));
    add(1, QStringLiteral("banana 香蕉"));
    EXPECT_EQ(search(QStringLiteral("apple")), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("苹果")), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("banana 香蕉")), (Ids{1}));

    add(1, QStringLiteral("banana 香蕉"));  // the same again does not pile up
    EXPECT_EQ(search(QStringLiteral("banana")), (Ids{1}));

    add(1, QString());
    EXPECT_EQ(search(QStringLiteral("banana")), Ids{});
    EXPECT_EQ(search(QStringLiteral("apple")), (Ids{2}));
}

TEST_P(FtsIndex, IdentifiersAtTheEndsOfTheRange)
{
    add(0, QStringLiteral("zero"));
    add(-1, QStringLiteral("minus"));
    add(2147483647, QStringLiteral("max"));
    add(-2147483647 - 1, QStringLiteral("min"));
    EXPECT_EQ(search(QStringLiteral("zero max min minus"), false), (Ids{0, -1, 2147483647, -2147483647 - 1}));
}

TEST_P(FtsIndex, LinesOfAMegabyteAndMore)
{
    const QString poem = QStringLiteral("床前明月光，").repeated(60000);  // over 1 MB of UTF-8
    add(1, QStringLiteral("needle ") + poem + QStringLiteral(" haystack"));
    const QString word = QString(1 << 20, QLatin1Char('x'));
    add(2, word + QStringLiteral(" tail"));
    add(3, QStringLiteral("short"));

    EXPECT_EQ(search(QStringLiteral("needle haystack")), (Ids{1}));
    EXPECT_EQ(search(QStringLiteral("明月光")), (Ids{1}));
    EXPECT_EQ(search(QStringLiteral("光床")), Ids{});
    EXPECT_EQ(search(QStringLiteral("tail xxx")), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("short")), (Ids{3}));

    // Queries of a megabyte: one long term, and very many terms.
    EXPECT_EQ(search(poem), (Ids{1}));
    QString manyWords;
    for (int i = 0; manyWords.size() < (1 << 20); ++i)
        manyWords += QStringLiteral("w%1 ").arg(i);
    EXPECT_EQ(search(manyWords + QStringLiteral("short"), false), (Ids{3}));
    EXPECT_EQ(search(manyWords + QStringLiteral("short"), true), Ids{});
}

TEST_P(FtsIndex, TextsBeyondTheRunLimitAreFoundByTheirCharacters)
{
    // Texts longer than ftsGramTextLimit hold no runs of three and four
    // characters: their terms are found by the characters' phrase, exactly,
    // beside short texts that hold the runs.
    const QString poem = QStringLiteral("床前明月光，疑是地上霜。举头望明月，低头思故乡。");
    QString filler;
    while (filler.toUtf8().size() <= static_cast<int>(store::ftsGramTextLimit))
        filler += poem;
    add(1, filler + QStringLiteral("独在异乡为异客 Qt5开发指南"));
    add(2, QStringLiteral("独在异乡为异客"));
    add(3, filler);
    add(4, filler + QStringLiteral("独在异乡，为异客"));
    EXPECT_EQ(search(QStringLiteral("异乡为异客")), (Ids{1, 2}));
    EXPECT_EQ(search(QStringLiteral("独在异乡为异客")), (Ids{1, 2}));
    EXPECT_EQ(search(QStringLiteral("乡为异")), (Ids{1, 2}));
    EXPECT_EQ(search(QStringLiteral("乡为")), (Ids{1, 2}));
    EXPECT_EQ(search(QStringLiteral("为异客")), (Ids{1, 2, 4}));
    EXPECT_EQ(search(QStringLiteral("异乡为")), (Ids{1, 2}));
    EXPECT_EQ(search(QStringLiteral("霜举头")), Ids{});  // across a full stop
    EXPECT_EQ(search(QStringLiteral("床前明月光")), (Ids{1, 3, 4}));
    EXPECT_EQ(search(QStringLiteral("qt5开发指南")), (Ids{1}));
    EXPECT_EQ(search(QStringLiteral("开发指南qt")), Ids{});
    EXPECT_EQ(search(QStringLiteral("异乡为异客 床前"), false), (Ids{1, 2, 3, 4}));
    EXPECT_EQ(search(QStringLiteral("异乡为异客 床前"), true), (Ids{1}));
    // Replacing a long text by a short one, and back, leaves no entries.
    add(1, QStringLiteral("短"));
    add(2, filler);
    EXPECT_EQ(search(QStringLiteral("异乡为异客")), Ids{});
    EXPECT_EQ(search(QStringLiteral("明月光")), (Ids{2, 3, 4}));
}

TEST_P(FtsIndex, TermsOfManyTokensMatchOnlyWhole)
{
    // 45 distinct characters: longer than one phrase of the index holds.
    const QString term = QStringLiteral("春眠不觉晓处闻啼鸟夜来风雨声花落知多少白日依山尽黄河入海流欲穷千里目更上一层楼独在异乡为客");
    ASSERT_EQ(term.size(), 45);
    add(1, QStringLiteral("前") + term + QStringLiteral("后"));
    add(2, term.left(35) + QStringLiteral("X") + term.mid(35));
    add(3, term.left(35) + QStringLiteral("，") + term.mid(35));
    add(4, term + QStringLiteral("abcdef"));
    add(5, term.mid(1));
    EXPECT_EQ(search(term), (Ids{1, 4}));
    EXPECT_EQ(search(term + QStringLiteral("abc")), (Ids{4}));
    EXPECT_EQ(search(term + QStringLiteral("abd")), Ids{});
    EXPECT_EQ(search(term + QStringLiteral(" 前"), true), (Ids{1}));
    EXPECT_EQ(search(term + QStringLiteral(" X"), false), (Ids{1, 2, 4}));

    // Repetitive text and terms: the check stays linear.
    add(6, QString(200000, QChar(0x6708)) + QStringLiteral("霜"));
    EXPECT_EQ(search(QString(100000, QChar(0x6708)) + QStringLiteral("霜")), (Ids{6}));
    EXPECT_EQ(search(QString(100000, QChar(0x6708)) + QStringLiteral("雪")), Ids{});
}

TEST_P(FtsIndex, EmbeddedNulIsASeparator)
{
    add(1, QString::fromUtf8("left\0right", 10));
    EXPECT_EQ(search(QStringLiteral("right")), (Ids{1}));
    EXPECT_EQ(search(QStringLiteral("leftright")), Ids{});
}

TEST_P(FtsIndex, AnAddThatReturnedTrueSurvivesACrash)
{
    const QString tool = QStringLiteral(QUILLBENCH_TOOL_DIR "/fts_add_and_die");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLBENCH_DB"), name_);
    process.setProcessEnvironment(env);
    process.start(tool, {QStringLiteral("42"), QStringLiteral("持久 durable")});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitStatus(), QProcess::CrashExit);
    ASSERT_EQ(process.readAllStandardOutput(), QByteArray("added\n"));

    EXPECT_EQ(search(QStringLiteral("持久 durable")), (Ids{42}));
    EXPECT_TRUE(ftsIndexIntact(*store_));
}

TEST_F(FtsFile, AFullDiskLosesNothing)
{
    add(1, QStringLiteral("kept 保留"));
    add(2, QStringLiteral("old"));
    index_.reset();  // closes the store file
    const qint64 size = QFileInfo(name_).size() + QFileInfo(name_ + QStringLiteral("-wal")).size();

    // Replacing text 2 by 200,000 words needs far more room than is left.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLBENCH_DB"), name_);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLBENCH_TOOL_DIR "/fts_add_limited"),
                  {QString::number(size + 65536), QStringLiteral("2"), QStringLiteral("new"),
                   QStringLiteral("200000")});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.readAllStandardOutput(), QByteArray("failed\n"));
    const QByteArray error = process.readAllStandardError();
    EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
    EXPECT_TRUE(error.contains(name_.toUtf8())) << error.toStdString();

    useStore(name_);
    EXPECT_TRUE(ftsIndexIntact(name_));  // the failed write left nothing behind
    EXPECT_EQ(search(QStringLiteral("old")), (Ids{2}));
    EXPECT_EQ(search(QStringLiteral("new")), Ids{});
    EXPECT_EQ(search(QStringLiteral("保留 kept")), (Ids{1}));
    add(3, QStringLiteral("after"));  // the file still takes changes
    EXPECT_EQ(search(QStringLiteral("after")), (Ids{3}));
}

TEST_F(FtsFile, UnusableStoreFileGivesMinusOneAndOneLine)
{
    struct Case {
        const char* name;
        QString path;
        std::function<void(const QString&)> prepare;
    };
    const QString folder = dir_.filePath(QStringLiteral("folder"));
    const QString text = dir_.filePath(QStringLiteral("text.db"));
    const QString missingParent = dir_.filePath(QStringLiteral("file/notes.db"));
    const std::vector<Case> cases = {
        {"Folder", folder, [](const QString& path) { QDir().mkpath(path); }},
        {"NotADatabase", text,
         [](const QString& path) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("this is not a database, just some text\n");
         }},
        {"ParentIsAFile", missingParent,
         [this](const QString&) {
             QFile file(dir_.filePath(QStringLiteral("file")));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(c.path);
        expectUnusable(c.path, c.path);
    }
}

// A database that cannot be reached: no server at the socket folder, no
// such database, a role the server does not know.
class PostgresFtsUnreachable : public FtsStore, public ::testing::Test {
protected:
    void SetUp() override { start(Engine::Postgres); }
    void TearDown() override { stop(); }
};

TEST_F(PostgresFtsUnreachable, GivesMinusOneAndOneLineNamingDatabaseAndServer)
{
    const QString folder = store_->server()->folder();
    const QString nowhere = folder + QStringLiteral("/no-server-here");
    ASSERT_TRUE(QDir().mkpath(nowhere));
    const struct {
        const char* name;
        QString uri;
        QString shown;
    } cases[] = {
        {"NoServer", QStringLiteral("postgresql:///notes?host=%1&user=quillbench").arg(nowhere),
         QStringLiteral("database notes on server %1:5432").arg(nowhere)},
        {"NoDatabase", store_->server()->uri(QStringLiteral("no_such_database")),
         QStringLiteral("database no_such_database on server %1:5432").arg(folder)},
        {"UnknownRole", store_->server()->uri(store_->databaseName(), QStringLiteral("nobody_known")),
         QStringLiteral("database %1 on server %2:5432").arg(store_->databaseName(), folder)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectUnusable(c.uri, c.shown);
    }
}

TEST_F(FtsFile, BrokenIndexTableGivesMinusOneAndOneLine)
{
    add(1, QStringLiteral("before"));
    index_.reset();  // closes the store file

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(name_).constData(), &db), SQLITE_OK);
    ASSERT_TRUE(store::registerFtsTokenizer(db));
    EXPECT_EQ(sqlite3_exec(db, "DROP TABLE fts_index", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    useStore(name_);
    QSet<int> ids;
    int result = 0;
    const std::string error = standardError([&] { result = index_->Search(QStringLiteral("before"), ids, true); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(lineCount(error), 1) << error;
}

INSTANTIATE_FOR_BOTH_ENGINES(FtsIndex);

}  // namespace
