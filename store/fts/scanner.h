#pragma once

// Text to tokens: how texts and queries are cut into normalised tokens for
// the full-text index. The tokenizer (texts, store/fts/tokenizer.cpp) and the
// query planner (queries, store/fts/query.h) both cut through here, so the
// two sides always agree.
//
// The text is read as UTF-8 (a byte that does not start a valid sequence is
// taken as U+FFFD on its own) and brought to ICU's NFKC_Casefold form:
// Unicode compatibility form (NFKC), full case folding ("ß" is "ss"), and
// default-ignorable characters removed. A run of more than 30 non-starters
// is cut as if a combining grapheme joiner stood there (UAX #15's
// Stream-Safe Text Format), which keeps the time linear. Then each
// character is one of:
//  - CJK: a letter or number of the Han, Hiragana, Katakana, Hangul or
//    Bopomofo scripts, or a kana length or repeat mark. Each is a token of
//    its own.
//  - word: any other letter or number, and a combining mark that follows one.
//    A maximal run of them is one token.
//  - ignored: format characters (zero-width joiners, soft hyphen, byte order
//    mark), variation selectors, and a combining mark right after a CJK
//    character. They neither belong to a token nor separate two.
//  - separator: everything else (white space, punctuation, symbols, U+FFFD).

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
