#pragma once

// The full-text index in the store file: the FTS5 table fts_index (created
// by the schema migration, cut into tokens by the "quillbench" tokenizer,
// see store/fts/tokenizer.cpp); a text's identifier is its rowid. A search
// is a MATCH statement (a few for very long queries) whose expression
// ftsMatchExpression builds from the normalised tokens of the query only.

#include "store/full_text_index.h"

namespace store {

class StoreFile;

class Fts5Index final : public FullTextIndex {
public:
    explicit Fts5Index(StoreFile& file) : file_(file) {}

    bool replace(int id, const QString& text) override;
    bool search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids) override;

private:
    StoreFile& file_;
};

}  // namespace store
