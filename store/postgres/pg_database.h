#pragma once

// A note store on a PostgreSQL server: for a store shared by operators on
// several machines. Named by a libpq connection string in $QUILLBENCH_DB
// (store/store_location.h; postgresql://user@host:5432/notes,
// postgres://..., with any libpq parameter: ?host=/socket/folder,
// sslmode=require, several hosts with
// target_session_attrs=read-write, ...; or host=... dbname=... pairs);
// passwords come from ~/.pgpass or PGPASSWORD as libpq reads them and are
// never printed, nor is a string libpq cannot read.
//
// Everything of ours lives in the schema `quillbench` (store/postgres/
// pg_schema.h); no other table of the database is read or touched. The
// session's search_path is pg_catalog (then pg_temp) alone and every table
// of ours is named with its schema, so no function, operator or table that
// another role put anywhere is ever looked up; the schema's owners are
// checked before it is used.
//
// The promises are the store file's, with writers side by side:
//  - Connects at the first operation, not before. A connection found lost
//    is re-established once, and the operation runs again when nothing of
//    it can have been committed. Every connection checks that it reached
//    the store this session used before (its storeId), in a state not
//    older than the session saw (the generation, advanced by every write
//    transaction, and the server's timeline): an old primary back after a
//    failover is refused, not written to.
//  - One transaction per operation, committed with synchronous_commit on.
//    Write transactions run side by side (read committed); a check that
//    must hold until the commit locks the rows it reads (Database::
//    locking). Serialization failures and deadlocks are run again a
//    bounded number of times, then reported.
//  - Every wait is bounded: lock_timeout and statement_timeout (5 s and
//    5 min unless the connection's options, the role or the database set
//    them) and quillbench.commit_timeout (30 s) for a commit's answer.
//  - A commit whose answer never came (the connection broke during COMMIT,
//    or no answer within its bound) is reported as not confirmed:
//    PostgreSQL applied the whole operation or nothing of it, and the next
//    list shows which.
//  - Texts are kept as their UTF-8 bytes (bytea), since PostgreSQL's text
//    type refuses U+0000; times as milliseconds since the epoch; integers
//    as bigint.
//  - Every failure is one line on standard error naming the server and the
//    database (never the password) and the server's reason.

#include "store/database.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct pg_conn;
struct pg_result;

namespace store {

class PgDatabase;

// `sql` (SQL both engines take) as the server takes it: parameters ?n
// written $n, and our tables named with their schema (quillbench.notes).
std::string pgStatementText(const char* sql);

// One statement of a PgDatabase. Parameters are sent, and results read, in
// binary form; each parameter's type comes from the value bound to it
// (bigint, bytea, or a NULL bigint), and the statement is prepared on the
// server once per set of types.
class PgStatement final : public Statement {
public:
    // `writes`: a failure is reported as "cannot write", else "cannot
    // read".
    PgStatement(PgDatabase& database, std::string sql, bool writes);
    ~PgStatement() override;

    using Statement::bind;
    Statement& bind(int index, qint64 value) override;
    Statement& bind(int index, const QString& value) override;
    Statement& bind(int index, const QDateTime& value) override;
    // Binds raw bytes as bytea.
    PgStatement& bindBytes(int index, const QByteArray& value);
    // Binds a one-dimensional array (integer[] or bytea[]).
    PgStatement& bindIntArray(int index, const std::vector<int>& values);
    PgStatement& bindBytesArray(int index, const std::vector<QByteArray>& values);
    // Binds a bytea[] of `count` elements, the i-th `element(i)`, without a
    // copy of each (millions of a long text's keys).
    PgStatement& bindBytesArray(int index, std::size_t count,
                                const std::function<std::string_view(std::size_t)>& element);

    bool next() override;
    bool run() override;
    qint64 changes() const override { return changes_; }

    qint64 int64At(int column) const override;
    QString textAt(int column) const override;
    QDateTime timeAt(int column) const override;
    // A bytea or text column's bytes.
    QByteArray bytesAt(int column) const;
    bool isNullAt(int column) const;
    // An integer[] column's elements (NULL elements skipped); empty for
    // NULL.
    std::vector<int> intArrayAt(int column) const;

private:
    friend class PgDatabase;
    void reset();
    bool execute();
    struct Parameter {
        unsigned type = 0;  // Oid
        bool null = true;
        QByteArray bytes;
    };
    Parameter& parameter(int index);

    PgDatabase& database_;
    std::string sql_;  // with $n for ?n
    // The server-side name it was last prepared under, with the parameter
    // types and the connection (PgDatabase::connection_) it is valid for:
    // looked up again only when either changed.
    std::string preparedName_;
    std::vector<unsigned> preparedTypes_;
    quint64 preparedOn_ = 0;
    bool writes_;      // the kind it was prepared for: the words of a failure's report
    std::vector<Parameter> parameters_;
    pg_result* result_ = nullptr;
    int row_ = -1;
    int rows_ = 0;
    bool executed_ = false;
    qint64 changes_ = 0;
};

// The rows of a COPY ... FROM STDIN (FORMAT binary) that PgDatabase::
// copyIn runs: each row its number of values, then each value in the
// server's binary form (NULL, integer, bytea, integer[]), sent to the
// server a megabyte at a time as they are made, so that the rows of a
// table never sit in memory together.
class PgCopy final {
public:
    // Begins a row of `fields` values, given by the calls that follow.
    PgCopy& row(int fields);
    PgCopy& null();
    PgCopy& int4(int value);
    PgCopy& bytes(std::string_view value);
    PgCopy& int4Array(const std::vector<int>& values);
    // False once sending failed (the connection broke): what follows is
    // not sent.
    bool ok() const { return ok_; }

private:
    friend class PgDatabase;
    explicit PgCopy(pg_conn* conn);
    PgCopy& field(const char* data, std::size_t size);
    // Sends what is buffered when it is a megabyte or more, or when `all`.
    bool send(bool all);

