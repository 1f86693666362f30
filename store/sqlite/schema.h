#pragma once

// The store file's schema: every table of the notes and of the full-text
// index, and how a file is brought up to date.
//
// A store file carries the store's mark (store/store_identity.h) in PRAGMA
// application_id and its schema version in PRAGMA user_version (0: nothing
// created yet). Migration step v (0-based) brings a file from version v to
// v + 1, as it was released; StoreFile runs the steps it needs inside one
// write transaction, then stores the new version, so a file is always at
// one whole version. A new file is made at the latest version at once, its
// record tables as store/record_tables.h describes them.

#include "store/sqlite/store_file.h"

namespace store {

// The schema as StoreFile takes it (see StoreOptions).
const Schema& noteStoreSchema();

namespace schema {

// The newest schema version this program knows.
int latestVersion();

// The version that added the store_state table: one row (id 1) holding the
// store's random identifier, its generation, which every write transaction
// advances (see store/sqlite/wal_file.h), and the version of the rules and
// the layout that built the full-text index (see indexIsCurrent). From version 3 the row also holds a
// random nonce, new with every write transaction, and the one before it.
constexpr int stateVersion = 2;

// How this program writes the full-text index (the store setting
// ftsWrites, from version 3): 1, a replaced text gets a rowid never used
// before (store/sqlite/fts5_index.h).
constexpr int ftsWritesVersion = 1;

// Whether the full-text index is the one this program builds and writes:
// the version recorded in store_state's tokenizerVersion names today's
// matching rules and FTS5 layout (fts5IndexVersion; store/fts/
// index_version.h tells how the number reads), and `writes` (the setting
// ftsWrites, 0 when absent) is ftsWritesVersion. When it is not, the index
// is rebuilt from its stored texts inside the migration's transaction.
bool indexIsCurrent(qint64 recordedIndexVersion, qint64 writes);

}  // namespace schema
}  // namespace store
