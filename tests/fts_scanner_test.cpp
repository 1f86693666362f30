// How texts and queries are cut into tokens (store/fts/scanner.h), checked
// against the Unicode Character Database, against ICU's normaliser (the fast
// path only) and against the plain restatement in
// support/fts_reference.h.

#include "store/fts/scanner.h"
#include "support/fts_reference.h"
#include "support/unicode_data.h"

#include <QSet>
#include <QVector>

#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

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
    // letters or marks that Qt (whose categories class the characters) knows
    // as such, NFKC leaves each of them alone (NFKC_Quick_Check is not No),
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
        return letterOrMark && QChar::category(cp) != QChar::Other_NotAssigned && !nfkcChanges.contains(cp);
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
