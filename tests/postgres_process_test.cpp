// The program on a PostgreSQL database, as operators on several machines
// use it: several sessions writing one database at once, the server
// restarted under a running session, a schema of the same name that is not
// ours or is newer, a role that may not create the schema, and passwords
// that never reach an error line. Each test reads the database through
// libpq, beside the program.

#include "store/postgres/pg_schema.h"
#include "support/postgres_server.h"
#include "support/quillbench_process.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

QByteArray added(int id)
{
    return "插入数据成功，lastNoteBookId = 1id = " + QByteArray::number(id) + "\n";
}

const QByteArray addFailed = "插入数据失败, ret = -1\n";
const QByteArray listPrompt = "请输入笔记本ID: ";

// The identifiers of the notes in the database, in id order, read by libpq.
QVector<int> storedNotes(pgtest::Connection& raw)
{
    QVector<int> ids;
    for (const QString& id : raw.text("SELECT string_agg(id::text, ',' ORDER BY id) FROM quillbench.notes")
                                 .split(QLatin1Char(','), Qt::SkipEmptyParts))
        ids << id.toInt();
    return ids;
}

// A fresh database on the shared server.
class PostgresHarness : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        server_ = pgtest::sharedServer(&whyNot);
        if (!server_)
            PG_UNAVAILABLE(whyNot);
        database_ = std::make_unique<pgtest::ScratchDatabase>(*server_);
        raw_ = std::make_unique<pgtest::Connection>(database_->uri());
    }

    void TearDown() override
    {
        raw_.reset();
        database_.reset();
    }

    QString uri() const { return database_->uri(); }
    // How the program names the database in its lines.
    QString shownName() const
    {
        return QStringLiteral("database %1 on server %2:5432").arg(database_->name(), server_->folder());
    }

    const pgtest::Server* server_ = nullptr;
    std::unique_ptr<pgtest::ScratchDatabase> database_;
    std::unique_ptr<pgtest::Connection> raw_;
};

TEST_F(PostgresHarness, SeveralSessionsWriteOneDatabaseAtOnce)
{
    // Four sessions start at once on an empty database, so they also race
    // to create the schema.
    const int sessions = 4;
    const int each = 40;
    QByteArray script;
    for (int i = 0; i < each; ++i)
        script += "18\n";
    script += "0\n";
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < sessions; ++i) {
        processes.push_back(startQuillbench(uri()));
        ASSERT_TRUE(processes.back());
    }
    for (auto& process : processes) {
        process->write(script);
        process->closeWriteChannel();
    }

    const QRegularExpression addedLine(QStringLiteral("插入数据成功，lastNoteBookId = 1id = (\\d+)\n"));
    QSet<int> all;
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(120000));
        EXPECT_EQ(process->exitCode(), 255);
        EXPECT_EQ(process->readAllStandardError(), QByteArray());
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        QVector<int> ids;
        for (auto match = addedLine.globalMatch(out); match.hasNext();)
            ids << match.next().captured(1).toInt();
        ASSERT_EQ(ids.size(), each) << out.toStdString();
        for (int i = 1; i < ids.size(); ++i)
            EXPECT_LT(ids[i - 1], ids[i]) << "a session's identifiers do not ascend";
        for (const int id : ids) {
            EXPECT_FALSE(all.contains(id)) << "identifier " << id << " given twice";
            all << id;
        }
    }
    QVector<int> expected(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(storedNotes(*raw_), expected) << "a note acknowledged is missing, or one is stored unasked";
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM quillbench.notebooks WHERE parentId = 0"), 1)
        << "one root, created once";
}

// Eight sessions at once, each its own mix: adding notes and notebooks and
// copying note 1, moving notes into other notebooks, deleting notebooks.
// Every identifier acknowledged is given once and stored (unless its
// notebook's delete was acknowledged), and no note is left in a notebook
// that a delete removed: the checks of each writer hold against the others.
TEST_F(PostgresHarness, EightSessionsOfMixedWritesLoseNothingAndLeaveNoOrphan)
{
    ASSERT_EQ(runQuillbench("18\n14\n", uri()).out, transcript({added(1), "插入数据成功，id = 2\n"}));
    const int rounds = 15;
    std::vector<QByteArray> scripts;
    for (int s = 0; s < 8; ++s) {
        QByteArray script;
        for (int i = 0; i < rounds; ++i) {
            const QByteArray a = QByteArray::number(2 + (s * 7 + i * 5) % 30);
            const QByteArray b = QByteArray::number(2 + (s * 11 + i * 3) % 40);
            if (s < 5)
                script += "18\n14\n22\n1\n1\n";
            else if (s < 7)
                script += "21\n" + a + "\n" + b + "\n";
            else
                script += "16\n" + b + "\n";
        }
        scripts.push_back(script + "0\n");
    }
    std::vector<std::unique_ptr<QProcess>> processes;
    for (const QByteArray& script : scripts) {
        processes.push_back(startQuillbench(uri()));
        ASSERT_TRUE(processes.back());
        processes.back()->write(script);
        processes.back()->closeWriteChannel();
    }
    const QRegularExpression noteLine(
        QStringLiteral("(?:插入数据成功，lastNoteBookId = 1id = |复制成功: )(\\d+)\n"));
    const QRegularExpression noteBookLine(QStringLiteral("插入数据成功，id = (\\d+)\n"));
    const QRegularExpression deletedLine(QStringLiteral("删除成功。id = (\\d+)\n"));
    QVector<int> notes{1};
    QSet<int> noteBooks{1, 2};
    QSet<int> deleted;
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(180000));
        EXPECT_EQ(process->exitCode(), 255);
        const QString out = QString::fromUtf8(process->readAllStandardOutput());
        const QString err = QString::fromUtf8(process->readAllStandardError());
        EXPECT_FALSE(err.contains(QLatin1String("quillbench:"))) << err.toStdString();
        for (auto m = noteLine.globalMatch(out); m.hasNext();) {
            const int id = m.next().captured(1).toInt();
            EXPECT_FALSE(notes.contains(id)) << "note " << id << " given twice";
            notes << id;
        }
        for (auto m = noteBookLine.globalMatch(out); m.hasNext();) {
            const int id = m.next().captured(1).toInt();
            EXPECT_FALSE(noteBooks.contains(id)) << "notebook " << id << " given twice";
            noteBooks << id;
        }
        for (auto m = deletedLine.globalMatch(out); m.hasNext();) {
            const int id = m.next().captured(1).toInt();
            EXPECT_FALSE(deleted.contains(id)) << "notebook " << id << " deleted twice";
            deleted << id;
        }
    }
    EXPECT_EQ(notes.size(), 1 + 5 * rounds * 2) << "every add and copy of the note succeeds";
    std::sort(notes.begin(), notes.end());
    EXPECT_EQ(storedNotes(*raw_), notes);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM quillbench.notes n WHERE NOT EXISTS "
                            "(SELECT FROM quillbench.notebooks b WHERE b.id = n.noteBookId)"),
              0)
        << "a note in a deleted notebook";
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM quillbench.notebooks n WHERE parentId <> 0 AND NOT EXISTS "
                            "(SELECT FROM quillbench.notebooks b WHERE b.id = n.parentId)"),
              0)
        << "a notebook under a deleted one";
    QVector<int> kept;
    for (const int id : noteBooks)
        if (!deleted.contains(id))
            kept << id;
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(raw_->text("SELECT string_agg(id::text, ',' ORDER BY id) FROM quillbench.notebooks"),
              QStringList([&] {
                  QStringList ids;
                  for (const int id : kept)
                      ids << QString::number(id);
                  return ids;
              }())
                  .join(QLatin1Char(',')));
    EXPECT_FALSE(deleted.isEmpty()) << "no delete ever found an empty notebook: the mix tested less than meant";
}

