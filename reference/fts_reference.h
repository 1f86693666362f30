#pragma once

// The full-text matching rules restated as plainly as possible, written
// apart from the index's own tokenizer and from ICU, with every character
// property read from the Unicode Character Database files
// (reference/unicode_data.h), so that tests (and the benchmark's true counts)
// can hold the index against them:
//  - the whole text is brought to NFKC_Casefold form at once, as Unicode
//    defines it for strings: each character is replaced by its NFKC_CF
//    mapping (compatibility form, full case folding, default-ignorable
//    characters removed), then the result is put in NFC. Zero width joiners
//    and tag characters are kept where nothing after them could compose
//    with what stands before them (see keptRaw), for emoji sequences;
//  - each character gets a Word_Break value, with the index's own classes
//    put first: a letter, number or modifier symbol whose Script or
//    Script_Extensions is Han, Hiragana, Katakana, Hangul or Bopomofo is
//    CJK, and so are the Bopomofo tone marks ˇ ˉ ˊ ˋ (Script Common); a symbol (category So, Extended_Pictographic, a keycap base before
//    U+20E3, an emoji modifier that follows no symbol) stands alone as CJK
//    does; other letters and numbers outside UAX #29's classes are ALetter;
//    joiners and tags stay only inside a symbol;
//  - UAX #29's word boundaries (unicode_data::wordBoundaries) cut the text
//    into segments; a segment that starts with a letter, digit or connector
//    is a word, one that starts with a CJK character or symbol is a token
//    of its own kind, and any other is a separator;
//    (a keycap is written with U+20E3 first, so that no word's prefix
//    finds it);
//  - tokens with nothing between them form one run, and each run is written
//    as "\1tok\1tok\1" with runs joined by "\2";
//  - a query term is the same string of its own tokens, without the last
//    "\1" when it ends in a word (a prefix), and matches a text whose run
//    string contains it.

#include <QString>
#include <QStringList>
#include <QVector>

#include "unicode_data.h"

