#pragma once

// The store file: one SQLite database holding the notes and the full-text
// index. This is the only place that opens it.
//
// Where it lives: $QUILLBENCH_DB when set and non-empty; otherwise
// quillbench/notes.db under $XDG_DATA_HOME, or under ~/.local/share when that
// is unset. Missing folders are created (owner only); a new file is readable
// and writable by its owner only.
//
// Durability: write-ahead log with full synchronisation, so a transaction
// that committed is on disk. Several processes may share the file; a busy
// file is waited for up to busyTimeoutMs before an operation gives up.
//
// What it refuses: a file that is not a SQLite database, a SQLite database
// that is not ours (another application id, or tables of its own), and one
// whose schema version is newer than this program knows. A refused file is
// never written to. Every failure is reported as one line on standard error
// naming the file and the reason.

#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class StoreFile;

// One prepared statement, owned by the StoreFile that prepared it and kept
// for reuse. Bind indexes are 1-based, column indexes 0-based, as in SQLite.
class Statement {
public:
    Statement(StoreFile& file, sqlite3_stmt* stmt);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binders return *this so that a statement reads as one chain.
    Statement& bind(int index, int value);
    Statement& bind(int index, qint64 value);
    Statement& bind(int index, bool value);
    Statement& bind(int index, const QString& value);
    Statement& bind(int index, const QDateTime& value);  // null time: NULL

    // Steps once: true with a row to read. False when the statement is done
    // or failed; failed() tells which, and a failure has been reported.
    bool next();
    bool failed() const { return failed_; }

    // Runs a statement that returns no rows; false (reported) on failure.
    bool run();

    int intAt(int column) const;
    qint64 int64At(int column) const;
    bool boolAt(int column) const;
    QString textAt(int column) const;
    // NULL gives a null time. Otherwise the stored moment as local
    // wall-clock time: a Qt::OffsetFromUTC value carrying the local zone's
    // offset at that moment (read by localtime_r, far cheaper per value than
    // a Qt::LocalTime value).
    QDateTime timeAt(int column) const;

private:
    friend class StoreFile;
    void reset();

    StoreFile& file_;
    sqlite3_stmt* stmt_;
    bool failed_ = false;
};

class StoreFile {
public:
    static constexpr int busyTimeoutMs = 5000;

    // The path given by the environment, as described above.
    static QString defaultPath();

    explicit StoreFile(QString path = defaultPath());
    ~StoreFile();
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    const QString& path() const { return path_; }

    // Opens the file on first use: creates it, checks that it is ours,
    // brings its schema up to date. True when the file is ready; false
    // (reported) otherwise, and a later call tries again.
    bool open();

    // A prepared statement for `sql`, reset and with its bindings cleared;
    // nullptr (reported) when it cannot be prepared. `sql` must be a string
    // literal: statements are cached by its address.
    Statement* prepare(const char* sql);

    // Runs SQL text with no parameters (schema changes, pragmas).
    bool execute(const char* sql);

    sqlite3* handle() const { return db_; }
    qint64 lastInsertId() const;

    // Reports one line on standard error: "<path>: <what>: <SQLite's reason>".
    void reportSqliteError(const char* what) const;
    // Reports one line on standard error: "<path>: <problem>".
    void report(const QString& problem) const;

private:
    friend class Transaction;

    bool openConnection();
    bool checkOwnership(bool& fresh);
    bool configure();
    bool migrate();
    void close();

    // Resets every cached statement, so that none keeps a read snapshot
    // open past the end of a transaction.
    void resetStatements();
    // Runs SQL text; on failure reports "<what>: <SQLite's reason>".
    bool run(const char* sql, const char* what);

    QString path_;
    sqlite3* db_ = nullptr;
    std::map<const char*, std::unique_ptr<Statement>> statements_;
    // Set when SQLite reported an error after which the connection cannot
    // be trusted (I/O error, corruption, the file replaced); the next open()
    // closes the connection and opens and checks the file afresh.
    mutable bool reopen_ = false;
};

// One transaction on a StoreFile: begins in the constructor (a write
// transaction takes the write lock at once, so its checks and changes see
// one state), rolls back in the destructor unless commit() succeeded. A read
// transaction also re-reads the local time zone (tzset) for the times it
// reads.
class Transaction {
public:
    enum Kind { Read, Write };

    Transaction(StoreFile& file, Kind kind);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // False when the transaction could not begin (reported).
    bool begun() const { return begun_; }
    // True when every change is on disk; false (reported, rolled back).
    bool commit();

private:
    StoreFile& file_;
    bool begun_ = false;
    bool done_ = false;
};

}  // namespace store