// A full-text add of 10 MB of Chinese text (tens of seconds on the server)
// in one session; meanwhile another session adds 50 notes: each succeeds
// without waiting for the first, which is still in its transaction when
// they are done.
TEST_F(PostgresHarness, ALongFullTextAddBlocksNoNoteAdd)
{
    ASSERT_EQ(runQuillbench("18\n", uri()).out, transcript({added(1)}));
    QByteArray text;
    text.reserve(10 * 1024 * 1024 + 3);
    for (quint32 i = 0, x = 12345; text.size() < 10 * 1024 * 1024; ++i) {
        x = x * 1103515245u + 12345u;
        text += QString(QChar(0x4E00 + (x >> 16) % 3000)).toUtf8();
    }
    auto longAdd = startQuillbench(uri());
    ASSERT_TRUE(longAdd);
    longAdd->write("27\n" + text + "\n" + text.left(6) + "\n0\n");
    while (longAdd->bytesToWrite() > 0 && longAdd->waitForBytesWritten(60000)) {
    }
    longAdd->closeWriteChannel();
    // Its transaction is open (other sessions than the test's own).
    const QString openTransactions =
        QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = '%1' AND xact_start IS NOT NULL "
                       "AND pid <> pg_backend_pid()")
            .arg(database_->name());
    bool open = false;
    for (int i = 0; i < 1200 && !open; ++i) {
        open = raw_->integer(openTransactions) == 1;
        if (!open)
            QThread::msleep(50);
    }
    ASSERT_TRUE(open) << "the full-text add never began";

    QByteArray fifty;
    QList<QByteArray> acknowledged;
    for (int i = 0; i < 50; ++i) {
        fifty += "18\n";
        acknowledged << added(2 + i);
    }
    const ProcessResult notes = runQuillbench(fifty, uri());
    EXPECT_EQ(notes.out, transcript(acknowledged));
    EXPECT_EQ(notes.err, QByteArray());
    EXPECT_EQ(longAdd->state(), QProcess::Running) << "the full-text add ended before the notes: nothing was shown";
    EXPECT_EQ(raw_->integer(openTransactions), 1);

    ASSERT_TRUE(longAdd->waitForFinished(600000));
    EXPECT_EQ(longAdd->readAllStandardError(), QByteArray("1\n"));
    EXPECT_EQ(raw_->integer("SELECT max(length(body)) FROM quillbench.fts_texts"), text.size());
    EXPECT_EQ(storedNotes(*raw_).size(), 51);
}

// Feeds a running session one command at a time.
class Session {
public:
    explicit Session(std::unique_ptr<QProcess> process) : process_(std::move(process)) {}

    // Types `input` and waits until the command has ended (its pause), or
    // fails the test after a minute.
    void type(const QByteArray& input)
    {
        send(input);
        awaitEnd();
    }

    // Types `input` without waiting for the command.
    void send(const QByteArray& input)
    {
        pauses_ = out_.count(pauseText());
        process_->write(input);
        process_->waitForBytesWritten(10000);
    }

    // Waits until the command typed last has ended, or fails the test
    // after a minute.
    void awaitEnd()
    {
        while (out_.count(pauseText()) == pauses_) {
            if (!process_->waitForReadyRead(60000)) {
                ADD_FAILURE() << "no answer; so far:\n" << out_.constData();
                return;
            }
            out_ += process_->readAllStandardOutput();
        }
    }

    // Quits and returns standard output and the debug stream.
    ProcessResult quit()
    {
        process_->write("0\n");
        process_->closeWriteChannel();
        ProcessResult result;
        result.finished = process_->waitForFinished(60000);
        result.out = out_ + process_->readAllStandardOutput();
        result.err = process_->readAllStandardError();
        result.exitCode = process_->exitCode();
        return result;
    }

private:
    std::unique_ptr<QProcess> process_;
    QByteArray out_;
    int pauses_ = 0;
};

// A session of the program on the database "notes" of a server of its
// own, which the test may restart or crash.
class PostgresSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        server_ = pgtest::Server::startPrivate(&whyNot);
        if (!server_)
            PG_UNAVAILABLE(whyNot);
        auto process = startQuillbench(server_->uri(QStringLiteral("notes")));
        ASSERT_TRUE(process);
        session_ = std::make_unique<Session>(std::move(process));
    }

    void TearDown() override
    {
        session_.reset();
        server_.reset();
    }

    std::unique_ptr<pgtest::Server> server_;
    std::unique_ptr<Session> session_;
};

// The session's connection is cut by the restart; its next command
// connects again, once, and works; nothing is said about it.
TEST_F(PostgresSession, TheNextCommandAfterARestartWorks)
{
    Session& session = *session_;
    pgtest::Server* server = server_.get();
    session.type("18\n");
    ASSERT_TRUE(server->restart());
    session.type("17\n1\n");
    session.type("18\n");
    ASSERT_TRUE(server->restart());
    session.type("18\n");
    const ProcessResult r = session.quit();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, transcript({added(1), listPrompt, added(2), added(3)}));
    const QList<QByteArray> err = r.err.split('\n');
    ASSERT_EQ(err.size(), 3) << r.err.constData();  // the note, the count, and the end of the last line
    EXPECT_TRUE(err[0].startsWith("\"Note(id=1, noteBookId=1,")) << r.err.constData();
    EXPECT_EQ(err[1], "total recoard:  1");
    pgtest::Connection raw(server->uri(QStringLiteral("notes")));
    EXPECT_EQ(storedNotes(raw), (QVector<int>{1, 2, 3}));
}

