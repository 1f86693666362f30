#pragma once

// Tables read from the Unicode Character Database as Debian's unicode-data
// package installs it (/usr/share/unicode): the tests' own route to the
// truth about normalisation and case folding, apart from ICU.

#include <QFile>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <cstdlib>

namespace unicode_data {

inline QString path(const char* name)
{
    return QStringLiteral("/usr/share/unicode/") + QLatin1String(name);
}

// The data lines of a UCD file, without comments, split at ';' and trimmed.
// Aborts when the file is missing: the package unicode-data is required.
inline QVector<QStringList> fields(const char* name)
{
    QFile file(path(name));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s (install the Debian package unicode-data)\n",
                     qPrintable(file.fileName()));
        std::abort();
    }
    QVector<QStringList> rows;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        if (line.trimmed().isEmpty())
            continue;
        QStringList row = line.split(QLatin1Char(';'));
        for (QString& field : row)
            field = field.trimmed();
        rows << row;
    }
    return rows;
}

// "0041 030A" as UTF-16.
inline QString codePoints(const QString& hex)
{
    QString out;
    for (const QString& part : hex.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const char32_t cp = part.toUInt(nullptr, 16);
        out += QString::fromUcs4(&cp, 1);
    }
    return out;
}

// Code points of "XXXX" or "XXXX..YYYY".
inline void range(const QString& field, char32_t& first, char32_t& last)
{
    const int dots = field.indexOf(QLatin1String(".."));
    first = field.left(dots < 0 ? field.size() : dots).toUInt(nullptr, 16);
    last = dots < 0 ? first : field.mid(dots + 2).toUInt(nullptr, 16);
}

// The NFKC_Casefold mapping of every code point that it changes
// (DerivedNormalizationProps.txt); an empty string removes the character.
inline const QHash<char32_t, QString>& nfkcCasefoldMap()
{
    static const QHash<char32_t, QString> map = [] {
        QHash<char32_t, QString> result;
        for (const QStringList& row : fields("DerivedNormalizationProps.txt")) {
            if (row.size() < 3 || row[1] != QLatin1String("NFKC_CF"))
                continue;
            char32_t first, last;
            range(row[0], first, last);
            const QString mapping = codePoints(row[2]);
            for (char32_t cp = first; cp <= last; ++cp)
                result.insert(cp, mapping);
        }
        return result;
    }();
    return map;
}

// Full case folding (CaseFolding.txt, status C and F) of every code point
// that it changes.
inline const QHash<char32_t, QString>& fullCaseFolding()
{
    static const QHash<char32_t, QString> map = [] {
        QHash<char32_t, QString> result;
        for (const QStringList& row : fields("CaseFolding.txt")) {
            if (row.size() < 3 || (row[1] != QLatin1String("C") && row[1] != QLatin1String("F")))
                continue;
            result.insert(row[0].toUInt(nullptr, 16), codePoints(row[2]));
        }
        return result;
    }();
    return map;
}

// From UnicodeData.txt: the general category and canonical combining class
// of every assigned code point, and the decomposition mappings (canonical or
// compatibility).
struct CharData {
    QHash<char32_t, QString> category;
    QHash<char32_t, int> combiningClass;
    QHash<char32_t, QString> decomposition;  // the field as written, "<tag> ..." for compatibility
};

inline const CharData& charData()
{
    static const CharData data = [] {
        CharData result;
        char32_t rangeFirst = 0;
        for (const QStringList& row : fields("UnicodeData.txt")) {
            const char32_t cp = row[0].toUInt(nullptr, 16);
            if (row[1].endsWith(QLatin1String(", First>"))) {
                rangeFirst = cp;
                continue;
            }
            const char32_t first = row[1].endsWith(QLatin1String(", Last>")) ? rangeFirst : cp;
            for (char32_t c = first; c <= cp; ++c) {
                result.category.insert(c, row[2]);
                result.combiningClass.insert(c, row[3].toInt());
                if (!row[5].isEmpty())
                    result.decomposition.insert(c, row[5]);
            }
        }
        return result;
    }();
    return data;
}

