#include "store/sqlite/store_file.h"

#include "store/sqlite/file_checks.h"
#include "store/sqlite/file_identity.h"
#include "store/sqlite/file_statement.h"
#include "store/sqlite/fts5_index.h"
#include "store/sqlite/patient_step.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <sqlite3.h>

#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// How a store file is opened, and why in this order:
//
//  1. The file is created by us (O_CREAT | O_EXCL | O_NOFOLLOW, mode 0600)
//     before SQLite sees it, so that a new store is private to its owner
//     whatever the umask and is never created through a symbolic link. An
//     existing file must be a plain file of the current user's (and so must
//     a link to it, and the log and shared-memory files beside it).
//  2. Whether the files are ours is decided by reads only, first without
//     SQLite, since SQLite replays a log beside the file as soon as it reads
//     it: the main file must identify itself from its own header (only a
//     new, blank file may not), and a log that holds committed transactions
//     must pair with the state row that the main file holds (the pairing
//     rule of wal_file.h).
//     Then the identity is read through SQLite, with checkpoint on close
//     off, since closing a WAL connection otherwise copies the log into the
//     main file.
//  3. A new file, and one whose schema or index is out of date, is created
//     or migrated in rollback-journal mode, in one BEGIN IMMEDIATE
//     transaction that re-reads the version (several processes may start at
//     once): afterwards the main file alone holds everything, so no log can
//     be needed to tell what it is. An up-to-date file is opened without the
//     write lock. Then the connection switches to WAL with synchronous=FULL.
//
// Any failure closes the connection again; the next open() starts over.
//
// The steps live beside this file, one concern each: file_checks.cpp (the
// folders, the owner and kind of the file and of the files beside it),
// file_identity.cpp (whether the files are ours, before and through
// SQLite), store_migration.cpp (creating and migrating, with the rebuild
// lock), store_transactions.cpp (transactions, and the checks that the
// path still names the files opened), file_statement.cpp (statements).

namespace store {

namespace {

// Errors after which the connection is no longer trusted.
bool needsReopen(int code)
{
    switch (code & 0xff) {
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
        return true;
    default:
        return false;
    }
}

}  // namespace

StoreFile::StoreFile(QString path, StoreOptions options) : path_(std::move(path)), options_(std::move(options)) {}

StoreFile::~StoreFile()
{
    close();
}

void StoreFile::report(const QString& problem) const
{
    qWarning().noquote() << QStringLiteral("quillbench: %1: %2").arg(path_, problem);
}

void StoreFile::reportSqliteError(const char* what) const
{
    QString reason = QStringLiteral("not open");
    if (db_) {
        const int code = sqlite3_extended_errcode(db_);
        reason = QString::fromUtf8(sqlite3_errmsg(db_));
        if (needsReopen(code)) {
            reopen_ = true;
            // SQLite says "disk I/O error" where the system said more.
            const int system = sqlite3_system_errno(db_);
            if ((code & 0xff) == SQLITE_FULL || system == ENOSPC || system == EDQUOT)
                reason = QStringLiteral("the disk is full (%1)").arg(errnoText(system ? system : ENOSPC));
            else if (system == EROFS)
                reason = QStringLiteral("the file system is read-only (%1)").arg(errnoText(system));
        }
    }
    failed_ = true;
    report(QStringLiteral("%1: %2").arg(QString::fromUtf8(what), reason));
}

void StoreFile::close()
{
    statements_.clear();  // every statement is finalized before the close
    if (db_)
        sqlite3_close_v2(db_);
    db_ = nullptr;
    reopen_ = false;
}

StoreFile::FileId StoreFile::fileIdOf(const QString& path)
{
    struct stat info;
    if (::stat(fileName(path).constData(), &info) != 0)
        return FileId();
    return FileId{true, info.st_dev, info.st_ino};
}

bool StoreFile::open()
{
    if (path_.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
            "quillbench: no place for the store file: set QUILLBENCH_DB, or HOME (or XDG_DATA_HOME) "
            "to an absolute path");
        return false;
    }
    if (db_ && !reopen_) {
        if (filesUnchanged())
            return true;
        report(QStringLiteral("the store file or its log was removed or replaced while in use; "
                              "this operation failed, the next one opens the file afresh"));
        close();
        return false;
    }
    close();
    bool needsMigration = false;
    if (!openConnection() || !checkIdentity(needsMigration)) {
        close();
        return false;
    }
    if (needsMigration && options_.checkOnly) {
        report(QStringLiteral("not at this quillbench's version, or its full-text index was written by older "
                              "rules (not checked; any command brings it up to date, and so does --check "
                              "--repair)"));
        close();
        return false;
    }
    if ((needsMigration && !migrate()) || !configure()) {
        close();
        return false;
    }
    // The file is ours: closing may checkpoint the log into it again.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    // A read in WAL mode opens (and creates) the log and the shared-memory
    // file, whose identities are taken next.
    if (!run("SELECT count(*) FROM store_state", "cannot open")) {
        close();
        return false;
    }
    mainId_ = fileIdOf(path_);
    walId_ = fileIdOf(realPath_ + QStringLiteral("-wal"));
    shmId_ = fileIdOf(realPath_ + QStringLiteral("-shm"));
    if (!noteMainState()) {
        close();
        return false;
    }
    return true;
}

