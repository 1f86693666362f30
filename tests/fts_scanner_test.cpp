// How texts and queries are cut into tokens (store/fts/scanner.h), checked
// against the Unicode Character Database (character classes, UAX #29's
// WordBreakTest.txt, the emoji sequences of emoji-sequences.txt and
// emoji-zwj-sequences.txt), against ICU's normaliser (the fast path only)
// and against the plain restatement in reference/fts_reference.h.

#include "store/fts/char_class.h"
#include "store/fts/scanner.h"
#include "reference/fts_reference.h"
#include "reference/unicode_data.h"

#include <QFile>
#include <QMap>
#include <QSet>
#include <QVector>

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <vector>

namespace {

QString ucs4(char32_t cp)
{
    return QString::fromUcs4(&cp, 1);
}

// The scanner's tokens written as fts_reference writes runs.
class RunWriter : public store::FtsTokenSink {
public:
    bool token(const store::FtsToken& token) override
    {
        if (token.separated) {
            runs += QChar(1);
            runs += QChar(2);
        }
        runs += QChar(1) + QString::fromUtf8(token.text, token.size);
        return true;
    }
    QString finished() const { return runs.isEmpty() ? runs : runs + QChar(1); }

    QString runs;
};

QString scannerRuns(const QByteArray& utf8)
{
    RunWriter writer;
    EXPECT_TRUE(store::scanFtsText(utf8.constData(), static_cast<std::size_t>(utf8.size()), writer));
    return writer.finished();
}

// Readable form of a run string: runs in [], tokens separated by blanks.
std::string show(const QString& runs)
{
    QString out;
    for (const QString& run : runs.split(QChar(2), Qt::SkipEmptyParts)) {
        QStringList tokens = run.split(QChar(1), Qt::SkipEmptyParts);
        out += QLatin1Char('[') + tokens.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    return out.toStdString();
}

TEST(FtsScanner, TheDatabaseFilesAreOfTheUnicodeVersionOfIcu)
{
    // The tests take every character property from these files and hold
    // the scanner, which asks ICU, to them: they must be of one version (or
    // the comparison would have to leave out the characters whose
    // properties changed between the two).
    for (const char* name : {"Scripts.txt", "ScriptExtensions.txt", "DerivedNormalizationProps.txt",
                             "auxiliary/WordBreakProperty.txt", "auxiliary/WordBreakTest.txt"}) {
        QFile file(unicode_data::path(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        const QByteArray first = file.readLine();
        EXPECT_TRUE(first.contains("-" U_UNICODE_VERSION ".")) << name << ": " << first.toStdString();
    }
}

TEST(FtsScanner, StableCharactersAreWhatIcusNormaliserMakesOfThem)
{
    // The fast path must give what ICU's NFKC_Casefold gives, and a stable
    // character must never interact with what stands before it, or cutting
    // the text before it would change the result.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCCasefoldInstance(status);
    ASSERT_TRUE(U_SUCCESS(status));
    int stable = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        char32_t folded = 0;
        if (!store::ftsStableChar(cp, folded))
            continue;
        ++stable;
        const icu::UnicodeString expected =
            normalizer->normalize(icu::UnicodeString(static_cast<UChar32>(cp)), status);
        ASSERT_TRUE(U_SUCCESS(status));
        ASSERT_TRUE(expected == icu::UnicodeString(static_cast<UChar32>(folded)))
            << "U+" << std::hex << static_cast<unsigned>(cp);
        ASSERT_TRUE(normalizer->hasBoundaryBefore(static_cast<UChar32>(cp)))
            << "U+" << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_GT(stable, 100000);
}

TEST(FtsScanner, SingleCharactersFoldAsCaseFoldingTxtSays)
{
    // The truth is CaseFolding.txt's full folding (status C and F), for the
    // rows where nothing else is at work: the character and its folding are
    // letters or marks, NFKC leaves each of them alone (NFKC_Quick_Check is
    // not No),
    // the folding is in canonical order and no two of its characters make a
    // canonical pair (so NFC cannot compose them).
    const unicode_data::CharData& data = unicode_data::charData();
    const QSet<char32_t>& nfkcChanges = unicode_data::nfkcQuickCheckNo();
    QSet<QString> canonicalPairs;
    for (auto it = data.decomposition.constBegin(); it != data.decomposition.constEnd(); ++it)
        if (!it.value().startsWith(QLatin1Char('<')))
            canonicalPairs.insert(unicode_data::codePoints(it.value()));
    auto plain = [&](char32_t cp) {
        const QString category = data.category.value(cp);
        const bool letterOrMark = category.startsWith(QLatin1Char('L')) || category.startsWith(QLatin1Char('M'));
        return letterOrMark && !nfkcChanges.contains(cp);
    };

    const QHash<char32_t, QString>& folding = unicode_data::fullCaseFolding();
    int checked = 0;
    int full = 0;
    for (auto it = folding.constBegin(); it != folding.constEnd(); ++it) {
        const char32_t cp = it.key();
        const QVector<uint> folded = it.value().toUcs4();
        bool clean = plain(cp) && data.category.value(folded[0]).startsWith(QLatin1Char('L'));
        for (int i = 0; clean && i < folded.size(); ++i) {
            clean = plain(folded[i]);
            for (int j = 0; clean && j < i; ++j) {
                const uint pair[2] = {folded[j], folded[i]};
                clean = !canonicalPairs.contains(QString::fromUcs4(pair, 2));
            }
            const int ccc = data.combiningClass.value(folded[i]);
            if (clean && i > 0 && ccc != 0)
                clean = data.combiningClass.value(folded[i - 1]) <= ccc;
        }
        if (!clean)
            continue;
        ++checked;
        if (folded.size() > 1)
            ++full;
        EXPECT_EQ(show(scannerRuns(ucs4(cp).toUtf8())), show(QChar(1) + it.value() + QChar(1)))
            << "U+" << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_GT(checked, 1300);  // 1348 with Unicode 15
    EXPECT_GT(full, 60);  // 63; the full foldings ("ß" is "ss", "İ" is "i̇") are among them
}

struct ScanCase {
    const char* name;
    QByteArray text;
    const char* runs;  // as show() writes them
};

class FtsScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(FtsScan, CutsTextIntoRuns)
{
    EXPECT_EQ(show(scannerRuns(GetParam().text)), std::string(GetParam().runs));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FtsScan,
    ::testing::Values(
        ScanCase{"Empty", "", ""},
        ScanCase{"Blanks", " \t\n ", ""},
        ScanCase{"Words", " aa bb cc this ff", "[aa][bb][cc][this][ff]"},
        ScanCase{"ChinesePunctuation", "床前明月光，疑是地上霜。", "[床 前 明 月 光][疑 是 地 上 霜]"},
        ScanCase{"MixedRuns", "Qt5开发 qt5 开发", "[qt5 开 发][qt5][开 发]"},
        ScanCase{"FullWidthAndCase", "ＴＨＩＳ Ｑｔ５ This", "[this][qt5][this]"},
        ScanCase{"HalfWidthKatakanaComposes", "ｶﾞｷﾞ", "[ガ ギ]"},
        ScanCase{"DecomposedAccentComposes", "Cafe\xcc\x81 CAF\xc3\x89", "[café][café]"},
        ScanCase{"Ligature", "\xef\xac\x81nd", "[find]"},
        ScanCase{"KanaAndHangul", "カタカナとひらがな、한국어", "[カ タ カ ナ と ひ ら が な][한 국 어]"},
        ScanCase{"LengthAndRepeatMarks", "コーヒー 人々", "[コ ー ヒ ー][人 々]"},
        ScanCase{"FormatCharactersJoin", "soft\xc2\xadware 明\xef\xb8\x80月", "[software][明 月]"},
        ScanCase{"MarkAfterCjkBelongsToIt", "明\xcc\x81月", "[明\xcc\x81 月]"},
        ScanCase{"Apostrophes", "don't O\xe2\x80\x99Neil 'quoted'", "[don't][o\xe2\x80\x99neil][quoted]"},
        ScanCase{"NumbersWithPoints", "3.14 1,000.5 v2.0", "[3.14][1,000.5][v2.0]"},
        ScanCase{"HyphensAndSlashesSeparate", "e-mail and/or", "[e][mail][and][or]"},
        ScanCase{"Connector", "snake_case", "[snake_case]"},
        ScanCase{"MathAndCurrencySeparate", "C++ 5$ a+b=c", "[c][5][a][b][c]"},
        ScanCase{"SymbolsStandAlone", "I\xe2\x9d\xa4NY \xc2\xa9 \xe2\x98\x83",
                 "[i \xe2\x9d\xa4 ny][\xc2\xa9][\xe2\x98\x83]"},
        ScanCase{"EmojiPresentationDropped", "\xe2\x9d\xa4\xef\xb8\x8f", "[\xe2\x9d\xa4]"},
        // (written mark first)
        ScanCase{"Keycap", "1\xef\xb8\x8f\xe2\x83\xa3#\xe2\x83\xa3 12", "[\xe2\x83\xa3" "1 \xe2\x83\xa3#][12]"},
        ScanCase{"FlagsPairUp", "\xf0\x9f\x87\xa8\xf0\x9f\x87\xb3\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\xf0\x9f\x87\xa6",
                 "[\xf0\x9f\x87\xa8\xf0\x9f\x87\xb3 \xf0\x9f\x87\xaf\xf0\x9f\x87\xb5 \xf0\x9f\x87\xa6]"},
        ScanCase{"ZwjFamily", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7!",
                 "[\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7]"},
        ScanCase{"SkinTone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd \xf0\x9f\x8f\xbd",
                 "[\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd][\xf0\x9f\x8f\xbd]"},
        ScanCase{"JoinerOutsideEmojiVanishes", "a\xe2\x80\x8d\xf0\x9f\x98\x80", "[a \xf0\x9f\x98\x80]"},
        ScanCase{"ClosingMarkAndToneMarks", "〆abc ㄅ˪", "[〆 abc][ㄅ ˪]"},
        ScanCase{"CommonToneMarksAreCjk", "ㄋㄧˇhao ˇhello aˊb", "[ㄋ ㄧ ˇ hao][ˇ hello][a ˊ b]"},
        ScanCase{"LightToneDotSeparates", "ㄇㄚ˙ma", "[ㄇ ㄚ][ma]"},
        ScanCase{"UnicodeFifteenIdeograph", "\xe9\xbf\xbd", "[\xe9\xbf\xbd]"},
        ScanCase{"ReplacementCharSeparates", "ab\xef\xbf\xbd" "cd", "[ab][cd]"},
        ScanCase{"InvalidByte", "ab\xff" "cd", "[ab][cd]"},
        ScanCase{"TruncatedSequence", "明\xe6\x98月", "[明][月]"},
        ScanCase{"TruncatedAtEnd", "ab\xe6\x98", "[ab]"},
        ScanCase{"Overlong", "a\xc0\xaf" "b", "[a][b]"},
        ScanCase{"Surrogate", "a\xed\xa0\x80" "b", "[a][b]"},
        ScanCase{"EmbeddedNul", QByteArray("ab\0cd", 5), "[ab][cd]"},
        ScanCase{"SupplementaryHan", "\xf0\xa0\x80\x80\xf0\xa0\x80\x81", "[\xf0\xa0\x80\x80 \xf0\xa0\x80\x81]"},
        ScanCase{"CircledDigit", "\xe2\x91\xa0\xe2\x91\xa1", "[12]"}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

TEST(FtsScanner, PiecewiseNormalisationEqualsWholeText)
{
    // Characters that compose, decompose, fold or reorder, next to stable
    // ones, and the characters that decide word boundaries and emoji
    // sequences: cutting the text into pieces, and deciding each token as
    // its characters come, must give what the whole text gives.
    const QVector<char32_t> pool = {
        'a', 'e', 'E', 'n', ' ', ',', '5', 0x0301, 0x0308, 0x0323, 0x0345, 0x00DF, 0x1E9E, 0x0130,
        0x03A3, 0x0390, 0xFB01, 0x2460, 0x3231, 0xFF25, 0xFF45, 0xFF0C, 0x3000, 0x4E00, 0x660E,
        0x6708, 0x3001, 0x304B, 0x3099, 0x309A, 0x30AB, 0xFF76, 0xFF9E, 0xFF9F, 0x1100, 0x1161,
        0x11A8, 0xAC00, 0x3131, 0x314F, 0x00AD, 0x200D, 0xFE00, 0xFFFD, 0x2026, 0x30FC, 0x3005,
        0x0627, 0x0653, 0x0915, 0x093C, 0x0E01, 0x0E33, 0x20000, 0x2F800,
        // word boundaries, symbols and emoji sequences
        '\'', '.', ':', '"', '_', '#', '+', 0x2019, 0x05D0, 0x05D4, 0x05F3, 0x0600, 0x00A9, 0x2764, 0x2603,
        0xFE0F, 0x200D, 0x1F468, 0x1F469, 0x1F3FB, 0x1F1E8, 0x1F1F3, 0x20E3, 0x1F3F4, 0xE0067, 0xE007F,
        0x2122, 0x3006, 0x30FC, 0x02EA, 0x3105, 0x9FFD, 0x1F600, 0x3030, 0x02C7, 0x02CA, 0x02D9};
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    for (int i = 0; i < 30000; ++i) {
        std::u32string text;
        for (int n = length(random); n > 0; --n)
            text += pool[pick(random)];
        const QString qtext = QString::fromUcs4(text.data(), static_cast<int>(text.size()));
        const QString expected = fts_reference::cut(qtext).text;
        const QString actual = scannerRuns(qtext.toUtf8());
        ASSERT_EQ(show(actual), show(expected)) << qPrintable(qtext);
    }
}

// Each token with its kind: "w:don't", "c:明".
class KindWriter : public store::FtsTokenSink {
public:
    bool token(const store::FtsToken& token) override
    {
        tokens.push_back((token.kind == store::FtsTokenKind::Cjk ? "c:" : "w:") + std::string(token.text, token.size));
        return true;
    }
    std::vector<std::string> tokens;
};

std::vector<std::string> kindsOf(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    KindWriter writer;
    store::scanFtsText(utf8.constData(), static_cast<std::size_t>(utf8.size()), writer);
    return writer.tokens;
}

TEST(FtsScanner, EveryCharacterIsOfTheClassTheDatabaseGivesIt)
{
    // Every assigned code point that NFKC_Casefold leaves alone, on its own
    // and after a CJK character: the class comes from UnicodeData.txt,
    // Scripts.txt, ScriptExtensions.txt, WordBreakProperty.txt and
    // emoji-data.txt (through fts_reference::indexClass).
    const unicode_data::CharData& data = unicode_data::charData();
    const QHash<char32_t, QString>& folding = unicode_data::nfkcCasefoldMap();
    QMap<QString, int> seen;
    for (auto it = data.category.constBegin(); it != data.category.constEnd(); ++it) {
        const char32_t cp = it.key();
        if (folding.contains(cp) || it.value() == QLatin1String("Cs") || (cp >= '0' && cp <= '9') || cp == '#'
            || cp == '*')
            continue;
        // An emoji modifier that follows no symbol stands alone.
        const QString cls = unicode_data::emojiData().modifier.contains(cp) ? QStringLiteral("Symbol")
                                                                             : fts_reference::indexClass(cp);
        const std::string self = ucs4(cp).toStdString();
        std::vector<std::string> expected;
        std::vector<std::string> afterCjk = {"c:明"};
        if (cls == QLatin1String("Cjk") || cls == QLatin1String("Symbol") || cls == QLatin1String("Regional_Indicator")) {
            expected = {"c:" + self};
            afterCjk.push_back("c:" + self);
        } else if (cls == QLatin1String("ALetter") || cls == QLatin1String("Hebrew_Letter")
                   || cls == QLatin1String("Numeric") || cls == QLatin1String("ExtendNumLet")) {
            expected = {"w:" + self};
            afterCjk.push_back("w:" + self);
        } else if (cls == QLatin1String("Extend") || cls == QLatin1String("Format")) {
            if (data.combiningClass.value(cp) != 0)
                continue;  // would be reordered against other marks: not a case of one character
            afterCjk = {"c:明" + self};  // it belongs to the CJK character
        }
        ++seen[cls];
        ASSERT_EQ(kindsOf(ucs4(cp)), expected) << "U+" << std::hex << static_cast<unsigned>(cp) << " " << cls.toStdString();
        ASSERT_EQ(kindsOf(QStringLiteral("明") + ucs4(cp)), afterCjk)
            << "U+" << std::hex << static_cast<unsigned>(cp) << " " << cls.toStdString();
    }
    // Every class was met, CJK and symbols in their thousands.
    EXPECT_GT(seen.value(QStringLiteral("Cjk")), 90000);
    EXPECT_GT(seen.value(QStringLiteral("Symbol")), 5000);
    for (const char* cls : {"ALetter", "Hebrew_Letter", "Numeric", "ExtendNumLet", "MidLetter", "MidNum", "MidNumLet",
                            "Single_Quote", "Double_Quote", "Extend", "Format", "Other", "Regional_Indicator"})
        EXPECT_GT(seen.value(QLatin1String(cls)), 0) << cls;
}

// The scanner reads classes from a table made when the program was built
// (store/fts/char_class.h). The ICU the program runs with must give every
// code point the class the table holds: a table folded wrongly into its
// blocks, or made with another ICU, would cut texts otherwise than ICU's
// properties say.
TEST(FtsScanner, TheBuiltClassTableIsWhatIcuGivesAtRunTime)
{
    for (char32_t cp = 0; cp < store::ftsCharClassCodePoints; ++cp) {
        ASSERT_EQ(static_cast<int>(store::ftsCharClass(cp)), static_cast<int>(store::computeFtsCharClass(cp)))
            << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

// The lines of WordBreakTest.txt: the characters and, for each position
// after the first, whether a boundary stands there.
struct BreakTest {
    QVector<uint> chars;
    QVector<bool> boundary;  // before each character, and at the end
};

std::vector<BreakTest> wordBreakTests()
{
    std::vector<BreakTest> tests;
    for (const QStringList& row : unicode_data::fields("auxiliary/WordBreakTest.txt")) {
        BreakTest test;
        for (const QString& part : row[0].split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            if (part == QStringLiteral("÷") || part == QStringLiteral("×"))
                test.boundary << (part == QStringLiteral("÷"));
            else
                test.chars << part.toUInt(nullptr, 16);
        }
        tests.push_back(test);
    }
    return tests;
}

TEST(FtsScanner, TheReferencesWordBoundariesPassWordBreakTest)
{
    // The reference's UAX #29 (which the tests hold the scanner to) against
    // Unicode's own test cases.
    const std::vector<BreakTest> tests = wordBreakTests();
    ASSERT_GT(tests.size(), 1800u);
    const unicode_data::EmojiData& emoji = unicode_data::emojiData();
    for (const BreakTest& test : tests) {
        QStringList classes;
        QVector<bool> pictographic;
        for (const uint cp : test.chars) {
            classes << unicode_data::wordBreak(cp);
            pictographic << emoji.extendedPictographic.contains(cp);
        }
        EXPECT_EQ(unicode_data::wordBoundaries(classes, pictographic), test.boundary)
            << qPrintable(QString::fromUcs4(test.chars.constData(), test.chars.size()));
    }
}

TEST(FtsScanner, WordsEndWhereWordBreakTestPutsBoundaries)
{
    // The lines whose characters are all letters, digits, connectors, the
    // punctuation that may stand inside a word, marks, spaces and other
    // separators, none of them changed by normalisation: the scanner's words
    // are exactly the test's segments that start with a letter, digit or
    // connector.
    const unicode_data::CharData& data = unicode_data::charData();
    const QHash<char32_t, QString>& folding = unicode_data::nfkcCasefoldMap();
    const QStringList plain = {"ALetter", "Hebrew_Letter", "Numeric", "ExtendNumLet", "MidLetter", "MidNum",
                               "MidNumLet", "Single_Quote", "Double_Quote", "Extend", "Format", "Other",
                               "CR", "LF", "Newline", "WSegSpace"};
    int checked = 0;
    for (const BreakTest& test : wordBreakTests()) {
        bool usable = true;
        for (int i = 0; usable && i < test.chars.size(); ++i) {
            const uint cp = test.chars[i];
            const QString cls = fts_reference::indexClass(cp);
            usable = plain.contains(cls) && !folding.contains(cp) && data.category.contains(cp)
                     && (data.combiningClass.value(cp) == 0 || i == 0 || data.combiningClass.value(test.chars[i - 1]) == 0)
                     && cp != 0xFFFD;
        }
        if (!usable)
            continue;
        ++checked;
        std::vector<std::string> expected;
        for (int start = 0; start < test.chars.size();) {
            int end = start + 1;
            while (!test.boundary[end])
                ++end;
            const QString cls = fts_reference::indexClass(test.chars[start]);
            if (cls == QLatin1String("ALetter") || cls == QLatin1String("Hebrew_Letter")
                || cls == QLatin1String("Numeric") || cls == QLatin1String("ExtendNumLet"))
                expected.push_back("w:" + QString::fromUcs4(test.chars.constData() + start, end - start)
                                              .normalized(QString::NormalizationForm_C)  // "a" and U+0308 compose
                                              .toStdString());
            start = end;
        }
        const QString text = QString::fromUcs4(test.chars.constData(), test.chars.size());
        EXPECT_EQ(kindsOf(text), expected) << qPrintable(text);
    }
    EXPECT_GT(checked, 500);
}

TEST(FtsScanner, EveryEmojiSequenceIsOneToken)
{
    // Keycaps, flags, modifier, tag and ZWJ sequences as Unicode lists them,
    // alone and between two words: one token each, the sequence without its
    // presentation selectors (normalisation removes them), a keycap with its
    // mark first.
    int checked = 0;
    for (const char* file : {"emoji/emoji-sequences.txt", "emoji/emoji-zwj-sequences.txt"}) {
        for (const QStringList& row : unicode_data::fields(file)) {
            if (!row[0].contains(QLatin1Char(' ')))
                continue;  // single characters: checked with every character above
            const QString sequence = unicode_data::codePoints(row[0]);
            if (unicode_data::nfkcCasefoldMap().contains(sequence.toUcs4().front()))
                continue;  // "™️" is the word "tm" (the random cases above hold such to the reference)
            QString expected = sequence;
            expected.remove(QChar(0xFE0F));
            if (expected.size() == 2 && expected[1] == QChar(0x20E3))
                expected = expected.mid(1) + expected.left(1);  // a keycap is written mark first
            ++checked;
            EXPECT_EQ(kindsOf(sequence), std::vector<std::string>{"c:" + expected.toStdString()}) << row[0].toStdString();
            EXPECT_EQ(kindsOf(QStringLiteral("ab ") + sequence + QStringLiteral(" cd")),
                      (std::vector<std::string>{"w:ab", "c:" + expected.toStdString(), "w:cd"}))
                << row[0].toStdString();
        }
    }
    EXPECT_GT(checked, 2000);
}

}  // namespace
