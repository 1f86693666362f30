#include "store/sqlite/store_file.h"

#include "store/sqlite/fts5_index.h"
#include "store/sqlite/wal_file.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtGlobal>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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

namespace store {

// What decides whether a file is ours, read in one snapshot.
struct FileIdentity {
    qint64 applicationId = 0;
    qint64 version = 0;
    qint64 entries = 0;
};

namespace {

QByteArray fileName(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes the entries of folder `dir` durable (a file or folder created in
// it survives a power cut only then). Best effort: a file system that
// cannot sync a folder keeps its entries as it keeps them.
void syncFolder(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// Creates every missing folder of `dir` with mode 0700. On failure returns
// the message that names the folder and the reason.
bool makeFolders(const QString& dir, QString& problem)
{
    if (dir.isEmpty())
        return true;
    const QByteArray bytes = fileName(dir);
    struct stat info;
    if (::stat(bytes.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        problem = QStringLiteral("cannot create folder %1: not a folder").arg(dir);
        return false;
    }
    const QString parent = QFileInfo(dir).path();
    if (parent != dir && !makeFolders(parent, problem))
        return false;
    if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST) {
        problem = QStringLiteral("cannot create folder %1: %2").arg(dir, errnoText(errno));
        return false;
    }
    syncFolder(parent);
    return true;
}

// Steps a statement of the opening sequence, retrying while the file is
// busy until the busy timeout has passed: SQLite does not call the busy
// handler everywhere (not when changing the journal mode, for one), and on a
// first start several processes may be creating the file at once.
int stepPatiently(sqlite3_stmt* stmt, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const int rc = sqlite3_step(stmt);
        const int primary = rc & 0xff;
        if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED)
            || std::chrono::steady_clock::now() >= deadline)
            return rc;
        sqlite3_reset(stmt);
        ::usleep(2000);
    }
}


// Runs `sql` (one row of integers) into `out`; the SQLite result code.
int readIntegers(sqlite3* db, const char* sql, int timeoutMs, qint64* out, int count)
{
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    rc = stepPatiently(stmt, timeoutMs);
    if (rc == SQLITE_ROW) {
        for (int i = 0; i < count; ++i)
            out[i] = sqlite3_column_int64(stmt, i);
    }
    sqlite3_finalize(stmt);
    return rc;
}

// Reads the identity in one statement, so that all of it comes from one
// state of the file. False when the read failed; the connection's error
// tells why.
bool readIdentity(sqlite3* db, int timeoutMs, FileIdentity& identity)
{
    qint64 values[3] = {0, 0, 0};
    const bool ok = readIntegers(db,
                                 "SELECT (SELECT application_id FROM pragma_application_id),"
                                 " (SELECT user_version FROM pragma_user_version),"
                                 " (SELECT count(*) FROM sqlite_master)",
                                 timeoutMs, values, 3)
                    == SQLITE_ROW;
    identity.applicationId = values[0];
    identity.version = values[1];
    identity.entries = values[2];
    return ok;
}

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

const char notSqliteRefusal[] =
    "not a quillbench database: not a SQLite database file (refused, left unchanged)";
const char foreignRefusal[] =
    "not a quillbench database: a SQLite database of another program (refused, left unchanged)";

// Why a SQLite file with this application id, schema version and schema
// is not to be used; an empty text when it may be.
QString refusal(const Schema& schema, qint64 applicationId, qint64 version, bool hasSchema)
{
    if (applicationId != schema.applicationId) {
        if (applicationId == 0 && version == 0 && !hasSchema)
            return QString();  // blank: a new store
        return QString::fromLatin1(foreignRefusal);
    }
    if (version < 0)
        return QStringLiteral("not a quillbench database: schema version %1 (refused, left "
                              "unchanged)")
            .arg(version);
    if (version > schema.latestVersion)
        return QStringLiteral("written by a newer quillbench: schema version %1, this program "
                              "knows up to %2 (refused, left unchanged)")
            .arg(version)
            .arg(schema.latestVersion);
    return QString();
}

quint32 bigEndian32(const unsigned char* bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
           | quint32(bytes[3]);
}

// Whether `journal` is a rollback journal that SQLite would roll back by
// emptying the file: one begun when the file had no pages.
bool rollsBackToEmpty(const QString& journal)
{
    const int fd = ::open(QFile::encodeName(journal).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    static const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char header[28];
    const bool read = ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header);
    ::close(fd);
    // The header: magic, page records, nonce, the file's size in pages when
    // the transaction began, sector size, page size.
    return read && std::memcmp(header, magic, sizeof magic) == 0 && bigEndian32(header + 16) == 0;
}

// Page `page` (1-based) of `pageSize` bytes of the main file, as the file
// itself holds it; false when it cannot be read whole.
bool readMainPage(int fd, quint32 pageSize, quint32 page, std::vector<unsigned char>& bytes)
{
    if (pageSize < 512 || page == 0)
        return false;
    bytes.assign(pageSize, 0);
    const off_t offset = off_t(page - 1) * pageSize;
    return ::pread(fd, bytes.data(), pageSize, offset) == ssize_t(pageSize);
}

}  // namespace

// ---------------------------------------------------------------- Statement

FileStatement::FileStatement(StoreFile& file, sqlite3_stmt* stmt) : file_(file), stmt_(stmt) {}

FileStatement::~FileStatement()
{
    sqlite3_finalize(stmt_);
}

void FileStatement::reset()
{
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    failed_ = false;
}

namespace {
const char* failureVerb(sqlite3_stmt* stmt)
{
    return sqlite3_stmt_readonly(stmt) ? "cannot read" : "cannot write";
}
}  // namespace

Statement& FileStatement::bind(int index, qint64 value)
{
    if (!failed_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        failed_ = true;
        file_.reportSqliteError("cannot bind a value");
    }
    return *this;
}

Statement& FileStatement::bind(int index, const QString& value)
{
    if (failed_)
        return *this;
    const QByteArray utf8 = value.toUtf8();
    // Explicit length: an embedded NUL is part of the text.
    if (sqlite3_bind_text64(stmt_, index, utf8.constData(),
                            static_cast<sqlite3_uint64>(utf8.size()),
                            SQLITE_TRANSIENT, SQLITE_UTF8)
        != SQLITE_OK) {
        failed_ = true;
        file_.reportSqliteError("cannot bind a value");
    }
    return *this;
}

Statement& FileStatement::bind(int index, const QDateTime& value)
{
    if (failed_)
        return *this;
    if (!value.isValid()) {
        if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
            failed_ = true;
            file_.reportSqliteError("cannot bind a value");
        }
        return *this;
    }
    return bind(index, value.toMSecsSinceEpoch());
}

