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

// Runs migration step `fromVersion` (0 <= fromVersion < latestVersion()) on
// `file`, inside the caller's transaction. False when a statement failed
// (reported by StoreFile).
bool migrateFrom(StoreFile& file, int fromVersion);

}  // namespace schema
}  // namespace store
