#pragma once

// SQLite statements of the opening sequence, stepped patiently: SQLite
// does not call the busy handler everywhere (not when changing the
// journal mode, for one), and on a first start several processes may be
// creating the file at once.

#include <QtGlobal>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

// Steps `stmt`, retrying while the file is busy or locked until
// `timeoutMs` have passed; the SQLite result code of the last step.
int stepPatiently(sqlite3_stmt* stmt, int timeoutMs);

// Runs `sql` (one row of integers) into `out`; the SQLite result code.
int readIntegers(sqlite3* db, const char* sql, int timeoutMs, qint64* out, int count);

}  // namespace store
