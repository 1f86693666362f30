#pragma once

// The full-text index in the store file: the FTS5 table fts_index (created
// by the schema migration, cut into tokens by the "quillbench" tokenizer,
// see fts5_tokenizer.cpp). A search is a MATCH statement (a few for very
// long queries) whose expression ftsMatchExpression (fts5_match.h) builds
// from the normalised tokens of the query only.
//
// Rowids: a text's identifier is the low 32 bits of its rowid. The first
// text under an identifier gets the identifier itself as rowid; every later
// one (after a replacement or a delete) a rowid never used before,
// (n << 32) | id for n = 1, 2, ..., and fts_rowids keeps the last one
// given. So FTS5 never holds, for one rowid, entries of an old text and of
// a new one. When it does (INSERT OR REPLACE of a text with many distinct
// terms, whose delete entries and new entries land in different segments
// once FTS5's pending data pass its hashsize), an incremental merge in
// SQLite 3.40.1 that stops part way between two such segments can later
// drop a new entry together with the old one it replaced, and the old
// text's positions come back: a corrupt index. Fixed in SQLite after
// 3.41.1; Debian 12 ships 3.40.1. On a sequence that corrupts it (seed 1220
// of tests/fts_random_writes_test.cpp, replayed on a bare FTS5 table with
// this tokenizer), the index stays intact with automerge=0 or with a rowid
// per text as here, and is corrupted just the same with a 64 MB hashsize.

#include "store/full_text_index.h"

namespace store {

class StoreFile;

class Fts5Index final : public FullTextIndex {
public:
    explicit Fts5Index(StoreFile& file) : file_(file) {}

    bool replace(int id, const QString& text) override;
    bool remove(int id) override;
    // FTS5's integrity-check (the index against the texts, positions
    // included), and each text under one rowid of its identifier's.
    bool verify(const ProblemSink& problem, const ProgressSink& progress) override;
    bool rebuild(qint64& texts) override;
    bool search(const std::vector<FtsTerm>& terms, bool all, QSet<int>& ids) override;

    // The identifier of the text at `rowid`.
    static int idOf(qint64 rowid);

private:
    // The rowid that `id` was last given: from fts_rowids (`recorded`),
    // else the identifier itself.
    bool lastRowid(int id, qint64& rowid, bool& recorded);
    // Deletes the text under `id`, if there is one; `used` tells whether
    // its last rowid may not be given again (and is then recorded).
    bool removeRow(int id, qint64& rowid, bool& used);

    StoreFile& file_;
};

}  // namespace store
