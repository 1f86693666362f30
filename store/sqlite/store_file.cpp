#include "store/sqlite/store_file.h"

#include "store/fts_tokenizer.h"
#include "store/sqlite/schema.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// How a store file is opened, and why in this order:
//
//  1. The file is created by us (O_CREAT | O_EXCL, mode 0600) before SQLite
//     sees it, so that a new store is private to its owner whatever the
//     umask, and an existing file is checked for being a plain file we can
//     read and write before SQLite is involved.
//  2. Whether the file is ours is decided by reads only (application id,
//     schema version, whether the schema has entries): a foreign or newer
//     file stays byte-for-byte as it was. These are read first from the raw
//     header, so that SQLite never opens a file that is plainly not ours
//     (opening may roll back a hot journal, or leave -wal and -shm files),
//     and then through SQLite after connection, tokenizer and busy timeout,
//     since the newest header may be in the write-ahead log. Checkpoint on
//     close is off for that phase, since closing a WAL connection otherwise
//     copies the log into the main file.
//  3. Only an accepted file is switched to WAL with synchronous=FULL and
//     migrated, in one BEGIN IMMEDIATE transaction that re-reads the version,
//     because two processes may create or migrate the same file at once.
//
// Any failure closes the connection again; the next open() starts over.

namespace store {

namespace {

QByteArray fileName(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

// What decides whether a file is ours, read in one statement so that all
// three come from the same state of the file.
struct Identity {
    qint64 applicationId = 0;
    qint64 version = 0;
    qint64 entries = 0;
};

bool readIdentity(sqlite3* db, int timeoutMs, Identity& identity)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT application_id FROM pragma_application_id),"
                           " (SELECT user_version FROM pragma_user_version),"
                           " (SELECT count(*) FROM sqlite_master)",
                           -1, &stmt, nullptr)
        != SQLITE_OK)
        return false;
    const int rc = stepPatiently(stmt, timeoutMs);
    if (rc == SQLITE_ROW) {
        identity.applicationId = sqlite3_column_int64(stmt, 0);
        identity.version = sqlite3_column_int64(stmt, 1);
        identity.entries = sqlite3_column_int64(stmt, 2);
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW;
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

// Why a SQLite file with this application id, schema version and schema
// is not to be used; an empty text when it may be.
QString refusal(qint64 applicationId, qint64 version, bool hasSchema)
{
    if (applicationId != schema::applicationId) {
        if (applicationId == 0 && version == 0 && !hasSchema)
            return QString();  // empty: a new store
        return QStringLiteral("not a quillbench database: a SQLite database of another "
                              "program (refused, left unchanged)");
    }
    if (version < 0)
        return QStringLiteral("not a quillbench database: schema version %1 (refused, left "
                              "unchanged)")
            .arg(version);
    if (version > schema::latestVersion())
        return QStringLiteral("written by a newer quillbench: schema version %1, this program "
                              "knows up to %2 (refused, left unchanged)")
            .arg(version)
            .arg(schema::latestVersion());
    return QString();
}

quint32 bigEndian32(const unsigned char* bytes)
{
    return (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8)
           | quint32(bytes[3]);
}

// Judges an existing file from its first bytes, before SQLite opens it:
// SQLite itself may write while opening (rolling back a hot journal) and
// leaves -wal and -shm files beside a WAL database. The header in the main
// file is only trusted when no -wal file exists; otherwise newer pages may
// be in the log, and the checks through SQLite decide.
QString headerRefusal(int fd, const QString& path)
{
    struct stat info;
    if (::stat(fileName(path + QStringLiteral("-wal")).constData(), &info) == 0)
        return QString();
    // The 100-byte database header, then the b-tree header of page 1, which
    // holds the schema table.
    unsigned char header[108];
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    if (got <= 0)
        return QString();  // empty: a new store; unreadable: SQLite reports it
    static const char magic[] = "SQLite format 3";  // with its NUL: 16 bytes
    if (std::memcmp(header, magic, std::min<size_t>(size_t(got), sizeof magic)) != 0)
        return QString::fromLatin1(notSqliteRefusal);
    if (got < ssize_t(sizeof header))
        return QString();
    const qint64 version = qint32(bigEndian32(header + 60));
    const qint64 applicationId = qint32(bigEndian32(header + 68));
    const unsigned char pageType = header[100];
    const unsigned cells = (unsigned(header[103]) << 8) | header[104];
    const bool hasSchema = pageType != 0x0d || cells != 0;  // 0x0d: a leaf page
    return refusal(applicationId, version, hasSchema);
}

}  // namespace