    pg_conn* conn_;
    QByteArray buffer_;
    bool ok_ = true;
};

class PgDatabase final : public Database {
public:
    explicit PgDatabase(QString uri);
    ~PgDatabase() override;
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;

    bool open() override;
    Statement* prepare(const char* sql) override;
    // Whether a statement's failure is reported as a failed write or read:
    // by the transaction it runs in (a write transaction writes), or as
    // given, for statements outside NoteDB's transactions.
    enum class Access { OfTransaction, Read, Write };
    PgStatement* prepareStatement(const char* sql, Access access = Access::OfTransaction);
    void report(const QString& problem) const override;
    std::string locking(const char* sql, RowLock lock) const override;
    FullTextIndex& fullText() override;
    bool mayRetry(int attempt) override;

    // Runs SQL text with no parameters (schema changes, settings); false
    // (reported, with `what` before the server's reason) on failure.
    bool execute(const char* sql, const char* what = "cannot write");
    // Runs `sql`, a COPY ... FROM STDIN (FORMAT binary), with the rows that
    // `rows` gives; `rows` returns false (having reported why) to abandon
    // them. False, reported in one line with `what` unless `rows` reported
    // already, when the rows were abandoned or refused or the connection
    // broke: then no row is written and the current transaction fails. The
    // connection is out of the COPY whatever happened.
    bool copyIn(const char* sql, const std::function<bool(PgCopy&)>& rows, const char* what = "cannot write");

    // While set, a statement failing with this SQLSTATE is neither
    // reported nor a failure of the transaction: the caller ran it after a
    // SAVEPOINT and rolls back to it when toleratedMet() (whether it failed
    // so since tolerate() was last given a state). nullptr ends it.
    void tolerate(const char* state)
    {
        tolerated_ = state;
        if (state)
            toleratedMet_ = false;
    }
    bool toleratedMet() const { return toleratedMet_; }

    // "database D on server H:P", for messages.
    const QString& name() const { return name_; }
    pg_conn* handle() const { return conn_; }

    // How many times a transaction that met a serialization failure or a
    // deadlock runs again.
    static constexpr int retries = 5;

protected:
    bool beginTransaction(Kind kind) override;
    bool commitTransaction(Kind kind) override;
    void rollbackTransaction() override;

private:
    friend class PgStatement;

    bool connect();
    // Bounds the session's lock waits and statements, and reads the bound
    // of a commit's wait; false (reported) when that bound is no time.
    bool boundWaits();
    // Sends COMMIT and waits for its answer at most `limitMs`, then cancels
    // the wait (`timedOut`); the answer, or null when none came.
    pg_result* commitWithin(qint64 limitMs, bool& timedOut);
    // Connects afresh and checks the schema, and that it is the store this
    // session used before, in a state not older than the one it saw.
    bool reconnect();
    // The check of the store's identity and age (reported when it fails).
    bool sameStore();
    void disconnect();
    // Takes a failed result (or none, when the connection broke): decides
    // whether the transaction may run again, otherwise reports it.
    void failure(pg_result* result, const char* what);
    // The server-side name of `sql` prepared with `types` on this
    // connection, prepared now if it was not yet; empty (reported) when it
    // could not be prepared. Each (sql, types) has a name of its own.
    std::string preparedName(const std::string& sql, const std::vector<unsigned>& types, const char* what);

    QString uri_;
    QString name_;
    QString password_;    // the connection string's own, kept out of every line
    QString unreadable_;  // why libpq cannot read the connection string

    pg_conn* conn_ = nullptr;
    // Counts the connections made: a name prepared on one is unknown on
    // the next.
    quint64 connection_ = 0;
    bool ready_ = false;  // connected, schema checked
    std::unordered_map<std::string, std::unique_ptr<PgStatement>> statements_;
    std::unordered_map<std::string, std::string> prepared_;
    std::unique_ptr<FullTextIndex> fullText_;

    bool inTransaction_ = false;
    bool writing_ = false;  // the transaction is a write transaction
    // A statement of the current transaction failed: its commit refuses.
    bool failed_ = false;
    // The failure may pass when the transaction runs again: a conflict with
    // another writer, or the connection lost before COMMIT was sent. The
    // report waits for the decision.
    bool retryable_ = false;
    // See tolerate().
    const char* tolerated_ = nullptr;
    bool toleratedMet_ = false;
    bool connectionLost_ = false;
    QString heldReport_;
    qint64 commitTimeoutMs_ = 30000;
    // The store this session reached first, the newest generation it saw
    // (advanced by every write) and the server's newest timeline; 0 before
    // the first connection.
    qint64 storeId_ = 0;
    qint64 generation_ = 0;
    qint64 timeline_ = 0;
    // A warning the server sent during the commit.
    QString commitWarning_;
};

}  // namespace store