bool StoreFile::openConnection()
{
    QString problem;
    const QString folder = QFileInfo(path_).path();
    if (!options_.checkOnly && !makeFolders(folder, problem)) {
        report(problem);
        return false;
    }

    const QByteArray name = fileName(path_);
    // A new file is made here, never through a link; an existing one (or
    // the file a link of the user's points to) is opened as it is.
    bool created = true;
    int fd = -1;
    if (options_.checkOnly)
        errno = EEXIST;  // only an existing file is opened
    else
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && options_.checkOnly)
            report(QStringLiteral("no store file here (nothing checked)"));
        else if (fd < 0 && errno == ENOENT)
            report(QStringLiteral("cannot open: a symbolic link to a missing file"));
        else if (fd < 0)
            report(QStringLiteral("cannot open: %1").arg(errnoText(errno)));
    } else if (fd < 0) {
        report(QStringLiteral("cannot create the store file in folder %1: %2").arg(folder, errnoText(errno)));
    }
    if (fd < 0)
        return false;
    if (created)
        syncFolder(folder);

    struct stat info;
    struct stat link;
    QString refused;
    if (::fstat(fd, &info) != 0 || ::lstat(name.constData(), &link) != 0)
        refused = QStringLiteral("cannot open: %1").arg(errnoText(errno));
    else
        refused = ownerProblem(info, link);
    char resolved[PATH_MAX];
    if (refused.isEmpty()) {
        if (::realpath(name.constData(), resolved))
            realPath_ = QFile::decodeName(resolved);
        else
            refused = QStringLiteral("cannot open: %1").arg(errnoText(errno));
    }
    if (refused.isEmpty())
        refused = companionProblem(realPath_);
    if (refused.isEmpty())
        refused = judgeFiles(fd, info.st_size);
    if (refused.isEmpty() && !created && (info.st_mode & 077) && !warnedAboutMode_) {
        report(QStringLiteral("readable or writable by other users (mode %1); chmod 600 keeps the notes "
                              "private")
                   .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0')));
        warnedAboutMode_ = true;
    }
    const FileId opened{true, info.st_dev, info.st_ino};
    ::close(fd);
    if (!refused.isEmpty()) {
        report(refused);
        return false;
    }

    const int rc = sqlite3_open_v2(name.constData(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_EXRESCODE, nullptr);
    if (rc != SQLITE_OK) {
        if (db_)
            reportSqliteError("cannot open");
        else
            report(QStringLiteral("cannot open: %1").arg(QString::fromUtf8(sqlite3_errstr(rc))));
        return false;
    }
    // Until the file is known to be ours, closing must not write to it.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (!(fileIdOf(path_) == opened)) {
        report(QStringLiteral("cannot open: the file was replaced while being opened"));
        return false;
    }
    for (const auto& hook : options_.connectionHooks) {
        const QString problem = hook(db_);
        if (!problem.isEmpty()) {
            report(QStringLiteral("cannot open: %1").arg(problem));
            return false;
        }
    }
    sqlite3_busy_handler(db_, &StoreFile::busyHandler, this);
    // Every commit of this connection is on disk before it returns, in
    // rollback-journal and WAL mode alike; EXTRA also syncs the folder after
    // a rollback journal is deleted, without which a power cut could bring
    // the journal back and roll a committed migration back.
    return run("PRAGMA synchronous = EXTRA", "cannot set full synchronisation");
}

// Switches the journal mode ("WAL" or "DELETE"), retrying while the file
// is busy; the mode SQLite reports afterwards, or an empty text on failure.
QString StoreFile::switchJournal(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    QString mode;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) == SQLITE_OK
        && stepPatiently(stmt, options_.busyTimeoutMs) == SQLITE_ROW)
        mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);
    return mode;
}

bool StoreFile::configure()
{
    const QString mode = switchJournal("PRAGMA journal_mode = WAL");
    if (mode.isEmpty()) {
        reportSqliteError("cannot switch to write-ahead logging");
        return false;
    }
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        report(QStringLiteral("cannot switch to write-ahead logging (journal mode stays %1)").arg(mode));
        return false;
    }
    return true;
}

int StoreFile::busyHandler(void* self, int count)
{
    auto& file = *static_cast<StoreFile*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        file.busySince_ = now;
    // A rebuild holds the store for as long as it takes: wait for it, then
    // start the wait for the lock over (unless this is the rebuild).
    if (file.rebuildLock_ < 0 && file.waitForRebuild()) {
        file.busySince_ = std::chrono::steady_clock::now();
        return 1;
    }
    if (now - file.busySince_ >= std::chrono::milliseconds(file.options_.busyTimeoutMs))
        return 0;
    ::usleep(count < 10 ? 1000 : 5000);
    return 1;
}

bool StoreFile::run(const char* sql, const char* what)
{
    if (!db_) {
        reportSqliteError(what);
        return false;
    }
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        reportSqliteError(what);
        return false;
    }
    return true;
}

bool StoreFile::execute(const char* sql)
{
    return run(sql, "cannot write");
}

FileStatement* StoreFile::prepare(const char* sql)
{
    std::string key(sql);
    const auto found = statements_.find(key);
    if (found != statements_.end()) {
        found->second->reset();
        return found->second.get();
    }
    if (!db_) {
        reportSqliteError("cannot read");
        return nullptr;
    }
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        reportSqliteError("cannot read");
        sqlite3_finalize(stmt);
        return nullptr;
    }
    auto owned = std::make_unique<FileStatement>(*this, stmt);
    FileStatement* result = owned.get();
    statements_.emplace(std::move(key), std::move(owned));
    return result;
}

void StoreFile::resetStatements()
{
    for (auto& entry : statements_)
        sqlite3_reset(entry.second->stmt_);
}

FullTextIndex& StoreFile::fullText()
{
    if (!fullText_)
        fullText_ = std::make_unique<Fts5Index>(*this);
    return *fullText_;
}

}  // namespace store
