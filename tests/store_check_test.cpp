// quillbench --check and --check --repair, through the real binary on a
// store of either engine: a sound store passes with status 0 and nothing on
// standard error; an index damaged on purpose (rows written behind the
// index's back) is found, one line per problem, with status 1, and the
// check changes nothing; --repair rebuilds the index, after which the
// store is sound and searches find the texts again. A store file that is
// missing or of an older version is not checked (status 2) and is left as
// it was.

#include "store/fts_db_base.h"
#include "support/engine_store.h"
#include "support/fts_index_check.h"
#include "support/quillbench_process.h"
#include "support/store_fixture.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>

namespace {

ProcessResult runCheck(const QString& store, const QStringList& arguments)
{
    return runProgram(QStringLiteral(QUILLBENCH_BINARY), arguments, QByteArray(), store);
}

QSet<int> search(const QString& store, const char* query)
{
    const ScopedEnv env("QUILLBENCH_DB", store);
    FtsDbBase index;
    QSet<int> ids;
    EXPECT_EQ(index.Search(QString::fromUtf8(query), ids, true), 1) << query;
    return ids;
}

// How a store's index is damaged on each engine, and the problem lines
// that --check must print for it (the summary follows them).
struct Damage {
    const char* name;
    std::function<void(const FreshStore&)> sqlite;
    QByteArray sqliteProblems;
    std::function<void(const FreshStore&)> postgres;
    QByteArray postgresProblems;
};

// A tokenizer that gives no token: FTS5 built with it holds nothing of the
// texts it stores.
int noTokens(Fts5Tokenizer*, void*, int, const char*, int, int (*)(void*, int, const char*, int, int, int))
{
    return SQLITE_OK;
}

class StoreCheck : public ::testing::TestWithParam<std::tuple<Engine, Damage>> {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<FreshStore>(std::get<0>(GetParam()));
        if (!store_->unavailable().isEmpty())
            PG_UNAVAILABLE(store_->unavailable());
        const ScopedEnv env("QUILLBENCH_DB", store_->name());
        FtsDbBase index;
        // Text 1 is replaced once: on a store file it stands at a rowid
        // of its own, not at 1.
        ASSERT_TRUE(index.add(1, QStringLiteral("first words")));
        ASSERT_TRUE(index.add(1, QStringLiteral("pale moon 明月光")));
        ASSERT_TRUE(index.add(2, QStringLiteral(" aa bb cc this ff")));
    }

    std::unique_ptr<FreshStore> store_;
};

TEST_P(StoreCheck, FindsTheDamageChangesNothingAndRepairMendsIt)
{
    const Damage& damage = std::get<1>(GetParam());
    const bool file = store_->engine() == Engine::Sqlite;
    const QByteArray problems = file ? damage.sqliteProblems : damage.postgresProblems;

    const ProcessResult sound = runCheck(store_->name(), {QStringLiteral("--check")});
    ASSERT_TRUE(sound.finished);
    EXPECT_EQ(sound.out, QByteArray("quillbench: the store is sound\n"));
    EXPECT_EQ(sound.err, QByteArray());
    EXPECT_EQ(sound.exitCode, 0);

    (file ? damage.sqlite : damage.postgres)(*store_);
    const QByteArray before = file ? fileBytes(store_->name()) : QByteArray();
    const ProcessResult found = runCheck(store_->name(), {QStringLiteral("--check")});
    const int lines = problems.count('\n');
    const QByteArray summary =
        "quillbench: " + QByteArray::number(lines) + (lines == 1 ? " problem found\n" : " problems found\n");
    EXPECT_EQ(found.out, problems + summary);
    EXPECT_EQ(found.err, QByteArray());
    EXPECT_EQ(found.exitCode, 1);
    if (file) {
        EXPECT_EQ(fileBytes(store_->name()), before) << "--check changed the store file";
    }

    const ProcessResult repaired = runCheck(store_->name(), {QStringLiteral("--check"), QStringLiteral("--repair")});
    EXPECT_EQ(repaired.out, problems + summary
                                + "quillbench: rebuilt the full-text index from 2 stored texts\n"
                                  "quillbench: the store is sound\n");
    EXPECT_EQ(repaired.err, QByteArray());
    EXPECT_EQ(repaired.exitCode, 0);
    EXPECT_EQ(runCheck(store_->name(), {QStringLiteral("--check")}).exitCode, 0);
    EXPECT_EQ(search(store_->name(), "明月"), QSet<int>{1});
    EXPECT_EQ(search(store_->name(), "first"), QSet<int>());
    EXPECT_EQ(search(store_->name(), "this"), QSet<int>{2});
}

