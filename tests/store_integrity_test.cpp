// What the store does when its files are not what they were: a log left by
// a killed session beside a main file that was replaced or restored, a
// store file removed or replaced while a session runs, another writer
// changing a record between a list and a modify, a check that cannot be
// made, files of other users, and an index built by an older tokenizer.

#include "support/engine_store.h"
#include "support/fts_index_check.h"
#include "support/quillbench_process.h"

#include "store/sqlite/fts5_tokenizer.h"
#include "store/note_fts_db.h"
#include "store/sqlite/schema.h"
#include "store/process_store.h"
#include "store/sqlite/store_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t nobody = 65534;

QSharedPointer<Note> titled(const QString& title, int noteBookId = 1)
{
    auto note = fixedTestNote(noteBookId);
    note->title = title;
    return note;
}

// The files a session killed while it held `path` open leaves behind: the
// main file and its log, with the last transactions only in the log.
struct KilledSession {
    QByteArray main;
    QByteArray log;
};

// Runs `work` on a service of its own on the store at `path`, and returns
// the main file and log as they are while that service is still open.
KilledSession killedSession(const QString& path, const std::function<void(NoteDB&)>& work)
{
    ScopedEnv env("QUILLBENCH_DB", path);
    NoteDB service;
    work(service);
    KilledSession files{fileBytes(path), fileBytes(path + "-wal")};
    EXPECT_FALSE(files.log.isEmpty());
    return files;
}

// Runs `work` on a service of its own on the store at `path`, closed at the
// end (its log checkpointed into the main file and removed).
void closedSession(const QString& path, const std::function<void(NoteDB&)>& work)
{
    ScopedEnv env("QUILLBENCH_DB", path);
    NoteDB service;
    work(service);
}

QStringList titles(const QVector<QSharedPointer<Note>>& notes)
{
    QStringList result;
    for (const auto& note : notes)
        result << note->title;
    return result;
}

// ---------------------------------------------------------------- a log beside another file

class StaleLog : public StoreTest {
protected:
    QString elsewhere(const char* name) const { return dir_.filePath(QStringLiteral("other/") + name); }

    // A session on its own store adds "one" and "two", is closed, then a
    // new session adds "three" and is killed: "three" is only in the log.
    KilledSession ownSession()
    {
        const QString path = elsewhere("own.db");
        closedSession(path, [](NoteDB& db) {
            ASSERT_GT(db.addNote(titled("one")), 0);
            ASSERT_GT(db.addNote(titled("two")), 0);
        });
        return killedSession(path, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("three")), 0); });
    }

    // Puts `main` and `log` at the store path, as the user left them.
    void place(const QByteArray& main, const QByteArray& log)
    {
        writeFile(dbPath(), main);
        writeFile(dbPath() + "-wal", log);
    }

    // Every operation fails with one line naming the store file and
    // `reason`, and neither file changes.
    void expectRefused(const QString& reason)
    {
        const QByteArray main = fileBytes(dbPath());
        const QByteArray log = fileBytes(dbPath() + "-wal");
        const QStringList entries = folderEntries(QFileInfo(dbPath()).path());
        for (int attempt = 0; attempt < 2; ++attempt) {
            warnings_.clear();
            EXPECT_EQ(db().addNote(titled("four")), -1);
            EXPECT_TRUE(db().allNote(1).isEmpty());
            const QStringList lines = warnings_.lines();
            ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
            EXPECT_TRUE(lines[0].startsWith("quillbench: " + dbPath() + ": ")) << lines[0].toStdString();
            EXPECT_TRUE(lines[0].contains(reason)) << lines[0].toStdString();
            reopen();
        }
        db_.reset();
        EXPECT_EQ(fileBytes(dbPath()), main) << "the main file was written to";
        EXPECT_EQ(fileBytes(dbPath() + "-wal"), log) << "the log was changed";
        EXPECT_EQ(folderEntries(QFileInfo(dbPath()).path()), entries);
    }

    QString unpaired() const { return "its write-ahead log " + dbPath() + "-wal was not written for this file"; }
};

TEST_F(StaleLog, TheLogOfTheSameFileIsReplayed)
{
    const KilledSession own = ownSession();
    place(own.main, own.log);
    EXPECT_EQ(titles(db().allNote(1)), QStringList({"one", "two", "three"}));
    EXPECT_GT(db().addNote(titled("four")), 0);
    EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
    db_.reset();
    EXPECT_EQ(RawDb(dbPath()).text("PRAGMA integrity_check"), "ok");
}

TEST_F(StaleLog, ATextFileMovedOverTheStore)
{
    place("my shopping list\n", ownSession().log);
    expectRefused("not a SQLite database file");
}

TEST_F(StaleLog, AnotherProgramsDatabaseMovedOverTheStore)
{
    {
        QDir().mkpath(elsewhere(""));
        RawDb foreign(elsewhere("theirs.db"));
        foreign.exec("CREATE TABLE t (x); INSERT INTO t VALUES ('theirs');");
    }
    place(fileBytes(elsewhere("theirs.db")), ownSession().log);
    expectRefused("a SQLite database of another program");
}

TEST_F(StaleLog, AnEarlierCopyOfTheSameStoreRestored)
{
    const QString path = elsewhere("own.db");
    closedSession(path, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("one")), 0); });
    const QByteArray backup = fileBytes(path);
    closedSession(path, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("two")), 0); });
    const KilledSession later =
        killedSession(path, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("three")), 0); });
    place(backup, later.log);
    expectRefused(unpaired());
}

