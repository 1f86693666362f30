#pragma once

// The full-text index as each engine keeps it: FtsDbBase plans a search
// (store/fts/query.h) and hands the terms to the index of its store, which
// finds them by its engine's own means: FTS5 in the store file
// (store/sqlite/fts5_index.h), B-tree and GIN indexes on PostgreSQL
// (store/postgres/pg_fts_index.h). Both give exactly the texts that hold
// the terms by the matching rules.

#include "store/fts/query.h"

#include <QSet>
#include <QString>

#include <vector>

namespace store {

class FullTextIndex {
public:
    virtual ~FullTextIndex() = default;

    // Inside the caller's write transaction: afterwards the index holds
    // exactly `text` under `id`. False (reported) on failure.
    virtual bool replace(int id, const QString& text) = 0;

    // Inside the caller's transaction (or on its own when there is none):
    // the identifiers of the texts holding every term (`all`) or any term
    // of `terms`, which is not empty. False (reported) on failure.
    virtual bool search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids) = 0;
};

}  // namespace store
