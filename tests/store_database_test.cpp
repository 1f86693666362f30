// The engine seam below NoteDB, used directly: statements run again after
// their last row and after an error, on both engines; on PostgreSQL, a
// transaction that deadlocks with another session is run again, within a
// bound.

#include "support/engine_store.h"

#include "store/database.h"
#include "store/postgres/pg_database.h"

#include <QThread>

#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Three users with number1 = 10, 20, 30, on a store of each engine, and a
// connection to it of our own.
class StatementReuse : public EngineStoreTest {
protected:
    void SetUp() override
    {
        EngineStoreTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        database_ = store().connect();
        ASSERT_TRUE(database_->open()) << warnings_.lines().join('\n').toStdString();
        raw_ = store().raw();
        raw_->exec("INSERT INTO users (number1, phoneNumber, number2, passId, totalSpace, freeSpace, usedSpace) "
                   "VALUES (10, '', 0, '', 0, 0, 0), (20, '', 0, '', 0, 0, 0), (30, '', 0, '', 0, 0, 0)");
    }

    // Every number1 the statement gives, stepped to its end.
    static std::vector<qint64> numbers(store::Statement& statement)
    {
        std::vector<qint64> values;
        while (statement.next())
            values.push_back(statement.int64At(0));
        return values;
    }

    std::shared_ptr<store::Database> database_;
    std::unique_ptr<RawStore> raw_;
};

const char atLeast[] = "SELECT number1 FROM users WHERE number1 >= ?1 ORDER BY id";

using Numbers = std::vector<qint64>;

// Stepped past its last row, a statement runs again at the next step, with
// what was bound before, and sees rows committed meanwhile; bound again
// after its last row, it runs with the new value; prepared again half-way
// through its rows, it starts afresh.
TEST_P(StatementReuse, AStatementRunsAgainAfterItsLastRow)
{
    store::Statement* statement = database_->prepare(atLeast);
    ASSERT_TRUE(statement);
    statement->bind(1, 20);
    EXPECT_EQ(numbers(*statement), (Numbers{20, 30}));
    EXPECT_EQ(numbers(*statement), (Numbers{20, 30})) << "stepped again after its last row";

    raw_->exec("INSERT INTO users (number1, phoneNumber, number2, passId, totalSpace, freeSpace, usedSpace) "
               "VALUES (40, '', 0, '', 0, 0, 0)");
    EXPECT_EQ(numbers(*statement), (Numbers{20, 30, 40})) << "run again, not the rows kept from before";

    statement->bind(1, 35);
    EXPECT_EQ(numbers(*statement), (Numbers{40})) << "bound again after its last row";

    statement->bind(1, 0);
    ASSERT_TRUE(statement->next());
    EXPECT_EQ(statement->int64At(0), 10);
    EXPECT_EQ(database_->prepare(atLeast), statement) << "kept for reuse";
    EXPECT_EQ(numbers(statement->bind(1, 30)), (Numbers{30, 40})) << "prepared again half-way through its rows";
    EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
}

// A statement that failed (reported) stays failed until it is prepared
// again, and then runs as if it had never failed: an error of its run (an
// integer overflow), and its table gone for a while (renamed away by
// another session, then back: SQLite refuses the prepare, PostgreSQL the
// first run).
TEST_P(StatementReuse, AStatementRunsAgainAfterAnError)
{
    struct Case {
        const char* name;
        const char* sql;
        const char* breakSql;   // run beside our code before the first run
        const char* repairSql;  // and before the second
        qint64 failingValue;
        qint64 value;
        Numbers expected;
    };
    const Case cases[] = {
        {"integer overflow", "SELECT abs(?1) + number1 FROM users WHERE number1 = 10", nullptr, nullptr,
         std::numeric_limits<qint64>::min(), -5, {15}},
        {"table gone for a while", "SELECT number1 + ?1 FROM users ORDER BY id",
         "ALTER TABLE users RENAME TO users_away", "ALTER TABLE users_away RENAME TO users", 0, 5, {15, 25, 35}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.breakSql)
            raw_->exec(QString::fromUtf8(c.breakSql));
        warnings_.clear();
        store::Statement* failing = database_->prepare(c.sql);
        if (failing) {
            failing->bind(1, c.failingValue);
            EXPECT_FALSE(failing->next());
            EXPECT_TRUE(failing->failed());
            EXPECT_FALSE(failing->next());
            EXPECT_TRUE(failing->failed()) << "failed until prepared again";
        }
        ASSERT_EQ(warnings_.lines().size(), 1) << warnings_.lines().join('\n').toStdString();
        if (c.repairSql)
            raw_->exec(QString::fromUtf8(c.repairSql));
        warnings_.clear();
        store::Statement* again = database_->prepare(c.sql);
        ASSERT_TRUE(again) << warnings_.lines().join('\n').toStdString();
        EXPECT_FALSE(again->failed());
        again->bind(1, c.value);
        EXPECT_EQ(numbers(*again), c.expected);
        EXPECT_FALSE(again->failed());
        EXPECT_EQ(numbers(*again), c.expected) << "and again after its last row";
        EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
    }
}