// ---------------------------------------------------------------- Statement

Statement::Statement(StoreFile& file, sqlite3_stmt* stmt) : file_(file), stmt_(stmt) {}

Statement::~Statement()
{
    sqlite3_finalize(stmt_);
}

void Statement::reset()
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

Statement& Statement::bind(int index, int value)
{
    return bind(index, static_cast<qint64>(value));
}

Statement& Statement::bind(int index, qint64 value)
{
    if (!failed_ && sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
        failed_ = true;
        file_.reportSqliteError("cannot bind a value");
    }
    return *this;
}

Statement& Statement::bind(int index, bool value)
{
    return bind(index, static_cast<qint64>(value ? 1 : 0));
}

Statement& Statement::bind(int index, const QString& value)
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

Statement& Statement::bind(int index, const QDateTime& value)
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

bool Statement::next()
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

bool Statement::run()
{
    if (failed_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        sqlite3_reset(stmt_);
        return true;
    }
    failed_ = true;
    file_.reportSqliteError(failureVerb(stmt_));
    sqlite3_reset(stmt_);
    return false;
}

int Statement::intAt(int column) const
{
    return sqlite3_column_int(stmt_, column);
}

qint64 Statement::int64At(int column) const
{
    return sqlite3_column_int64(stmt_, column);
}

bool Statement::boolAt(int column) const
{
    return sqlite3_column_int64(stmt_, column) != 0;
}

QString Statement::textAt(int column) const
{
    // Text first, then its length: sqlite3_column_bytes after
    // sqlite3_column_text gives the length of that UTF-8 text.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int bytes = sqlite3_column_bytes(stmt_, column);
    return text ? QString::fromUtf8(text, bytes) : QString();
}

QDateTime Statement::timeAt(int column) const
{
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return QDateTime();
    const qint64 ms = sqlite3_column_int64(stmt_, column);
    // The local offset comes from localtime_r, which uses the zone that
    // Transaction read with tzset(). A Qt::LocalTime value would cost two
    // stat() calls of /etc/localtime per value, which made listing many
    // records several times slower than SQLite's own reading of them.
    const time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    struct tm local;
    if (!::localtime_r(&seconds, &local))
        return QDateTime::fromMSecsSinceEpoch(ms);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::OffsetFromUTC, static_cast<int>(local.tm_gmtoff));
}

// ---------------------------------------------------------------- StoreFile

QString StoreFile::defaultPath()
{
    const QString explicitPath = qEnvironmentVariable("QUILLBENCH_DB");
    if (!explicitPath.isEmpty())
        return explicitPath;
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty()) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            home = QStringLiteral(".");
        dataHome = home + QStringLiteral("/.local/share");
    }
    return dataHome + QStringLiteral("/quillbench/notes.db");
}

StoreFile::StoreFile(QString path) : path_(std::move(path)) {}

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
        if (needsReopen(code))
            reopen_ = true;
    }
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

bool StoreFile::open()
{
    if (db_ && !reopen_)
        return true;
    close();
    bool fresh = false;
    if (!openConnection() || !checkOwnership(fresh) || !configure() || !migrate()) {
        close();
        return false;
    }
    // The file is ours: closing may checkpoint the log into it again.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
    return true;
}

bool StoreFile::openConnection()
{
    QString problem;
    if (!makeFolders(QFileInfo(path_).path(), problem)) {
        report(problem);
        return false;
    }

    const QByteArray name = fileName(path_);
    int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST)
        fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        report(QStringLiteral("cannot open: %1").arg(errnoText(error)));
        return false;
    }
    struct stat info;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const QString refused = regular ? headerRefusal(fd, path_) : QString();
    ::close(fd);
    if (!regular) {
        report(QStringLiteral("cannot open: not a regular file"));
        return false;
    }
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
    if (!registerFtsTokenizer(db_)) {
        report(QStringLiteral("cannot open: full-text search (FTS5) is not available"));
        return false;
    }
    sqlite3_busy_timeout(db_, busyTimeoutMs);
    return true;
}