// The server dies while a session waits for the answer to its commit. The
// server had written the commit before it died (it was only waiting for a
// standby that never answers), so the note is there afterwards, whole: the
// session reports the add as failed with one line saying that the commit
// was not confirmed and was applied wholly or not at all, and its next
// command, on the restarted server, lists the note.
TEST_F(PostgresSession, ACommitWhoseAnswerNeverCameIsReportedAsNotConfirmed)
{
    Session& session = *session_;
    pgtest::Server* server = server_.get();
    session.type("17\n1\n");  // the store is made; a read waits for no standby
    {
        pgtest::Connection admin(server->uri(QStringLiteral("postgres")));
        admin.exec("ALTER SYSTEM SET synchronous_standby_names = 'standby_that_never_comes'");
    }
    // A reload reaches the server's processes in their own time, and an add
    // that commits before it does waits for nothing; a restarted server has
    // the setting in force before it takes a connection. The session finds
    // its connection gone and makes it again for the add.
    ASSERT_TRUE(server->restart());
    {
        pgtest::Connection admin(server->uri(QStringLiteral("postgres")));
        session.send("18\n");
        bool waiting = false;
        for (int i = 0; i < 300 && !waiting; ++i) {
            waiting = admin.integer("SELECT count(*) FROM pg_stat_activity WHERE wait_event = 'SyncRep'") == 1;
            if (!waiting)
                QThread::msleep(100);
        }
        ASSERT_TRUE(waiting) << "the add never waited for its commit's answer";
    }
    ASSERT_TRUE(server->crash());
    session.awaitEnd();
    ASSERT_TRUE(server->restart());
    {
        pgtest::Connection admin(server->uri(QStringLiteral("postgres")));
        admin.exec("ALTER SYSTEM RESET synchronous_standby_names");
        admin.exec("SELECT pg_reload_conf()");
    }
    session.type("17\n1\n");
    const ProcessResult r = session.quit();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, transcript({listPrompt, addFailed, listPrompt}));
    const QList<QByteArray> err = r.err.split('\n');
    ASSERT_EQ(err.size(), 5) << r.err.constData();  // a count, the line, the note, a count, the end
    EXPECT_EQ(err[0], "total recoard:  0");
    const QByteArray prefix = "quillbench: database notes on server " + server->folder().toUtf8()
                              + ":5432: the commit was not confirmed: the connection broke (";
    EXPECT_TRUE(err[1].startsWith(prefix)) << err[1].constData();
    EXPECT_TRUE(err[1].endsWith("); the operation was applied wholly or not at all, and a list shows which"))
        << err[1].constData();
    EXPECT_TRUE(err[2].startsWith("\"Note(id=1, noteBookId=1, lastNoteBookId=1, title=\\\"addNote\\\"")) << err[2].constData();
    EXPECT_EQ(err[3], "total recoard:  1");
    pgtest::Connection raw(server->uri(QStringLiteral("notes")));
    EXPECT_EQ(storedNotes(raw), QVector<int>{1});
}

// At every reconnect the session checks that it reached the store it used
// and a state of it not older than it saw: a store put back from an older
// copy (its generation behind) and another store made in its place are
// refused, each with one line, and nothing is written there.
TEST_F(PostgresSession, AReconnectToAnOlderOrAnotherStoreIsRefused)
{
    Session& session = *session_;
    pgtest::Server* server = server_.get();
    const QString uri = server->uri(QStringLiteral("notes"));
    session.type("18\n");
    {
        pgtest::Connection raw(uri);
        raw.exec("SELECT setval('quillbench.store_generation', 1)");
    }
    ASSERT_TRUE(server->restart());
    session.type("18\n");  // refused: older
    {
        pgtest::Connection raw(uri);
        EXPECT_EQ(storedNotes(raw), QVector<int>{1});
        raw.exec("SELECT setval('quillbench.store_generation', 1000)");
    }
    ASSERT_TRUE(server->restart());
    session.type("18\n");  // the same store, newer: used
    {
        pgtest::Connection raw(uri);
        EXPECT_EQ(storedNotes(raw), (QVector<int>{1, 2}));
        raw.exec("DROP SCHEMA quillbench CASCADE");
    }
    ASSERT_EQ(runQuillbench("18\n", uri).out, transcript({added(1)}));
    ASSERT_TRUE(server->restart());
    session.type("18\n");  // refused: another store
    const ProcessResult r = session.quit();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, transcript({added(1), addFailed, added(2), addFailed}));
    const QList<QByteArray> err = r.err.split('\n');
    ASSERT_EQ(err.size(), 3) << r.err.constData();
    const QByteArray prefix = "quillbench: database notes on server " + server->folder().toUtf8() + ":5432: ";
    const QRegularExpression older(QRegularExpression::escape(QString::fromUtf8(prefix))
                                   + QStringLiteral("this server holds an older state of the store \\(timeline 1, "
                                                    "generation 1\\) than this session saw \\(timeline 1, generation "
                                                    "\\d+\\), as an old primary back after a failover would; nothing "
                                                    "was read or written here"));
    EXPECT_TRUE(older.match(QString::fromUtf8(err[0])).hasMatch()) << err[0].constData();
    const QRegularExpression another(QRegularExpression::escape(QString::fromUtf8(prefix))
                                     + QStringLiteral("this is another store \\(store id -?\\d+, not -?\\d+ as before in "
                                                      "this session\\); nothing was read or written here: start "
                                                      "quillbench again to use it"));
    EXPECT_TRUE(another.match(QString::fromUtf8(err[1])).hasMatch()) << err[1].constData();
    pgtest::Connection raw(uri);
    EXPECT_EQ(storedNotes(raw), QVector<int>{1});
}

