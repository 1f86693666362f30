#pragma once

// Checking a candidate against its text: whether a text really holds a
// term, for the terms whose phrase in the index only narrows the search
// (see ftsPhraseIsExact in query.h).

#include "store/fts/query.h"

#include <cstddef>

namespace store {

// Whether `size` bytes of UTF-8 at `text` hold `term` by the matching rules:
// its tokens one after the other with no separator between them, the last a
// prefix of a word when the term is a prefix. Linear in the text's length
// and the term's.
bool ftsTextHasTerm(const char* text, std::size_t size, const FtsTerm& term);

}  // namespace store
