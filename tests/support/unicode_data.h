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

// The code points that NFKC changes even on their own: NFKC_Quick_Check=No
// (DerivedNormalizationProps.txt).
inline const QSet<char32_t>& nfkcQuickCheckNo()
{
    static const QSet<char32_t> set = [] {
        QSet<char32_t> result;
        for (const QStringList& row : fields("DerivedNormalizationProps.txt")) {
            if (row.size() < 3 || row[1] != QLatin1String("NFKC_QC") || row[2] != QLatin1String("N"))
                continue;
            char32_t first, last;
            range(row[0], first, last);
            for (char32_t cp = first; cp <= last; ++cp)
                result.insert(cp);
        }
        return result;
    }();
    return set;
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

}  // namespace unicode_data