// The value that a UCD property file gives each code point it lists, for
// files of one value per line ("0041..005A ; ALetter"): Scripts.txt,
// auxiliary/WordBreakProperty.txt. Code points not listed are absent.
inline QHash<char32_t, QString> propertyValues(const char* name)
{
    QHash<char32_t, QString> result;
    for (const QStringList& row : fields(name)) {
        char32_t first, last;
        range(row[0], first, last);
        for (char32_t cp = first; cp <= last; ++cp)
            result.insert(cp, row[1]);
    }
    return result;
}

// The code points that a UCD file lists with the property `property`
// (emoji/emoji-data.txt, PropList.txt, DerivedNormalizationProps.txt with
// `value` for its NFC_QC lines).
inline QSet<char32_t> codePointsWith(const char* name, const char* property, const char* value = nullptr)
{
    QSet<char32_t> result;
    for (const QStringList& row : fields(name)) {
        if (row.size() < 2 || row[1] != QLatin1String(property))
            continue;
        if (value != nullptr && (row.size() < 3 || row[2] != QLatin1String(value)))
            continue;
        char32_t first, last;
        range(row[0], first, last);
        for (char32_t cp = first; cp <= last; ++cp)
            result.insert(cp);
    }
    return result;
}

// The code points that NFKC changes even on their own: NFKC_Quick_Check=No
// (DerivedNormalizationProps.txt).
inline const QSet<char32_t>& nfkcQuickCheckNo()
{
    static const QSet<char32_t> set = codePointsWith("DerivedNormalizationProps.txt", "NFKC_QC", "N");
    return set;
}

// The Script (long names, Scripts.txt) and the Script_Extensions (short
// names, ScriptExtensions.txt) of every code point that has them.
struct ScriptData {
    QHash<char32_t, QString> script;
    QHash<char32_t, QStringList> extensions;
};

inline const ScriptData& scriptData()
{
    static const ScriptData data = [] {
        ScriptData result;
        result.script = propertyValues("Scripts.txt");
        for (const QStringList& row : fields("ScriptExtensions.txt")) {
            char32_t first, last;
            range(row[0], first, last);
            const QStringList names = row[1].split(QLatin1Char(' '), Qt::SkipEmptyParts);
            for (char32_t cp = first; cp <= last; ++cp)
                result.extensions.insert(cp, names);
        }
        return result;
    }();
    return data;
}

// Word_Break (auxiliary/WordBreakProperty.txt); "Other" where not listed.
inline QString wordBreak(char32_t cp)
{
    static const QHash<char32_t, QString> values = propertyValues("auxiliary/WordBreakProperty.txt");
    return values.value(cp, QStringLiteral("Other"));
}

// Emoji properties (emoji/emoji-data.txt).
struct EmojiData {
    QSet<char32_t> extendedPictographic;
    QSet<char32_t> modifier;
};

inline const EmojiData& emojiData()
{
    static const EmojiData data = [] {
        EmojiData result;
        result.extendedPictographic = codePointsWith("emoji/emoji-data.txt", "Extended_Pictographic");
        result.modifier = codePointsWith("emoji/emoji-data.txt", "Emoji_Modifier");
        return result;
    }();
    return data;
}

