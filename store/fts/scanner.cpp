#include "store/fts/scanner.h"

#include "store/fts/char_class.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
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

// The class of each character comes from the table the build generates
// (char_class.h).
using CharClass = FtsCharClass;

CharClass charClass(char32_t cp)
{
    return ftsCharClass(cp);
}

constexpr char32_t zeroWidthJoiner = 0x200D;
constexpr char32_t enclosingKeycap = 0x20E3;

bool keycapBase(char32_t cp)
{
    return (cp >= '0' && cp <= '9') || cp == '#' || cp == '*';
}

bool tagChar(char32_t cp)
{
    return cp >= 0xE0020 && cp <= 0xE007F;
}

bool letterClass(CharClass c)
{
    return c == CharClass::Letter || c == CharClass::Hebrew;
}

// Groups normalised characters into tokens and hands them to the sink, by
// the word boundary rules of UAX #29 for letters and digits and by the emoji
// sequences of UTS #51 for symbols. A combining mark (Word_Break Extend or
// Format) stays with the character before it (rule WB4), so it never splits
// a word and belongs to the CJK character or symbol it follows.
class TokenBuilder {
public:
    explicit TokenBuilder(FtsTokenSink& sink) : sink_(sink) {}

    // A character of the normalised text, from the byte range begin..end of
    // the scanned text.
    bool feed(char32_t cp, int begin, int end)
    {
        if (keycap_ != 0) {
            const char32_t base = keycap_;
            keycap_ = 0;
            if (cp == enclosingKeycap) {
                // "1⃣": one symbol, written with the keycap mark first so
                // that no word's prefix ("1") finds it.
                if (!startUnit(cp, keycapBegin_, end, true))
                    return false;
                appendToToken(base, end);
                return true;
            }
            if (!place(base, keycapBegin_, keycapEnd_))
                return false;
        }
        if (keycapBase(cp)) {  // held until the next character shows whether a keycap follows
            keycap_ = cp;
            keycapBegin_ = begin;
            keycapEnd_ = end;
            return true;
        }
        return place(cp, begin, end);
    }

    // A zero width joiner or a tag character of the scanned text, which
    // normalisation would remove: kept inside an emoji (a ZWJ sequence, a
    // tag sequence), dropped anywhere else.
    bool feedEmojiPart(char32_t cp, int end)
    {
        if (keycap_ != 0 || open_ != Open::Symbol)
            return true;  // (a held keycap base is no symbol yet)
        if (cp == zeroWidthJoiner) {
            joiner_ = true;  // joins only when a pictograph follows
            joinerEnd_ = end;
        } else {
            joiner_ = false;
            appendToToken(cp, end);
        }
        return true;
    }

    bool finish() { return settle() && close(); }

private:
    enum class Open { None, Word, Cjk, Symbol };

    // Places a held keycap base that no keycap followed.
    bool settle()
    {
        if (keycap_ == 0)
            return true;
        const char32_t base = keycap_;
        keycap_ = 0;
        return place(base, keycapBegin_, keycapEnd_);
    }

    bool place(char32_t cp, int begin, int end)
    {
        const CharClass cls = charClass(cp);
        if (joiner_) {
            joiner_ = false;
            if (cls == CharClass::Pictographic && open_ == Open::Symbol) {
                appendToToken(zeroWidthJoiner, joinerEnd_);
                appendToToken(cp, end);
                regional_ = 0;
                return true;
            }
        }
        switch (cls) {
        case CharClass::Extend:
            if (!mid_.empty()) {
                appendUtf8(mid_, cp);
                return true;
            }
            if (open_ != Open::None) {
                appendToToken(cp, end);
                return true;
            }
            separator_ = true;  // a mark on a separator, or on nothing
            return true;
        case CharClass::EmojiModifier:
            if (open_ == Open::Symbol) {
                appendToToken(cp, end);
                return true;
            }
            return startUnit(cp, begin, end, true);
        case CharClass::RegionalIndicator:
            if (open_ == Open::Symbol && regional_ == 1) {  // the second of a flag
                appendToToken(cp, end);
                regional_ = 2;
                return true;
            }
            if (!startUnit(cp, begin, end, true))
                return false;
            regional_ = 1;
            return true;
        case CharClass::Pictographic:
        case CharClass::Symbol:
            return startUnit(cp, begin, end, true);
        case CharClass::Cjk:
            return startUnit(cp, begin, end, false);
        case CharClass::Letter:
        case CharClass::Hebrew:
        case CharClass::Numeric:
        case CharClass::ExtendNumLet:
            return wordChar(cls, cp, begin, end);
        case CharClass::MidLetter:
        case CharClass::MidNum:
        case CharClass::MidNumLet:
        case CharClass::SingleQuote:
        case CharClass::DoubleQuote:
            return midChar(cls, cp, end);
        case CharClass::Separator:
            break;
        }
        if (!close())
            return false;
        separator_ = true;
        return true;
    }

    // Whether `last` `mid` `next` stay one word (rules WB6, WB7, WB7b, WB7c,
    // WB11 and WB12).
    static bool joins(CharClass last, CharClass mid, CharClass next)
    {
        const bool midNumLetQ = mid == CharClass::MidNumLet || mid == CharClass::SingleQuote;
        if (letterClass(last) && letterClass(next) && (mid == CharClass::MidLetter || midNumLetQ))
            return true;
        if (last == CharClass::Hebrew && next == CharClass::Hebrew && mid == CharClass::DoubleQuote)
            return true;
        return last == CharClass::Numeric && next == CharClass::Numeric && (mid == CharClass::MidNum || midNumLetQ);
    }

