#include "store/fts/scanner.h"

#include <QChar>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <new>
#include <string>

// Normalisation (ICU's NFKC_Casefold: compatibility form, full case folding,
// default-ignorable characters removed) is done piecewise, for speed, for
// exact token offsets and to keep the time linear in the text's length:
//  - the text is cut before every "stable" character (one that NFKC_Casefold
//    maps to a single known character and that has a normalisation boundary
//    before it). A piece that is one stable character (nearly all of plain
//    English and Chinese text) skips the normaliser altogether;
//  - a longer piece is also cut before any character that ICU says has a
//    normalisation boundary before it, once the piece is pieceLimit
//    characters long;
//  - a run of more than maxNonStarters non-starters (combining class other
//    than 0, counted in each character's mapping as UAX #15's Stream-Safe
//    Text Format counts them) is cut where a COMBINING GRAPHEME JOINER would
//    be inserted. The joiner blocks reordering and composition; since
//    NFKC_Casefold would then remove it (and with it the block), the cut is
//    made here instead, and the joiner never enters the text. Without it a
//    long run would be reordered as a whole, in quadratic time.
// Cuts of the first two kinds never change the result; cuts of the third
// kind only occur in runs that no real text has, and text and queries are
// cut alike.

namespace store {
namespace {

constexpr char32_t replacementChar = 0xFFFD;

// Decodes the UTF-8 sequence at `pos`; `next` is where the following one
// starts. A malformed sequence yields U+FFFD and consumes one byte.
char32_t decodeUtf8(const unsigned char* s, std::size_t size, std::size_t pos, std::size_t& next)
{
    const unsigned char lead = s[pos];
    if (lead < 0x80) {
        next = pos + 1;
        return lead;
    }
    int length;
    char32_t cp;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        next = pos + 1;
        return replacementChar;
    }
    if (size - pos < static_cast<std::size_t>(length)) {
        next = pos + 1;
        return replacementChar;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char c = s[pos + i];
        if ((c & 0xC0) != 0x80) {
            next = pos + 1;
            return replacementChar;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        next = pos + 1;
        return replacementChar;
    }
    next = pos + length;
    return cp;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

// Stable characters and what NFKC_Casefold makes of them. The ranges are
// checked against ICU's normaliser over all of Unicode by the tests.
bool ftsStableChar(char32_t cp, char32_t& folded)
{
    if (cp < 0x80) {
        folded = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        return true;
    }
    if (cp >= 0xFF01 && cp <= 0xFF5E) {  // full-width ASCII
        cp -= 0xFEE0;
        folded = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
        return true;
    }
    const bool stable =
        (cp >= 0x4E00 && cp <= 0x9FFF)        // CJK unified ideographs
        || (cp >= 0x3400 && cp <= 0x4DBF)     // extension A
        || (cp >= 0x20000 && cp <= 0x2A6DF)   // extension B
        || (cp >= 0x2A700 && cp <= 0x2EBEF)   // extensions C to F
        || (cp >= 0x30000 && cp <= 0x3134F)   // extension G
        || (cp >= 0x3041 && cp <= 0x3096)     // hiragana letters
        || (cp >= 0x30A1 && cp <= 0x30FA)     // katakana letters
        || (cp >= 0xAC00 && cp <= 0xD7A3)     // hangul syllables
        || (cp >= 0x3001 && cp <= 0x3004)     // 、。〃〄
        || (cp >= 0x3008 && cp <= 0x3011)     // 〈〉《》「」『』【】
        || (cp >= 0x3014 && cp <= 0x301F)     // 〔〕〖〗〘〙〚〛〜〝〞〟
        || cp == 0x2010 || cp == 0x2013 || cp == 0x2014  // dashes
        || cp == 0x2018 || cp == 0x2019 || cp == 0x201C || cp == 0x201D;  // quotes
    if (stable)
        folded = cp;
    return stable;
}

namespace {

enum class FtsCharClass { Cjk, Word, Mark, Ignored, Separator };

FtsCharClass ftsCharClass(char32_t cp)
{
    if (cp < 0x80) {
        const bool alnum = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
        return alnum ? FtsCharClass::Word : FtsCharClass::Separator;
    }
    switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        switch (QChar::script(cp)) {
        case QChar::Script_Han:
        case QChar::Script_Hiragana:
        case QChar::Script_Katakana:
        case QChar::Script_Hangul:
        case QChar::Script_Bopomofo:
            return FtsCharClass::Cjk;
        default:
            // The length mark ー and the kana repeat marks belong to no script.
            if (cp == 0x30FC || (cp >= 0x3031 && cp <= 0x3035))
                return FtsCharClass::Cjk;
            return FtsCharClass::Word;
        }
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        if ((cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || cp == 0x034F
            || (cp >= 0x180B && cp <= 0x180D))
            return FtsCharClass::Ignored;  // variation selectors, grapheme joiner
        return FtsCharClass::Mark;
    case QChar::Other_Format:
        return FtsCharClass::Ignored;
    default:
        return FtsCharClass::Separator;
    }
}

// Groups normalised characters into tokens and hands them to the sink.
class TokenBuilder {
public:
    explicit TokenBuilder(FtsTokenSink& sink) : sink_(sink) {}

    bool feed(char32_t cp, int begin, int end)
    {
        switch (ftsCharClass(cp)) {
        case FtsCharClass::Cjk: {
            if (!flushWord())
                return false;
            cjk_.clear();
            appendUtf8(cjk_, cp);
            const FtsToken token{FtsTokenKind::Cjk, cjk_.data(), static_cast<int>(cjk_.size()), begin, end,
                                 separated()};
            afterCjk_ = true;
            return sink_.token(token);
        }
        case FtsCharClass::Word:
            if (word_.empty()) {
                wordBegin_ = begin;
                wordSeparated_ = separated();
            }
            appendUtf8(word_, cp);
            wordEnd_ = end;
            return true;
        case FtsCharClass::Mark:
            if (!word_.empty()) {
                appendUtf8(word_, cp);
                wordEnd_ = end;
                return true;
            }
            if (afterCjk_)
                return true;  // a mark on a CJK character is dropped
            separator_ = true;
            return true;
        case FtsCharClass::Ignored:
            return true;
        case FtsCharClass::Separator:
            if (!flushWord())
                return false;
            separator_ = true;
            afterCjk_ = false;
            return true;
        }
        return true;
    }

    bool finish() { return flushWord(); }

private:
    // Whether a separator stands between the previous token and the next.
    bool separated()
    {
        const bool result = separator_ && anyToken_;
        separator_ = false;
        anyToken_ = true;
        return result;
    }

    bool flushWord()
    {
        if (word_.empty())
            return true;
        const FtsToken token{FtsTokenKind::Word, word_.data(), static_cast<int>(word_.size()), wordBegin_,
                             wordEnd_, wordSeparated_};
        afterCjk_ = false;
        const bool goOn = sink_.token(token);
        word_.clear();
        return goOn;
    }

    FtsTokenSink& sink_;
    std::string word_;
    std::string cjk_;
    int wordBegin_ = 0;
    int wordEnd_ = 0;
    bool wordSeparated_ = false;
    bool separator_ = false;
    bool anyToken_ = false;
    bool afterCjk_ = false;
};

}  // namespace

namespace {

// The Stream-Safe Text Format's limit on a run of non-starters.
constexpr int maxNonStarters = 30;
// Code points in a piece after which it is cut at the next boundary.
constexpr int pieceLimit = 256;

const icu::Normalizer2& nfkcCasefold()
{
    static const icu::Normalizer2* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* normalizer = icu::Normalizer2::getNFKCCasefoldInstance(status);
        if (U_FAILURE(status) || normalizer == nullptr)
            std::abort();  // ICU's data is part of the library; it cannot be missing
        return normalizer;
    }();
    return *instance;
}

// How a character's mapping starts and ends in non-starters.
struct NonStarters {
    int leading = 0;    // non-starters before its first starter
    int trailing = 0;   // non-starters after its last starter
    bool all = false;   // no starter at all (an empty mapping included)
};

NonStarters nonStarters(const icu::Normalizer2& normalizer, char32_t cp, icu::UnicodeString& scratch)
{
    // (Not Normalizer2::isInert: "ḅ" is inert, yet the dot below in its
    // mapping takes part in the ordering of the marks that follow it.)
    NonStarters result;
    if (!normalizer.getDecomposition(static_cast<UChar32>(cp), scratch)) {
        const bool nonStarter = u_getCombiningClass(static_cast<UChar32>(cp)) != 0;
        result.leading = result.trailing = nonStarter ? 1 : 0;
        result.all = nonStarter;
        return result;
    }
    bool starterSeen = false;
    for (int i = 0; i < scratch.length();) {
        const UChar32 c = scratch.char32At(i);
        i += U16_LENGTH(c);
        if (u_getCombiningClass(c) != 0) {
            ++result.trailing;
            if (!starterSeen)
                ++result.leading;
        } else {
            starterSeen = true;
            result.trailing = 0;
        }
    }
    result.all = !starterSeen;
    return result;
}

}  // namespace

bool scanFtsText(const char* text, std::size_t size, FtsTokenSink& sink)
{
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const icu::Normalizer2& normalizer = nfkcCasefold();
    TokenBuilder builder(sink);
    icu::UnicodeString piece;
    icu::UnicodeString normal;
    icu::UnicodeString scratch;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t pieceBegin = pos;
        std::size_t next;
        char32_t cp = decodeUtf8(s, size, pos, next);
        char32_t folded;
        if (ftsStableChar(cp, folded)) {
            std::size_t after;
            char32_t dummy;
            if (next >= size || ftsStableChar(decodeUtf8(s, size, next, after), dummy)) {
                if (!builder.feed(folded, static_cast<int>(pieceBegin), static_cast<int>(next)))
                    return false;
                pos = next;
                continue;
            }
        }
        // A piece for the normaliser: this character and the unstable ones
        // after it, up to a cut (see above). Every piece starts at a
        // boundary, after which the run of non-starters starts anew.
        piece.remove();
        int length = 0;
        NonStarters shape = nonStarters(normalizer, cp, scratch);
        int run = 0;
        for (;;) {
            if (shape.all) {
                run += shape.leading;
            } else {
                run = shape.trailing;
            }
            piece.append(static_cast<UChar32>(cp));
            ++length;
            pos = next;
            if (pos >= size)
                break;
            cp = decodeUtf8(s, size, pos, next);
            if (ftsStableChar(cp, folded))
                break;
            shape = nonStarters(normalizer, cp, scratch);
            if (run + shape.leading > maxNonStarters)
                break;  // where the grapheme joiner goes
            if (length >= pieceLimit && normalizer.hasBoundaryBefore(static_cast<UChar32>(cp)))
                break;
        }
        UErrorCode status = U_ZERO_ERROR;
        normalizer.normalize(piece, normal, status);
        if (U_FAILURE(status))
            throw std::bad_alloc();  // only a failed allocation gets here
        const int begin = static_cast<int>(pieceBegin);
        const int end = static_cast<int>(pos);
        for (int i = 0; i < normal.length();) {
            const UChar32 c = normal.char32At(i);
            i += U16_LENGTH(c);
            if (!builder.feed(static_cast<char32_t>(c), begin, end))
                return false;
        }
    }
    return builder.finish();
}

}  // namespace store
