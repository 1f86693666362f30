#pragma once

// One suite, both engines: the store's contract tests run once on a SQLite
// store file and once on a PostgreSQL database, as value-parameterised
// tests over Engine. Each test gets a fresh, empty store: a file in a new
// temporary folder, or a new database on the shared test server (see
// support/postgres_server.h). Tests on PostgreSQL carry "Postgres" in their
// names; CTest starts the server for those.

#include "support/postgres_server.h"
#include "support/store_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace store { class Database; }

enum class Engine { Sqlite, Postgres };

const char* engineName(Engine engine);

// Names a test "<suite>.<test>/Sqlite" or ".../Postgres".
struct EngineTestName {
    std::string operator()(const ::testing::TestParamInfo<Engine>& info) const { return engineName(info.param); }
};

inline auto bothEngines()
{
    return ::testing::Values(Engine::Sqlite, Engine::Postgres);
}

// For suites over (engine, case) whose cases have a `name`:
// "<suite>.<test>/<case>_Sqlite".
struct EngineCaseName {
    template <typename Param>
    std::string operator()(const ::testing::TestParamInfo<Param>& info) const
    {
        return std::string(std::get<1>(info.param).name) + "_" + engineName(std::get<0>(info.param));
    }
};

#define INSTANTIATE_FOR_BOTH_ENGINES(Suite)                                                            \
    INSTANTIATE_TEST_SUITE_P(Engines, Suite, bothEngines(), EngineTestName())

// The rows of a store read and written beside our code: sqlite3 on the
// file, or libpq on the database with the store's schema (quillbench)
// first on the search path, so that one SQL text reaches both. A failed
// statement fails the current test.
class RawStore {
public:
    virtual ~RawStore() = default;
    virtual void exec(const QString& sql) = 0;
    // The first column of the first row ("" when there is none).
    virtual QString text(const QString& sql) = 0;
    qint64 integer(const QString& sql) { return text(sql).toLongLong(); }
};

// A fresh, empty store for one test, removed when it goes.
class FreshStore {
public:
    explicit FreshStore(Engine engine);
    ~FreshStore();
    FreshStore(const FreshStore&) = delete;
    FreshStore& operator=(const FreshStore&) = delete;

    Engine engine() const { return engine_; }
    // Why there is no store (no PostgreSQL server); empty when there is.
    const QString& unavailable() const { return unavailable_; }
    // What QUILLBENCH_DB says for it: the file's path or the URI.
    const QString& name() const { return name_; }
    // A connection of its own, as another process would have.
    std::shared_ptr<store::Database> connect() const;
    std::unique_ptr<RawStore> raw() const;
    // The PostgreSQL server, or null for a store file.
    const pgtest::Server* server() const { return server_; }
    // The database's name on the server.
    QString databaseName() const;

private:
    Engine engine_;
    QString unavailable_;
    QString name_;
    std::unique_ptr<QTemporaryDir> dir_;
    const pgtest::Server* server_ = nullptr;
    std::unique_ptr<pgtest::ScratchDatabase> database_;
};

// A fresh store of the test's engine, named by QUILLBENCH_DB for the whole
// test, and a NoteDB on it (which connects at its first operation).
class EngineStoreTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override;
    void TearDown() override;

    Engine engine() const { return GetParam(); }
    FreshStore& store() { return *store_; }
    NoteDB& db() { return *db_; }
    // Drops the service and makes a new one, which connects afresh.
    void reopen();

    std::unique_ptr<FreshStore> store_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<NoteDB> db_;
    WarningCapture warnings_;
};
