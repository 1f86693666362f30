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

#include <functional>
#include <vector>

namespace store {

class FullTextIndex {
public:
    virtual ~FullTextIndex() = default;

    // Inside the caller's write transaction: afterwards the index holds
    // exactly `text` under `id`. False (reported) on failure.
    virtual bool replace(int id, const QString& text) = 0;

    // Inside the caller's write transaction: afterwards the index holds no
    // text under `id` (holding none before is no failure). False (reported)
    // on failure.
    virtual bool remove(int id) = 0;

    // Inside the caller's transaction (or on its own when there is none):
    // the identifiers of the texts holding every term (`all`) or any term
    // of `terms`, which is not empty. False (reported) on failure.
    virtual bool search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids) = 0;

    // What a check of the index found, and how far it got.
    using ProblemSink = std::function<void(const QString& problem)>;
    using ProgressSink = std::function<void(qint64 done, qint64 total)>;

    // Inside the caller's transaction, changing nothing: compares the index
    // with the stored texts and passes each difference found to `problem`
    // (one line each); `progress` hears how many texts were checked. False
    // (reported) when the check could not be made, which is not "unsound".
    virtual bool verify(const ProblemSink& problem, const ProgressSink& progress) = 0;

    // Inside the caller's write transaction: builds the index again from
    // the stored texts; `texts` is how many. False (reported) on failure.
    virtual bool rebuild(qint64& texts) = 0;
};

}  // namespace store