INSTANTIATE_TEST_SUITE_P(
    Damages, StoreCheck,
    ::testing::Combine(
        bothEngines(),
        ::testing::Values(
            // The index rebuilt behind the texts' back by other rules: it
            // holds nothing of them.
            Damage{"IndexEmptied",
                   [](const FreshStore& store) {
                       RawDb raw(store.name());
                       registerStandInTokenizer(raw.handle(), noTokens);
                       raw.exec("INSERT INTO fts_index (fts_index) VALUES ('rebuild')");
                   },
                   "full-text index: does not match its texts (FTS5 integrity-check: database disk image is "
                   "malformed)\n",
                   [](const FreshStore& store) { store.raw()->exec(QStringLiteral("UPDATE fts_keys SET keys = '{}'")); },
                   "full-text index: does not match text 1\n"
                   "full-text index: does not match text 2\n"},
            // A text's entry lost: on a store file, the record of the rowid
            // that replaced text 1 was given.
            Damage{"EntryLost",
                   [](const FreshStore& store) { RawDb(store.name()).exec("DELETE FROM fts_rowids"); },
                   "full-text index: texts at a rowid that fts_rowids does not record: 1\n",
                   [](const FreshStore& store) {
                       store.raw()->exec(QStringLiteral("DELETE FROM fts_keys WHERE id = 2"));
                   },
                   "full-text index: no entry for text 2\n"})),
    EngineCaseName());

}  // namespace

namespace {

// A store file that is missing, or written by an older quillbench, is not
// checked: status 2, one line on standard error, nothing made or changed.
// --repair brings the older one up to date first, as any command would.
TEST(StoreCheckFile, AMissingOrOlderStoreIsNotCheckedAndLeftAsItWas)
{
    ScratchStore scratch;
    const ProcessResult missing = runCheck(scratch.path(), {QStringLiteral("--check")});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, QByteArray());
    EXPECT_EQ(missing.err, "quillbench: " + scratch.path().toUtf8() + ": no store file here (nothing checked)\n");
    EXPECT_EQ(folderEntries(scratch.dir()), QStringList());

    {
        const ScopedEnv env("QUILLBENCH_DB", scratch.path());
        FtsDbBase index;
        ASSERT_TRUE(index.add(1, QStringLiteral("alpha")));
        ASSERT_TRUE(index.add(2, QStringLiteral("beta")));
    }
    RawDb(scratch.path()).exec("DROP TABLE fts_rowids; DROP TABLE store_settings; PRAGMA user_version = 3");
    const QByteArray older = fileBytes(scratch.path());
    const ProcessResult refused = runCheck(scratch.path(), {QStringLiteral("--check")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, QByteArray());
    EXPECT_EQ(refused.err, "quillbench: " + scratch.path().toUtf8()
                               + ": not at this quillbench's version, or its full-text index was written by older "
                                 "rules (not checked; any command brings it up to date, and so does --check "
                                 "--repair)\n");
    EXPECT_EQ(fileBytes(scratch.path()), older);

    const ProcessResult repaired = runCheck(scratch.path(), {QStringLiteral("--check"), QStringLiteral("--repair")});
    EXPECT_EQ(repaired.out, QByteArray("quillbench: the store is sound\n"
                                       "quillbench: rebuilt the full-text index from 2 stored texts\n"
                                       "quillbench: the store is sound\n"));
    // Bringing the store up to date rebuilds its index once, with the
    // rebuild's own start and end lines; the repair then rebuilds it again.
    const QString storePath = QRegularExpression::escape(scratch.path());
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("\\Aquillbench: %1: rebuilding the full-text index of 2 texts \\(the rules it "
                                   "was built by have changed\\); other sessions wait until it is done\n"
                                   "quillbench: %1: the full-text index is rebuilt \\(2 texts, [0-9.]+ s\\)\n\\z")
                        .arg(storePath))
                    .match(QString::fromUtf8(repaired.err))
                    .hasMatch())
        << repaired.err.toStdString();
    EXPECT_EQ(repaired.exitCode, 0);
}

