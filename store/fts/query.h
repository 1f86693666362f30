#pragma once

// The terms of an operator's query, the same for both engines; each
// engine's index finds them its own way (store/sqlite/fts5_match.h,
// store/postgres/pg_fts_index.h). A term is only normalised tokens: nothing
// of the query's own text reaches an engine.

#include "store/fts/scanner.h"

#include <QString>

#include <string>
#include <vector>

namespace store {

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

}  // namespace store
