#pragma once

// FTS5's own check of the full-text index in a store file. FTS5 finds the
// entries to remove for a replaced or deleted text by cutting the stored
// text into tokens again, so the index stays right only while the tokenizer
// gives the same tokens at the same positions every time; the check
// compares the index with the tokens of every stored text, positions
// included, and fails when they differ.

#include "support/engine_store.h"
#include "support/store_fixture.h"

#include <QString>

#include <gtest/gtest.h>
#include <sqlite3.h>

// Success when FTS5's integrity-check of fts_index in the store file at
// `path` passes, run on a connection of its own; otherwise SQLite's message.
inline ::testing::AssertionResult ftsIndexIntact(const QString& path)
{
    RawDb db(path);
    char* error = nullptr;
    const int rc = sqlite3_exec(db.handle(), "INSERT INTO fts_index(fts_index, rank) VALUES('integrity-check', 1)",
                                nullptr, nullptr, &error);
    ::testing::AssertionResult result = rc == SQLITE_OK ? ::testing::AssertionSuccess()
                                                        : ::testing::AssertionFailure()
                                                              << "integrity-check of fts_index in " << path.toStdString()
                                                              << ": " << (error ? error : sqlite3_errstr(rc));
    sqlite3_free(error);
    return result;
}

// The same for a store of either engine. A PostgreSQL index is checked by
// its searches alone: the server keeps its own index pages consistent.
inline ::testing::AssertionResult ftsIndexIntact(const FreshStore& store)
{
    if (store.engine() == Engine::Sqlite)
        return ftsIndexIntact(store.name());
    return ::testing::AssertionSuccess();
}
