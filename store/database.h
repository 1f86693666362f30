#pragma once

// One connection to a note store, whichever engine keeps it: the SQLite
// store file (store/sqlite/store_file.h) or a PostgreSQL server
// (store/postgres/pg_database.h). NoteDB and the full-text index speak to a
// store only through these classes, in SQL that both engines take: numbered
// parameters written ?1, ?2, ... and no engine's own syntax.
//
// Failures are reported where they happen, as one line on standard error
// naming the store and the reason; callers only pass "failed" on.

#include <QDateTime>
#include <QString>

#include <string>

namespace store {

class FullTextIndex;

// One prepared statement, owned by the Database that prepared it and kept
// for reuse. Bind indexes are 1-based, column indexes 0-based.
class Statement {
public:
    virtual ~Statement() = default;

    // Binders return *this so that a statement reads as one chain.
    virtual Statement& bind(int index, qint64 value) = 0;
    virtual Statement& bind(int index, const QString& value) = 0;
    virtual Statement& bind(int index, const QDateTime& value) = 0;  // null time: NULL
    Statement& bind(int index, int value) { return bind(index, static_cast<qint64>(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<qint64>(value ? 1 : 0)); }
    // A string literal would otherwise convert to bool and bind 1; text is
    // bound as a QString.
    Statement& bind(int index, const char* value) = delete;

    // Steps once: true with a row to read. False when the statement is done
    // or failed; failed() tells which, and a failure has been reported.
    virtual bool next() = 0;
    bool failed() const { return failed_; }

    // Runs a statement that returns no rows; false (reported) on failure.
    virtual bool run() = 0;
    // How many rows the last run() inserted, changed or deleted.
    virtual qint64 changes() const = 0;

    virtual qint64 int64At(int column) const = 0;
    virtual QString textAt(int column) const = 0;
    // NULL gives a null time. Otherwise the stored moment as local
    // wall-clock time: a Qt::OffsetFromUTC value carrying the local zone's
    // offset at that moment.
    virtual QDateTime timeAt(int column) const = 0;
    int intAt(int column) const { return static_cast<int>(int64At(column)); }
    bool boolAt(int column) const { return int64At(column) != 0; }

protected:
    bool failed_ = false;
};

// The moment `ms` milliseconds after the epoch (UTC) as local wall-clock
// time: a Qt::OffsetFromUTC value carrying the local zone's offset at that
// moment, read by localtime_r in the zone last read by tzset() (which every
// read transaction calls). A Qt::LocalTime value would cost two stat()
// calls of /etc/localtime per value, which made listing many records
// several times slower than SQLite's own reading of them.
QDateTime localTimeFromMSecs(qint64 ms);

// One connection to one store. Used from one thread at a time.
class Database {
public:
    virtual ~Database() = default;

    // Connects on first use and makes sure the store is ours and up to
    // date. True when it is ready; false (reported) otherwise, and a later
    // call tries again.
    virtual bool open() = 0;

    // A prepared statement for `sql`, reset and with its bindings cleared;
    // nullptr (reported) when it cannot be prepared. An engine that
    // prepares on the server at the first step (PostgreSQL, which learns
    // the parameters' types from the values bound) reports a statement it
    // cannot prepare there instead. Either way the transaction refuses to
    // commit.
    virtual Statement* prepare(const char* sql) = 0;

    // How a SELECT locks the rows it reads until its transaction ends, on an
    // engine whose writers run side by side (PostgreSQL): KeyShare keeps a
    // row from being deleted (an owner while something is added to it),
    // Share from being changed (an ancestor while the tree is checked),
    // Update from anything else (a row about to be changed or deleted).
    enum class RowLock { KeyShare, Share, Update };
    // `sql`, a SELECT, with the lock clause; the SQLite store file, whose
    // write transactions exclude each other, takes `sql` as it is.
    virtual std::string locking(const char* sql, RowLock lock) const
    {
        (void)lock;
        return sql;
    }

    // Reports one line on standard error: "<store>: <problem>".
    virtual void report(const QString& problem) const = 0;

    // The full-text index kept in this store.
    virtual FullTextIndex& fullText() = 0;

    // After a transaction failed: whether running it again may succeed (the
    // engine found a conflict with another writer, or lost its connection
    // before anything was committed) and is still allowed. When the answer
    // is no, the failure has been reported.
    virtual bool mayRetry(int attempt) { (void)attempt; return false; }

protected:
    friend class Transaction;
    enum class Kind { Read, Write };
    // Begins a transaction; false (reported) when it could not begin.
    virtual bool beginTransaction(Kind kind) = 0;
    // Commits; refuses (reported, rolled back) when any statement of the
    // transaction failed, even one whose caller went on.
    virtual bool commitTransaction(Kind kind) = 0;
    virtual void rollbackTransaction() = 0;
};

// One transaction: begins in the constructor, rolls back in the destructor
// unless commit() succeeded. On the store file a write transaction sees one
// state for its checks and its changes (no other writer commits in
// between); on PostgreSQL writers run side by side, and a check that must
// hold until the commit locks the rows it reads (Database::locking).
class Transaction {
public:
    enum Kind { Read, Write };

    Transaction(Database& database, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // False when the transaction could not begin (reported).
    bool begun() const { return begun_; }
    // True when every change is committed (on disk, on the server); false
    // (reported, rolled back) otherwise.
    bool commit();

private:
    Database& database_;
    Kind kind_;
    bool begun_ = false;
    bool done_ = false;
};

// Runs `body(database)` in a transaction of `kind` and commits it, again as
// long as the engine says a failure may pass: true when the body and the
// commit succeeded. The body must start from the same state each time (it
// may be run more than once, and only the last run counts).
template <typename Body>
bool inTransaction(Database& database, Transaction::Kind kind, Body body)
{
    for (int attempt = 1;; ++attempt) {
        {
            Transaction transaction(database, kind);
            if (transaction.begun() && body(database) && transaction.commit())
                return true;
        }
        if (!database.mayRetry(attempt))
            return false;
    }
}

}  // namespace store