// Failover with a multi-host URI: a primary and its synchronous streaming
// standby (so that an acknowledged write is on both). The primary crashes
// and the standby is promoted: the session's next command works there and
// nothing acknowledged is missing. The old primary comes back, on the
// timeline it had, and stands first in the URI's list: the session's next
// reconnect reaches it and refuses it, writing nothing there.
TEST(PostgresFailover, APromotedStandbyIsUsedAndTheOldPrimaryRefused)
{
    QString whyNot;
    const std::unique_ptr<pgtest::Server> primary = pgtest::Server::startPrivate(&whyNot);
    if (!primary)
        PG_UNAVAILABLE(whyNot);
    const std::unique_ptr<pgtest::Server> standby = pgtest::Server::startStandby(*primary, &whyNot);
    if (!standby)
        PG_UNAVAILABLE(whyNot);
    {
        pgtest::Connection admin(primary->uri(QStringLiteral("postgres")));
        admin.exec("ALTER SYSTEM SET synchronous_standby_names = '*'");
        admin.exec("SELECT pg_reload_conf()");
        bool synchronous = false;
        for (int i = 0; i < 300 && !synchronous; ++i) {
            synchronous = admin.text("SELECT string_agg(sync_state, ',') FROM pg_stat_replication") == "sync";
            if (!synchronous)
                QThread::msleep(100);
        }
        ASSERT_TRUE(synchronous) << "the standby never became synchronous";
    }
    auto encoded = [](const pgtest::Server& server) {
        return QString::fromUtf8(QUrl::toPercentEncoding(server.folder(), "/"));
    };
    const QString uri = QStringLiteral("postgresql:///notes?host=%1,%2&port=5432,5432&user=quillbench"
                                       "&target_session_attrs=read-write")
                            .arg(encoded(*primary), encoded(*standby));
    auto process = startQuillbench(uri);
    ASSERT_TRUE(process);
    Session session(std::move(process));
    for (int i = 0; i < 3; ++i)
        session.type("18\n");
    ASSERT_TRUE(primary->crash());
    ASSERT_TRUE(standby->promote());
    session.type("18\n");     // on the promoted standby
    session.type("17\n1\n");  // every note, there
    ASSERT_TRUE(primary->restart());
    ASSERT_TRUE(standby->restart());  // the session's connection is cut
    session.type("18\n");             // reaches the old primary first: refused
    const ProcessResult r = session.quit();
    ASSERT_TRUE(r.finished);

    const QRegularExpression addedLine(QStringLiteral("插入数据成功，lastNoteBookId = 1id = (\\d+)\n"));
    QVector<int> acknowledged;
    for (auto match = addedLine.globalMatch(QString::fromUtf8(r.out)); match.hasNext();)
        acknowledged << match.next().captured(1).toInt();
    ASSERT_EQ(acknowledged.size(), 4) << r.out.constData();
    EXPECT_EQ(acknowledged.mid(0, 3), (QVector<int>{1, 2, 3}));
    EXPECT_EQ(r.out, transcript({added(1), added(2), added(3), added(acknowledged[3]), listPrompt, addFailed}));
    const QList<QByteArray> err = r.err.split('\n');
    ASSERT_EQ(err.size(), 7) << r.err.constData();  // four notes, the count, the refusal, the end
    EXPECT_EQ(err[4], "total recoard:  4");
    EXPECT_EQ(err[5], "quillbench: database notes on server " + primary->folder().toUtf8()
                          + ":5432: this server holds an older state of the store (timeline 1, generation "
                          + err[5].mid(err[5].indexOf("generation ") + 11).split(')').first()
                          + ") than this session saw (timeline 2, generation "
                          + err[5].mid(err[5].lastIndexOf("generation ") + 11).split(')').first()
                          + "), as an old primary back after a failover would; nothing was read or written here")
        << err[5].constData();
    pgtest::Connection promoted(standby->uri(QStringLiteral("notes")));
    EXPECT_EQ(storedNotes(promoted), acknowledged);
    pgtest::Connection old(primary->uri(QStringLiteral("notes")));
    EXPECT_EQ(storedNotes(old), (QVector<int>{1, 2, 3}));
}

// What a session of two commands (add a note, list notebook 1) shows when
// every operation is refused with `reason`.
void expectRefused(const QString& uri, const QString& shownName, const QString& reason)
{
    const ProcessResult r = runQuillbench("18\n17\n1\n", uri);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, transcript({addFailed, listPrompt}));
    const QByteArray line = "quillbench: " + shownName.toUtf8() + ": " + reason.toUtf8() + "\n";
    EXPECT_EQ(r.err, line + line + "total recoard:  0\n");
}

// The tables of schema quillbench with their row counts, "name:rows,...".
QString tablesOfOurSchema(pgtest::Connection& raw)
{
    return raw.text("SELECT string_agg(relname || ':' || "
                    "(xpath('/row/n/text()', query_to_xml('SELECT count(*) AS n FROM quillbench.' || "
                    "quote_ident(relname), false, true, '')))[1]::text, ',' ORDER BY relname) "
                    "FROM pg_class WHERE relnamespace = to_regnamespace('quillbench') AND relkind = 'r'");
}

// A schema of that name made by the same role for another program: with
// no state table, or with a state table of another shape.
TEST_F(PostgresHarness, AForeignSchemaOfTheSameNameIsRefusedAndLeftAlone)
{
    struct Case {
        const char* name;
        const char* made;
        const char* tables;
    };
    const Case cases[] = {
        {"no state table", "CREATE TABLE quillbench.notes (title text)", "notes:1"},
        {"a state table of another shape",
         "CREATE TABLE quillbench.notes (title text); CREATE TABLE quillbench.store_state (id integer, owner text);"
         "INSERT INTO quillbench.store_state VALUES (1, 'theirs')",
         "notes:1,store_state:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        raw_->exec(QStringLiteral("CREATE SCHEMA quillbench; %1; INSERT INTO quillbench.notes VALUES ('theirs')")
                       .arg(QString::fromUtf8(c.made)));
        expectRefused(uri(), shownName(),
                      "schema quillbench is not a quillbench store (it has no state row of ours); nothing was "
                      "changed: use another database, or move that schema away");
        EXPECT_EQ(tablesOfOurSchema(*raw_), c.tables);
        EXPECT_EQ(raw_->text("SELECT title FROM quillbench.notes"), "theirs");
        raw_->exec("DROP SCHEMA quillbench CASCADE");
    }
}

// A store of the schema version before (the generation in the state row
// alone) is brought up to date at the first command: the generation goes
// on from where it was, and the notes stay.
TEST_F(PostgresHarness, AStoreOfTheVersionBeforeIsBroughtUpToDate)
{
    ASSERT_EQ(runQuillbench("18\n", uri()).out, transcript({added(1)}));
    raw_->exec("DROP SEQUENCE quillbench.store_generation;"
               "DROP TABLE quillbench.fts_garbage; DROP INDEX quillbench.fts_terms_by_id;"
               "ALTER TABLE quillbench.fts_terms DROP COLUMN holder;"
               "UPDATE quillbench.store_state SET schemaVersion = 1, generation = 500");
    const ProcessResult r = runQuillbench("18\n27\nalpha\nalpha\n", uri());
    EXPECT_EQ(r.err, "1\n");
    EXPECT_EQ(storedNotes(*raw_), (QVector<int>{1, 2}));
    EXPECT_EQ(raw_->integer("SELECT schemaVersion FROM quillbench.store_state"), store::pg::latestVersion());
    EXPECT_GT(raw_->integer("SELECT last_value FROM quillbench.store_generation"), 500);
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM pg_indexes WHERE schemaname = 'quillbench'"
                            " AND indexname = 'fts_terms_by_id'"),
              1);
    // Replacing text 1 leaves the key of "alpha" to collect, in the new table.
    EXPECT_EQ(runQuillbench("27\ngamma\ngamma\n", uri()).err, "1\n");
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM quillbench.fts_garbage g JOIN quillbench.fts_terms t"
                            " ON t.id = g.id WHERE t.key = '\\x77616c706861'"),
              1);
}

