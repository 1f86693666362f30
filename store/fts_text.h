#pragma once

// How text is cut into tokens for the full-text index; shared by the FTS5
// tokenizer (texts) and the query builder (queries), so both sides always
// agree.
//
// The text is read as UTF-8 (a byte that does not start a valid sequence is
// taken as U+FFFD on its own), brought to Unicode compatibility form (NFKC)
// and case folded. Then each character is one of:
//  - CJK: a letter or number of the Han, Hiragana, Katakana, Hangul or
//    Bopomofo scripts, or a kana length or repeat mark. Each is a token of
//    its own.
//  - word: any other letter or number, and a combining mark that follows one.
//    A maximal run of them is one token.
//  - ignored: format characters (zero-width joiners, soft hyphen, byte order
//    mark), variation selectors, and a combining mark right after a CJK
//    character. They neither belong to a token nor separate two.
//  - separator: everything else (white space, punctuation, symbols, U+FFFD).

#include <QString>

#include <cstddef>
#include <string>
#include <vector>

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

// What the index stores for a text: each token at a position of its own,
// and a boundary token before a token wherever a separator stands between
// it and the one before and at least one of the two is CJK; beside each CJK
// character, at its position, the runs of three and four CJK characters
// that start there with no separator in between ("明月光", "明月光照").
// No query produces the boundary token, so a phrase of tokens never spans a
// separator next to CJK text (between two words a separator always stands,
// and no phrase holds two adjacent words).
constexpr char ftsBoundary[] = "|";
constexpr std::size_t ftsMaxGram = 4;

// One term of a query: its tokens in order.
struct FtsTerm {
    std::vector<std::string> tokens;  // normalised, UTF-8
    std::vector<FtsTokenKind> kinds;

    // A term that ends in a word matches every word that begins with it.
    bool prefix() const { return !kinds.empty() && kinds.back() == FtsTokenKind::Word; }
    bool operator==(const FtsTerm& other) const { return tokens == other.tokens && kinds == other.kinds; }
};

// The terms of an operator's query (runs of tokens with no separator between
// them), each once, in order of first appearance. Nothing of the query's own
// punctuation is kept. Empty when the query holds no term.
std::vector<FtsTerm> ftsQueryTerms(const QString& query);

// The phrase that finds a term, as the index's tokens at consecutive
// positions from the term's first token on: where three or more CJK
// characters start, the run of as many of them as the index holds there
// (up to ftsMaxGram), otherwise the token itself, until the phrase reaches
// the term's end.
std::vector<std::string> ftsPhrase(const FtsTerm& term);

// The longest phrase, and the longest token, put into a MATCH expression;
// FTS5 itself cuts tokens at 32768 bytes. A term beyond either is searched
// for by a shorter phrase, which finds every text that holds the term and
// maybe others: check those with ftsTextHasTerm.
constexpr std::size_t ftsMaxPhraseTokens = 32;
constexpr std::size_t ftsMaxTokenBytes = 32768;

// Whether the expression for `term` finds exactly the texts that hold it.
bool ftsPhraseIsExact(const FtsTerm& term);

// The FTS5 MATCH expression for `terms`: each one quoted phrase of its
// tokens separated by blanks (the form the tokenizer takes queries in), with
// '*' after it when the term is a prefix, joined with AND (`all`) or OR.
std::string ftsMatchExpression(const std::vector<FtsTerm>& terms, bool all);

// Whether `size` bytes of UTF-8 at `text` hold `term` by the matching rules:
// its tokens one after the other with no separator between them, the last a
// prefix of a word when the term is a prefix. Linear in the text's length
// and the term's.
bool ftsTextHasTerm(const char* text, std::size_t size, const FtsTerm& term);

// True when `cp` is one of the characters that the scanner normalises by
// itself, without Qt's normaliser; `folded` is then its normalised, case
// folded form. (Public so that tests can hold it against Qt.)
bool ftsStableChar(char32_t cp, char32_t& folded);

}  // namespace store
