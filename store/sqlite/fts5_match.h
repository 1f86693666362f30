#pragma once

// Finding the terms of a query in the FTS5 index: the phrase of index
// tokens that finds each term, and the MATCH expression built from them.
// Nothing of the query's own text but its normalised tokens reaches the
// expression, so the query is never read as FTS5 syntax.

#include "store/fts/query.h"

#include <cstddef>
#include <string>
#include <vector>

namespace store {

// The phrase that finds a term, as the index's tokens (see
// fts5_index_tokens.h) at consecutive positions from the term's first
// token on: where three or more CJK characters start, the run of as many
// of them as the index holds there (up to ftsMaxGram), otherwise the token
// itself, until the phrase reaches the term's end.
std::vector<std::string> ftsPhrase(const FtsTerm& term);

// The longest phrase, and the longest token, put into a MATCH expression;
// FTS5 itself cuts tokens at 32768 bytes. A term beyond either is searched
// for by a shorter phrase, which finds every text that holds the term and
// maybe others: check those with ftsTextHasTerm (store/fts/term_check.h).
constexpr std::size_t ftsMaxPhraseTokens = 32;
constexpr std::size_t ftsMaxTokenBytes = 32768;

// Whether the expression for `term` finds exactly the texts that hold it.
bool ftsPhraseIsExact(const FtsTerm& term);

// The FTS5 MATCH expression for `terms`: each one quoted phrase of its
// tokens separated by blanks (the form the tokenizer takes queries in; a
// double quote inside a token written twice), with '*' after it when the
// term is a prefix. When `longTexts`, a term whose phrase holds runs of CJK
// characters is ("runs" OR ("|1" AND "its own tokens")), which also finds
// it in a long text (see fts5_index_tokens.h); without long texts in the
// index that alternative would only cost time. Terms are joined with AND
// (`all`) or OR.
std::string ftsMatchExpression(const std::vector<FtsTerm>& terms, bool all, bool longTexts);

// The MATCH expression that finds the long texts.
std::string ftsLongTextsExpression();

}  // namespace store
