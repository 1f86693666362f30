#pragma once

// Helpers for the store tests: a fresh store file per test, captured warning
// lines, direct SQLite access to the file for checks the service cannot
// make, and child processes that write to the same file.

#include "store/note_db.h"
#include "support/fixed_test_note.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

struct sqlite3;

// Sets an environment variable for one scope (a null value unsets it) and
// restores the old value afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QString& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    QByteArray name_;
    std::optional<QByteArray> old_;
};

// Collects the text of every qWarning() issued while it exists.
class WarningCapture {
public:
    WarningCapture();
    ~WarningCapture();
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    QStringList lines() const;
    void clear();
};

// The SQLite connection opened most recently in this process: the tests
// reach the service's own connection this way (to limit its size, say).
sqlite3* lastOpenedConnection();
// How many SQLite connections this process has opened so far.
int openedConnections();

// A plain SQLite connection to a file, with the full-text tokenizer
// registered, for checks and for making foreign files.
class RawDb {
public:
    explicit RawDb(const QString& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    // Runs SQL; a failure fails the current test.
    void exec(const char* sql);
    // The first column of the first row as text ("" when there is none).
    QString text(const char* sql);
    qint64 integer(const char* sql);
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

QByteArray fileBytes(const QString& path);
// Writes a file of mode 0600 (as a user's own store file would be), making
// its folder; a failure fails the current test.
void writeFile(const QString& path, const QByteArray& bytes);
// Names in a folder, sorted, without "." and "..".
QStringList folderEntries(const QString& path);

// A fresh store per test: QUILLBENCH_DB names notes.db in a temporary
// folder that does not exist before the first operation of db().
class StoreTest : public ::testing::Test {
protected:
    StoreTest();

    QString dbPath() const { return path_; }
    NoteDB& db() { return *db_; }
    // Drops the service and makes a new one: the file is opened afresh.
    void reopen();

    QTemporaryDir dir_;
    QString path_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<NoteDB> db_;
    WarningCapture warnings_;
};

// Starts tests/tools/<name> with QUILLBENCH_DB set to `dbPath`.
std::unique_ptr<QProcess> startTool(const QString& name, const QStringList& arguments,
                                    const QString& dbPath);
