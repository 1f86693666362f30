#pragma once

// Real text that nobody here wrote, for the full-text oracle test and
// benchmark: the entries of the Debian packages fortunes-zh (Chinese poems
// and sayings) and fortunes (English). Entries are separated by lines of
// "%"; the colour escapes some of them carry are removed.

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace fortune_corpus {

inline QString folder()
{
    return QStringLiteral("/usr/share/games/fortunes");
}

inline QStringList chineseFiles()
{
    return {QStringLiteral("chinese"), QStringLiteral("tang300"), QStringLiteral("song100")};
}

// The entries of one fortune file; empty when it cannot be read.
inline QStringList entriesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*m"));
    static const QRegularExpression separator(QStringLiteral("\n%\n"));
    QString text = QString::fromUtf8(file.readAll()).remove(colour);
    text.prepend(QLatin1Char('\n'));
    QStringList entries;
    for (const QString& entry : text.split(separator)) {
        const QString trimmed = entry.trimmed();
        if (!trimmed.isEmpty() && trimmed != QLatin1String("%"))
            entries << trimmed;
    }
    return entries;
}

inline QStringList chineseEntries()
{
    QStringList entries;
    for (const QString& name : chineseFiles())
        entries << entriesOf(folder() + QLatin1Char('/') + name);
    return entries;
}

// Every plain fortune file except the Chinese ones (the .dat indexes and
// the .u8 links are not texts of their own).
inline QStringList englishEntries()
{
    QStringList entries;
    const QStringList names = QDir(folder()).entryList(QDir::Files | QDir::NoSymLinks, QDir::Name);
    for (const QString& name : names) {
        if (name.endsWith(QLatin1String(".dat")) || name.endsWith(QLatin1String(".u8"))
            || chineseFiles().contains(name))
            continue;
        entries << entriesOf(folder() + QLatin1Char('/') + name);
    }
    return entries;
}

}  // namespace fortune_corpus
