#include "store/sqlite/store_file.h"

#include "store/sqlite/file_checks.h"
#include "store/sqlite/patient_step.h"
#include "store/sqlite/wal_file.h"

#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <ctime>
#include <vector>

#include <sys/stat.h>

// The transactions of a store file, and what keeps a session on the file
// it opened: before a write the main file's own state row must still
// belong to this history (a copy put over the file in place keeps its
// inode), and before a commit the path must still name the files opened.

namespace store {

bool StoreFile::beginTransaction(Kind kind)
{
    // Times read in this transaction use the current local zone (see
    // FileStatement::timeAt).
    if (kind == Kind::Read)
        ::tzset();
    // IMMEDIATE takes the write lock now (waiting up to the busy timeout),
    // so the checks a write makes and the changes it makes see one state.
    const bool begun = run(kind == Kind::Write ? "BEGIN IMMEDIATE" : "BEGIN",
                           kind == Kind::Write ? "cannot write" : "cannot read");
    failed_ = false;
    if (begun && kind == Kind::Write) {
        // Under the write lock: no other session appends to the log now.
        const QString problem = mainContentProblem();
        if (!problem.isEmpty()) {
            report(problem);
            failed_ = true;
            // The log must not be copied into a file that is not its own.
            sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            reopen_ = true;
            rollbackTransaction();
            return false;
        }
    }
    return begun;
}

void StoreFile::rollbackTransaction()
{
    resetStatements();
    if (db_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool StoreFile::commitTransaction(Kind kind)
{
    bool ok = !failed_;  // a failure was reported when it happened
    if (ok && kind == Kind::Write) {
        Statement* advance = prepare("UPDATE store_state SET generation = generation + 1, previousNonce = nonce,"
                                     " nonce = random() WHERE id = 1");
        ok = advance && advance->run() && advance->changes() == 1;
        if (ok && !filesUnchanged()) {
            report(QStringLiteral("cannot write: the store file or its log was removed or replaced "
                                  "while in use (nothing written; the next operation opens the file "
                                  "afresh)"));
            reopen_ = true;
            ok = false;
        }
    }
    resetStatements();
    if (ok && db_ && sqlite3_get_autocommit(db_)) {
        // SQLite already rolled the transaction back after an error.
        report(QStringLiteral("cannot write: the transaction was rolled back"));
        return false;
    }
    if (ok && run("COMMIT", "cannot write"))
        return true;
    if (db_ && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

bool StoreFile::filesUnchanged() const
{
    return fileIdOf(path_) == mainId_ && fileIdOf(realPath_ + QStringLiteral("-wal")) == walId_
           && fileIdOf(realPath_ + QStringLiteral("-shm")) == shmId_;
}

namespace {

bool stampOf(const QString& path, qint64& modified, qint64& changed, qint64& size)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    modified = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    changed = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    size = qint64(info.st_size);
    return true;
}

}  // namespace

bool StoreFile::noteMainState()
{
    qint64 values[2] = {0, 0};
    if (readIntegers(db_,
                     "SELECT (SELECT page_size FROM pragma_page_size),"
                     " (SELECT rootpage FROM sqlite_master WHERE name = 'store_state' AND type = 'table')",
                     options_.busyTimeoutMs, values, 2)
        != SQLITE_ROW) {
        reportSqliteError("cannot read");
        return false;
    }
    pageSize_ = quint32(values[0]);
    statePage_ = quint32(values[1]);
    mainStamp_ = MainStamp();
    mainStateKnown_ = false;
    const QString problem = mainContentProblem();
    if (!problem.isEmpty()) {
        report(problem);
        return false;
    }
    return true;
}

QString StoreFile::mainContentProblem()
{
    MainStamp stamp;
    if (!stampOf(path_, stamp.modified, stamp.changed, stamp.size))
        return QString();  // removed: told apart by filesUnchanged()
    if (stamp == mainStamp_ || statePage_ == 0)
        return QString();
    const QString walPath = realPath_ + QStringLiteral("-wal");
    // The main file is read through SQLite's own handle: closing another
    // descriptor of it would release the locks SQLite holds on it.
    sqlite3_file* handle = nullptr;
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_FILE_POINTER, &handle) != SQLITE_OK || !handle
        || !handle->pMethods)
        return QStringLiteral("cannot read: the store file is not open");
    QString problem;
    // A checkpoint of another session may be writing the page: a mismatch
    // is only believed when it is seen three times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0)
            QThread::msleep(20);
        problem.clear();
        std::vector<unsigned char> page;
        WalSummary wal;
        QString error;
        if (!readWal(walPath, wal, error)) {
            problem = QStringLiteral("cannot read %1: %2").arg(walPath, error);
            continue;
        }
        // A file too short to hold the page (a smaller copy) reads as zeros.
        page.assign(pageSize_, 0);
        const int read =
            handle->pMethods->xRead(handle, page.data(), int(pageSize_), sqlite3_int64(statePage_ - 1) * pageSize_);
        if (read != SQLITE_OK && read != SQLITE_IOERR_SHORT_READ) {
            problem = QStringLiteral("cannot read: %1").arg(QString::fromUtf8(sqlite3_errstr(read)));
            continue;
        }
        StoreState main;
        const bool readable = readStateRow(page.data(), pageSize_, main);
        const bool asJudged = readable && mainStateKnown_ && main.storeId == mainStoreId_ && main.nonce == mainNonce_;
        const bool fromLog = !wal.states.empty() && wal.statePage == statePage_ && logPairsWith(wal, page.data());
        const bool first = !mainStateKnown_ && mainStamp_.size < 0 && (readable || fromLog);
        if (asJudged || fromLog || first) {
            mainStamp_ = stamp;
            if (readable) {
                mainStateKnown_ = true;
                mainStoreId_ = main.storeId;
                mainNonce_ = main.nonce;
            }
            return QString();
        }
        problem = QStringLiteral("cannot write: the store file's content was replaced while in use (a copy "
                                 "put over it?); nothing written; the next operation opens the file afresh, "
                                 "with every check");
    }
    return problem;
}

}  // namespace store