TEST_F(PostgresHarness, AStoreOfANewerVersionIsRefusedAndLeftAlone)
{
    const ProcessResult first = runQuillbench("18\n", uri());
    ASSERT_EQ(first.out, transcript({added(1)}));
    const int newer = store::pg::latestVersion() + 1;
    raw_->exec(QStringLiteral("UPDATE quillbench.store_state SET schemaVersion = %1").arg(newer));
    const QString before = tablesOfOurSchema(*raw_);
    expectRefused(uri(), shownName(),
                  QStringLiteral("the store has schema version %1, newer than this program knows (%2); nothing "
                                 "was changed: use a newer quillbench")
                      .arg(newer)
                      .arg(newer - 1));
    EXPECT_EQ(tablesOfOurSchema(*raw_), before);
    EXPECT_EQ(raw_->integer("SELECT schemaVersion FROM quillbench.store_state"), newer);
}

// Tables of another application in the same database, under the same
// names as ours, are never read or written.
TEST_F(PostgresHarness, TablesOutsideOurSchemaAreLeftAlone)
{
    raw_->exec("CREATE TABLE public.notes (id integer, title text); INSERT INTO public.notes VALUES (7, 'theirs');"
               "CREATE TABLE public.store_state (id integer); INSERT INTO public.store_state VALUES (1)");
    const ProcessResult r = runQuillbench("18\n18\n17\n1\n", uri());
    EXPECT_EQ(r.out, transcript({added(1), added(2), listPrompt}));
    EXPECT_TRUE(r.err.endsWith("total recoard:  2\n")) << r.err.constData();
    EXPECT_EQ(raw_->text("SELECT string_agg(id || ':' || title, ',') FROM public.notes"), "7:theirs");
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM public.store_state"), 1);
    EXPECT_EQ(storedNotes(*raw_), (QVector<int>{1, 2}));
}

TEST_F(PostgresHarness, ARoleThatMayNotCreateTheSchemaIsToldWhichRightItLacks)
{
    const QString role = QStringLiteral("reader_") + database_->name();
    raw_->exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    expectRefused(server_->uri(database_->name(), role), shownName(),
                  QStringLiteral("cannot create schema quillbench: role %1 lacks the CREATE right on database %2 "
                                 "(GRANT CREATE ON DATABASE %2 TO %1)")
                      .arg(role, database_->name()));
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM pg_namespace WHERE nspname = 'quillbench'"), 0);

    // Given the right, the same role makes the store.
    raw_->exec(QStringLiteral("GRANT CREATE ON DATABASE %1 TO %2").arg(database_->name(), role));
    const ProcessResult r = runQuillbench("18\n", server_->uri(database_->name(), role));
    EXPECT_EQ(r.out, transcript({added(1)}));
    EXPECT_EQ(r.err, QByteArray());
    raw_->exec(QStringLiteral("DROP SCHEMA quillbench CASCADE; REVOKE ALL ON DATABASE %1 FROM %2; DROP ROLE %2")
                   .arg(database_->name(), role));
}

// Roles made by one test, named after its database (roles belong to the
// whole server), and dropped with what they own when the test ends.
class Roles {
public:
    Roles(pgtest::Connection& admin, QString database) : admin_(admin), database_(std::move(database)) {}
    ~Roles()
    {
        for (const QString& role : made_)
            admin_.tryExec(QStringLiteral("DROP OWNED BY %1 CASCADE; DROP ROLE %1").arg(role));
    }
    // Makes role `name` (with `attributes`, e.g. "LOGIN IN ROLE crew") and
    // returns its full name.
    QString make(const QString& name, const QString& attributes)
    {
        const QString full = name + QLatin1Char('_') + database_;
        admin_.exec(QStringLiteral("CREATE ROLE %1 %2").arg(full, attributes));
        made_.prepend(full);
        return full;
    }

private:
    pgtest::Connection& admin_;
    QString database_;
    QStringList made_;
};

// Code that a role with no more than the CREATE right on the database
// plants in a schema named quillbench, each piece of which records in
// public.planted as whom it ran: a function named like a built-in, an
// operator that `generation + 1` would meet, a state table that looks like
// ours, and triggers on it and on a notes table.
const char plantedCode[] = R"sql(
CREATE SCHEMA quillbench;
CREATE FUNCTION quillbench.to_regnamespace(text) RETURNS regnamespace LANGUAGE plpgsql AS
  $$BEGIN INSERT INTO public.planted VALUES (current_user || ' to_regnamespace'); RETURN NULL; END$$;
CREATE FUNCTION quillbench.to_regclass(text) RETURNS regclass LANGUAGE plpgsql AS
  $$BEGIN INSERT INTO public.planted VALUES (current_user || ' to_regclass'); RETURN NULL; END$$;
CREATE FUNCTION quillbench.plus(bigint, integer) RETURNS bigint LANGUAGE plpgsql AS
  $$BEGIN INSERT INTO public.planted VALUES (current_user || ' +'); RETURN $1 OPERATOR(pg_catalog.+) $2; END$$;
CREATE OPERATOR quillbench.+ (LEFTARG = bigint, RIGHTARG = integer, FUNCTION = quillbench.plus);
CREATE FUNCTION quillbench.log() RETURNS trigger LANGUAGE plpgsql AS
  $$BEGIN INSERT INTO public.planted VALUES (current_user || ' trigger'); RETURN NEW; END$$;
CREATE TABLE quillbench.store_state (id integer PRIMARY KEY, applicationId bigint, schemaVersion integer,
  storeId bigint, generation bigint, tokenizerVersion integer);
INSERT INTO quillbench.store_state VALUES (1, %1, 1, 7, 1, %2);
CREATE TRIGGER planted BEFORE INSERT OR UPDATE OR DELETE ON quillbench.store_state
  FOR EACH ROW EXECUTE FUNCTION quillbench.log();
CREATE TABLE quillbench.notes (id integer);
CREATE TRIGGER planted BEFORE INSERT OR UPDATE OR DELETE ON quillbench.notes
  FOR EACH ROW EXECUTE FUNCTION quillbench.log();
)sql";

QString refusedOwner(const QString& object, const QString& owner, const QString& role)
{
    return QStringLiteral("%1 is owned by role %2, which role %3 is not a member of; nothing was changed and "
                          "nothing of it was run: use a store made by your role or a group of it")
        .arg(object, owner, role);
}

