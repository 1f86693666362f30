#include "store/sqlite/store_file.h"

#include "store/fts_tokenizer.h"
#include "store/sqlite/schema.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// How a store file is opened, and why in this order:
//
//  1. The file is created by us (O_CREAT | O_EXCL, mode 0600) before SQLite
//     sees it, so that a new store is private to its owner whatever the
//     umask, and an existing file is checked for being a plain file we can
//     read and write before SQLite is involved.
//  2. Connection, tokenizer, busy timeout; then only reads (application id,
//     schema version, whether the schema has entries) decide whether the
//     file is ours. Until that is settled the connection must not write:
//     a foreign or newer file stays byte-for-byte as it was. Checkpoint on
//     close is turned off for that phase, since closing a WAL connection
//     otherwise copies the log into the main file.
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

// Reads a single integer from a statement of one row and one column.
bool readInt(sqlite3* db, const char* sql, qint64& value)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    const int rc = sqlite3_step(stmt);
    value = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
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

const char refusedSuffix[] = " (refused, left unchanged)";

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
    return QDateTime::fromMSecsSinceEpoch(sqlite3_column_int64(stmt_, column));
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
    ::close(fd);
    if (!regular) {
        report(QStringLiteral("cannot open: not a regular file"));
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
    qint64 applicationId = 0;
    qint64 version = 0;
    qint64 entries = 0;
    if (!readInt(db_, "PRAGMA application_id", applicationId)
        || !readInt(db_, "PRAGMA user_version", version)
        || !readInt(db_, "SELECT count(*) FROM sqlite_master", entries)) {
        if ((sqlite3_errcode(db_) & 0xff) == SQLITE_NOTADB)
            report(QStringLiteral("not a quillbench database: not a SQLite database file")
                   + QLatin1String(refusedSuffix));
        else
            reportSqliteError("cannot read");
        return false;
    }
    const bool ours = applicationId == schema::applicationId;
    if (!ours && (applicationId != 0 || entries != 0 || version != 0)) {
        report(QStringLiteral("not a quillbench database: a SQLite database of another program")
               + QLatin1String(refusedSuffix));
        return false;
    }
    if (version > schema::latestVersion()) {
        report(QStringLiteral("written by a newer quillbench: schema version %1, this program "
                              "knows up to %2")
                   .arg(version)
                   .arg(schema::latestVersion())
               + QLatin1String(refusedSuffix));
        return false;
    }
    fresh = !ours;
    return true;
}

bool StoreFile::configure()
{
    sqlite3_stmt* stmt = nullptr;
    QString mode;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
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
    qint64 applicationId = 0;
    qint64 version = 0;
    qint64 entries = 0;
    bool ok = readInt(db_, "PRAGMA application_id", applicationId)
              && readInt(db_, "PRAGMA user_version", version)
              && readInt(db_, "SELECT count(*) FROM sqlite_master", entries);
    if (!ok) {
        reportSqliteError("cannot read");
    } else if (applicationId != schema::applicationId
               && (applicationId != 0 || entries != 0 || version != 0)) {
        report(QStringLiteral("not a quillbench database: a SQLite database of another program")
               + QLatin1String(refusedSuffix));
        ok = false;
    } else if (version > schema::latestVersion()) {
        report(QStringLiteral("written by a newer quillbench: schema version %1, this program "
                              "knows up to %2")
                   .arg(version)
                   .arg(schema::latestVersion())
               + QLatin1String(refusedSuffix));
        ok = false;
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
