#pragma once

// quillbench --check [--repair]: checks the store that the environment
// names (store/process_store.h) and reports what it found.
//
// A store file is opened only to be looked at (never created, migrated or
// rebuilt; one that would need it is not checked), and checked by SQLite's
// PRAGMA integrity_check, its schema version, tables and state row, and
// the full-text index against the stored texts (FTS5's integrity-check).
// A PostgreSQL store is opened as every command opens it, which refuses a
// schema that is not ours or that an untrusted role owns, and its index is
// checked against its texts. Nothing is written: the checks run in one
// transaction that is rolled back.
//
// Problems are printed one line each on standard output, then a summary;
// failures to check are one line on standard error. When the check has
// taken more than a second, what it is doing is shown on standard error,
// at most once a second. With repair, the full-text index is then rebuilt
// from the stored texts in one write transaction (a crash leaves the old
// index), and the store is checked again.

namespace store_check {

// The exit status: 0 sound, 1 problems found (with repair: left after it),
// 2 the store could not be checked (or repaired).
int run(bool repair);

}  // namespace store_check