// UAX #29's word boundaries in a string whose characters have the given
// Word_Break values (and Extended_Pictographic flags, for rule WB3c):
// element i is true when a boundary stands before character i (and element
// n at the end). Written from the rules WB1 to WB999 as UAX #29 states them,
// character position by position; tested against WordBreakTest.txt.
inline QVector<bool> wordBoundaries(const QStringList& wb, const QVector<bool>& pictographic)
{
    const int n = wb.size();
    QVector<bool> result(n + 1, true);
    auto is = [&](int i, std::initializer_list<const char*> names) {
        if (i < 0 || i >= n)
            return false;
        for (const char* name : names)
            if (wb[i] == QLatin1String(name))
                return true;
        return false;
    };
    auto ignorable = [&](int i) { return is(i, {"Extend", "Format", "ZWJ"}); };
    // WB4: X (Extend | Format | ZWJ)* is X, except after sot, CR, LF and
    // Newline. The character that stands for the one before i, and the next
    // one after i that is not absorbed.
    auto before = [&](int i) {
        int j = i - 1;
        while (j > 0 && ignorable(j) && !is(j - 1, {"CR", "LF", "Newline"}))
            --j;
        return j;
    };
    auto after = [&](int i) {
        int j = i + 1;
        while (j < n && ignorable(j))
            ++j;
        return j;
    };
    const std::initializer_list<const char*> ahLetter = {"ALetter", "Hebrew_Letter"};
    const std::initializer_list<const char*> midLetterOrQ = {"MidLetter", "MidNumLet", "Single_Quote"};
    const std::initializer_list<const char*> midNumOrQ = {"MidNum", "MidNumLet", "Single_Quote"};
    for (int i = 1; i < n; ++i) {
        bool& boundary = result[i];
        if (is(i - 1, {"CR"}) && is(i, {"LF"})) {  // WB3
            boundary = false;
            continue;
        }
        if (is(i - 1, {"Newline", "CR", "LF"}) || is(i, {"Newline", "CR", "LF"}))  // WB3a, WB3b
            continue;
        if (is(i - 1, {"ZWJ"}) && pictographic[i]) {  // WB3c
            boundary = false;
            continue;
        }
        if (is(i - 1, {"WSegSpace"}) && is(i, {"WSegSpace"})) {  // WB3d
            boundary = false;
            continue;
        }
        if (ignorable(i)) {  // WB4
            boundary = false;
            continue;
        }
        const int l = before(i);
        const int ll = before(l);
        const int r = after(i);
        boundary = false;
        if (is(l, ahLetter) && is(i, ahLetter))  // WB5
            continue;
        if (is(l, ahLetter) && is(i, midLetterOrQ) && is(r, ahLetter))  // WB6
            continue;
        if (l > 0 && is(ll, ahLetter) && is(l, midLetterOrQ) && is(i, ahLetter))  // WB7
            continue;
        if (is(l, {"Hebrew_Letter"}) && is(i, {"Single_Quote"}))  // WB7a
            continue;
        if (is(l, {"Hebrew_Letter"}) && is(i, {"Double_Quote"}) && is(r, {"Hebrew_Letter"}))  // WB7b
            continue;
        if (l > 0 && is(ll, {"Hebrew_Letter"}) && is(l, {"Double_Quote"}) && is(i, {"Hebrew_Letter"}))  // WB7c
            continue;
        if (is(l, {"Numeric"}) && is(i, {"Numeric"}))  // WB8
            continue;
        if (is(l, ahLetter) && is(i, {"Numeric"}))  // WB9
            continue;
        if (is(l, {"Numeric"}) && is(i, ahLetter))  // WB10
            continue;
        if (l > 0 && is(ll, {"Numeric"}) && is(l, midNumOrQ) && is(i, {"Numeric"}))  // WB11
            continue;
        if (is(l, {"Numeric"}) && is(i, midNumOrQ) && is(r, {"Numeric"}))  // WB12
            continue;
        if (is(l, {"Katakana"}) && is(i, {"Katakana"}))  // WB13
            continue;
        if (is(l, {"ALetter", "Hebrew_Letter", "Numeric", "Katakana", "ExtendNumLet"}) && is(i, {"ExtendNumLet"}))  // WB13a
            continue;
        if (is(l, {"ExtendNumLet"}) && is(i, {"ALetter", "Hebrew_Letter", "Numeric", "Katakana"}))  // WB13b
            continue;
        if (is(i, {"Regional_Indicator"})) {  // WB15, WB16: pairs of regional indicators
            int count = 0;
            for (int j = l; j >= 0 && is(j, {"Regional_Indicator"}); j = before(j)) {
                ++count;
                if (j == 0)
                    break;
            }
            if (count % 2 == 1)
                continue;
        }
        boundary = true;  // WB999
    }
    return result;
}

}  // namespace unicode_data
