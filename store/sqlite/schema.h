#pragma once

// The store file's schema: every table of the notes and of the full-text
// index, and how a file is brought up to date.
//
// A store file carries applicationId in PRAGMA application_id and its
// schema version in PRAGMA user_version (0: nothing created yet). Migration
// step v (0-based) brings a file from version v to v + 1, as it was
// released; StoreFile runs the steps it needs inside one write
// transaction, then stores the new version, so a file is always at one
// whole version. A new file is made at the latest version at once, its
// record tables as store/record_tables.h describes them.

#include "store/sqlite/store_file.h"

namespace store {

// The schema as StoreFile takes it (see StoreOptions).
const Schema& noteStoreSchema();

namespace schema {

// "QLBN": marks a SQLite file as a quillbench store.
constexpr int applicationId = 0x514C424E;

// The newest schema version this program knows.
int latestVersion();

// The version that added the store_state table: one row (id 1) holding the
// store's random identifier, its generation, which every write transaction
// advances (see store/sqlite/wal_file.h), and the version of the tokenizer
// that built the full-text index. From version 3 the row also holds a
// random nonce, new with every write transaction, and the one before it.
constexpr int stateVersion = 2;

// How this program writes the full-text index (the store setting
// ftsWrites, from version 3): 1, a replaced text gets a rowid never used
// before (store/sqlite/fts5_index.h).
constexpr int ftsWritesVersion = 1;

// The index is rebuilt from its stored texts, inside the migration's
// transaction, when the tokenizer that built it (store_state's
// tokenizerVersion) is not this program's (ftsTokenizerVersion), or when
// it was written otherwise than this program writes it (ftsWrites).

}  // namespace schema
}  // namespace store
