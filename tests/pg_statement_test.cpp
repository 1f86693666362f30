// Statements of the PostgreSQL engine (store/postgres/pg_database.h) and
// the names they are prepared under on the server: each text and set of
// parameter types runs as itself, on every connection the engine makes.

#include "store/postgres/pg_database.h"
#include "support/postgres_server.h"
#include "support/store_fixture.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

class PostgresStatements : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        const pgtest::Server* server = pgtest::sharedServer(&whyNot);
        if (!server)
            PG_UNAVAILABLE(whyNot);
        database_ = std::make_unique<pgtest::ScratchDatabase>(*server);
        db_ = std::make_unique<store::PgDatabase>(database_->uri());
        ASSERT_TRUE(db_->open());
    }

    // The one value `sql` gives with `?1` bound to `value`, as text.
    QString one(const char* sql, qint64 value)
    {
        store::PgStatement* statement = db_->prepareStatement(sql, store::PgDatabase::Access::Read);
        if (!statement)
            return QStringLiteral("(not prepared)");
        statement->bind(1, value);
        QString text = statement->next() ? statement->textAt(0) : QStringLiteral("(no row)");
        while (statement->next()) {
        }
        return text;
    }

    std::unique_ptr<pgtest::ScratchDatabase> database_;
    std::unique_ptr<store::PgDatabase> db_;
};

TEST_F(PostgresStatements, EachTextAndEachSetOfTypesRunsAsItself)
{
    // Texts that differ only at their end, run in turns, many times.
    const std::string common = "SELECT pg_catalog.concat('" + std::string(2000, 'p') + "', ";
    const std::string first = common + "'first', ?1::pg_catalog.text)";
    const std::string second = common + "'second', ?1::pg_catalog.text)";
    const QString prefix = QString(2000, QLatin1Char('p'));
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(one(first.c_str(), round), prefix + QStringLiteral("first") + QString::number(round));
        EXPECT_EQ(one(second.c_str(), round), prefix + QStringLiteral("second") + QString::number(round));
    }

    // One text with a bigint, then bytes, then a NULL, then a bigint again.
    const char* typed = "SELECT pg_catalog.pg_typeof(?1)::pg_catalog.text";
    store::PgStatement* statement = db_->prepareStatement(typed, store::PgDatabase::Access::Read);
    ASSERT_NE(statement, nullptr);
    const struct {
        const char* name;
        std::function<void(store::PgStatement&)> bind;
        const char* type;
    } cases[] = {
        {"a bigint", [](store::PgStatement& s) { s.bind(1, qint64(5)); }, "bigint"},
        {"bytes", [](store::PgStatement& s) { s.bindBytes(1, QByteArray("x")); }, "bytea"},
        {"a NULL time", [](store::PgStatement& s) { s.bind(1, QDateTime()); }, "bigint"},
        {"integers", [](store::PgStatement& s) { s.bindIntArray(1, {1, 2}); }, "integer[]"},
        {"a bigint again", [](store::PgStatement& s) { s.bind(1, qint64(6)); }, "bigint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        statement = db_->prepareStatement(typed, store::PgDatabase::Access::Read);
        ASSERT_NE(statement, nullptr);
        c.bind(*statement);
        ASSERT_TRUE(statement->next());
        EXPECT_EQ(statement->textAt(0), QString::fromLatin1(c.type));
        EXPECT_FALSE(statement->next());
        EXPECT_FALSE(statement->failed());
    }
}

TEST_F(PostgresStatements, AStatementRunsAsItselfOnANewConnection)
{
    const char* doubled = "SELECT (?1 * 2)::pg_catalog.text";
    const char* negated = "SELECT (-?1)::pg_catalog.text";
    ASSERT_EQ(one(doubled, 21), QStringLiteral("42"));

    // The server ends the session; the engine connects afresh at its next
    // open(), where the names prepared before are unknown, and a statement
    // prepared first there may get the name another had before.
    pgtest::Connection admin(database_->uri());
    ASSERT_TRUE(admin.ok());
    admin.exec(QStringLiteral("SELECT pg_catalog.pg_terminate_backend(pid) FROM pg_catalog.pg_stat_activity "
                              "WHERE datname = pg_catalog.current_database() AND pid <> pg_catalog.pg_backend_pid()"));
    {
        WarningCapture warnings;
        EXPECT_EQ(one(doubled, 1), QStringLiteral("(no row)"));
        EXPECT_FALSE(warnings.lines().isEmpty());
    }
    ASSERT_TRUE(db_->open());
    EXPECT_EQ(one(negated, 5), QStringLiteral("-5"));
    EXPECT_EQ(one(doubled, 5), QStringLiteral("10"));
    EXPECT_EQ(one(negated, 7), QStringLiteral("-7"));
}

}  // namespace