TEST_F(StaleLog, AnotherStoreMovedOverTheStore)
{
    closedSession(elsewhere("second.db"), [](NoteDB& db) { ASSERT_GT(db.addNote(titled("theirs")), 0); });
    place(fileBytes(elsewhere("second.db")), ownSession().log);
    expectRefused(unpaired());
}

TEST_F(StaleLog, AnEmptyFileBesideACommittedLog)
{
    place(QByteArray(), ownSession().log);
    expectRefused(unpaired());
}

// A copy of the store, written on its own after it was taken, put back
// beside the log of the store it was copied from: its generation may fall
// inside the log's, but it is another history.
TEST_F(StaleLog, ACopyThatWentItsOwnWayIsRefusedWhateverItsGeneration)
{
    const QString path = elsewhere("own.db");
    const QString copy = elsewhere("copy.db");
    closedSession(path, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("one")), 0); });
    ASSERT_TRUE(QFile::copy(path, copy));
    // The copy goes on by two writes, the original by five, all in its log.
    closedSession(copy, [](NoteDB& db) {
        for (const char* title : {"copy a", "copy b"})
            ASSERT_GT(db.addNote(titled(title)), 0);
    });
    const KilledSession later = killedSession(path, [](NoteDB& db) {
        for (const char* title : {"two", "three", "four", "five", "six"})
            ASSERT_GT(db.addNote(titled(title)), 0);
    });
    const auto generation = [](const QString& file) {
        return RawDb(file).integer("SELECT generation FROM store_state");
    };
    // By generation alone the copy would pair: it stands inside the log.
    ASSERT_LT(generation(copy), generation(path) + 5);
    place(fileBytes(copy), later.log);
    expectRefused(unpaired());
}

// Transactions that another SQLite client (a sqlite3 shell still open, or
// one that crashed) wrote into the log carry no state row: they are
// replayed with the rest, alone or between the store's own.
TEST_F(StaleLog, TransactionsOfOtherClientsInTheLogAreReplayed)
{
    const struct {
        const char* name;
        bool ownBefore, ownAfter;
        QStringList notebooks;
    } cases[] = {
        {"the shell's alone", false, false, {"from the shell"}},
        {"between the store's own", true, true, {"mine before", "from the shell", "mine after"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = elsewhere((std::string(c.name) + ".db").c_str());
        closedSession(path, [](NoteDB& db) { ASSERT_EQ(db.allNoteBook(0).size(), 1); });
        KilledSession files;
        {
            ScopedEnv env("QUILLBENCH_DB", path);
            NoteDB service;
            auto notebook = [&](const char* name) {
                auto book = QSharedPointer<NoteBook>::create();
                book->parentId = 1;
                book->name = QString::fromUtf8(name);
                ASSERT_GT(service.addNoteBook(book), 0);
            };
            if (c.ownBefore)
                notebook("mine before");
            RawDb shell(path);
            shell.exec("INSERT INTO notebooks (parentId, number, state, digest1, digest2, name)"
                       " VALUES (1, 0, 0, '', '', 'from the shell')");
            if (c.ownAfter)
                notebook("mine after");
            files = {fileBytes(path), fileBytes(path + "-wal")};
        }
        ASSERT_FALSE(files.log.isEmpty());
        place(files.main, files.log);
        reopen();
        warnings_.clear();
        QStringList names;
        for (const auto& book : db().allNoteBook(1))
            names << book->name;
        EXPECT_EQ(names, c.notebooks);
        EXPECT_GT(db().addNote(titled("next")), 0);
        EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
        db_.reset();
        EXPECT_EQ(RawDb(dbPath()).text("PRAGMA integrity_check"), "ok");
        QFile::remove(dbPath() + "-wal");
        QFile::remove(dbPath() + "-shm");
    }
}

// ---------------------------------------------------------------- the file removed or replaced in a session

// The session's log stays behind (SQLite cannot checkpoint into a file that
// was moved), and a fresh open refuses it beside another file: the user
// decides what becomes of it.
TEST_F(StoreTest, RemovedStoreFileFailsTheNextOperationAndItsLogIsNotReplayed)
{
    ASSERT_GT(db().addNote(titled("before")), 0);
    ASSERT_TRUE(QFile::remove(dbPath()));
    warnings_.clear();
    EXPECT_EQ(db().addNote(titled("lost?")), -1);
    EXPECT_EQ(warnings_.lines(), QStringList({"quillbench: " + dbPath()
                                              + ": the store file or its log was removed or replaced while in "
                                                "use; this operation failed, the next one opens the file "
                                                "afresh"}));
    warnings_.clear();
    EXPECT_EQ(db().addNote(titled("after")), -1);
    ASSERT_EQ(warnings_.lines().size(), 1);
    EXPECT_TRUE(warnings_.lines()[0].contains("its write-ahead log " + dbPath() + "-wal was not written for "
                                              "this file"));

    ASSERT_TRUE(QFile::rename(dbPath() + "-wal", dbPath() + "-wal.old"));
    warnings_.clear();
    EXPECT_GT(db().addNote(titled("after")), 0);
    EXPECT_EQ(titles(db().allNote(1)), QStringList({"after"}));
    EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
}

TEST_F(StoreTest, ReplacedStoreFileFailsTheNextOperationAndIsLeftAsItIs)
{
    const QString other = dir_.filePath("other.db");
    closedSession(other, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("theirs")), 0); });
    const QByteArray theirs = fileBytes(other);
    ASSERT_GT(db().addNote(titled("mine")), 0);
    const QSharedPointer<Note> listed = db().allNote(1).value(0);
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(dbPath()).constData()), 0);
    listed->title = "mine, changed";
    warnings_.clear();
    EXPECT_FALSE(db().modifyNote(listed));
    EXPECT_TRUE(db().allNote(1).isEmpty());
    const QStringList lines = warnings_.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains("removed or replaced while in use"));
    EXPECT_TRUE(lines[1].contains("was not written for this file"));
    db_.reset();
    EXPECT_EQ(fileBytes(dbPath()), theirs);

    ASSERT_TRUE(QFile::remove(dbPath() + "-wal"));
    db_ = std::make_unique<NoteDB>();
    EXPECT_EQ(titles(db().allNote(1)), QStringList({"theirs"}));
}

