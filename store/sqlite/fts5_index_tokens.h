#pragma once

// What the FTS5 index holds for a text: the tokenizer writes these tokens
// (fts5_tokenizer.cpp) and the MATCH expressions are phrases of them
// (fts5_match.cpp).
//
// Each token of the text (store/fts/scanner.h) at a position of its own, and
// a boundary token before a token wherever a separator stands between it and
// the one before and at least one of the two is CJK; beside each CJK
// character, at its position, the runs of three and four CJK characters that
// start there with no separator in between ("明月光", "明月光照").
// A text of more than ftsGramTextLimit bytes has no runs of three and four
// (each distinct run costs FTS5 over a hundred bytes of memory until the
// text's row is written, about 85 times the text's size for varied Chinese
// text); instead it holds the token ftsUnigramsOnly, beside its first
// token, and a query finds a CJK term in it by the phrase of the term's own
// characters (see ftsMatchExpression).
// No query produces the boundary token, so a phrase of tokens never spans a
// separator next to CJK text. Between two words a separator stands, save
// after a Hebrew letter's apostrophe (UAX #29's rule WB7a) where a digit
// follows; the phrase of a term of such two words also finds them with a
// separator between, so such a term is not exact (ftsPhraseIsExact) and its
// candidates are checked against their text.

#include <cstddef>

namespace store {

constexpr char ftsBoundary[] = "|";
constexpr std::size_t ftsMaxGram = 4;
constexpr char ftsUnigramsOnly[] = "|1";
constexpr std::size_t ftsGramTextLimit = 256 * 1024;

}  // namespace store
