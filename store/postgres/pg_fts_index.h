#pragma once

// The full-text index on PostgreSQL: the table fts_texts holds each text
// under its identifier, and a search checks the texts against the terms by
// the matching rules (store/fts/term_check.h), on the client.

#include "store/full_text_index.h"

namespace store {

class PgDatabase;

class PgFtsIndex final : public FullTextIndex {
public:
    explicit PgFtsIndex(PgDatabase& database) : database_(database) {}

    // The tables of the index, created with the store's schema.
    static const char* schema();
    // Inside the migration's transaction: builds the index again when the
    // tokenizer that built it is not this program's, and records the
    // version. False (reported) on failure.
    static bool rebuildIfNeeded(PgDatabase& database);

    bool replace(int id, const QString& text) override;
    bool search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids) override;

private:
    PgDatabase& database_;
};

}  // namespace store
