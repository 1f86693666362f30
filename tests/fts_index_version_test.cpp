// The version of the rules and of the engine's layout that a store records
// beside its full-text index: a store whose index was built by other rules
// or another layout of its engine has it rebuilt from the stored texts at
// open; one built by today's, or recorded as a store made before the rules
// and the layouts had versions of their own recorded it, is left as it is.

#include "store/fts/index_version.h"
#include "store/fts_db_base.h"
#include "store/postgres/pg_fts_index.h"
#include "store/sqlite/fts5_tokenizer.h"
#include "store/sqlite/schema.h"
#include "support/engine_store.h"
#include "support/fts_index_check.h"
#include "support/quillbench_process.h"
#include "support/store_fixture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <tuple>

namespace {

using Ids = QSet<int>;

Ids search(const QString& store, const char* query)
{
    const ScopedEnv env("QUILLBENCH_DB", store);
    FtsDbBase index;
    QSet<int> ids;
    EXPECT_EQ(index.Search(QString::fromUtf8(query), ids, true), 1) << query;
    return ids;
}

// What a store records as the version of its index, given the version this
// program builds its engine's index by, and whether opening it rebuilds the
// index.
struct RecordedVersion {
    const char* name;
    long long (*recorded)(store::FtsIndexVersion today);
    bool rebuilt;
};

class FtsIndexVersionAtOpen : public ::testing::TestWithParam<std::tuple<Engine, RecordedVersion>> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<FreshStore>(std::get<0>(GetParam()));
        if (!store_->unavailable().isEmpty())
            PG_UNAVAILABLE(store_->unavailable());
        const ScopedEnv env("QUILLBENCH_DB", store_->name());
        FtsDbBase index;
        ASSERT_TRUE(index.add(1, QStringLiteral("indexed words")));
    }

    std::unique_ptr<FreshStore> store_;
};

