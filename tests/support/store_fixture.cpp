#include "support/store_fixture.h"

#include "store/sqlite/fts5_tokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcessEnvironment>

#include <sqlite3.h>

// ---------------------------------------------------------------- ScopedEnv

ScopedEnv::ScopedEnv(const char* name, const QString& value) : name_(name)
{
    if (qEnvironmentVariableIsSet(name))
        old_ = qgetenv(name);
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

ScopedEnv::~ScopedEnv()
{
    if (old_)
        qputenv(name_.constData(), *old_);
    else
        qunsetenv(name_.constData());
}

// ---------------------------------------------------------------- WarningCapture

namespace {

QMutex captureMutex;
QStringList capturedLines;
QtMessageHandler previousHandler = nullptr;

void captureHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtWarningMsg)
        return;
    QMutexLocker lock(&captureMutex);
    capturedLines << message;
}

}  // namespace

WarningCapture::WarningCapture()
{
    clear();
    previousHandler = qInstallMessageHandler(captureHandler);
}

WarningCapture::~WarningCapture()
{
    qInstallMessageHandler(previousHandler);
}

QStringList WarningCapture::lines() const
{
    QMutexLocker lock(&captureMutex);
    return capturedLines;
}

void WarningCapture::clear()
{
    QMutexLocker lock(&captureMutex);
    capturedLines.clear();
}

// ---------------------------------------------------------------- connections

namespace {

sqlite3* lastConnection = nullptr;
int connections = 0;

int recordConnection(sqlite3* db, char**, const sqlite3_api_routines*)
{
    lastConnection = db;
    ++connections;
    return SQLITE_OK;
}

// Registered once, before any test runs.
const bool recorderInstalled = [] {
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(recordConnection));
    return true;
}();

}  // namespace

sqlite3* lastOpenedConnection()
{
    (void)recorderInstalled;
    return lastConnection;
}

int openedConnections()
{
    (void)recorderInstalled;
    return connections;
}

RawDb::RawDb(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr)
        != SQLITE_OK)
        ADD_FAILURE() << "cannot open " << name.constData() << ": " << sqlite3_errmsg(db_);
    store::registerFtsTokenizer(db_);
    sqlite3_busy_timeout(db_, 5000);
}

RawDb::~RawDb()
{
    sqlite3_close_v2(db_);
}

void RawDb::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK)
        ADD_FAILURE() << sql << ": " << (error ? error : "?");
    sqlite3_free(error);
}

QString RawDb::text(const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    QString result;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
        return result;
    }
    if (sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                                   sqlite3_column_bytes(stmt, 0));
    sqlite3_finalize(stmt);
    return result;
}

qint64 RawDb::integer(const char* sql)
{
    return text(sql).toLongLong();
}

// ---------------------------------------------------------------- files

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
}

QStringList folderEntries(const QString& path)
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                    | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// ---------------------------------------------------------------- StoreTest

StoreTest::StoreTest()
    : path_(dir_.filePath(QStringLiteral("store/notes.db"))),
      env_(std::make_unique<ScopedEnv>("QUILLBENCH_DB", path_)),
      db_(std::make_unique<NoteDB>())
{
}

void StoreTest::reopen()
{
    db_.reset();
    db_ = std::make_unique<NoteDB>();
}

std::unique_ptr<QProcess> startTool(const QString& name, const QStringList& arguments,
                                    const QString& dbPath)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUILLBENCH_DB"), dbPath);
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start(QStringLiteral(QUILLBENCH_TOOL_DIR "/") + name, arguments);
    if (!process->waitForStarted(10000))
        ADD_FAILURE() << "cannot start " << name.toStdString();
    return process;
}