bool StoreFile::checkOwnership(bool& fresh)
{
    Identity identity;
    if (!readIdentity(db_, busyTimeoutMs, identity)) {
        if ((sqlite3_errcode(db_) & 0xff) == SQLITE_NOTADB)
            report(QString::fromLatin1(notSqliteRefusal));
        else
            reportSqliteError("cannot read");
        return false;
    }
    const QString refused = refusal(identity.applicationId, identity.version, identity.entries != 0);
    if (!refused.isEmpty()) {
        report(refused);
        return false;
    }
    fresh = identity.applicationId != schema::applicationId;
    return true;
}

bool StoreFile::configure()
{
    sqlite3_stmt* stmt = nullptr;
    QString mode;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr) == SQLITE_OK
        && stepPatiently(stmt, busyTimeoutMs) == SQLITE_ROW)
        mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    else
        reportSqliteError("cannot switch to write-ahead logging");
    sqlite3_finalize(stmt);
    if (mode.isEmpty())
        return false;
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        report(QStringLiteral("cannot switch to write-ahead logging (journal mode stays %1)")
                   .arg(mode));
        return false;
    }
    return run("PRAGMA synchronous = FULL", "cannot set full synchronisation");
}

bool StoreFile::migrate()
{
    if (!run("BEGIN IMMEDIATE", "cannot write"))
        return false;
    // Another process may have created or migrated the file since the
    // check: decide again under the write lock.
    Identity identity;
    bool ok = readIdentity(db_, busyTimeoutMs, identity);
    const qint64 version = identity.version;
    if (!ok) {
        reportSqliteError("cannot read");
    } else {
        const QString refused = refusal(identity.applicationId, version, identity.entries != 0);
        if (!refused.isEmpty()) {
            report(refused);
            ok = false;
        }
    }
    if (ok && version < schema::latestVersion()) {
        for (int v = static_cast<int>(version); ok && v < schema::latestVersion(); ++v)
            ok = schema::migrateFrom(*this, v);
        if (ok) {
            const QByteArray pragmas = QByteArray("PRAGMA application_id = ")
                                       + QByteArray::number(schema::applicationId)
                                       + "; PRAGMA user_version = "
                                       + QByteArray::number(schema::latestVersion()) + ";";
            ok = run(pragmas.constData(), "cannot write");
        }
    }
    if (ok)
        ok = run("COMMIT", "cannot write");
    if (!ok && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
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
    const auto found = statements_.find(sql);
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
    auto owned = std::make_unique<Statement>(*this, stmt);
    Statement* result = owned.get();
    statements_.emplace(sql, std::move(owned));
    return result;
}

void StoreFile::resetStatements()
{
    for (auto& entry : statements_)
        sqlite3_reset(entry.second->stmt_);
}

qint64 StoreFile::lastInsertId() const
{
    return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

// ---------------------------------------------------------------- Transaction

Transaction::Transaction(StoreFile& file, Kind kind) : file_(file)
{
    // Times read in this transaction use the current local zone (see
    // Statement::timeAt).
    if (kind == Read)
        ::tzset();
    // IMMEDIATE takes the write lock now (waiting up to the busy timeout),
    // so the checks a write makes and the changes it makes see one state.
    begun_ = file_.run(kind == Write ? "BEGIN IMMEDIATE" : "BEGIN",
                       kind == Write ? "cannot write" : "cannot read");
}

Transaction::~Transaction()
{
    if (!begun_ || done_)
        return;
    file_.resetStatements();
    if (file_.db_ && !sqlite3_get_autocommit(file_.db_))
        sqlite3_exec(file_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Transaction::commit()
{
    if (!begun_ || done_)
        return false;
    done_ = true;
    file_.resetStatements();
    if (file_.db_ && sqlite3_get_autocommit(file_.db_)) {
        // SQLite already rolled the transaction back after an error.
        file_.report(QStringLiteral("cannot write: the transaction was rolled back"));
        return false;
    }
    if (file_.run("COMMIT", "cannot write"))
        return true;
    if (file_.db_ && !sqlite3_get_autocommit(file_.db_))
        sqlite3_exec(file_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

}  // namespace store