// Beside the recorded version, the store gets a text that its index does
// not hold (written into the engine's table of texts behind the index's
// back), so that only a rebuild makes it findable, and the index is
// damaged until then.
TEST_P(FtsIndexVersionAtOpen, RebuildsTheIndexOnlyWhenAVersionOfItsOwnDiffers)
{
    const RecordedVersion& version = std::get<1>(GetParam());
    const bool file = store_->engine() == Engine::Sqlite;
    const store::FtsIndexVersion today = file ? store::fts5IndexVersion : store::PgFtsIndex::indexVersion;
    const long long recorded = version.recorded(today);
    {
        const std::unique_ptr<RawStore> raw = store_->raw();
        raw->exec(QStringLiteral("UPDATE store_state SET tokenizerVersion = %1").arg(recorded));
        if (file)
            raw->exec(QStringLiteral("INSERT INTO fts_index_content (id, c0) VALUES (7, 'unindexed words')"));
        else
            raw->exec(QStringLiteral("INSERT INTO fts_texts (id, body) VALUES (7, convert_to('unindexed words', "
                                     "'UTF8')); INSERT INTO fts_terms (key) VALUES ('\\x77737461')"));
    }

    // --check judges the recorded version as opening does: a store file
    // whose index would be rebuilt is not checked; a PostgreSQL store is
    // opened as any command opens it, which rebuilds it. An index left as
    // it was is found damaged.
    const ProcessResult check =
        runProgram(QStringLiteral(QUILLBENCH_BINARY), {QStringLiteral("--check")}, QByteArray(), store_->name());
    EXPECT_EQ(check.exitCode, version.rebuilt ? (file ? 2 : 0) : 1) << check.out.toStdString() << check.err.toStdString();

    EXPECT_EQ(search(store_->name(), "unindexed"), version.rebuilt ? Ids{7} : Ids{});
    EXPECT_EQ(search(store_->name(), "words"), version.rebuilt ? (Ids{1, 7}) : Ids{1});
    EXPECT_EQ(store_->raw()->integer(QStringLiteral("SELECT tokenizerVersion FROM store_state")),
              version.rebuilt ? store::ftsRecordedVersion(today) : recorded);
    EXPECT_EQ(static_cast<bool>(ftsIndexIntact(*store_)), version.rebuilt);
    if (!file) {
        // The dictionary is built afresh (a key of no text is gone), with
        // its index on the texts' keys.
        const std::unique_ptr<RawStore> raw = store_->raw();
        EXPECT_EQ(raw->integer(QStringLiteral("SELECT count(*) FROM fts_terms WHERE key = '\\x77737461'")),
                  version.rebuilt ? 0 : 1);
        EXPECT_EQ(raw->integer(QStringLiteral("SELECT count(*) FROM pg_indexes WHERE schemaname = 'quillbench' "
                                              "AND indexname = 'fts_keys_keys'")),
                  1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Versions, FtsIndexVersionAtOpen,
    ::testing::Combine(
        bothEngines(),
        ::testing::Values(
            RecordedVersion{"Today", [](store::FtsIndexVersion today) { return store::ftsRecordedVersion(today); },
                            false},
            // A store made when one tokenizer version covered the rules and
            // the layout recorded 5, the last of those numbers: the index it
            // holds is today's.
            RecordedVersion{"MadeWhenOneNumberCoveredBoth", [](store::FtsIndexVersion) { return 5LL; }, false},
            RecordedVersion{"EarlierRules",
                            [](store::FtsIndexVersion today) {
                                return store::ftsRecordedVersion({today.rules - 1, today.layout});
                            },
                            true},
            RecordedVersion{"LaterRules",
                            [](store::FtsIndexVersion today) {
                                return store::ftsRecordedVersion({today.rules + 1, today.layout});
                            },
                            true},
            RecordedVersion{"OtherLayoutOfItsEngine",
                            [](store::FtsIndexVersion today) {
                                return store::ftsRecordedVersion({today.rules, today.layout + 1});
                            },
                            true},
            RecordedVersion{"NoLayout",
                            [](store::FtsIndexVersion today) { return store::ftsRecordedVersion({today.rules, 0}); },
                            true},
            // Earlier tokenizer numbers, and the 0 by which a migration asks
            // for a rebuild.
            RecordedVersion{"EarlierTokenizer", [](store::FtsIndexVersion) { return 4LL; }, true},
            RecordedVersion{"FirstTokenizer", [](store::FtsIndexVersion) { return 1LL; }, true},
            RecordedVersion{"RebuildAsked", [](store::FtsIndexVersion) { return 0LL; }, true})),
    EngineCaseName());

// How a recorded number reads, against numbers worked out by hand.
TEST(FtsIndexVersion, RecordedNumbersRead)
{
    struct Case {
        long long recorded;
        store::FtsIndexVersion version;
    };
    const Case cases[] = {
        {5001, {5, 1}}, {6001, {6, 1}}, {5002, {5, 2}}, {5000, {5, 0}}, {5, {5, 1}},
        {4, {0, 0}},    {0, {0, 0}},    {-5, {0, 0}},   {999, {0, 0}},  {1000, {1, 0}},
        {2147483647999LL, {2147483647, 999}}, {2147483648000LL, {0, 0}},
    };
    for (const Case& c : cases) {
        const store::FtsIndexVersion read = store::ftsIndexVersionOf(c.recorded);
        EXPECT_EQ(read.rules, c.version.rules) << c.recorded;
        EXPECT_EQ(read.layout, c.version.layout) << c.recorded;
    }
    EXPECT_EQ(store::ftsRecordedVersion({5, 1}), 5001);
    EXPECT_EQ(store::ftsRecordedVersion({12, 3}), 12003);
}

class FtsWritesRule : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QString path() const { return dir_.filePath(QStringLiteral("notes.db")); }

    Ids search(const char* query) { return ::search(path(), query); }

    QTemporaryDir dir_;
};

}  // namespace

// A store written before a replaced text got a rowid of its own (schema
// version 3, no ftsWrites setting), whose index is damaged as that way of
// writing could leave it: the first open rebuilds the index and records
// the setting; later opens leave the index alone.
TEST_F(FtsWritesRule, AnIndexWrittenBeforeTheRowidRuleIsRebuiltOnce)
{
    {
        const ScopedEnv env("QUILLBENCH_DB", path());
        FtsDbBase today;
        ASSERT_TRUE(today.add(1, QStringLiteral("alpha words")));
        ASSERT_TRUE(today.add(2, QStringLiteral("beta")));
    }
    const auto damage = [this] {
        RawDb raw(path());
        registerStandInTokenizer(raw.handle(), [](Fts5Tokenizer*, void*, int, const char*, int,
                                                  int (*)(void*, int, const char*, int, int, int)) { return SQLITE_OK; });
        raw.exec("INSERT INTO fts_index (fts_index) VALUES ('rebuild')");
    };
    {
        RawDb raw(path());
        raw.exec("DROP TABLE fts_rowids; DROP TABLE store_settings; PRAGMA user_version = 3");
    }
    damage();
    ASSERT_FALSE(ftsIndexIntact(path()));

    EXPECT_EQ(search("alpha"), Ids{1});
    {
        RawDb raw(path());
        EXPECT_EQ(raw.integer("PRAGMA user_version"), store::schema::latestVersion());
        EXPECT_EQ(raw.integer("SELECT value FROM store_settings WHERE name = 'ftsWrites'"), 1);
    }
    EXPECT_TRUE(ftsIndexIntact(path()));

    damage();
    EXPECT_EQ(search("alpha"), Ids{});
    EXPECT_FALSE(ftsIndexIntact(path()));
}