bool FileStatement::next()
{
    if (failed_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE) {
        sqlite3_reset(stmt_);
        return false;
    }
    failed_ = true;
    file_.reportSqliteError(failureVerb(stmt_));
    sqlite3_reset(stmt_);
    return false;
}

bool FileStatement::run()
{
    changes_ = 0;
    if (failed_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        changes_ = sqlite3_changes64(file_.db_);
        sqlite3_reset(stmt_);
        return true;
    }
    failed_ = true;
    file_.reportSqliteError(failureVerb(stmt_));
    sqlite3_reset(stmt_);
    return false;
}

qint64 FileStatement::int64At(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

QString FileStatement::textAt(int column) const
{
    // Text first, then its length: sqlite3_column_bytes after
    // sqlite3_column_text gives the length of that UTF-8 text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    if (!text)
        return QString();
    // A short text equal to the one this column gave last is handed out
    // again as a shared copy: a list of many records that repeat their
    // texts holds each of them once.
    if (column < 0 || column >= maxRememberedColumns || bytes > maxRememberedBytes)
        return QString::fromUtf8(text, bytes);
    if (std::size_t(column) >= lastTexts_.size())
        lastTexts_.resize(std::size_t(column) + 1);
    LastText& last = lastTexts_[std::size_t(column)];
    if (last.bytes.size() != std::size_t(bytes) || std::memcmp(last.bytes.data(), text, std::size_t(bytes)) != 0) {
        last.bytes.assign(text, std::size_t(bytes));
        last.value = QString::fromUtf8(text, bytes);
    }
    return last.value;
}

QDateTime FileStatement::timeAt(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return QDateTime();
    return localTimeFromMSecs(sqlite3_column_int64(stmt_, column));
}

// ---------------------------------------------------------------- StoreFile

QString StoreFile::defaultPath()
{
    const QString explicitPath = qEnvironmentVariable("QUILLBENCH_DB");
    if (!explicitPath.isEmpty())
        return explicitPath;
    // A relative XDG_DATA_HOME is invalid and ignored, as the XDG rules say;
    // a relative HOME would put the store wherever the program was started.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || QDir::isRelativePath(dataHome)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || QDir::isRelativePath(home))
            return QString();
        dataHome = home + QStringLiteral("/.local/share");
    }
    return dataHome + QStringLiteral("/quillbench/notes.db");
}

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

