#include "store/fts/char_class.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <initializer_list>

namespace store {

namespace {

constexpr char32_t replacementChar = 0xFFFD;

// The tone marks of Bopomofo that Unicode leaves in Script Common (letters
// that would otherwise join a Latin word beside them): ˇ ˉ ˊ ˋ. Written
// after a Bopomofo syllable ("ㄋㄧˇ"), they are part of it. (˪ and ˫ are
// Bopomofo by their Script; ˙ becomes a blank and a combining dot by NFKC
// and so separates.)
bool bopomofoToneMark(UChar32 c)
{
    return c == 0x02C7 || (c >= 0x02C9 && c <= 0x02CB);
}

bool cjkScript(UChar32 c)
{
    for (const UScriptCode script : {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA, USCRIPT_HANGUL, USCRIPT_BOPOMOFO}) {
        if (uscript_hasScript(c, script))  // the Script, or one of the Script_Extensions
            return true;
    }
    return false;
}

}  // namespace

FtsCharClass computeFtsCharClass(char32_t cp)
{
    const UChar32 c = static_cast<UChar32>(cp);
    if (c == static_cast<UChar32>(replacementChar))
        return FtsCharClass::Separator;  // stands for bytes that were not UTF-8, not for a symbol
    if (u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER))
        return FtsCharClass::EmojiModifier;
    if (u_hasBinaryProperty(c, UCHAR_REGIONAL_INDICATOR))
        return FtsCharClass::RegionalIndicator;
    if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC))
        return FtsCharClass::Pictographic;
    const std::int32_t category = U_MASK(u_charType(c));
    if (category & U_GC_SO_MASK)
        return FtsCharClass::Symbol;
    const bool letterOrNumber = (category & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
    if (((letterOrNumber || (category & U_GC_SK_MASK)) && cjkScript(c)) || bopomofoToneMark(c))
        return FtsCharClass::Cjk;
    switch (u_getIntPropertyValue(c, UCHAR_WORD_BREAK)) {
    case U_WB_ALETTER:
        return FtsCharClass::Letter;
    case U_WB_HEBREW_LETTER:
        return FtsCharClass::Hebrew;
    case U_WB_NUMERIC:
        return FtsCharClass::Numeric;
    case U_WB_EXTENDNUMLET:
        return FtsCharClass::ExtendNumLet;
    case U_WB_MIDLETTER:
        return FtsCharClass::MidLetter;
    case U_WB_MIDNUM:
        return FtsCharClass::MidNum;
    case U_WB_MIDNUMLET:
        return FtsCharClass::MidNumLet;
    case U_WB_SINGLE_QUOTE:
        return FtsCharClass::SingleQuote;
    case U_WB_DOUBLE_QUOTE:
        return FtsCharClass::DoubleQuote;
    case U_WB_EXTEND:
    case U_WB_FORMAT:
    case U_WB_ZWJ:
        return FtsCharClass::Extend;
    default:
        // Letters that UAX #29 leaves to dictionaries (Thai, Lao, Khmer,
        // Myanmar) and other letters and numbers outside its classes are
        // taken as letters, so that their runs stay words.
        return letterOrNumber ? FtsCharClass::Letter : FtsCharClass::Separator;
    }
}

}  // namespace store