// What the index's rebuild cannot mend is still reported after --repair.
TEST(StoreCheckFile, SchemaProblemsOutliveTheRepair)
{
    ScratchStore scratch;
    {
        const ScopedEnv env("QUILLBENCH_DB", scratch.path());
        ASSERT_TRUE(FtsDbBase().add(1, QStringLiteral("alpha")));
    }
    // A generation of 0 no write leaves behind (the repair's own write
    // advances it).
    RawDb(scratch.path()).exec("DROP TABLE users; UPDATE store_state SET generation = 0");
    const QByteArray lines = "schema: the table users is missing\nquillbench: 1 problem found\n";
    const ProcessResult found = runCheck(scratch.path(), {QStringLiteral("--check")});
    const QByteArray before =
        "schema: the table users is missing\nstate: the state row is not well formed\nquillbench: 2 problems found\n";
    EXPECT_EQ(found.out, before);
    EXPECT_EQ(found.err, QByteArray());
    EXPECT_EQ(found.exitCode, 1);
    const ProcessResult repaired = runCheck(scratch.path(), {QStringLiteral("--check"), QStringLiteral("--repair")});
    EXPECT_EQ(repaired.out, before + "quillbench: rebuilt the full-text index from 1 stored text\n" + lines);
    EXPECT_EQ(repaired.err, QByteArray());
    EXPECT_EQ(repaired.exitCode, 1);
}

}  // namespace

namespace {

// Texts under negative identifiers, replaced and rebuilt: each is found
// under its own identifier afterwards (a rebuild once skipped them on
// PostgreSQL; a replaced text's rowid on a store file carries the
// identifier in its low 32 bits).
class StoreCheckIdentifiers : public ::testing::TestWithParam<Engine> {};

TEST_P(StoreCheckIdentifiers, NegativeAndExtremeIdentifiersSurviveReplaceAndRepair)
{
    FreshStore store(GetParam());
    if (!store.unavailable().isEmpty())
        PG_UNAVAILABLE(store.unavailable());
    const int ids[] = {-7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), 0};
    {
        const ScopedEnv env("QUILLBENCH_DB", store.name());
        FtsDbBase index;
        for (int id : ids) {
            ASSERT_TRUE(index.add(id, QStringLiteral("old words")));
            ASSERT_TRUE(index.add(id, QStringLiteral("moon %1").arg(id == 0 ? QStringLiteral("zero") : QString())));
        }
        ASSERT_TRUE(index.remove(0));
    }
    const QSet<int> moons{-7, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
    EXPECT_EQ(search(store.name(), "moon"), moons);
    EXPECT_EQ(search(store.name(), "old"), QSet<int>());
    const ProcessResult repaired = runCheck(store.name(), {QStringLiteral("--check"), QStringLiteral("--repair")});
    EXPECT_EQ(repaired.out, QByteArray("quillbench: the store is sound\n"
                                       "quillbench: rebuilt the full-text index from 3 stored texts\n"
                                       "quillbench: the store is sound\n"));
    EXPECT_EQ(repaired.exitCode, 0);
    EXPECT_EQ(search(store.name(), "moon"), moons);
    EXPECT_EQ(search(store.name(), "zero"), QSet<int>());
}

INSTANTIATE_FOR_BOTH_ENGINES(StoreCheckIdentifiers);

}  // namespace
