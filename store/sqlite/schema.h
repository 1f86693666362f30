#pragma once

// The store file's schema and how it is brought up to date.
//
// A store file carries applicationId in PRAGMA application_id and its
// schema version in PRAGMA user_version (0: nothing created yet). Migration
// step v (0-based) brings a file from version v to v + 1; StoreFile runs
// the steps it needs inside one write transaction, then stores the new
// version, so a file is always at one whole version.

namespace store {

class StoreFile;

namespace schema {

// "QLBN": marks a SQLite file as a quillbench store.
constexpr int applicationId = 0x514C424E;

// The newest schema version this program knows.
int latestVersion();

// The version that added the store_state table: one row (id 1) holding the
// store's random identifier, its generation, which every write transaction
// advances (see store/sqlite/wal_file.h), and the version of the tokenizer
// that built the full-text index.
constexpr int stateVersion = 2;

// Runs migration step `fromVersion` (0 <= fromVersion < latestVersion()) on
// `file`, inside the caller's transaction. False when a statement failed
// (reported by StoreFile).
bool migrateFrom(StoreFile& file, int fromVersion);

// Rebuilds the full-text index from its stored texts when the tokenizer
// that built it is not this program's (ftsTokenizerVersion), inside the
// caller's transaction, and records the new version. False when a statement
// failed (reported by StoreFile).
bool bringIndexUpToDate(StoreFile& file);

}  // namespace schema
}  // namespace store