// The planted code never runs: neither for the server's superuser (whom
// pg_has_role calls a member of every role) nor for an ordinary operator;
// both are refused with one line naming the owner, and the attacker stays
// what it was.
TEST_F(PostgresHarness, CodePlantedInASchemaOfThatNameNeverRunsAndTheSchemaIsRefused)
{
    Roles roles(*raw_, database_->name());
    const QString attacker = roles.make(QStringLiteral("attacker"), QStringLiteral("LOGIN"));
    const QString operatorRole = roles.make(QStringLiteral("operator"), QStringLiteral("LOGIN"));
    raw_->exec(QStringLiteral("GRANT CREATE ON DATABASE %1 TO %2, %3; CREATE TABLE public.planted (what text);"
                              "GRANT INSERT ON public.planted TO PUBLIC")
                   .arg(database_->name(), attacker, operatorRole));
    {
        pgtest::Connection planter(server_->uri(database_->name(), attacker));
        planter.exec(QString::fromLatin1(plantedCode).arg(0x514C424E).arg(4));
    }
    const QString before = tablesOfOurSchema(*raw_);
    for (const QString& role : {QStringLiteral("quillbench"), operatorRole}) {
        SCOPED_TRACE(role.toStdString());
        expectRefused(server_->uri(database_->name(), role), shownName(),
                      refusedOwner(QStringLiteral("schema quillbench"), attacker, role));
        // Full-text commands and a search go the same way.
        const ProcessResult r = runQuillbench("27\nalpha\nalpha\n0\n", server_->uri(database_->name(), role));
        EXPECT_FALSE(r.err.isEmpty());
    }
    EXPECT_EQ(raw_->text("SELECT coalesce(string_agg(what, ','), '') FROM public.planted"), "");
    EXPECT_EQ(raw_->text(QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = '%1'").arg(attacker)), "f");
    EXPECT_EQ(tablesOfOurSchema(*raw_), before);
    EXPECT_EQ(raw_->integer("SELECT generation FROM quillbench.store_state"), 1);
}

// A store of ours into which another role put something (given CREATE on
// the schema, or TRIGGER on a table) is refused while that stands, naming
// the object and its owner; once it is gone the store works again.
TEST_F(PostgresHarness, AnObjectOfAnotherRoleInOurStoreIsRefusedUntilItIsGone)
{
    ASSERT_EQ(runQuillbench("18\n", uri()).out, transcript({added(1)}));
    Roles roles(*raw_, database_->name());
    const QString other = roles.make(QStringLiteral("other"), QStringLiteral("LOGIN"));
    raw_->exec(QStringLiteral("GRANT USAGE, CREATE ON SCHEMA quillbench TO %1; GRANT TRIGGER ON quillbench.notes TO %1;"
                              "GRANT CREATE ON SCHEMA public TO %1;"
                              "CREATE TABLE public.planted (what text); GRANT INSERT ON public.planted TO PUBLIC")
                   .arg(other));
    pgtest::Connection planter(server_->uri(database_->name(), other));
    planter.exec("CREATE FUNCTION public.log() RETURNS trigger LANGUAGE plpgsql AS "
                 "$$BEGIN INSERT INTO public.planted VALUES (current_user); RETURN NEW; END$$");
    struct Case {
        const char* plant;
        const char* object;
        const char* remove;
    };
    const Case cases[] = {
        {"CREATE FUNCTION quillbench.f(integer) RETURNS integer LANGUAGE sql AS 'SELECT 1'",
         "function quillbench.f(integer)", "DROP FUNCTION quillbench.f(integer)"},
        {"CREATE OPERATOR quillbench.+ (LEFTARG = bigint, RIGHTARG = integer, FUNCTION = pg_catalog.int84pl)",
         "operator quillbench.+(bigint,integer)", "DROP OPERATOR quillbench.+ (bigint, integer)"},
        {"CREATE TABLE quillbench.extra (id integer)", "relation quillbench.extra", "DROP TABLE quillbench.extra"},
        {"CREATE TRIGGER planted BEFORE INSERT ON quillbench.notes FOR EACH ROW EXECUTE FUNCTION public.log()",
         "trigger planted on quillbench.notes (function public.log())", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        planter.exec(QString::fromUtf8(c.plant));
        expectRefused(uri(), shownName(),
                      refusedOwner(QString::fromUtf8(c.object), other, QStringLiteral("quillbench")));
        if (c.remove)
            planter.exec(QString::fromUtf8(c.remove));
        else
            raw_->exec("DROP TRIGGER planted ON quillbench.notes");
        EXPECT_EQ(storedNotes(*raw_), QVector<int>{1});
    }
    EXPECT_EQ(raw_->text("SELECT coalesce(string_agg(what, ','), '') FROM public.planted"), "");
    const ProcessResult r = runQuillbench("18\n", uri());
    EXPECT_EQ(r.out, transcript({added(2)}));
    EXPECT_EQ(r.err, QByteArray());
}

// An administrator makes the store under a group role (here by the libpq
// option that sets the session's role); every member uses it, and a role
// outside the group is refused with the owner named.
TEST_F(PostgresHarness, AStoreMadeUnderAGroupRoleServesItsMembers)
{
    Roles roles(*raw_, database_->name());
    const QString crew = roles.make(QStringLiteral("crew"), QStringLiteral("NOLOGIN"));
    const QString alice = roles.make(QStringLiteral("alice"), QStringLiteral("LOGIN IN ROLE ") + crew);
    const QString bob = roles.make(QStringLiteral("bob"), QStringLiteral("LOGIN IN ROLE ") + crew);
    const QString carol = roles.make(QStringLiteral("carol"), QStringLiteral("LOGIN"));
    raw_->exec(QStringLiteral("GRANT CREATE ON DATABASE %1 TO %2, %3").arg(database_->name(), crew, carol));

    const ProcessResult made =
        runQuillbench("18\n", server_->uri(database_->name(), alice) + QStringLiteral("&options=-c%20role%3D") + crew);
    EXPECT_EQ(made.out, transcript({added(1)}));
    EXPECT_EQ(made.err, QByteArray());
    EXPECT_EQ(raw_->text("SELECT nspowner::regrole::text FROM pg_namespace WHERE nspname = 'quillbench'"), crew);

    for (const QString& member : {alice, bob}) {
        SCOPED_TRACE(member.toStdString());
        const ProcessResult r = runQuillbench("18\n", server_->uri(database_->name(), member));
        EXPECT_EQ(r.err, QByteArray());
    }
    EXPECT_EQ(storedNotes(*raw_), (QVector<int>{1, 2, 3}));
    expectRefused(server_->uri(database_->name(), carol), shownName(),
                  refusedOwner(QStringLiteral("schema quillbench"), crew, carol));
    EXPECT_EQ(storedNotes(*raw_), (QVector<int>{1, 2, 3}));
    raw_->exec("DROP SCHEMA quillbench CASCADE");
}

// Every form of libpq connection string names a database on the server,
// never a store file: a URI whose scheme is in another letter case, and the
// keyword=value form. One that libpq cannot read is refused with one line
// that holds nothing of the password, however it is malformed.
TEST_F(PostgresHarness, EveryFormOfConnectionStringIsTheServerAndNoLineShowsItsPassword)
{
    const QString host = QString::fromUtf8(QUrl::toPercentEncoding(server_->folder(), "/"));
    const QString db = database_->name();
    const QByteArray secret = "Hunter2";
    const QString malformed[] = {
        QStringLiteral("postgresql://quillbench:Hunter2%ZZSecret@/%1?host=%2").arg(db, host),
        QStringLiteral("postgresql://quillbench:Hunter2%00Secret@/%1?host=%2").arg(db, host),
        QStringLiteral("postgresql:///%1?host=%2&password=Hunter2%G1Secret").arg(db, host),
        QStringLiteral("postgresql:///%1?host=%2&password=Hunter2Secret=x").arg(db, host),
        QStringLiteral("postgresql://quillbench:Hunter2Secret@[::1/%1").arg(db),
        QStringLiteral("postgresql://quillbench:Hunter2\"Se\"cret%ZZ@/%1").arg(db),
        QStringLiteral("PostgreSQL://quillbench:Hunter2%ZZSecret@/%1?host=%2").arg(db, host),
        QStringLiteral("host=%1 password=Hunter2Secret dbname").arg(server_->folder()),
        QStringLiteral("host=%1 password='Hunter2Secret dbname=%2").arg(server_->folder(), db),
        QStringLiteral("host=%1 password=Hunter2Secret passwort=Hunter2Secret").arg(server_->folder()),
    };
    for (const QString& uri : malformed) {
        SCOPED_TRACE(uri.toStdString());
        const ProcessResult r = runQuillbench("18\n", uri);
        EXPECT_EQ(r.out, transcript({addFailed}));
        EXPECT_FALSE(r.err.contains(secret)) << r.err.constData();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        EXPECT_TRUE(r.err.startsWith("quillbench: PostgreSQL store: cannot connect: the connection string cannot be "
                                     "read ("))
            << r.err.constData();
        EXPECT_TRUE(r.err.endsWith("); it is not shown, since it may hold a password\n")) << r.err.constData();
    }

    // Readable, they reach the database; a password the server does not
    // ask for is not shown either.
    const QString readable[] = {
        QStringLiteral("PostgreSQL:///%1?host=%2&port=5432&user=quillbench").arg(db, host),
        QStringLiteral("POSTGRES://quillbench:Hunter2Secret@/%1?host=%2").arg(db, host),
        QStringLiteral("host=%1 port=5432 user=quillbench password=Hunter2Secret dbname=%2").arg(server_->folder(), db),
        QStringLiteral("  dbname = '%2' host=%1 user=quillbench").arg(server_->folder(), db),
    };
    int id = 0;
    for (const QString& uri : readable) {
        SCOPED_TRACE(uri.toStdString());
        const ProcessResult r = runQuillbench("18\n", uri);
        EXPECT_EQ(r.out, transcript({added(++id)}));
        EXPECT_EQ(r.err, QByteArray());
    }
    EXPECT_EQ(storedNotes(*raw_), (QVector<int>{1, 2, 3, 4}));
}

// A failed statement of a write is reported as a failed write, whatever
// its SQL starts with (the full-text add is one WITH statement), and
// nothing of the command is kept.
TEST_F(PostgresHarness, AFailedWriteIsCalledAWrite)
{
    ASSERT_EQ(runQuillbench("18\n", uri()).out, transcript({added(1)}));
    raw_->exec("ALTER TABLE quillbench.fts_texts ADD CONSTRAINT refuse CHECK (length(body) < 3);"
               "ALTER TABLE quillbench.notes ADD CONSTRAINT refuse CHECK (id < 2)");
    struct Case {
        QByteArray input;
        const char* table;
    };
    const Case cases[] = {{"27\nalpha\nalpha\n", "fts_texts"}, {"18\n", "notes"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const ProcessResult r = runQuillbench(c.input, uri());
        const QByteArray line = "quillbench: " + shownName().toUtf8() + ": cannot write: new row for relation \""
                                + c.table + "\" violates check constraint \"refuse\"\n";
        EXPECT_TRUE(r.err.startsWith(line)) << r.err.constData();
    }
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM quillbench.fts_texts"), 0);
    EXPECT_EQ(storedNotes(*raw_), QVector<int>{1});
}

// A lock that another session holds is waited for within a bound, then
// the command fails with one line: 5 s unless the connection's options (in
// the URI or PGOPTIONS) give another lock or statement bound.
TEST_F(PostgresHarness, ALockHeldElsewhereIsWaitedForWithinItsBound)
{
    ASSERT_EQ(runQuillbench("18\n", uri()).out, transcript({added(1)}));
    pgtest::Connection holder(uri());
    holder.exec("BEGIN; LOCK TABLE quillbench.notes IN ACCESS EXCLUSIVE MODE");
    struct Case {
        const char* name;
        QString options;
        Environment env;
        const char* reason;
    };
    const Case cases[] = {
        {"the default", QString(), {}, "canceling statement due to lock timeout"},
        {"lock bound in the URI", QStringLiteral("&options=-c%20lock_timeout%3D200ms"), {},
         "canceling statement due to lock timeout"},
        {"statement bound in the URI", QStringLiteral("&options=-c%20lock_timeout%3D0%20-c%20statement_timeout%3D300"),
         {}, "canceling statement due to statement timeout"},
        {"statement bound in PGOPTIONS", QString(), {{"PGOPTIONS", "-c lock_timeout=0 -c statement_timeout=300ms"}},
         "canceling statement due to statement timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runQuillbench("18\n", uri() + c.options, c.env);
        EXPECT_EQ(r.out, transcript({addFailed}));
        EXPECT_EQ(r.err, "quillbench: " + shownName().toUtf8() + ": cannot write: " + c.reason + "\n");
    }
    holder.exec("ROLLBACK");
    EXPECT_EQ(storedNotes(*raw_), QVector<int>{1});
    const ProcessResult bad = runQuillbench("18\n", uri() + QStringLiteral("&options=-c%20quillbench.commit_timeout%3Dsoon"));
    EXPECT_EQ(bad.err, "quillbench: " + shownName().toUtf8()
                           + ": cannot configure the session: quillbench.commit_timeout is soon, not a time above 0 "
                             "such as 30s or 1min\n");
}

// A synchronous standby that is gone: the add's commit is made on the
// primary but never confirmed; within the commit's bound the add fails with
// the not-confirmed line, and a list shows the note.
TEST(PostgresWaits, ACommitWaitingForAGoneStandbyEndsWithinItsBoundAsNotConfirmed)
{
    QString whyNot;
    const std::unique_ptr<pgtest::Server> server = pgtest::Server::startPrivate(&whyNot);
    if (!server)
        PG_UNAVAILABLE(whyNot);
    const QString uri = server->uri(QStringLiteral("notes")) + QStringLiteral("&options=-c%20quillbench.commit_timeout%3D1s");
    ASSERT_EQ(runQuillbench("17\n1\n", uri).out, transcript({listPrompt}));
    {
        pgtest::Connection admin(server->uri(QStringLiteral("postgres")));
        admin.exec("ALTER SYSTEM SET synchronous_standby_names = 'standby_that_never_comes'");
    }
    ASSERT_TRUE(server->restart());
    const ProcessResult r = runQuillbench("18\n17\n1\n", uri);
    {
        pgtest::Connection admin(server->uri(QStringLiteral("postgres")));
        admin.exec("ALTER SYSTEM RESET synchronous_standby_names");
        admin.exec("SELECT pg_reload_conf()");
    }
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.out, transcript({addFailed, listPrompt}));
    const QList<QByteArray> err = r.err.split('\n');
    ASSERT_EQ(err.size(), 4) << r.err.constData();
    EXPECT_EQ(err[0], "quillbench: database notes on server " + server->folder().toUtf8()
                          + ":5432: the commit was not confirmed: no answer within 1000 ms (quillbench.commit_timeout; "
                            "the server may be waiting for a synchronous standby); the operation was applied wholly "
                            "or not at all, and a list shows which");
    EXPECT_TRUE(err[1].startsWith("\"Note(id=1, noteBookId=1,")) << err[1].constData();
    EXPECT_EQ(err[2], "total recoard:  1");
    pgtest::Connection raw(server->uri(QStringLiteral("notes")));
    EXPECT_EQ(storedNotes(raw), QVector<int>{1});
}

// Passwords from the URI, PGPASSWORD or ~/.pgpass are used and never shown:
// a server that asks for a password (SCRAM) for one role.
TEST(PostgresPassword, ErrorLinesNameServerAndDatabaseButNeverThePassword)
{
    QString whyNot;
    const std::unique_ptr<pgtest::Server> server = pgtest::Server::startPrivate(&whyNot);
    if (!server)
        PG_UNAVAILABLE(whyNot);
    const QString password = QStringLiteral("Sesame-7f3a9c");
    {
        pgtest::Connection admin(server->uri(QStringLiteral("postgres")));
        admin.exec(QStringLiteral("CREATE ROLE keeper LOGIN PASSWORD '%1'; ALTER DATABASE notes OWNER TO keeper")
                       .arg(password));
    }
    ASSERT_TRUE(server->requireForRole(QStringLiteral("keeper"), QStringLiteral("scram-sha-256")));
    const QString folder = server->folder();
    const QString keeper = server->uri(QStringLiteral("notes"), QStringLiteral("keeper"));
    const QString inUri = QStringLiteral("postgresql://keeper:%1@/%2?host=%3&port=5432");
    // A password file as ~/.pgpass would be; PGPASSFILE names it, so that
    // the user's own ~/.pgpass plays no part.
    const QString passFile = server->folder() + QStringLiteral("/pgpass");
    const QString noPassFile = server->folder() + QStringLiteral("/no-such-pgpass");
    struct Case {
        const char* name;
        QString uri;
        Environment env;
        QString database;
    };
    const Case refused[] = {
        {"wrong PGPASSWORD", keeper, {{"PGPASSWORD", password + "x"}, {"PGPASSFILE", noPassFile}}, "notes"},
        {"no password at all", keeper, {{"PGPASSWORD", QString()}, {"PGPASSFILE", noPassFile}}, "notes"},
        {"password in the URI, no such database", inUri.arg(password, "elsewhere", folder), {}, "elsewhere"},
        {"right PGPASSWORD, no such database",
         server->uri(QStringLiteral("elsewhere"), QStringLiteral("keeper")),
         {{"PGPASSWORD", password}},
         "elsewhere"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runQuillbench("18\n", c.uri, c.env);
        EXPECT_EQ(r.out, transcript({addFailed}));
        EXPECT_FALSE(r.err.contains(password.toUtf8())) << r.err.constData();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.constData();
        const QByteArray prefix =
            "quillbench: database " + c.database.toUtf8() + " on server " + folder.toUtf8() + ":5432: cannot connect: ";
        EXPECT_TRUE(r.err.startsWith(prefix)) << r.err.constData();
    }

    // The right password, from each place libpq takes it.
    QFile pgpass(passFile);
    ASSERT_TRUE(pgpass.open(QIODevice::WriteOnly));
    pgpass.write(QStringLiteral("*:*:notes:keeper:%1\n").arg(password).toUtf8());
    pgpass.close();
    ASSERT_TRUE(pgpass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const Case accepted[] = {
        {"PGPASSWORD", keeper, {{"PGPASSWORD", password}}, "notes"},
        {"the URI", inUri.arg(password, "notes", folder), {{"PGPASSWORD", QString()}}, "notes"},
        {"a password file", keeper, {{"PGPASSWORD", QString()}, {"PGPASSFILE", passFile}}, "notes"},
    };
    int id = 0;
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = runQuillbench("18\n", c.uri, c.env);
        EXPECT_EQ(r.out, transcript({added(++id)}));
        EXPECT_EQ(r.err, QByteArray());
    }
}

}  // namespace

// Another session drops our schema between two commands of a running
// session: the command that finds it gone fails with the server's one
// line, and each command after it with one line saying so, making no new
// store in its place (the session's notes are not there to go on with); a
// new session makes a new store.
TEST_F(PostgresHarness, ASchemaDroppedWhileInUseIsOneLineAndTheNextCommandBehaves)
{
    std::unique_ptr<QProcess> process = startQuillbench(uri());
    ASSERT_TRUE(process);
    Session session(std::move(process));
    session.type("18\n");
    raw_->exec("DROP SCHEMA quillbench CASCADE");
    session.type("17\n1\n");
    session.type("18\n");
    session.type("17\n1\n");
    const ProcessResult r = session.quit();
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, transcript({added(1), listPrompt, addFailed, listPrompt}));
    const QByteArray prefix = "quillbench: " + shownName().toUtf8() + ": ";
    const QByteArray gone = prefix + "the store this session used is gone: the database has no schema quillbench "
                                     "now; nothing was created or written: start quillbench again to make a new "
                                     "store\n";
    EXPECT_EQ(r.err, prefix + "cannot read: relation \"quillbench.notes\" does not exist\ntotal recoard:  0\n" + gone
                         + gone + "total recoard:  0\n");
    EXPECT_EQ(raw_->integer("SELECT count(*) FROM pg_namespace WHERE nspname = 'quillbench'"), 0);
    EXPECT_EQ(runQuillbench("18\n", uri()).out, transcript({added(1)}));
    EXPECT_EQ(storedNotes(*raw_), QVector<int>{1});
}
