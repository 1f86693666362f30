/*
 * Retries a statement while SQLite reports the file busy or locked, pausing 2 ms between tries
 * until a deadline, and reads one row of integers through that same loop.
 */
#include "store/sqlite/patient_step.h"

#include <sqlite3.h>

#include <chrono>

#include <unistd.h>

namespace store {

int stepPatiently(sqlite3_stmt* stmt, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        // Masking keeps the primary code, so extended codes such as SQLITE_BUSY_SNAPSHOT are
        // retried too.
        const int primary = rc & 0xff;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            || std::chrono::steady_clock::now() >= deadline)
            return rc;
        sqlite3_reset(stmt);
        ::usleep(2000);
    }
}

int readIntegers(sqlite3* db, const char* sql, int timeoutMs, qint64* out, int count)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = stepPatiently(stmt, timeoutMs);
    // Only a returned row fills `out`; on any other code it is left untouched.
    if (rc == SQLITE_ROW) {
        for (int i = 0; i < count; ++i)
            out[i] = sqlite3_column_int64(stmt, i);
    }
    sqlite3_finalize(stmt);
    return rc;
}

}  // namespace store