INSTANTIATE_FOR_BOTH_ENGINES(StatementReuse);

// Two users on a PostgreSQL store, and a session of our code whose
// deadlock check runs after 100 ms (the other sessions' after a minute,
// so that ours is always the one the server aborts).
class PostgresConflict : public ::testing::Test {
protected:
    void SetUp() override
    {
        store_ = std::make_unique<FreshStore>(Engine::Postgres);
        if (!store_->unavailable().isEmpty())
            PG_UNAVAILABLE(store_->unavailable());
        database_ = std::make_unique<store::PgDatabase>(store_->name()
                                                        + QStringLiteral("&options=-c%20deadlock_timeout%3D100ms"));
        ASSERT_TRUE(database_->open()) << warnings_.lines().join('\n').toStdString();
        raw_ = std::make_unique<pgtest::Connection>(store_->name());
        raw_->exec("INSERT INTO quillbench.users (number1, phoneNumber, number2, passId, totalSpace, freeSpace, "
                   "usedSpace) VALUES (0, '', 0, '', 0, 0, 0), (0, '', 0, '', 0, 0, 0)");
    }

    void TearDown() override { joinOtherSessions(); }

    void joinOtherSessions()
    {
        for (std::thread& thread : others_)
            thread.join();
        others_.clear();
    }

    // Another session that holds user 1 and waits for user 2, which ours
    // holds: when ours then waits for user 1, the server finds the
    // deadlock and aborts ours. The other session adds 100 to both users
    // and commits once ours has rolled back.
    void startOtherSession()
    {
        auto other = std::make_shared<pgtest::Connection>(store_->name());
        other->exec("SET deadlock_timeout = '1min'; BEGIN;"
                    "UPDATE quillbench.users SET number1 = number1 + 100 WHERE id = 1");
        const qint64 pid = other->integer("SELECT pg_backend_pid()");
        others_.emplace_back([other] {
            other->exec("UPDATE quillbench.users SET number1 = number1 + 100 WHERE id = 2");
            other->exec("COMMIT");
        });
        pgtest::Connection watcher(store_->name());
        const QString waiting = QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT granted AND pid = %1").arg(pid);
        for (int i = 0; i < 1000 && watcher.integer(waiting) == 0; ++i)
            QThread::msleep(10);
        ASSERT_EQ(watcher.integer(waiting), 1) << "the other session never waited for ours";
    }

    std::unique_ptr<FreshStore> store_;
    std::unique_ptr<store::PgDatabase> database_;
    std::unique_ptr<pgtest::Connection> raw_;
    std::vector<std::thread> others_;
    WarningCapture warnings_;
};

// Ours adds 1 to user 2, then to user 1, in one write transaction; the
// first `conflicts` attempts meet another session that takes the users in
// the other order. A transaction that deadlocked is run again from the
// start, silently; after the last retry the deadlock is one line.
TEST_F(PostgresConflict, ADeadlockedTransactionIsRunAgainWithinItsBound)
{
    constexpr int attempts = store::PgDatabase::retries + 1;
    struct Case {
        const char* name;
        int conflicts;
        bool committed;
    };
    const Case cases[] = {{"once", 1, true}, {"twice", 2, true}, {"at every attempt", attempts, false}};
    qint64 expected = 0;  // each user's number1
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings_.clear();
        int attempt = 0;
        const bool ok = store::inTransaction(*database_, store::Transaction::Write, [&](store::Database& db) {
            ++attempt;
            joinOtherSessions();  // the attempt before has rolled back: the other session commits
            store::Statement* second = db.prepare("UPDATE users SET number1 = number1 + 1 WHERE id = 2");
            if (!second || !second->run())
                return false;
            if (attempt <= c.conflicts)
                startOtherSession();
            store::Statement* first = db.prepare("UPDATE users SET number1 = number1 + 1 WHERE id = 1");
            return first && first->run();
        });
        EXPECT_EQ(ok, c.committed);
        EXPECT_EQ(attempt, std::min(c.conflicts + 1, attempts));
        joinOtherSessions();
        expected += 100 * std::min(c.conflicts, attempts) + (c.committed ? 1 : 0);
        EXPECT_EQ(raw_->text("SELECT string_agg(number1::text, ',' ORDER BY id) FROM quillbench.users"),
                  QStringLiteral("%1,%1").arg(expected));
        if (c.committed) {
            EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
        } else {
            ASSERT_EQ(warnings_.lines().size(), 1) << warnings_.lines().join('\n').toStdString();
            EXPECT_EQ(warnings_.lines()[0], QStringLiteral("quillbench: %1: cannot write: deadlock detected (gave up "
                                                           "after %2 attempts)")
                                                .arg(database_->name())
                                                .arg(attempts));
        }
    }
}

}  // namespace
