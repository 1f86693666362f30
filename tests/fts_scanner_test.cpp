// How texts and queries are cut into tokens (store/fts/scanner.h), checked
// against Qt's own normaliser and against the plain restatement in
// support/fts_reference.h.

#include "store/fts/scanner.h"
#include "support/fts_reference.h"

#include <QSet>
#include <QVector>

#include <gtest/gtest.h>

#include <random>
#include <string>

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

TEST(FtsScanner, StableCharactersAreWhatQtsNormaliserMakesOfThem)
{
    // Every character that appears after the first place of a canonical
    // decomposition can compose with what precedes it; none of them may be
    // stable, or cutting the text before it would change the result.
    QSet<uint> composesBackwards;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const QVector<uint> parts = ucs4(cp).normalized(QString::NormalizationForm_D).toUcs4();
        for (int i = 1; i < parts.size(); ++i)
            composesBackwards.insert(parts[i]);
    }

    int stable = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        char32_t folded = 0;
        if (!store::ftsStableChar(cp, folded))
            continue;
        ++stable;
        const QString expected = ucs4(cp).normalized(QString::NormalizationForm_KC).toCaseFolded();
        ASSERT_EQ(expected.toStdString(), ucs4(folded).toStdString()) << "U+" << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(QChar::combiningClass(cp), 0) << "U+" << std::hex << static_cast<unsigned>(cp);
        ASSERT_EQ(QChar::combiningClass(folded), 0) << "U+" << std::hex << static_cast<unsigned>(cp);
        ASSERT_FALSE(composesBackwards.contains(cp)) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_GT(stable, 100000);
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
        ScanCase{"MarkAfterCjkIsDropped", "明\xcc\x81月", "[明 月]"},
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
    // ones: cutting the text into pieces must not change what it becomes.
    const QVector<char32_t> pool = {
        'a', 'e', 'E', 'n', ' ', ',', '5', 0x0301, 0x0308, 0x0323, 0x0345, 0x00DF, 0x1E9E, 0x0130,
        0x03A3, 0x0390, 0xFB01, 0x2460, 0x3231, 0xFF25, 0xFF45, 0xFF0C, 0x3000, 0x4E00, 0x660E,
        0x6708, 0x3001, 0x304B, 0x3099, 0x309A, 0x30AB, 0xFF76, 0xFF9E, 0xFF9F, 0x1100, 0x1161,
        0x11A8, 0xAC00, 0x3131, 0x314F, 0x00AD, 0x200D, 0xFE00, 0xFFFD, 0x2026, 0x30FC, 0x3005,
        0x0627, 0x0653, 0x0915, 0x093C, 0x0E01, 0x0E33, 0x20000, 0x2F800};
    std::mt19937 random(20240601);
    std::uniform_int_distribution<int> pick(0, pool.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    for (int i = 0; i < 20000; ++i) {
        std::u32string text;
        for (int n = length(random); n > 0; --n)
            text += pool[pick(random)];
        const QString qtext = QString::fromUcs4(text.data(), static_cast<int>(text.size()));
        const QString expected = fts_reference::cut(qtext).text;
        const QString actual = scannerRuns(qtext.toUtf8());
        ASSERT_EQ(show(actual), show(expected)) << qPrintable(qtext);
    }
}

}  // namespace
