#include "support/postgres_server.h"

#include <QAtomicInt>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <libpq-fe.h>

#include <unistd.h>

namespace pgtest {

namespace {

const QString script = QStringLiteral(QUILLBENCH_SOURCE_DIR "/scripts/pg-server");

// Runs scripts/pg-server; false with the reason in `whyNot` when it failed.
bool runScript(const QStringList& arguments, QString* whyNot)
{
    QProcess process;
    process.start(script, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *whyNot = QStringLiteral("scripts/pg-server %1 (exit status %2): %3 %4")
                      .arg(arguments.join(QLatin1Char(' ')))
                      .arg(process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1)
                      .arg(QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
                           QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

// key=value lines.
QString recordField(const QByteArray& record, const char* key)
{
    for (const QByteArray& line : record.split('\n'))
        if (line.startsWith(QByteArray(key) + '='))
            return QString::fromUtf8(line.mid(int(qstrlen(key)) + 1));
    return QString();
}

// The server this process started because no fixture gave one.
std::unique_ptr<Server>& processServer()
{
    static std::unique_ptr<Server> server;
    return server;
}

}  // namespace

bool underCi()
{
    return qgetenv("CI") == "true";
}

const Server* sharedServer(QString* whyNot)
{
    static std::unique_ptr<Server> fixtureServer;
    static QString problem;
    static bool looked = false;
    if (!looked) {
        looked = true;
        const QString recordPath = qEnvironmentVariable("QUILLBENCH_TEST_SERVER");
        if (!recordPath.isEmpty()) {
            QFile file(recordPath);
            if (!file.open(QIODevice::ReadOnly)) {
                problem = QStringLiteral("cannot read %1, which the fixture postgres_server_start writes")
                              .arg(recordPath);
            } else {
                const QByteArray record = file.readAll();
                problem = recordField(record, "unavailable");
                if (problem.isEmpty())
                    fixtureServer.reset(new Server(recordField(record, "folder"), false));
            }
        } else {
            // The server's socket lives in the folder, and a socket's path
            // is short.
            const QString base = QDir::tempPath().size() <= 60 ? QDir::tempPath() : QStringLiteral("/tmp");
            QTemporaryDir parent(base + QStringLiteral("/quillbench-tests.XXXXXX"));
            parent.setAutoRemove(false);
            QString folder = parent.path();
            if (!parent.isValid())
                problem = QStringLiteral("cannot make a folder under %1").arg(base);
            else if (runScript({QStringLiteral("start"), folder, QStringLiteral("--no-fsync")}, &problem))
                processServer().reset(new Server(folder, true));
            else
                runScript({QStringLiteral("stop"), folder}, &problem);
        }
    }
    const Server* server = fixtureServer ? fixtureServer.get() : processServer().get();
    if (!server && whyNot)
        *whyNot = problem;
    return server;
}

void stopProcessServer()
{
    processServer().reset();
}

std::unique_ptr<Server> Server::startInSharedFolder(const char* kind, const QStringList& arguments, QString* whyNot)
{
    const Server* shared = sharedServer(whyNot);
    if (!shared)
        return nullptr;
    QTemporaryDir dir(shared->folder() + QLatin1Char('/') + QLatin1String(kind) + QStringLiteral(".XXXXXX"));
    if (!dir.isValid()) {
        *whyNot = QStringLiteral("cannot make a folder in %1").arg(shared->folder());
        return nullptr;
    }
    dir.setAutoRemove(false);
    std::unique_ptr<Server> server(new Server(dir.path(), true));
    QStringList command = arguments;
    command.replaceInStrings(QStringLiteral("{folder}"), dir.path());
    if (!runScript(command, whyNot))
        return nullptr;  // the destructor removes the folder
    return server;
}

std::unique_ptr<Server> Server::startPrivate(QString* whyNot)
{
    return startInSharedFolder("private", {QStringLiteral("start"), QStringLiteral("{folder}"), QStringLiteral("--no-fsync")},
                               whyNot);
}

std::unique_ptr<Server> Server::startStandby(const Server& primary, QString* whyNot)
{
    return startInSharedFolder("standby", {QStringLiteral("standby"), primary.folder(), QStringLiteral("{folder}")},
                               whyNot);
}

bool Server::promote()
{
    return control("promote");
}

Server::~Server()
{
    if (!owned_)
        return;
    QString problem;
    if (!runScript({QStringLiteral("stop"), folder_}, &problem))
        ADD_FAILURE() << problem.toStdString();
}

QString Server::uri(const QString& database, const QString& user) const
{
    return QStringLiteral("postgresql:///%1?host=%2&port=5432&user=%3")
        .arg(database, QString::fromUtf8(QUrl::toPercentEncoding(folder_, "/")), user);
}

bool Server::restart()
{
    return control("restart");
}

bool Server::crash()
{
    return control("crash");
}

bool Server::control(const char* command)
{
    QString problem;
    if (!runScript({QString::fromLatin1(command), folder_}, &problem)) {
        ADD_FAILURE() << problem.toStdString();
        return false;
    }
    return true;
}

bool Server::requireForRole(const QString& role, const QString& method)
{
    QFile file(folder_ + QStringLiteral("/data/pg_hba.conf"));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return false;
    }
    const QByteArray rules = QStringLiteral("local all %1 %2\n").arg(role, method).toUtf8() + file.readAll();
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(rules) != rules.size()) {
        ADD_FAILURE() << "cannot write " << file.fileName().toStdString();
        return false;
    }
    file.close();
    Connection admin(uri(QStringLiteral("postgres")));
    return admin.text(QStringLiteral("SELECT pg_reload_conf()")) == QLatin1String("t");
}

// ---------------------------------------------------------------- Connection

Connection::Connection(const QString& uri) : conn_(PQconnectdb(uri.toUtf8().constData()))
{
    if (PQstatus(conn_) != CONNECTION_OK)
        ADD_FAILURE() << "cannot connect to " << uri.toStdString() << ": " << PQerrorMessage(conn_);
}

Connection::~Connection()
{
    PQfinish(conn_);
}

bool Connection::ok() const
{
    return PQstatus(conn_) == CONNECTION_OK;
}

QString Connection::tryExec(const QString& sql)
{
    PGresult* result = PQexec(conn_, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    QString error;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        error = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    PQclear(result);
    return error;
}

void Connection::exec(const QString& sql)
{
    const QString error = tryExec(sql);
    if (!error.isEmpty())
        ADD_FAILURE() << sql.toStdString() << ": " << error.toStdString();
}

QString Connection::text(const QString& sql)
{
    PGresult* result = PQexec(conn_, sql.toUtf8().constData());
    QString value;
    if (PQresultStatus(result) != PGRES_TUPLES_OK)
        ADD_FAILURE() << sql.toStdString() << ": " << PQerrorMessage(conn_);
    else if (PQntuples(result) > 0 && PQnfields(result) > 0)
        value = QString::fromUtf8(PQgetvalue(result, 0, 0), PQgetlength(result, 0, 0));
    PQclear(result);
    return value;
}

// ---------------------------------------------------------------- ScratchDatabase

namespace {

QString quoted(const QString& identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

}  // namespace

ScratchDatabase::ScratchDatabase(const Server& server) : server_(server)
{
    static QAtomicInt counter;
    name_ = QStringLiteral("test_%1_%2").arg(::getpid()).arg(counter.fetchAndAddRelaxed(1));
    Connection admin(server_.uri(QStringLiteral("postgres")));
    // A database of a crashed earlier process with the same pid.
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoted(name_)));
    admin.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' "
                              "LC_COLLATE 'C.UTF-8' LC_CTYPE 'C.UTF-8'")
                   .arg(quoted(name_)));
}

ScratchDatabase::~ScratchDatabase()
{
    Connection admin(server_.uri(QStringLiteral("postgres")));
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(quoted(name_)));
}

}  // namespace pgtest
