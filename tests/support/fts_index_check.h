#pragma once

// FTS5's own check of the full-text index in a store file. FTS5 finds the
// entries to remove for a replaced or deleted text by cutting the stored
// text into tokens again, so the index stays right only while the tokenizer
// gives the same tokens at the same positions every time; the check
// compares the index with the tokens of every stored text, positions
// included, and fails when they differ.

#include "store/database.h"
#include "store/full_text_index.h"
#include "support/engine_store.h"
#include "support/store_fixture.h"

#include <QString>
#include <QStringList>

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

// The same for a store of either engine. On PostgreSQL, whose server keeps
// its own index pages consistent, the index's keys are compared with the
// keys of the stored texts (the store's own check, on a connection of its
// own).
inline ::testing::AssertionResult ftsIndexIntact(const FreshStore& store)
{
    if (store.engine() == Engine::Sqlite)
        return ftsIndexIntact(store.name());
    std::shared_ptr<store::Database> database = store.connect();
    QStringList problems;
    bool checked = database->open();
    if (checked) {
        store::Transaction read(*database, store::Transaction::Read);
        checked = read.begun()
                  && database->fullText().verify([&](const QString& problem) { problems << problem; },
                                                 [](qint64, qint64) {});
    }
    if (!checked)
        return ::testing::AssertionFailure() << "the index of " << store.name().toStdString() << " could not be checked";
    if (!problems.isEmpty())
        return ::testing::AssertionFailure() << "index of " << store.name().toStdString() << ": "
                                             << problems.join(QStringLiteral("; ")).toStdString();
    return ::testing::AssertionSuccess();
}

// Registers `tokenize` on `db` as the "quillbench" tokenizer, in place of
// the real one: for stores indexed by other rules than today's.
using StandInTokenize = int (*)(Fts5Tokenizer*, void* context, int flags, const char* text, int size,
                                int (*token)(void*, int, const char*, int, int, int));
inline void registerStandInTokenizer(sqlite3* db, StandInTokenize tokenize)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr), SQLITE_OK);
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    ASSERT_TRUE(api);
    static int instance;
    fts5_tokenizer methods{[](void*, const char**, int, Fts5Tokenizer** out) {
                               *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
                               return SQLITE_OK;
                           },
                           [](Fts5Tokenizer*) {}, tokenize};
    ASSERT_EQ(api->xCreateTokenizer(api, "quillbench", nullptr, &methods, nullptr), SQLITE_OK);
}