// `cp backup.db notes.db` while a session runs: the file keeps its inode,
// but its content is another state of the store. The session's next write
// fails and writes nothing; the next operation opens the file afresh, and
// the log (the session's writes since) does not pair with the copy.
TEST_F(StoreTest, ContentCopiedOverTheStoreInPlaceFailsTheNextWrite)
{
    const QString other = dir_.filePath("other/notes.db");
    closedSession(other, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("theirs")), 0); });
    const struct {
        const char* name;
        // What is copied over the store, given its copy taken after "one".
        std::function<QByteArray(const QByteArray& backup)> copied;
    } cases[] = {
        {"an earlier copy of the store", [](const QByteArray& backup) { return backup; }},
        {"another store", [&](const QByteArray&) { return fileBytes(other); }},
        {"the first page of the earlier copy", [](const QByteArray& backup) { return backup.left(4096); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir_.filePath(QString::fromUtf8(c.name) + "/notes.db");
        ScopedEnv env("QUILLBENCH_DB", path);
        auto service = std::make_unique<NoteDB>();
        ASSERT_GT(service->addNote(titled("one")), 0);
        service.reset();
        const QByteArray copied = c.copied(fileBytes(path));
        service = std::make_unique<NoteDB>();
        ASSERT_GT(service->addNote(titled("two")), 0);
        service = std::make_unique<NoteDB>();  // "two" checkpointed into the file, the log starts over
        ASSERT_GT(service->addNote(titled("three")), 0);
        ASSERT_EQ(titles(service->allNote(1)), QStringList({"one", "two", "three"}));

        {
            QFile file(path);  // written in place, as cp does
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(file.write(copied), copied.size());
        }
        struct stat before {};
        ::stat(QFile::encodeName(path).constData(), &before);
        warnings_.clear();
        EXPECT_EQ(service->addNote(titled("four")), -1);
        ASSERT_EQ(warnings_.lines().size(), 1) << warnings_.lines().join('\n').toStdString();
        EXPECT_EQ(warnings_.lines()[0], "quillbench: " + path
                                            + ": cannot write: the store file's content was replaced while in use "
                                              "(a copy put over it?); nothing written; the next operation opens "
                                              "the file afresh, with every check")
            << warnings_.lines()[0].toStdString();
        warnings_.clear();
        EXPECT_TRUE(service->allNote(1).isEmpty());
        ASSERT_EQ(warnings_.lines().size(), 1);
        EXPECT_TRUE(warnings_.lines()[0].contains("was not written for this file"))
            << warnings_.lines()[0].toStdString();
        service.reset();
        struct stat after {};
        ::stat(QFile::encodeName(path).constData(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(fileBytes(path), copied) << "the copy was written to";
    }
}

// Two names of one file would each get a log of their own.
TEST_F(StoreTest, AStoreFileWithSeveralHardLinksIsRefused)
{
    ASSERT_GT(db().addNote(titled("one")), 0);
    db_.reset();
    const QString second = dir_.filePath("second.db");
    ASSERT_EQ(::link(QFile::encodeName(dbPath()).constData(), QFile::encodeName(second).constData()), 0);
    const QByteArray bytes = fileBytes(dbPath());
    for (const QString& name : {dbPath(), second}) {
        SCOPED_TRACE(name.toStdString());
        ScopedEnv env("QUILLBENCH_DB", name);
        warnings_.clear();
        {
            NoteDB service;
            EXPECT_EQ(service.addNote(titled("two")), -1);
        }
        ASSERT_EQ(warnings_.lines().size(), 1) << warnings_.lines().join('\n').toStdString();
        EXPECT_EQ(warnings_.lines()[0], "quillbench: " + name
                                            + ": the store file has 2 hard links, and a store reached by several "
                                              "names cannot be shared safely (refused, left unchanged): remove "
                                              "the other names, or copy the file");
        EXPECT_EQ(fileBytes(name), bytes);
        EXPECT_FALSE(QFile::exists(name + "-wal"));
    }
    ASSERT_TRUE(QFile::remove(second));
    reopen();
    EXPECT_EQ(titles(db().allNote(1)), QStringList({"one"}));
}

// ---------------------------------------------------------------- lost updates

// For one record kind: a record listed before another writer changed the
// stored one is refused by modify, with nothing written; a record listed
// afterwards, and one built by hand (rowVersion 0), are stored.
template <typename T>
void expectModifyRefusesAStaleRecord(const char* kind, NoteDB& mine, NoteDB& other,
                                     const std::function<int(NoteDB&)>& add,
                                     const std::function<QVector<QSharedPointer<T>>(NoteDB&, int)>& list,
                                     const std::function<bool(NoteDB&, QSharedPointer<T>)>& modify,
                                     const std::function<QString&(T&)>& text)
{
    SCOPED_TRACE(kind);
    const int owner = add(mine);
    ASSERT_GT(owner, -1);
    const QSharedPointer<T> stale = list(mine, owner).value(0);
    ASSERT_TRUE(stale);
    EXPECT_GT(stale->rowVersion, 0);

    const QSharedPointer<T> theirs = list(other, owner).value(0);
    text(*theirs) = "theirs";
    ASSERT_TRUE(modify(other, theirs));

    text(*stale) = "mine";
    EXPECT_FALSE(modify(mine, stale));
    EXPECT_EQ(text(*list(mine, owner).value(0)), "theirs");

    // Listed afresh: stored, and a second modify of the same record too.
    const QSharedPointer<T> fresh = list(mine, owner).value(0);
    text(*fresh) = "mine";
    EXPECT_TRUE(modify(mine, fresh));
    text(*fresh) = "mine, again";
    EXPECT_TRUE(modify(mine, fresh));
    EXPECT_EQ(text(*list(other, owner).value(0)), "mine, again");

    // A record built by hand names no version.
    auto byHand = QSharedPointer<T>::create(*list(mine, owner).value(0));
    byHand->rowVersion = 0;
    text(*byHand) = "by hand";
    EXPECT_TRUE(modify(other, byHand));
    EXPECT_EQ(text(*list(mine, owner).value(0)), "by hand");
}

// The contract parts of this file hold on both engines.
class StoreIntegrity : public EngineStoreTest {};

TEST_P(StoreIntegrity, ModifyRefusesARecordChangedSinceItWasListed)
{
    // Another connection, as another process (on another machine) would have.
    NoteDB other(store().connect());
    ASSERT_GT(db().addNote(titled("note")), 0);
    expectModifyRefusesAStaleRecord<NoteUserParam>(
        "user parameter", db(), other,
        [](NoteDB& db) { return db.addUserParam(QSharedPointer<NoteUserParam>::create()) > 0 ? 0 : -1; },
        [](NoteDB& db, int owner) { return db.allUserParam(owner); },
        [](NoteDB& db, QSharedPointer<NoteUserParam> r) { return db.modifyUserParam(r); },
        [](NoteUserParam& r) -> QString& { return r.value; });
    expectModifyRefusesAStaleRecord<NoteAttachment>(
        "attachment", db(), other,
        [](NoteDB& db) {
            auto a = QSharedPointer<NoteAttachment>::create();
            a->noteId = 1;
            return db.addNoteAttachment(a) > 0 ? 1 : -1;
        },
        [](NoteDB& db, int owner) { return db.allNoteAttachment(owner); },
        [](NoteDB& db, QSharedPointer<NoteAttachment> r) { return db.modifyNoteAttachment(r); },
        [](NoteAttachment& r) -> QString& { return r.fileName; });
    expectModifyRefusesAStaleRecord<NoteContent>(
        "content", db(), other,
        [](NoteDB& db) {
            auto c = QSharedPointer<NoteContent>::create();
            c->noteId = 1;
            return db.addNoteContent(c) > 0 ? 1 : -1;
        },
        [](NoteDB& db, int owner) { return db.allNoteContent(owner); },
        [](NoteDB& db, QSharedPointer<NoteContent> r) { return db.modifyNoteContent(r); },
        [](NoteContent& r) -> QString& { return r.data; });
    expectModifyRefusesAStaleRecord<NoteBook>(
        "notebook", db(), other,
        [](NoteDB& db) {
            auto b = QSharedPointer<NoteBook>::create();
            b->parentId = 1;
            return db.addNoteBook(b) > 0 ? 1 : -1;
        },
        [](NoteDB& db, int owner) { return db.allNoteBook(owner); },
        [](NoteDB& db, QSharedPointer<NoteBook> r) { return db.modifyNoteBook(r); },
        [](NoteBook& r) -> QString& { return r.name; });
    expectModifyRefusesAStaleRecord<Note>(
        "note", db(), other, [](NoteDB&) { return 1; },
        [](NoteDB& db, int owner) { return db.allNote(owner); },
        [](NoteDB& db, QSharedPointer<Note> r) { return db.modifyNote(r); },
        [](Note& r) -> QString& { return r.title; });
    expectModifyRefusesAStaleRecord<NoteUser>(
        "user", db(), other, [](NoteDB& db) { return db.addUser(QSharedPointer<NoteUser>::create()) > 0 ? 0 : -1; },
        [](NoteDB& db, int) { return db.allUser(); },
        [](NoteDB& db, QSharedPointer<NoteUser> r) { return db.modifyUser(r); },
        [](NoteUser& r) -> QString& { return r.passId; });
}

// The reported loss: a modify read the note, another process moved it, and
// the modify wrote the old notebook back.
TEST_P(StoreIntegrity, ModifyDoesNotUndoAMoveMadeSinceTheList)
{
    auto book = QSharedPointer<NoteBook>::create();
    book->parentId = 1;
    const int target = db().addNoteBook(book);
    ASSERT_GT(target, 1);
    const int id = db().addNote(titled("moved"));
    const QSharedPointer<Note> listed = db().allNote(1).value(0);
    ASSERT_TRUE(listed);

    NoteDB other(store().connect());
    ASSERT_TRUE(other.moveNote(id, target));
    listed->title += "1700000000";
    EXPECT_FALSE(db().modifyNote(listed));
    const QSharedPointer<Note> stored = db().allNote(target).value(0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, "moved");
    EXPECT_EQ(stored->lastNoteBookId, 1);
    EXPECT_TRUE(db().allNote(1).isEmpty());
}

// ---------------------------------------------------------------- checks that fail

int denyReadsOfNotes(void*, int action, const char* table, const char*, const char*, const char*)
{
    return action == SQLITE_READ && table && std::strcmp(table, "notes") == 0 ? SQLITE_DENY : SQLITE_OK;
}

TEST_F(StoreTest, AnEmptinessCheckThatFailsKeepsTheNotebook)
{
    auto book = QSharedPointer<NoteBook>::create();
    book->parentId = 1;
    const int id = db().addNoteBook(book);
    ASSERT_GT(db().addNote(titled("inside", id)), 0);

    sqlite3_set_authorizer(lastOpenedConnection(), denyReadsOfNotes, nullptr);
    warnings_.clear();
    EXPECT_FALSE(db().deleteNoteBook(id));
    EXPECT_FALSE(warnings_.lines().isEmpty());
    sqlite3_set_authorizer(lastOpenedConnection(), nullptr, nullptr);

    EXPECT_EQ(db().allNoteBook(1).size(), 1);
    EXPECT_EQ(titles(db().allNote(id)), QStringList({"inside"}));
}

TEST_P(StoreIntegrity, AFailedStatementFailsItsTransactionEvenWhenTheCallerGoesOn)
{
    const std::shared_ptr<store::Database> database = store().connect();
    ASSERT_TRUE(database->open());
    {
        store::Transaction transaction(*database, store::Transaction::Write);
        store::Statement* insert = database->prepare(
            "INSERT INTO users (number1, phoneNumber, number2, passId, totalSpace, "
            "freeSpace, usedSpace) VALUES (1, '', 1, 'ignored failure', 0, 0, 0)");
        ASSERT_TRUE(insert && insert->run());
        warnings_.clear();
        // A statement that cannot be prepared: the store file says so at
        // once; an engine that prepares late fails at the first step.
        store::Statement* bad = database->prepare("SELECT no_such_column FROM users");
        if (store().engine() == Engine::Sqlite) {
            EXPECT_EQ(bad, nullptr);
        }
        if (bad) {
            EXPECT_FALSE(bad->next());
            EXPECT_TRUE(bad->failed());
        }
        EXPECT_EQ(warnings_.lines().size(), 1) << warnings_.lines().join('\n').toStdString();
        EXPECT_FALSE(transaction.commit());
    }
    {
        store::Transaction transaction(*database, store::Transaction::Write);
        EXPECT_TRUE(transaction.commit()) << "the next transaction starts clean";
    }
    EXPECT_EQ(store().raw()->integer("SELECT count(*) FROM users"), 0);
}

// ---------------------------------------------------------------- opening

TEST_P(StoreIntegrity, AnUpToDateStoreOpensWhileAnotherProcessWrites)
{
    ASSERT_GT(db().addNote(titled("listed")), 0);
    reopen();
    const auto writer = store().raw();
    writer->exec(QString::fromLatin1(engine() == Engine::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN"));
    writer->exec("INSERT INTO users (number1, phoneNumber, number2, passId, totalSpace, "
                 "freeSpace, usedSpace) VALUES (1, '', 1, '', 0, 0, 0)");
    warnings_.clear();
    EXPECT_EQ(titles(db().allNote(1)), QStringList({"listed"}));
    EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
    writer->exec("COMMIT");
}

// A store of version 1 (before row versions and the store state), with a
// text in its index.
TEST_F(StoreTest, AVersionOneStoreIsMigratedAndItsIndexRebuilt)
{
    ASSERT_GT(db().addNote(titled("kept")), 0);
    {
        NoteFtsDB index;
        ASSERT_TRUE(index.add(3, QStringLiteral("床前明月光")));
    }
    db_.reset();
    {
        RawDb raw(dbPath());
        raw.exec("DROP TABLE store_state; DROP TABLE fts_rowids; DROP TABLE store_settings; "
                 "PRAGMA user_version = 1;");
        for (const char* table : {"users", "user_params", "notebooks", "notes", "attachments", "contents"})
            raw.exec(QByteArray("ALTER TABLE ").append(table).append(" DROP COLUMN rowVersion").constData());
        // A text the index does not hold: only a rebuild finds it.
        raw.exec("INSERT INTO fts_index_content (id, c0) VALUES (7, 'unindexed words')");
    }
    db_ = std::make_unique<NoteDB>();
    const QSharedPointer<Note> note = db().allNote(1).value(0);
    ASSERT_TRUE(note) << warnings_.lines().join('\n').toStdString();
    EXPECT_EQ(note->title, "kept");
    EXPECT_EQ(note->rowVersion, 1);
    QSet<int> ids;
    NoteFtsDB index;
    EXPECT_EQ(index.Search(QStringLiteral("unindexed"), ids, true), 1);
    EXPECT_EQ(ids, QSet<int>({7}));
    EXPECT_EQ(index.Search(QStringLiteral("明月"), ids, true), 1);
    EXPECT_EQ(ids, QSet<int>({3}));
    RawDb raw(dbPath());
    EXPECT_EQ(raw.integer("PRAGMA user_version"), store::schema::latestVersion());
    EXPECT_EQ(raw.integer("SELECT tokenizerVersion FROM store_state"),
              store::ftsRecordedVersion(store::fts5IndexVersion));
    raw.exec("INSERT INTO fts_index (fts_index, rank) VALUES ('integrity-check', 1)");
}

// A rebuild at open tells how it goes on standard error: the texts are put
// into the index's own table, as an earlier program left them, and the
// index claims the previous tokenizer built it.
TEST(RebuildAtOpen, ReportsItsStartItsProgressAndItsEnd)
{
    ScratchStore scratch;
    const QString path = scratch.path();
    // (Command 27 writes the identifiers it finds on standard error, and
    // the program ends with status 255 at command 0.)
    ASSERT_EQ(runQuillbench("27\nfirst text\nfirst\n0\n", path).exitCode, 255);
    constexpr int texts = 3000;
    {
        RawDb raw(path);
        raw.exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw.handle(), "INSERT INTO fts_index_content (id, c0) VALUES (?1, ?2)", -1,
                                     &insert, nullptr),
                  SQLITE_OK);
        for (int id = 101; id < 101 + texts; ++id) {
            QByteArray text;
            for (int word = 0; text.size() < 8000; ++word)
                text += "word" + QByteArray::number((id * 7919 + word * 104729) % 100000) + " 第"
                        + QByteArray::number(word) + " ";
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_text(insert, 2, text.constData(), text.size(), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        raw.exec("UPDATE store_state SET tokenizerVersion = tokenizerVersion - 1; COMMIT");
    }
    const qint64 all = RawDb(path).integer("SELECT count(*) FROM fts_index_content");

    const ProcessResult r = runQuillbench("27\nsecond text\nsecond\n0\n", path);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_TRUE(r.out.contains("size = 1")) << r.out.toStdString();
    // The start, a percentage at most every second, the end.
    const QString prefix = "quillbench: " + path + ": ";
    const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts).filter(prefix);
    ASSERT_GE(lines.size(), 2) << r.err.toStdString();
    EXPECT_EQ(lines.first(), prefix + "rebuilding the full-text index of " + QString::number(all)
                                 + " texts (the rules it was built by have changed); other sessions wait until it "
                                   "is done");
    const QRegularExpression percent("^" + QRegularExpression::escape(prefix)
                                     + "rebuilding the full-text index: [0-9]{1,2}%$");
    for (int i = 1; i + 1 < lines.size(); ++i)
        EXPECT_TRUE(percent.match(lines[i]).hasMatch()) << lines[i].toStdString();
    const QRegularExpression end("^" + QRegularExpression::escape(prefix) + "the full-text index is rebuilt \\("
                                 + QString::number(all) + " texts, [0-9]+\\.[0-9] s\\)$");
    EXPECT_TRUE(end.match(lines.last()).hasMatch()) << lines.last().toStdString();
    EXPECT_FALSE(QFile::exists(path + "-rebuild"));
    std::printf("rebuild lines:\n%s\n", qPrintable(lines.join('\n')));

    // The index is today's: a word of the texts is found in every one.
    const ProcessResult search = runQuillbench("27\nthird\nword\n0\n", path);
    EXPECT_TRUE(search.out.contains("size = " + QByteArray::number(texts))) << search.out.toStdString();
}

// While a session rebuilds the store it holds the store file exclusively
// and the flock on "<store>-rebuild": the test holds both, as that session
// would. A session started meanwhile waits with one line, not a locking
// error, and does its work once they are released.
TEST(RebuildAtOpen, ASessionStartedMeanwhileWaitsWithOneLine)
{
    ScratchStore scratch;
    const QString path = scratch.path();
    ASSERT_EQ(runQuillbench("27\nfirst text\nfirst\n0\n", path).exitCode, 255);
    RawDb rebuilder(path);
    rebuilder.exec("PRAGMA journal_mode = DELETE; BEGIN EXCLUSIVE; UPDATE store_state SET generation = generation + 1");
    const int lock = ::open(QFile::encodeName(path + "-rebuild").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    std::unique_ptr<QProcess> waiting = startQuillbench(path);
    ASSERT_TRUE(waiting);
    waiting->write("27\nsecond text\nsecond\n0\n");
    waiting->closeWriteChannel();
    const QString prefix = "quillbench: " + path + ": ";
    const QByteArray line = (prefix + "the store is being rebuilt by another session; waiting until it is done\n").toUtf8();
    waiting->setReadChannel(QProcess::StandardError);
    QByteArray err;
    while (!err.contains('\n') && waiting->waitForReadyRead(60000))
        err += waiting->readAllStandardError();
    EXPECT_EQ(err, line);
    // It waits for as long as the rebuild holds the store: longer than the
    // busy timeout after which a locked store fails an operation.
    EXPECT_FALSE(waiting->waitForFinished(6000));

    rebuilder.exec("COMMIT");
    ::unlink(QFile::encodeName(path + "-rebuild").constData());
    ::close(lock);
    ASSERT_TRUE(waiting->waitForFinished(60000));
    err += waiting->readAllStandardError();
    EXPECT_EQ(waiting->exitCode(), 255);
    EXPECT_EQ(QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts).filter(prefix),
              QStringList({QString::fromUtf8(line).trimmed()}));
    const QByteArray out = waiting->readAllStandardOutput();
    EXPECT_TRUE(out.contains("size = 1")) << out.toStdString();
}

// A session of an earlier quillbench still has the store open: the update
// cannot be made, and the line says why.
TEST_F(StoreTest, AnUpdateThatAnotherSessionPreventsSaysSo)
{
    ASSERT_GT(db().addNote(titled("kept")), 0);
    db_.reset();
    RawDb(dbPath()).exec("UPDATE store_state SET tokenizerVersion = tokenizerVersion - 1");
    RawDb earlier(dbPath());
    earlier.exec("BEGIN; SELECT count(*) FROM notes;");
    warnings_.clear();
    reopen();
    EXPECT_TRUE(db().allNote(1).isEmpty());
    EXPECT_EQ(warnings_.lines(),
              QStringList({"quillbench: " + dbPath()
                           + ": cannot update the store file to this program's version while another session (of "
                             "an earlier quillbench?) has it open: close the other sessions and start again"}));
    earlier.exec("COMMIT");
}

// FTS5 finds what to remove for a replaced text by cutting the stored text
// into tokens again, with today's rules. An index built by other rules (an
// earlier build of the tokenizer) keeps the old text's tokens that today's
// rules do not give: a replaced term stays findable and FTS5's check fails.
// This "earlier tokenizer" glued words joined by '-'; today's rules split
// them.
int gluedWordsTokenize(Fts5Tokenizer*, void* context, int, const char* text, int size,
                       int (*token)(void*, int, const char*, int, int, int))
{
    std::string word;
    int start = 0;
    for (int i = 0; i <= size; ++i) {
        const char c = i < size ? text[i] : ' ';
        if (c == '-')
            continue;
        if (c != ' ') {
            if (word.empty())
                start = i;
            word += c;
            continue;
        }
        if (!word.empty()) {
            if (const int rc = token(context, 0, word.data(), int(word.size()), start, i))
                return rc;
            word.clear();
        }
    }
    return SQLITE_OK;
}

void registerGluedWordsTokenizer(sqlite3* db)
{
    registerStandInTokenizer(db, gluedWordsTokenize);
}

// Indexes "foo-bar" under 1 with the earlier rules, and records
// `builtBy` as the tokenizer version of the index.
void indexWithEarlierRules(const QString& path, const char* builtBy)
{
    {
        NoteFtsDB index;  // a store of today, its index empty
        ASSERT_TRUE(index.add(2, QStringLiteral("unrelated")));
    }
    RawDb raw(path);
    registerGluedWordsTokenizer(raw.handle());
    raw.exec("INSERT OR REPLACE INTO fts_index (rowid, body) VALUES (1, 'foo-bar')");
    raw.exec(QByteArray("UPDATE store_state SET tokenizerVersion = ").append(builtBy).constData());
}

TEST_F(StoreTest, AReplacedTextLeavesNoGhostWhenTheIndexWasBuiltByOtherRules)
{
    indexWithEarlierRules(dbPath(), "1");
    NoteFtsDB index;
    ASSERT_TRUE(index.add(1, QStringLiteral("baz")));
    QSet<int> ids;
    EXPECT_EQ(index.Search(QStringLiteral("foobar"), ids, false), 1);
    EXPECT_TRUE(ids.isEmpty()) << "a term of the replaced text is still found";
    EXPECT_EQ(index.Search(QStringLiteral("baz"), ids, false), 1);
    EXPECT_EQ(ids, QSet<int>({1}));
    RawDb(dbPath()).exec("INSERT INTO fts_index (fts_index, rank) VALUES ('integrity-check', 1)");
}

// The same steps with the index claiming today's version: no rebuild, and
// the fault appears as it was reported. This shows the test above would see
// it.
TEST_F(StoreTest, WithoutTheRebuildTheReplacedTextLeavesAGhost)
{
    indexWithEarlierRules(dbPath(), std::to_string(store::ftsRecordedVersion(store::fts5IndexVersion)).c_str());
    NoteFtsDB index;
    ASSERT_TRUE(index.add(1, QStringLiteral("baz")));
    QSet<int> ids;
    EXPECT_EQ(index.Search(QStringLiteral("foobar"), ids, false), 1);
    EXPECT_EQ(ids, QSet<int>({1}));
    RawDb raw(dbPath());
    EXPECT_NE(sqlite3_exec(raw.handle(), "INSERT INTO fts_index (fts_index, rank) VALUES ('integrity-check', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
}

// ---------------------------------------------------------------- what the error lines say

// A store in a folder its user may not write: SQLite could not make its log
// and shared-memory file there. As root (who writes anyway) the program is
// run as nobody, who owns the store.
TEST(ErrorLines, AReadOnlyFolderIsNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("store");
    const QString path = folder + "/notes.db";
    ASSERT_EQ(runQuillbench("13\n0\n", path).exitCode, 255);
    ASSERT_FALSE(QFile::exists(path + "-wal"));
    QString program = QStringLiteral(QUILLBENCH_BINARY);
    QStringList arguments;
    if (::geteuid() == 0) {
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        for (const QString& owned : {folder, path})
            ASSERT_EQ(::chown(QFile::encodeName(owned).constData(), nobody, nobody), 0);
        arguments = QStringList({"--reuid=65534", "--regid=65534", "--clear-groups", program});
        program = "setpriv";
    }
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const QByteArray before = fileBytes(path);
    const ProcessResult r = runProgram(program, arguments, "13\n0\n", path);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    EXPECT_EQ(r.exitCode, 255);
    // Command 13 then prints its count (0) on standard error.
    EXPECT_EQ(QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts).filter("quillbench: "),
              QStringList({"quillbench: " + path + ": cannot open: its folder " + folder
                           + " is read-only (Permission denied), and SQLite keeps its log and shared-memory file "
                             "there"}));
    EXPECT_EQ(fileBytes(path), before);
}

// A disk that fills up while a new store is made, at every point from "no
// room for the file" to "no room for its shared-memory file": each line says
// the disk is full, and once there is room the store is made as usual. A
// small file system is mounted for it (root only).
TEST(ErrorLines, AFullDiskIsNamed)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString mountPoint = dir.filePath("small");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    const QByteArray point = QFile::encodeName(mountPoint);
    if (::geteuid() != 0
        || QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=1m", "tmpfs", mountPoint}) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const QString path = mountPoint + "/notes.db";
    int failed = 0;
    for (int freeKb = 4; freeKb <= 160; freeKb += 4) {
        SCOPED_TRACE(freeKb);
        for (const QString& name : QDir(mountPoint).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(mountPoint + "/" + name);
        {
            QFile filler(mountPoint + "/filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            for (int kb = 0; kb < 1024 - freeKb; kb += 4) {
                if (filler.write(block) != block.size())
                    break;
            }
        }
        const ProcessResult r = runQuillbench("13\n0\n", path);
        if (r.err.contains("Default"))
            continue;
        ++failed;
        const QString err = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts).filter("quillbench: ").join('\n');
        EXPECT_TRUE(err.startsWith("quillbench: " + path + ": ")) << err.toStdString();
        EXPECT_TRUE(err.contains("disk is full")) << err.toStdString();
        EXPECT_FALSE(err.contains("I/O error")) << err.toStdString();
        QFile::remove(mountPoint + "/filler");
        const ProcessResult again = runQuillbench("13\n0\n", path);
        EXPECT_TRUE(again.err.contains("Default")) << again.err.toStdString();
    }
    QProcess::execute("umount", {mountPoint});
    EXPECT_GT(failed, 0);
}

// ---------------------------------------------------------------- files of other users

class ForeignOwner : public StoreTest {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can give a file to another user";
        ASSERT_GT(db().addNote(titled("private")), 0);
        db_.reset();
    }

    void expectRefused(const QString& reason)
    {
        const QByteArray before = fileBytes(dbPath());
        db_ = std::make_unique<NoteDB>();
        warnings_.clear();
        EXPECT_EQ(db().addNote(titled("more")), -1);
        EXPECT_TRUE(db().allNote(1).isEmpty());
        const QStringList lines = warnings_.lines();
        ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith("quillbench: " + dbPath() + ": ")) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(reason)) << lines[0].toStdString();
        db_.reset();
        EXPECT_EQ(fileBytes(dbPath()), before);
    }

    QByteArray name(const QString& path) const { return QFile::encodeName(path); }
};

TEST_F(ForeignOwner, AStoreFileOfAnotherUserIsRefused)
{
    ASSERT_EQ(::chown(name(dbPath()).constData(), nobody, nobody), 0);
    expectRefused("owned by another user (uid 65534)");
}

TEST_F(ForeignOwner, ALinkMadeByAnotherUserIsRefused)
{
    const QString real = dir_.filePath("real.db");
    ASSERT_EQ(::rename(name(dbPath()).constData(), name(real).constData()), 0);
    ASSERT_EQ(::symlink(name(real).constData(), name(dbPath()).constData()), 0);
    ASSERT_EQ(::lchown(name(dbPath()).constData(), nobody, nobody), 0);
    expectRefused("a symbolic link made by another user (uid 65534)");
}

TEST_F(ForeignOwner, ALogThatIsALinkIsRefused)
{
    const QString planted = dir_.filePath("planted");
    writeFile(planted, "");
    ASSERT_EQ(::symlink(name(planted).constData(), name(dbPath() + "-wal").constData()), 0);
    expectRefused(dbPath() + "-wal is not a plain file of yours");
}

TEST_F(StoreTest, ALinkOfTheUsersOwnIsFollowedButNewFilesAreNotMadeThroughOne)
{
    const QString target = dir_.filePath("elsewhere/notes.db");
    QDir().mkpath(QFileInfo(target).path());
    QDir().mkpath(QFileInfo(dbPath()).path());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dbPath()).constData()), 0);
    EXPECT_EQ(db().addNote(titled("nowhere")), -1);
    ASSERT_FALSE(warnings_.lines().isEmpty());
    EXPECT_TRUE(warnings_.lines()[0].contains("a symbolic link to a missing file"));
    EXPECT_FALSE(QFileInfo::exists(target));

    closedSession(target, [](NoteDB& db) { ASSERT_GT(db.addNote(titled("linked")), 0); });
    reopen();
    EXPECT_EQ(titles(db().allNote(1)), QStringList({"linked"}));
}

TEST_F(StoreTest, AFileOthersMayReadIsUsedWithOneWarningAndItsModeKept)
{
    ASSERT_GT(db().addNote(titled("shared")), 0);
    db_.reset();
    ASSERT_EQ(::chmod(QFile::encodeName(dbPath()).constData(), 0644), 0);
    warnings_.clear();
    db_ = std::make_unique<NoteDB>();
    EXPECT_EQ(titles(db().allNote(1)), QStringList({"shared"}));
    EXPECT_GT(db().addNote(titled("more")), 0);
    EXPECT_EQ(warnings_.lines(), QStringList({"quillbench: " + dbPath()
                                              + ": readable or writable by other users (mode 0644); chmod 600 "
                                                "keeps the notes private"}));
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(dbPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

INSTANTIATE_FOR_BOTH_ENGINES(StoreIntegrity);

}  // namespace
