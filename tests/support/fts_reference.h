#pragma once

// The full-text matching rules restated as plainly as possible, written
// apart from the index's own tokenizer so that tests (and the benchmark's
// true counts) can hold the index against them:
//  - the whole text is brought to NFKC_Casefold form at once, as Unicode
//    defines it for strings: each character is replaced by its NFKC_CF
//    mapping from the Unicode Character Database (compatibility form, full
//    case folding, default-ignorable characters removed), then the result is
//    put in NFC; format characters and variation selectors are removed;
//  - regular expressions pick out the tokens: a CJK character (a letter or
//    number of the Han, Hiragana, Katakana, Hangul or Bopomofo scripts, or a
//    kana length or repeat mark), or a word (a run of other letters and
//    numbers and the marks that follow them);
//  - tokens with nothing between them form one run, and each run is written
//    as "\1tok\1tok\1" with runs joined by "\2";
//  - a query term is the same string of its own tokens, without the last
//    "\1" when it ends in a word (a prefix), and matches a text whose run
//    string contains it.
// Marks that follow a CJK character are treated as nothing between tokens,
// as the index drops them.

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

#include "unicode_data.h"

namespace fts_reference {

struct Token {
    QString text;
    bool cjk;
};

struct Runs {
    QString text;                 // the runs as described above
    QStringList terms;            // for a query: one needle per term
    QVector<QVector<Token>> list;  // the same runs, token by token
};

inline Runs cut(const QString& input)
{
    static const QRegularExpression ignorable(
        QStringLiteral("[\\p{Cf}\\x{FE00}-\\x{FE0F}\\x{E0100}-\\x{E01EF}\\x{034F}\\x{180B}-\\x{180D}]"));
    static const QString cjk = QStringLiteral(
        "(?=[\\p{L}\\p{N}])[\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Hangul}\\p{Bopomofo}\\x{30FC}\\x{3031}-\\x{3035}]");
    static const QRegularExpression token(QStringLiteral("(%1)|((?:(?!%1)[\\p{L}\\p{N}])(?:(?!%1)[\\p{L}\\p{N}\\p{M}])*)")
                                              .arg(cjk));
    static const QRegularExpression onlyMarks(QStringLiteral("^\\p{M}*$"));

    const QHash<char32_t, QString>& nfkcCasefold = unicode_data::nfkcCasefoldMap();
    QString mapped;
    for (const char32_t cp : input.toUcs4()) {
        const auto found = nfkcCasefold.constFind(cp);
        mapped += found != nfkcCasefold.constEnd() ? *found : QString::fromUcs4(&cp, 1);
    }
    QString text = mapped.normalized(QString::NormalizationForm_C);
    text.remove(ignorable);

    Runs runs;
    QString run;
    QVector<Token> tokens;
    bool lastWord = false;
    bool lastCjk = false;
    int previousEnd = -1;
    auto closeRun = [&]() {
        if (run.isEmpty())
            return;
        if (!runs.text.isEmpty())
            runs.text += QChar(2);
        runs.text += run + QChar(1);
        runs.terms << (lastWord ? run : run + QChar(1));
        runs.list << tokens;
        run.clear();
        tokens.clear();
    };
    auto it = token.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (previousEnd >= 0) {
            const QString gap = text.mid(previousEnd, m.capturedStart() - previousEnd);
            const bool joined = gap.isEmpty() || (lastCjk && onlyMarks.match(gap).hasMatch());
            if (!joined)
                closeRun();
        }
        lastCjk = m.capturedLength(1) > 0;
        lastWord = !lastCjk;
        run += QChar(1) + m.captured(0);
        tokens << Token{m.captured(0), lastCjk};
        previousEnd = m.capturedEnd();
    }
    closeRun();
    return runs;
}

// Whether a text (its run string) matches query terms: every term when
// `all`, any of them otherwise. No terms match nothing.
inline bool matches(const QString& runs, const QStringList& terms, bool all)
{
    if (terms.isEmpty())
        return false;
    for (const QString& term : terms) {
        const bool found = runs.contains(term);
        if (found && !all)
            return true;
        if (!found && all)
            return false;
    }
    return all;
}

}  // namespace fts_reference
