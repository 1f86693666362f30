#pragma once

// PostgreSQL for the tests: throwaway servers made by scripts/pg-server (a
// unix socket in the server's folder, no TCP, role "quillbench"), fresh
// databases on them, and plain libpq connections that reach the rows
// without our code.
//
// The tests of one run share one server: the one CTest's fixture started
// (tests/support/postgres-fixture, named by $QUILLBENCH_TEST_SERVER), or,
// when the test binary runs on its own, one it starts at the first need
// and stops before it exits. Tests that stop or reconfigure their server
// start a private one inside the shared server's folder, so that the
// fixture's clean-up removes it even after a crash.

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

typedef struct pg_conn PGconn;

namespace pgtest {

// Whether the run is CI's (CI=true), where a server that cannot start
// fails the tests that need it instead of skipping them.
bool underCi();

class Server {
public:
    // A new server in a new folder inside the shared server's folder;
    // null with the reason in `whyNot` when it could not start.
    static std::unique_ptr<Server> startPrivate(QString* whyNot);
    // A streaming standby of `primary` (pg_basebackup -R), in a new folder
    // beside the private servers; null with the reason in `whyNot`.
    static std::unique_ptr<Server> startStandby(const Server& primary, QString* whyNot);
    // Stops a server this process started, and removes its folder.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const QString& folder() const { return folder_; }
    // The URI of `database` as QUILLBENCH_DB takes it, for `user` (the
    // server's own superuser by default).
    QString uri(const QString& database, const QString& user = QStringLiteral("quillbench")) const;
    // Stops the server (fast: open connections are cut) and starts it
    // again in the same folder, or starts it when it is not running; false
    // (the test failed) when it did not.
    bool restart();
    // Stops the server at once, as a crash would (its processes quit
    // without finishing anything); restart() starts it again.
    bool crash();
    // Makes a standby a primary (pg_ctl promote, waiting until it is).
    bool promote();
    // Makes local connections of `role` authenticate by `method` (e.g.
    // scram-sha-256) instead of being trusted, and reloads the server's
    // configuration.
    bool requireForRole(const QString& role, const QString& method);

private:
    friend const Server* sharedServer(QString* whyNot);
    friend void stopProcessServer();
    Server(QString folder, bool owned) : folder_(std::move(folder)), owned_(owned) {}
    // Runs scripts/pg-server `arguments` ({folder}: a new folder named
    // `kind`.XXXXXX inside the shared server's) and owns the server made.
    static std::unique_ptr<Server> startInSharedFolder(const char* kind, const QStringList& arguments,
                                                       QString* whyNot);
    // Runs scripts/pg-server `command` on the folder; false (the test
    // failed) when it failed.
    bool control(const char* command);

    QString folder_;
    bool owned_;
};

// The server the tests share; null with the reason in `whyNot` when
// there is none.
const Server* sharedServer(QString* whyNot);
// Stops the server this process started for itself, if it did (at exit).
void stopProcessServer();

// Ends the current test for want of a server (`whyNot`, a QString):
// skipped, or failed under CI. For SetUp and test bodies.
#define PG_UNAVAILABLE(whyNot)                                                       \
    do {                                                                            \
        if (::pgtest::underCi())                                                    \
            FAIL() << "no PostgreSQL server: " << (whyNot).toStdString();           \
        GTEST_SKIP() << "no PostgreSQL server: " << (whyNot).toStdString();         \
    } while (0)

// One libpq connection. A failure to connect or of a statement fails the
// current test unless the caller asked for the error (tryExec).
class Connection {
public:
    explicit Connection(const QString& uri);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const;
    void exec(const QString& sql);
    // Runs `sql`; the server's error message, empty on success.
    QString tryExec(const QString& sql);
    // The first column of the first row ("" when there is none).
    QString text(const QString& sql);
    qint64 integer(const QString& sql) { return text(sql).toLongLong(); }
    PGconn* handle() const { return conn_; }

private:
    PGconn* conn_ = nullptr;
};

// A new, empty database with the C.UTF-8 locale on a server, dropped (its
// connections cut) when this goes.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const Server& server);
    ~ScratchDatabase();
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const QString& name() const { return name_; }
    QString uri() const { return server_.uri(name_); }

private:
    const Server& server_;
    QString name_;
};

}  // namespace pgtest