    bool wordChar(CharClass cls, char32_t cp, int begin, int end)
    {
        if (open_ == Open::Word) {
            if (mid_.empty()) {
                // Letters, digits and connectors next to each other stay
                // together (WB5, WB8 to WB10, WB13a, WB13b), except after a
                // Hebrew letter's apostrophe, where only a letter goes on.
                if (!afterHebrewQuote_ || letterClass(cls)) {
                    afterHebrewQuote_ = false;
                    appendToToken(cp, end);
                    last_ = cls;
                    return true;
                }
            } else if (joins(last_, midClass_, cls)) {
                token_ += mid_;
                mid_.clear();
                appendToToken(cp, end);
                last_ = cls;
                return true;
            }
        }
        if (!close())
            return false;
        open_ = Open::Word;
        last_ = cls;
        return open(cp, begin, end);
    }

    bool midChar(CharClass cls, char32_t cp, int end)
    {
        if (open_ == Open::Word && mid_.empty() && !afterHebrewQuote_) {
            if (last_ == CharClass::Hebrew && cls == CharClass::SingleQuote) {  // WB7a
                appendToToken(cp, end);
                afterHebrewQuote_ = true;
                return true;
            }
            if (joins(last_, cls, last_)) {  // may join: wait for what follows
                appendUtf8(mid_, cp);
                midClass_ = cls;
                return true;
            }
        }
        if (!close())
            return false;
        separator_ = true;
        return true;
    }

    // Opens a CJK character or a symbol as a token of its own.
    bool startUnit(char32_t cp, int begin, int end, bool symbol)
    {
        if (!close())
            return false;
        open_ = symbol ? Open::Symbol : Open::Cjk;
        return open(cp, begin, end);
    }

    bool open(char32_t cp, int begin, int end)
    {
        token_.clear();
        appendUtf8(token_, cp);
        tokenBegin_ = begin;
        tokenEnd_ = end;
        tokenSeparated_ = separator_ && anyToken_;
        separator_ = false;
        anyToken_ = true;
        return true;
    }

    void appendToToken(char32_t cp, int end)
    {
        appendUtf8(token_, cp);
        tokenEnd_ = end;
    }

    // Hands the open token to the sink; characters held inside a word that
    // did not go on are a separator.
    bool close()
    {
        if (open_ == Open::None)
            return true;
        const FtsToken token{open_ == Open::Word ? FtsTokenKind::Word : FtsTokenKind::Cjk, token_.data(),
                             static_cast<int>(token_.size()), tokenBegin_, tokenEnd_, tokenSeparated_};
        open_ = Open::None;
        if (!mid_.empty()) {
            mid_.clear();
            separator_ = true;
        }
        afterHebrewQuote_ = false;
        joiner_ = false;
        regional_ = 0;
        return sink_.token(token);
    }

    FtsTokenSink& sink_;
    Open open_ = Open::None;
    std::string token_;
    int tokenBegin_ = 0;
    int tokenEnd_ = 0;
    bool tokenSeparated_ = false;
    CharClass last_ = CharClass::Letter;  // of the open word's last letter or digit
    bool afterHebrewQuote_ = false;       // the open word ends in WB7a's apostrophe
    std::string mid_;                     // held after a word until the next character decides
    CharClass midClass_ = CharClass::MidLetter;
    bool joiner_ = false;                 // a joiner after the open symbol
    int joinerEnd_ = 0;
    int regional_ = 0;                    // regional indicators in the open symbol
    char32_t keycap_ = 0;                 // held keycap base
    int keycapBegin_ = 0;
    int keycapEnd_ = 0;
    bool separator_ = false;
    bool anyToken_ = false;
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
    // A joiner or tag character that normalisation would remove goes to the
    // builder as it is (see TokenBuilder::feedEmojiPart) when the text can be
    // cut on both sides of it without changing the normal form: normalising
    // removes it, so that holds when the first character after the run of
    // such characters that it stands in has a normalisation boundary before
    // it. Each run is looked at once.
    std::size_t runEnd = 0;   // the run of joiners and tags checked last ends here
    bool runCut = false;      // and may be cut
    auto emojiPart = [&](char32_t c, std::size_t at) {
        if (c != zeroWidthJoiner && !tagChar(c))
            return false;
        if (at >= runEnd) {
            std::size_t after = at;
            std::size_t following = size;
            while (after < size) {
                const char32_t d = decodeUtf8(s, size, after, following);
                if (d != zeroWidthJoiner && !tagChar(d))
                    break;
                after = following;
            }
            runEnd = after;
            std::size_t unused;
            runCut = after >= size
                     || normalizer.hasBoundaryBefore(static_cast<UChar32>(decodeUtf8(s, size, after, unused)));
        }
        return runCut;
    };
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t pieceBegin = pos;
        std::size_t next;
        char32_t cp = decodeUtf8(s, size, pos, next);
        if (emojiPart(cp, pos)) {
            if (!builder.feedEmojiPart(cp, static_cast<int>(next)))
                return false;
            pos = next;
            continue;
        }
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
            if (ftsStableChar(cp, folded) || emojiPart(cp, pos))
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
