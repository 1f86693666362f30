#include "support/engine_store.h"

#include "store/postgres/pg_database.h"
#include "store/sqlite/process_options.h"
#include "store/sqlite/store_file.h"

const char* engineName(Engine engine)
{
    return engine == Engine::Sqlite ? "Sqlite" : "Postgres";
}

namespace {

class RawFile final : public RawStore {
public:
    explicit RawFile(const QString& path) : db_(path) {}
    void exec(const QString& sql) override { db_.exec(sql.toUtf8().constData()); }
    QString text(const QString& sql) override { return db_.text(sql.toUtf8().constData()); }

private:
    RawDb db_;
};

class RawDatabase final : public RawStore {
public:
    explicit RawDatabase(const QString& uri) : connection_(uri)
    {
        connection_.exec(QStringLiteral("SET search_path = quillbench, public"));
    }
    void exec(const QString& sql) override { connection_.exec(sql); }
    QString text(const QString& sql) override { return connection_.text(sql); }

private:
    pgtest::Connection connection_;
};

}  // namespace

FreshStore::FreshStore(Engine engine) : engine_(engine)
{
    if (engine == Engine::Sqlite) {
        dir_ = std::make_unique<QTemporaryDir>();
        name_ = dir_->filePath(QStringLiteral("store/notes.db"));
        return;
    }
    server_ = pgtest::sharedServer(&unavailable_);
    if (!server_)
        return;
    database_ = std::make_unique<pgtest::ScratchDatabase>(*server_);
    name_ = database_->uri();
}

FreshStore::~FreshStore() = default;

QString FreshStore::databaseName() const
{
    return database_ ? database_->name() : QString();
}

std::shared_ptr<store::Database> FreshStore::connect() const
{
    if (engine_ == Engine::Sqlite)
        return std::make_shared<store::StoreFile>(name_, store::processStoreOptions());
    return std::make_shared<store::PgDatabase>(name_);
}

std::unique_ptr<RawStore> FreshStore::raw() const
{
    if (engine_ == Engine::Sqlite)
        return std::make_unique<RawFile>(name_);
    return std::make_unique<RawDatabase>(name_);
}

void EngineStoreTest::SetUp()
{
    store_ = std::make_unique<FreshStore>(GetParam());
    if (!store_->unavailable().isEmpty())
        PG_UNAVAILABLE(store_->unavailable());
    env_ = std::make_unique<ScopedEnv>("QUILLBENCH_DB", store_->name());
    db_ = std::make_unique<NoteDB>();
}

void EngineStoreTest::TearDown()
{
    // The service's connection goes before its database.
    db_.reset();
    env_.reset();
    store_.reset();
}

void EngineStoreTest::reopen()
{
    db_.reset();
    db_ = std::make_unique<NoteDB>();
}
