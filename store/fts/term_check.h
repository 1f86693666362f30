#pragma once

// Checking a candidate against its text: whether a text really holds a
// term, for the terms that an engine's index only narrows the search for
// (see ftsPhraseIsExact in store/sqlite/fts5_match.h, and
// store/postgres/pg_fts_index.h).

#include "store/fts/query.h"

#include <cstddef>

namespace store {

// Whether `size` bytes of UTF-8 at `text` hold `term` by the matching rules:
// its tokens one after the other with no separator between them, the last a
// prefix of a word when the term is a prefix. Linear in the text's length
// and the term's.
bool ftsTextHasTerm(const char* text, std::size_t size, const FtsTerm& term);

}  // namespace store
