#pragma once

// Text to tokens: how texts and queries are cut into normalised tokens for
// the full-text index. Both engines' indexes (texts: store/sqlite/
// fts5_tokenizer.cpp, store/postgres/pg_fts_index.cpp), the terms of a
// query (query.h) and the check of a text for a term (term_check.h) all cut
// through here, so they always agree.
//
// The text is read as UTF-8 (a byte that does not start a valid sequence is
// taken as U+FFFD on its own) and brought to ICU's NFKC_Casefold form:
// Unicode compatibility form (NFKC), full case folding ("ß" is "ss"), and
// default-ignorable characters removed (zero width joiners and tag
// characters stay inside an emoji sequence). A run of more than 30
// non-starters is cut as if a combining grapheme joiner stood there (UAX
// #15's Stream-Safe Text Format), which keeps the time linear. Every
// character property comes from ICU (Unicode 15). Tokens are:
//  - CJK: a letter, number or modifier symbol whose Script or one of whose
//    Script_Extensions is Han, Hiragana, Katakana, Hangul or Bopomofo ("〆",
//    "ー", the Bopomofo tone marks ˪ ˫), and the Bopomofo tone marks that
//    Unicode puts in Script Common, ˇ ˉ ˊ ˋ (U+02C7, U+02C9 to U+02CB, which
//    would otherwise join a Latin word beside them: "ˇhello" holds the word
//    "hello", "ㄋㄧˇhao" the run "ㄋㄧˇ" and the word "hao"), each a token of
//    its own; ˙ (U+02D9) is a blank and a combining dot after NFKC, so it
//    separates;
//  - symbol: a character of category So (©, ♥, ☃) or Extended_Pictographic,
//    each a token of its own like a CJK character (kind Cjk); an emoji
//    sequence is one symbol: a keycap ("1⃣", written with U+20E3 first so
//    that no word's prefix finds it), a flag (two regional indicators), an
//    emoji with its skin tone, tag sequences and ZWJ sequences (a family);
//  - word: letters and digits (Word_Break ALetter, Hebrew_Letter, Numeric,
//    ExtendNumLet, and other letters and numbers outside CJK), cut at UAX
//    #29's word boundaries, so that an apostrophe, a point, a colon or a
//    comma between letters or digits stays inside the word ("don't",
//    "O'Neil", "3.14", "1,000"); hyphens, spaces and other punctuation
//    separate.
// A combining mark (Word_Break Extend or Format) belongs to the token it
// follows, a CJK character or symbol included ("明́" is not "明"); a mark
// after a separator or at the start is a separator. Everything else
// separates: white space, punctuation, math and currency symbols ("C++" is
// the word "c"), U+FFFD.

#include <cstddef>

namespace store {

enum class FtsTokenKind { Word, Cjk };

struct FtsToken {
    FtsTokenKind kind;
    const char* text;  // UTF-8 of the normalised token, valid during the call
    int size;          // bytes in `text`
    int begin;         // byte range in the scanned text the token came from;
    int end;           // approximate where normalisation merged characters
    // A separator stands between this token and the one before it (always
    // false for the first token).
    bool separated;
};

// Receives the tokens of a text in order. Returning false stops the scan.
class FtsTokenSink {
public:
    virtual bool token(const FtsToken& token) = 0;

protected:
    ~FtsTokenSink() = default;
};

// Cuts `size` bytes of UTF-8 at `text` into tokens. False when the sink
// stopped the scan; true when it ran to the end.
bool scanFtsText(const char* text, std::size_t size, FtsTokenSink& sink);

// True when `cp` is one of the characters that the scanner normalises by
// itself, without ICU's normaliser; `folded` is then its NFKC_Casefold form.
// (Public so that tests can hold it against ICU.)
bool ftsStableChar(char32_t cp, char32_t& folded);

}  // namespace store