bool StoreFile::filesUnchanged() const
{
    return fileIdOf(path_) == mainId_ && fileIdOf(realPath_ + QStringLiteral("-wal")) == walId_
           && fileIdOf(realPath_ + QStringLiteral("-shm")) == shmId_;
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

// Judges the files before SQLite reads them (see the top of this file):
// the reason for refusing them, or an empty text.
QString StoreFile::judgeFiles(int fd, qint64 size) const
{
    const QString walPath = realPath_ + QStringLiteral("-wal");
    const QString unpaired =
        QStringLiteral("its write-ahead log %1 was not written for this file, or that cannot be told (the "
                       "file was replaced or restored from a copy, or the log is another's); refused, both "
                       "left unchanged: put back the file the log belongs to, or move the log away to use "
                       "the file as it is (if the log does belong to it, opening the file once with sqlite3 "
                       "applies it)")
            .arg(walPath);
    const auto unreadableLog = [&](const QString& error) {
        return QStringLiteral("cannot read %1: %2").arg(walPath, error);
    };

    // The 100-byte database header, then the b-tree header of page 1, which
    // holds the schema table (read as a whole first sector).
    unsigned char header[512];
    const ssize_t got = size > 0 ? ::pread(fd, header, sizeof header, 0) : 0;
    if (got < 0)
        return QStringLiteral("cannot read: %1").arg(errnoText(errno));
    static const char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
    if (got > 0 && std::memcmp(header, magic, std::min<size_t>(size_t(got), sizeof magic)) != 0) {
        // Power lost while a new store was being created: nothing of its
        // first page reached the disk, and the rollback journal, which began
        // on an empty file, makes SQLite empty it again.
        const bool blankStart = std::all_of(header, header + std::min<ssize_t>(got, 512),
                                            [](unsigned char byte) { return byte == 0; });
        if (blankStart && rollsBackToEmpty(realPath_ + QStringLiteral("-journal")))
            return QString();
        return QString::fromLatin1(notSqliteRefusal);
    }
    bool ours = false;
    qint64 version = 0;
    if (got >= 108) {
        version = qint32(bigEndian32(header + 60));
        const qint64 applicationId = qint32(bigEndian32(header + 68));
        const unsigned char pageType = header[100];
        const unsigned cells = (unsigned(header[103]) << 8) | header[104];
        const bool hasSchema = pageType != 0x0d || cells != 0;  // 0x0d: a leaf page
        const QString refused = refusal(*options_.schema, applicationId, version, hasSchema);
        if (!refused.isEmpty())
            return refused;
        ours = applicationId == options_.schema->applicationId;
    }

    WalSummary wal;
    QString error;
    if (!readWal(walPath, wal, error))
        return unreadableLog(error);
    if (!wal.committed)
        return QString();  // nothing to replay (a file too short is SQLite's to report)
    if (!ours) {
        // Empty, shorter than a header, or blank: only the log could say
        // what the file is, and SQLite would drop or replay the log.
        if (wal.hasPage1 && wal.page1ApplicationId != options_.schema->applicationId)
            return QString::fromLatin1(foreignRefusal);
        return unpaired;
    }
    if (version < options_.schema->stateVersion)
        return unpaired;  // an older store keeps no state to tell by

    // The store_state row of the main file, on the page where the log
    // keeps it, read from the main file's own bytes, judged by the pairing
    // rule (wal_file.h). The files may be changing under a live session (a
    // checkpoint copying into the main file, the log starting over): a
    // mismatch is only believed when it is seen three times.
    for (int attempt = 0;; ++attempt) {
        std::vector<unsigned char> page;
        const bool paired = logPairsWith(wal, readMainPage(fd, wal.pageSize, wal.statePage, page) ? page.data()
                                                                                                  : nullptr);
        if (paired)
            return QString();
        if (attempt == 2)
            return unpaired;
        QThread::msleep(20);
        if (!readWal(walPath, wal, error))
            return unreadableLog(error);
    }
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
    if (::fstat(fd, &info) != 0 || ::lstat(name.constData(), &link) != 0) {
        refused = QStringLiteral("cannot open: %1").arg(errnoText(errno));
    } else if (!S_ISREG(info.st_mode)) {
        refused = QStringLiteral("cannot open: not a regular file");
    } else if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) {
        refused = QStringLiteral("a symbolic link made by another user (uid %1), who decides where the "
                                 "notes go (refused, left unchanged)")
                      .arg(link.st_uid);
    } else if (info.st_uid != ::geteuid()) {
        refused = QStringLiteral("owned by another user (uid %1), who could read every note (refused, "
                                 "left unchanged)")
                      .arg(info.st_uid);
    } else if (info.st_nlink > 1) {
        // SQLite keeps the log beside the name it was given: two names of
        // one file would each get a log of their own, and the writes of one
        // would be lost to the other.
        refused = QStringLiteral("the store file has %1 hard links, and a store reached by several names "
                                 "cannot be shared safely (refused, left unchanged): remove the other names, "
                                 "or copy the file")
                      .arg(qulonglong(info.st_nlink));
    }
    char resolved[PATH_MAX];
    if (refused.isEmpty()) {
        if (::realpath(name.constData(), resolved))
            realPath_ = QFile::decodeName(resolved);
        else
            refused = QStringLiteral("cannot open: %1").arg(errnoText(errno));
    }
    // SQLite opens the log and the shared-memory file by name, following
    // links: they must be plain files of ours too, when they exist.
    for (const char* suffix : {"-wal", "-shm"}) {
        if (!refused.isEmpty())
            break;
        const QString companion = realPath_ + QLatin1String(suffix);
        struct stat other;
        if (::lstat(fileName(companion).constData(), &other) != 0)
            continue;
        if (!S_ISREG(other.st_mode) || other.st_uid != ::geteuid())
            refused = QStringLiteral("%1 is not a plain file of yours (refused, left unchanged)").arg(companion);
    }
    // SQLite creates the log and the shared-memory file beside the store
    // file (realPath_), and cannot work without them.
    if (refused.isEmpty()) {
        const QString realFolder = QFileInfo(realPath_).path();
        const bool companionsMissing = !QFileInfo::exists(realPath_ + QStringLiteral("-wal"))
                                       || !QFileInfo::exists(realPath_ + QStringLiteral("-shm"));
        if (companionsMissing && ::access(fileName(realFolder).constData(), W_OK | X_OK) != 0
            && (errno == EACCES || errno == EROFS || errno == EPERM))
            refused = QStringLiteral("cannot open: its folder %1 is read-only (%2), and SQLite keeps its log and "
                                     "shared-memory file there")
                          .arg(realFolder, errnoText(errno));
    }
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

bool StoreFile::readOwnIdentity(FileIdentity& identity)
{
    if (!readIdentity(db_, options_.busyTimeoutMs, identity)) {
        if ((sqlite3_errcode(db_) & 0xff) == SQLITE_NOTADB)
            report(QString::fromLatin1(notSqliteRefusal));
        else
            reportSqliteError("cannot read");
        return false;
    }
    const QString refused = refusal(*options_.schema, identity.applicationId, identity.version, identity.entries != 0);
    if (!refused.isEmpty()) {
        report(refused);
        return false;
    }
    return true;
}

bool StoreFile::needsUpdate(const FileIdentity& identity, bool& needed)
{
    const Schema& schema = *options_.schema;
    needed = identity.applicationId != schema.applicationId || identity.version != schema.latestVersion;
    return needed || schema.needsUpkeep(*this, needed);
}

bool StoreFile::checkIdentity(bool& needsMigration)
{
    FileIdentity identity;
    return readOwnIdentity(identity) && needsUpdate(identity, needsMigration);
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

bool StoreFile::upToDate()
{
    FileIdentity identity;
    bool needed = true;
    return readIdentity(db_, options_.busyTimeoutMs, identity) && needsUpdate(identity, needed) && !needed;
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

bool StoreFile::migrate()
{
    // Several processes may start on the same file at once: the first one
    // creates or migrates it, the others find it done.
    if (upToDate())
        return true;
    // A store that holds data may take long: other sessions are told (see
    // lockRebuild). A new one is made without the lock file.
    FileIdentity before;
    const bool holdsData = readIdentity(db_, options_.busyTimeoutMs, before) && before.version > 0;
    if (holdsData) {
        rebuildLock_ = lockRebuild();
        if (rebuildLock_ < 0)
            return false;
    }
    const bool ok = migrateLocked();
    unlockRebuild(rebuildLock_);
    rebuildLock_ = -1;
    return ok;
}

bool StoreFile::migrateLocked()
{
    if (upToDate())
        return true;
    // In rollback-journal mode, so that the main file alone holds the
    // result: leaving WAL mode copies the log into the file first, and
    // needs every other connection to have closed.
    if (switchJournal("PRAGMA journal_mode = DELETE").isEmpty()) {
        if (upToDate())
            return true;
        report(QStringLiteral("cannot update the store file to this program's version while another session "
                              "(of an earlier quillbench?) has it open: close the other sessions and start "
                              "again"));
        return false;
    }

    if (!run("BEGIN IMMEDIATE", "cannot write"))
        return false;
    // Decide again under the write lock.
    FileIdentity identity;
    bool ok = readOwnIdentity(identity);
    const qint64 version = identity.version;
    const Schema& schema = *options_.schema;
    if (ok && version == 0 && schema.createLatest)
        ok = schema.createLatest(*this);
    else
        for (int v = static_cast<int>(version); ok && v < schema.latestVersion; ++v)
            ok = schema.migrateFrom(*this, v);
    if (ok && version < schema.latestVersion) {
        const QByteArray pragmas = QByteArray("PRAGMA application_id = ")
                                   + QByteArray::number(schema.applicationId) + "; PRAGMA user_version = "
                                   + QByteArray::number(schema.latestVersion) + ";";
        ok = run(pragmas.constData(), "cannot write");
    }
    if (ok)
        ok = version > 0 ? upkeepWithProgress() : schema.upkeep(*this);
    if (ok)
        ok = run("COMMIT", "cannot write");
    if (!ok && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

namespace {

// Reports the progress of an upkeep: a line when it starts, one at most
// every second once it has run for a second, one at the end.
struct UpkeepProgress {
    const StoreFile* file = nullptr;
    QString what;
    const char* table = nullptr;
    qint64 total = 0;
    qint64 done = 0;
    sqlite3_stmt* scan = nullptr;  // the statement last seen reading `table`
    std::chrono::steady_clock::time_point start, lastLine;

    static int onRow(unsigned type, void* self, void* statement, void*)
    {
        auto& progress = *static_cast<UpkeepProgress*>(self);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        if (type != SQLITE_TRACE_ROW)
            return 0;
        if (stmt != progress.scan) {
            const char* sql = sqlite3_sql(stmt);
            if (!sql || !std::strstr(sql, progress.table) || sqlite3_strnicmp(sql, "SELECT", 6) != 0)
                return 0;
            progress.scan = stmt;
        }
        if (++progress.done % 256 != 0)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - progress.start >= std::chrono::seconds(1) && now - progress.lastLine >= std::chrono::seconds(1)) {
            progress.lastLine = now;
            const qint64 percent = std::min<qint64>(99, progress.done * 100 / std::max<qint64>(1, progress.total));
            progress.file->report(QStringLiteral("rebuilding %1: %2%").arg(progress.what).arg(percent));
        }
        return 0;
    }
};

}  // namespace

bool StoreFile::upkeepWithProgress()
{
    const Schema& schema = *options_.schema;
    bool needed = false;
    if (!schema.needsUpkeep(*this, needed))
        return false;
    qint64 total = 0;
    if (!needed || !schema.upkeepCountSql || !schema.upkeepScanTable
        || readIntegers(db_, schema.upkeepCountSql, options_.busyTimeoutMs, &total, 1) != SQLITE_ROW || total == 0)
        return schema.upkeep(*this);

    UpkeepProgress progress;
    progress.file = this;
    progress.what = QString::fromUtf8(schema.upkeepWhat);
    progress.table = schema.upkeepScanTable;
    progress.total = total;
    progress.start = progress.lastLine = std::chrono::steady_clock::now();
    report(QStringLiteral("rebuilding %1 of %2 texts (the rules it was built by have changed); other sessions "
                          "wait until it is done")
               .arg(progress.what)
               .arg(total));
    sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &UpkeepProgress::onRow, &progress);
    const bool ok = schema.upkeep(*this);
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
    if (ok)
        report(QStringLiteral("%1 is rebuilt (%2 texts, %3 s)").arg(progress.what).arg(total).arg(seconds, 0, 'f', 1));
    return ok;
}

int StoreFile::lockRebuild()
{
    const QByteArray name = fileName(realPath_ + QStringLiteral("-rebuild"));
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        report(QStringLiteral("cannot create %1: %2").arg(realPath_ + QStringLiteral("-rebuild"), errnoText(errno)));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        report(QStringLiteral("the store is being rebuilt by another session; waiting until it is done"));
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return fd;
}

void StoreFile::unlockRebuild(int fd)
{
    if (fd < 0)
        return;
    ::unlink(fileName(realPath_ + QStringLiteral("-rebuild")).constData());
    ::close(fd);  // releases the flock
}

bool StoreFile::waitForRebuild()
{
    const int fd = ::open(fileName(realPath_ + QStringLiteral("-rebuild")).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool waited = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        report(QStringLiteral("the store is being rebuilt by another session; waiting until it is done"));
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        waited = true;
    }
    ::close(fd);
    return waited;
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

Statement* StoreFile::prepare(const char* sql)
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
    Statement* result = owned.get();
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

// ---------------------------------------------------------------- transactions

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

}  // namespace store