namespace fts_reference {

struct Token {
    QString text;
    bool cjk;  // a CJK character or a symbol
};

struct Runs {
    QString text;                 // the runs as described above
    QStringList terms;            // for a query: one needle per term
    QVector<QVector<Token>> list;  // the same runs, token by token
};

inline bool emojiPart(char32_t cp)
{
    return cp == 0x200D || (cp >= 0xE0020 && cp <= 0xE007F);
}

// NFKC_CF of one character.
inline QVector<uint> nfkcCasefold(char32_t cp)
{
    const QHash<char32_t, QString>& map = unicode_data::nfkcCasefoldMap();
    const auto found = map.constFind(cp);
    return found != map.constEnd() ? found->toUcs4() : QVector<uint>{cp};
}

// Whether nothing before `cp` can change once it is normalised: its mapping
// starts with a character of combining class 0 that never composes with
// the one before it (NFC_Quick_Check is not Maybe).
inline bool startsAfresh(char32_t cp)
{
    static const QSet<char32_t> composesBackward =
        unicode_data::codePointsWith("DerivedNormalizationProps.txt", "NFC_QC", "M");
    const QVector<uint> mapped = nfkcCasefold(cp);
    if (mapped.isEmpty())
        return false;
    return unicode_data::charData().combiningClass.value(mapped[0]) == 0 && !composesBackward.contains(mapped[0]);
}

// The text in NFKC_Casefold form, keeping each run of joiners and tags that
// is followed by the end or by a character that starts afresh.
inline QVector<uint> normalise(const QString& input)
{
    const QVector<uint> raw = input.toUcs4();
    QVector<uint> mapped;
    for (int i = 0; i < raw.size(); ++i) {
        if (emojiPart(raw[i])) {
            int j = i;
            while (j < raw.size() && emojiPart(raw[j]))
                ++j;
            if (j == raw.size() || startsAfresh(raw[j])) {
                for (; i < j; ++i)
                    mapped << raw[i];
                --i;
                continue;
            }
        }
        mapped += nfkcCasefold(raw[i]);
    }
    const QString text = QString::fromUcs4(mapped.constData(), mapped.size()).normalized(QString::NormalizationForm_C);
    return text.toUcs4();
}

inline bool cjkCharacter(char32_t cp)
{
    // The Bopomofo tone marks of Script Common: ˇ ˉ ˊ ˋ.
    if (cp == 0x02C7 || cp == 0x02C9 || cp == 0x02CA || cp == 0x02CB)
        return true;
    const QString category = unicode_data::charData().category.value(cp);
    if (!category.startsWith(QLatin1Char('L')) && !category.startsWith(QLatin1Char('N'))
        && category != QLatin1String("Sk"))
        return false;
    const unicode_data::ScriptData& scripts = unicode_data::scriptData();
    static const QStringList names = {QStringLiteral("Han"), QStringLiteral("Hiragana"), QStringLiteral("Katakana"),
                                      QStringLiteral("Hangul"), QStringLiteral("Bopomofo")};
    static const QStringList shortNames = {QStringLiteral("Hani"), QStringLiteral("Hira"), QStringLiteral("Kana"),
                                           QStringLiteral("Hang"), QStringLiteral("Bopo")};
    if (names.contains(scripts.script.value(cp)))
        return true;
    for (const QString& name : scripts.extensions.value(cp))
        if (shortNames.contains(name))
            return true;
    return false;
}

// The Word_Break value of a character with the index's classes put first
// ("Cjk" and "Symbol" break on both sides, as Other does).
inline QString indexClass(char32_t cp)
{
    const unicode_data::EmojiData& emoji = unicode_data::emojiData();
    if (cp == 0xFFFD)
        return QStringLiteral("Other");
    const QString wb = unicode_data::wordBreak(cp);
    if (wb == QLatin1String("Regional_Indicator"))
        return wb;
    const QString category = unicode_data::charData().category.value(cp);
    if (emoji.extendedPictographic.contains(cp) || category == QLatin1String("So"))
        return QStringLiteral("Symbol");
    if (cjkCharacter(cp))
        return QStringLiteral("Cjk");
    if (wb == QLatin1String("Other") || wb == QLatin1String("Katakana")) {
        const bool letterOrNumber = category.startsWith(QLatin1Char('L')) || category.startsWith(QLatin1Char('N'));
        return letterOrNumber ? QStringLiteral("ALetter") : QStringLiteral("Other");
    }
    return wb;
}

inline Runs cut(const QString& input)
{
    const QVector<uint> normal = normalise(input);
    const unicode_data::EmojiData& emoji = unicode_data::emojiData();

    // Classes, emoji context first: the class of the character that the
    // marks after it belong to decides what a joiner, a tag or an emoji
    // modifier does.
    QVector<uint> text;
    QStringList classes;
    QVector<bool> pictographic;
    QString base;
    for (int i = 0; i < normal.size(); ++i) {
        const char32_t cp = normal[i];
        const bool inSymbol = base == QLatin1String("Symbol") || base == QLatin1String("Regional_Indicator");
        QString cls = indexClass(cp);
        const bool afterKeycapBase = !text.isEmpty() && QStringLiteral("0123456789#*").contains(QChar(text.back()));
        if (emojiPart(cp) && afterKeycapBase)
            continue;
        if (cp == 0x200D) {
            if (!inSymbol || i + 1 >= normal.size() || !emoji.extendedPictographic.contains(normal[i + 1]))
                continue;
        } else if (emojiPart(cp)) {
            if (!inSymbol)
                continue;
        } else if (emoji.modifier.contains(cp)) {
            cls = inSymbol ? QStringLiteral("Extend") : QStringLiteral("Symbol");
        } else if (QStringLiteral("0123456789#*").contains(QChar(cp))) {
            int j = i + 1;
            while (j < normal.size() && emojiPart(normal[j]))  // (dropped after a keycap base)
                ++j;
            if (j < normal.size() && normal[j] == 0x20E3)
                cls = QStringLiteral("Symbol");
        }
        const bool absorbed = cls == QLatin1String("Extend") || cls == QLatin1String("Format")
                              || cls == QLatin1String("ZWJ");
        const bool lineEnd = base == QLatin1String("CR") || base == QLatin1String("LF") || base == QLatin1String("Newline");
        if (!absorbed || base.isEmpty() || lineEnd)
            base = cls;
        text << cp;
        classes << cls;
        pictographic << emoji.extendedPictographic.contains(cp);
    }

    const QVector<bool> boundary = unicode_data::wordBoundaries(classes, pictographic);
    Runs runs;
    QString run;
    QVector<Token> tokens;
    bool lastWord = false;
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
    for (int start = 0; start < text.size();) {
        int end = start + 1;
        while (end < text.size() && !boundary[end])
            ++end;
        const QString& first = classes[start];
        const bool word = first == QLatin1String("ALetter") || first == QLatin1String("Hebrew_Letter")
                          || first == QLatin1String("Numeric") || first == QLatin1String("ExtendNumLet");
        const bool cjk = first == QLatin1String("Cjk") || first == QLatin1String("Symbol")
                         || first == QLatin1String("Regional_Indicator");
        if (word || cjk) {
            QString token = QString::fromUcs4(text.constData() + start, end - start);
            if (token.size() >= 2 && token[1] == QChar(0x20E3) && QStringLiteral("0123456789#*").contains(token[0]))
                token = token.mid(1, 1) + token.left(1) + token.mid(2);  // a keycap is written mark first
            run += QChar(1) + token;
            tokens << Token{token, cjk};
            lastWord = word;
        } else {
            closeRun();
        }
        start = end;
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
