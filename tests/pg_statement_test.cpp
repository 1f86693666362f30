// Statements of the PostgreSQL engine (store/postgres/pg_database.h) and
// the names they are prepared under on the server: each text and set of
// parameter types runs as itself, on every connection the engine makes.
// Rows sent by COPY arrive as they were given, and a COPY refused or
// abandoned half-way writes nothing and leaves the connection usable.

#include "store/database.h"
#include "store/postgres/pg_database.h"
#include "support/postgres_server.h"
#include "support/store_fixture.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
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


// The rows a COPY of the table `copied` wrote, read back by another
// connection as text: n|hex of b|a, ordered by n.
QString copiedRows(pgtest::Connection& reader)
{
    return reader.text(QStringLiteral(
        "SELECT pg_catalog.string_agg(pg_catalog.concat_ws('|', coalesce(n::text, 'null'),"
        " coalesce(pg_catalog.encode(b, 'hex'), 'null'), coalesce(a::text, 'null')), ';' ORDER BY n)"
        " FROM public.copied"));
}

TEST_F(PostgresStatements, RowsSentByCopyArriveAsGiven)
{
    pgtest::Connection reader(database_->uri());
    ASSERT_TRUE(reader.ok());
    reader.exec(QStringLiteral("CREATE TABLE public.copied (n integer, b bytea, a integer[])"));
    const char copy[] = "COPY public.copied (n, b, a) FROM STDIN (FORMAT binary)";
    ASSERT_TRUE(db_->copyIn(copy, [](store::PgCopy& rows) {
        rows.row(3).int4(-2147483647 - 1).bytes(std::string_view("\0\xff'\\", 4)).int4Array({});
        rows.row(3).int4(0).bytes(std::string_view()).null();
        rows.row(3).int4(7).null().int4Array({-5, 0, 2147483647});
        return true;
    }));
    EXPECT_EQ(copiedRows(reader), QStringLiteral("-2147483648|00ff275c|{};0||null;7|null|{-5,0,2147483647}"));

    // Many megabytes: sent in several pieces, every row whole.
    reader.exec(QStringLiteral("TRUNCATE public.copied"));
    const std::string value(300, 'v');
    ASSERT_TRUE(db_->copyIn(copy, [&value](store::PgCopy& rows) {
        for (int n = 1; n <= 20000; ++n)
            rows.row(3).int4(n).bytes(value).int4Array({n, -n});
        return rows.ok();
    }));
    EXPECT_EQ(reader.text(QStringLiteral("SELECT count(*) || ' ' || sum(n) || ' ' || sum(length(b)) || ' '"
                                         " || sum(a[1] + a[2]) || ' ' || count(DISTINCT b) FROM public.copied")),
              QStringLiteral("20000 200010000 6000000 0 1"));
}

// A COPY that the server refuses at its second row, or that is abandoned
// by the code giving the rows, writes no row, is reported in one line (the
// server's reason; nothing more when the giver reported already), fails the
// transaction it runs in, and leaves the connection ready for the next.
TEST_F(PostgresStatements, ACopyRefusedOrAbandonedWritesNothingAndTheConnectionGoesOn)
{
    pgtest::Connection reader(database_->uri());
    ASSERT_TRUE(reader.ok());
    reader.exec(QStringLiteral("CREATE TABLE public.copied (n integer CHECK (n <> 2), b bytea, a integer[]);"
                               "CREATE TABLE public.kept (n integer)"));
    const char copy[] = "COPY public.copied (n, b, a) FROM STDIN (FORMAT binary)";
    const auto rowsUpTo = [](int last) {
        return [last](store::PgCopy& rows) {
            for (int n = 1; n <= last; ++n)
                rows.row(3).int4(n).null().null();
            return true;
        };
    };
    const struct {
        const char* name;
        std::function<bool(store::PgCopy&)> rows;
        const char* reported;  // in the one line; null: the giver's own line alone
    } cases[] = {
        {"refused by a check", rowsUpTo(3), "violates check constraint"},
        {"refused after a megabyte", rowsUpTo(100000), "violates check constraint"},
        {"a row of too few values", [](store::PgCopy& rows) { rows.row(3).int4(1).null(); return true; }, "cannot write: "},
        {"abandoned by its giver",
         [this](store::PgCopy& rows) {
             rows.row(3).int4(1).null().null();
             db_->report(QStringLiteral("the giver's reason"));
             return false;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool inTransaction : {false, true}) {
            SCOPED_TRACE(inTransaction ? "in a write transaction" : "alone");
            WarningCapture warnings;
            bool copied = true;
            if (inTransaction) {
                copied = store::inTransaction(*db_, store::Transaction::Write, [&](store::Database&) {
                    store::PgStatement* keep = db_->prepareStatement("INSERT INTO public.kept (n) VALUES (1)");
                    return keep && keep->run() && db_->copyIn(copy, c.rows);
                });
            } else {
                copied = db_->copyIn(copy, c.rows);
            }
            EXPECT_FALSE(copied);
            const QStringList lines = warnings.lines();
            ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
            EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.reported ? c.reported : "the giver's reason")))
                << lines[0].toStdString();
            EXPECT_EQ(reader.text(QStringLiteral("SELECT count(*) FROM public.copied")), QStringLiteral("0"));
            EXPECT_EQ(reader.text(QStringLiteral("SELECT count(*) FROM public.kept")), QStringLiteral("0"));
            // The same connection runs the next statement, and the next COPY.
            EXPECT_EQ(one("SELECT (?1 + 1)::pg_catalog.text", 41), QStringLiteral("42"));
            ASSERT_TRUE(db_->copyIn(copy, rowsUpTo(1)));
            EXPECT_EQ(copiedRows(reader), QStringLiteral("1|null|null"));
            reader.exec(QStringLiteral("TRUNCATE public.copied"));
        }
    }
}

}  // namespace
