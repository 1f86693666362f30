// The store file: where it lives, how it is created and checked, what it
// refuses, and how the service behaves when the file cannot be used.

#include "support/store_fixture.h"

#include "store/database.h"
#include "store/sqlite/process_options.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/store_file.h"
#include "store/store_location.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <functional>
#include <type_traits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using store::StoreFile;

// The mark a store file of ours carries in PRAGMA application_id: "QLBN".
constexpr qint64 ourMark = ('Q' << 24) | ('L' << 16) | ('B' << 8) | 'N';

// Whether a statement takes a value of type T as a bound parameter.
template <typename T, typename = void>
struct Bindable : std::false_type {};
// The specialization is chosen only when `statement.bind(1, value)` compiles for a T value.
// Otherwise substitution fails quietly and the false primary template stays, so Bindable<T>::value
// probes the overload set at compile time without making any call.
template <typename T>
struct Bindable<T, std::void_t<decltype(std::declval<store::Statement&>().bind(1, std::declval<T>()))>>
    : std::true_type {};

// A string literal must not silently become the integer 1 through the bool
// binder: text is bound as a QString.
static_assert(!Bindable<const char*>::value, "a string literal binds as a QString, never as a bool");
// The literal "hello" has type const char (&)[6] before it decays to const char*, so both forms
// are checked. If either converted to bool, a bind call would store 1 instead of the text.
static_assert(!Bindable<const char (&)[6]>::value, "a string literal binds as a QString, never as a bool");
// These positive checks show that the probe detects binders that exist. If Bindable were false for
// every type, the two refusals above would pass for no reason.
static_assert(Bindable<QString>::value && Bindable<bool>::value && Bindable<int>::value &&
                  Bindable<qint64>::value && Bindable<QDateTime>::value,
              "the binders that callers use stay");

// Returns the permission bits of path, with the file-type bits masked off by 07777 so they compare
// directly with 0700 or 0600. It returns -1 when stat fails, for example when the path does not
// exist, and -1 never matches an expected mode.
int modeOf(const QString& path)
{
    struct stat info;
    // QFile::encodeName turns the QString into the file system's local 8-bit encoding, which is
    // what the C stat call expects.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_mode & 07777;
}

// Every operation of the service, each answering whether it returned its
// failure value.
struct Operation {
    const char* name;
    // Runs one NoteDB method on the given service and turns its result into a bool. Lists count as
    // failed when empty, adds when they return -1, and the rest when they return false.
    std::function<bool(NoteDB&)> failed;
};

// Builds a new table on every call. Each entry calls one NoteDB method with fixed arguments, so
// the helper below can expect exactly one warning line from each.
std::vector<Operation> everyOperation()
{
    // The lambdas for addNote and modifyNote capture this factory by value, so each of those calls
    // asks fixedTestNote for its note afresh.
    auto note = [] { return fixedTestNote(1); };
    return {
        {"allUserParam", [](NoteDB& db) { return db.allUserParam(0).isEmpty(); }},
        {"addUserParam", [](NoteDB& db) { return db.addUserParam(QSharedPointer<NoteUserParam>::create()) == -1; }},
        {"modifyUserParam", [](NoteDB& db) { return !db.modifyUserParam(QSharedPointer<NoteUserParam>::create()); }},
        {"deleteUserParam", [](NoteDB& db) { return !db.deleteUserParam(1); }},
        {"allNoteAttachment", [](NoteDB& db) { return db.allNoteAttachment(1).isEmpty(); }},
        {"addNoteAttachment", [](NoteDB& db) { return db.addNoteAttachment(QSharedPointer<NoteAttachment>::create()) == -1; }},
        {"modifyNoteAttachment", [](NoteDB& db) { return !db.modifyNoteAttachment(QSharedPointer<NoteAttachment>::create()); }},
        {"deleteNoteAttachment", [](NoteDB& db) { return !db.deleteNoteAttachment(1); }},
        {"allNoteContent", [](NoteDB& db) { return db.allNoteContent(1).isEmpty(); }},
        {"addNoteContent", [](NoteDB& db) { return db.addNoteContent(QSharedPointer<NoteContent>::create()) == -1; }},
        {"modifyNoteContent", [](NoteDB& db) { return !db.modifyNoteContent(QSharedPointer<NoteContent>::create()); }},
        {"deleteNoteContent", [](NoteDB& db) { return !db.deleteNoteContent(1); }},
        {"allNoteBook", [](NoteDB& db) { return db.allNoteBook(0).isEmpty(); }},
        {"addNoteBook", [](NoteDB& db) { auto b = QSharedPointer<NoteBook>::create(); b->parentId = 1; return db.addNoteBook(b) == -1; }},
        {"modifyNoteBook", [](NoteDB& db) { auto b = QSharedPointer<NoteBook>::create(); b->id = 1; return !db.modifyNoteBook(b); }},
        {"deleteNoteBook", [](NoteDB& db) { return !db.deleteNoteBook(2); }},
        {"allNote", [](NoteDB& db) { return db.allNote(1).isEmpty(); }},
        {"addNote", [note](NoteDB& db) { return db.addNote(note()) == -1; }},
        {"modifyNote", [note](NoteDB& db) { auto n = note(); n->id = 1; return !db.modifyNote(n); }},
        {"deleteNote", [](NoteDB& db) { return !db.deleteNote({1}); }},
        {"moveNote", [](NoteDB& db) { return !db.moveNote(1, 1); }},
        {"copyNote", [](NoteDB& db) { return db.copyNote(1, 1) == -1; }},
        {"allUser", [](NoteDB& db) { return db.allUser().isEmpty(); }},
        {"addUser", [](NoteDB& db) { return db.addUser(QSharedPointer<NoteUser>::create()) == -1; }},
        {"modifyUser", [](NoteDB& db) { auto u = QSharedPointer<NoteUser>::create(); u->id = 1; return !db.modifyUser(u); }},
        {"deleteUser", [](NoteDB& db) { return !db.deleteUser(1); }},
    };
}

// Runs every operation on `db`: each must fail and report one line that
// names the file and contains `reason`.
void expectEveryOperationFails(NoteDB& db, WarningCapture& warnings, const QString& path,
                               const QString& reason)
{
    // Warnings are cleared before each operation, so the one-line check counts only what that
    // single call reported.
    for (const Operation& operation : everyOperation()) {
        SCOPED_TRACE(operation.name);
        warnings.clear();
        EXPECT_TRUE(operation.failed(db));
        const QStringList lines = warnings.lines();
        // ASSERT returns from this whole helper on the first operation that reports zero lines or
        // several. The later operations are then not run, and lines[0] below is never read out of
        // range.
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        // The line must begin with the program prefix and then the exact path given, so a message
        // about some other file, or one with no path, fails here.
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("quillbench: ") + path + ": "))
            << lines[0].toStdString();
        EXPECT_TRUE(lines[0].contains(reason)) << lines[0].toStdString();
        // A message with an embedded newline would still be one captured entry and pass the size
        // check, so this check rules it out.
        EXPECT_FALSE(lines[0].contains('\n'));
    }
}

// ---------------------------------------------------------------- location

TEST(StoreLocation, EnvironmentChoosesThePath)
{
    // Each row sets QUILLBENCH_DB, XDG_DATA_HOME and HOME; nullptr becomes a null QString and ""
    // an empty one. The rows show the order used: an explicit QUILLBENCH_DB wins as given, even a
    // relative one. Next comes an absolute XDG_DATA_HOME plus quillbench/notes.db, then an
    // absolute HOME plus .local/share/quillbench/notes.db, and otherwise the empty name.
    struct Case {
        const char* db;
        const char* dataHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/my.db", "/data", "/home/u", "/x/my.db"},
        {"relative.db", nullptr, "/home/u", "relative.db"},
        {"", "/data", "/home/u", "/data/quillbench/notes.db"},
        {nullptr, "/data", "/home/u", "/data/quillbench/notes.db"},
        {nullptr, "", "/home/u", "/home/u/.local/share/quillbench/notes.db"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/quillbench/notes.db"},
        // A relative XDG_DATA_HOME is ignored; without an absolute home
        // there is no place at all, rather than the current folder.
        {nullptr, "data", "/home/u", "/home/u/.local/share/quillbench/notes.db"},
        {nullptr, "data", nullptr, ""},
        {nullptr, nullptr, "", ""},
        {nullptr, nullptr, "home", ""},
        {"", "/data", nullptr, "/data/quillbench/notes.db"},
    };
    // Worked row: with db unset, XDG_DATA_HOME "data" (relative, so skipped) and HOME "/home/u",
    // the expected name is "/home/u/.local/share/quillbench/notes.db". With HOME unset as well,
    // nothing is left and the name is "".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The three ScopedEnv objects are made anew inside the loop body, so each row is judged on
        // its own three settings.
        ScopedEnv db("QUILLBENCH_DB", c.db ? QString::fromUtf8(c.db) : QString());
        ScopedEnv dataHome("XDG_DATA_HOME", c.dataHome ? QString::fromUtf8(c.dataHome) : QString());
        ScopedEnv home("HOME", c.home ? QString::fromUtf8(c.home) : QString());
        // fromEnvironment is called while the three overrides of this row are in scope, so it sees
        // exactly those values.
        EXPECT_EQ(store::StoreLocation::fromEnvironment().name(), QString::fromUtf8(c.expected));
    }
}

TEST(StoreLocation, ConnectionStringsNameAServerAndEverythingElseAFile)
{
    struct Case {
        const char* name;
        bool connectionString;
    } cases[] = {
        {"postgresql://user@db.example.org:5432/notes", true},
        {"postgres://db/notes", true},
        {"PostgreSQL://db/notes", true},
        {"host=db.example.org dbname=notes", true},
        {"  dbname = notes", true},
        {"/home/u/notes.db", false},
        {"notes.db", false},
        {"postgresql:/db/notes", false},
        {"./postgresql://db", false},
        {"/data/host=db", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const store::StoreLocation named{QString::fromUtf8(c.name)};
        EXPECT_EQ(named.isConnectionString(), c.connectionString);
        // The name comes back exactly as given: the case of the scheme and any spaces are kept as
        // they are.
        EXPECT_EQ(named.name(), QString::fromUtf8(c.name));
        // The same text given through QUILLBENCH_DB must be classified the same way as when it is
        // passed to the constructor directly.
        ScopedEnv db("QUILLBENCH_DB", QString::fromUtf8(c.name));
        EXPECT_EQ(store::StoreLocation::fromEnvironment().isConnectionString(), c.connectionString);
    }
}

TEST(StoreLocation, NoPlaceFailsEveryOperationWithOneLine)
{
    ScopedEnv db("QUILLBENCH_DB", QString());
    ScopedEnv dataHome("XDG_DATA_HOME", QString());
    ScopedEnv home("HOME", QString());
    // A fresh temporary folder becomes the current folder, so any file made relative to it shows
    // up in the entries check at the end.
    QTemporaryDir here;
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here.path()));
    WarningCapture warnings;
    NoteDB service;
    // With all three variables cleared, the operation fails with -1 and one line that tells which
    // variables to set.
    EXPECT_EQ(service.addNote(fixedTestNote()), -1);
    EXPECT_EQ(warnings.lines(), QStringList({"quillbench: no place for the store file: set QUILLBENCH_DB, or "
                                             "HOME (or XDG_DATA_HOME) to an absolute path"}));
    EXPECT_EQ(folderEntries(here.path()), QStringList()) << "nothing made in the current folder";
    // Restores the previous current folder before QTemporaryDir removes its own folder as the
    // scope ends.
    QDir::setCurrent(before);
}

TEST(StoreLocation, DataHomeIsUsedWhenNoPathIsGiven)
{
    QTemporaryDir dir;
    ScopedEnv db("QUILLBENCH_DB", QString());
    // XDG_DATA_HOME points at a "share" folder that does not exist yet. The store must make
    // share/quillbench itself.
    ScopedEnv dataHome("XDG_DATA_HOME", dir.filePath("share"));
    NoteDB service;
    // A fresh store answers allNoteBook(0) with one notebook, and the file exists only after this
    // first operation.
    EXPECT_EQ(service.allNoteBook(0).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("share/quillbench/notes.db")));
}

// ---------------------------------------------------------------- creation

TEST_F(StoreTest, NothingIsTouchedBeforeTheFirstOperation)
{
    // Building the fixture's service made not even the folder of the store path; the first call
    // below creates both the folder and the file.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(dbPath()).path()));
    ASSERT_EQ(db().allNoteBook(0).size(), 1);
    EXPECT_TRUE(QFileInfo::exists(dbPath()));
}

TEST_F(StoreTest, NewFoldersAndFileAreTheOwnersOnly)
{
    // With the umask at 0, no permission bit is masked away. The checks below then see 0700 and
    // 0600 only if the store chooses those modes itself.
    const mode_t old = ::umask(0);  // the modes must not depend on the umask
    const QString path = dir_.filePath("a/b/c/notes.db");
    ScopedEnv env("QUILLBENCH_DB", path);
    NoteDB service;
    // A positive id shows the add worked. The call runs while umask is 0, because the folders and
    // the file are created here.
    EXPECT_GT(service.addUser(QSharedPointer<NoteUser>::create()), 0);
    ::umask(old);
    EXPECT_EQ(modeOf(dir_.filePath("a")), 0700);
    // The outermost and innermost new folders are checked; a/b lies between them.
    EXPECT_EQ(modeOf(dir_.filePath("a/b/c")), 0700);
    EXPECT_EQ(modeOf(path), 0600);
    // The -wal file exists because the store runs in WAL mode and the service's connection is
    // still open.
    EXPECT_EQ(modeOf(path + "-wal"), 0600);
}

TEST_F(StoreTest, NewFileIsMarkedVersionedAndWriteAheadLogged)
{
    ASSERT_EQ(db().allNoteBook(0).size(), 1);
    // The service's own sqlite3 handle, taken from the fixture after the first operation opened
    // it. It is used below because synchronous is set per connection.
    sqlite3* service = lastOpenedConnection();
    {
        // A separate connection in its own block, closed before the service's handle is queried.
        RawDb raw(dbPath());
        EXPECT_EQ(raw.integer("PRAGMA application_id"), ourMark);
        EXPECT_EQ(raw.integer("PRAGMA user_version"), store::schema::latestVersion());
        EXPECT_EQ(raw.text("PRAGMA journal_mode"), QStringLiteral("wal"));
        EXPECT_EQ(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
        // The full-text table fts_index is among what first start creates.
        EXPECT_EQ(raw.integer("SELECT count(*) FROM sqlite_master WHERE name = 'fts_index'"), 1);
    }
    // synchronous is a setting of the service's own connection: 3 is EXTRA
    // (FULL, and the folder synced after a rollback journal is deleted).
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(service, "PRAGMA synchronous", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 3);
    // Finalizing releases the statement before the fixture closes the service's connection.
    sqlite3_finalize(stmt);
}

TEST_F(StoreTest, EmptyFileCountsAsNew)
{
    // A zero-byte file at the store path: the first operation treats it as new, writes the schema
    // and mark, and reports nothing.
    writeFile(dbPath(), QByteArray());
    ASSERT_EQ(db().allNoteBook(0).size(), 1);
    EXPECT_EQ(RawDb(dbPath()).integer("PRAGMA application_id"), ourMark);
    EXPECT_TRUE(warnings_.lines().isEmpty());
}

// ---------------------------------------------------------------- refusals

struct Refusal {
    const char* name;
    // Writes the file to be refused at the given path, making its folder when needed.
    std::function<void(const QString& path)> make;
    const char* reason;
};

// gtest prints a parameter with this function, so failure messages show the case name instead of
// the raw bytes of a struct that holds a std::function.
void PrintTo(const Refusal& refusal, std::ostream* out)
{
    *out << refusal.name;
}

class StoreRefusalTest : public StoreTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(StoreRefusalTest, FileIsRefusedAndLeftUnchanged)
{
    // make writes the file. The snapshots of its bytes and of its folder's listing catch any
    // write, any new -wal or -journal file and any deletion.
    GetParam().make(dbPath());
    const QByteArray before = fileBytes(dbPath());
    const QStringList entries = folderEntries(QFileInfo(dbPath()).path());
    // An empty file would count as new and be turned into a store, so the case must have written
    // something to be refusable.
    ASSERT_FALSE(before.isEmpty());

    expectEveryOperationFails(db(), warnings_, dbPath(), QString::fromUtf8(GetParam().reason));
    // value(0) yields an empty string when nothing was reported, so this check fails instead of
    // reading out of range.
    EXPECT_TRUE(warnings_.lines().value(0).endsWith(QLatin1String("(refused, left unchanged)")));

    // A fresh service, so the refusal does not depend on state kept by the first one.
    reopen();  // and once more with a fresh service, closed at the end
    EXPECT_EQ(db().addNote(fixedTestNote()), -1);
    // Destroying the service closes its connection before the bytes are compared. Closing is where
    // a checkpoint could write to the file.
    db_.reset();
    EXPECT_EQ(fileBytes(dbPath()), before) << "the refused file was written to";
    EXPECT_EQ(folderEntries(QFileInfo(dbPath()).path()), entries);
}

// Returns size bytes from a generator with a fixed seed, so every run writes the same content;
// bounded(256) gives 0 to 255 per byte.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(20240601);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// The last lambda names each instance by Refusal::name, giving test names such as
// Files/StoreRefusalTest.FileIsRefusedAndLeftUnchanged/RandomBytes.
INSTANTIATE_TEST_SUITE_P(
    Files, StoreRefusalTest,
    ::testing::Values(
        Refusal{"RandomBytes",
                [](const QString& path) { writeFile(path, randomBytes(8192)); },
                "not a quillbench database: not a SQLite database file"},
        Refusal{"ShortGarbage",
                [](const QString& path) { writeFile(path, "hello\n"); },
                "not a quillbench database: not a SQLite database file"},
        Refusal{"ForeignDatabase",
                [](const QString& path) {
                    // SQLite does not create missing parent folders, so the folder is made before
                    // RawDb opens the path.
                    QDir().mkpath(QFileInfo(path).path());
                    RawDb foreign(path);
                    // A plain SQLite database with a table and data, but with no application_id
                    // set.
                    foreign.exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"
                                 "INSERT INTO notes (body) VALUES ('theirs');");
                },
                "a SQLite database of another program"},
        Refusal{"ForeignWalDatabase",
                [](const QString& path) {
                    QDir().mkpath(QFileInfo(path).path());
                    RawDb foreign(path);
                    // Switches to WAL before writing, so this foreign file has WAL mode set in its
                    // header.
                    foreign.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x);"
                                 "INSERT INTO t VALUES (1);");
                },
                "a SQLite database of another program"},
        Refusal{"OtherApplicationId",
                [](const QString& path) {
                    QDir().mkpath(QFileInfo(path).path());
                    RawDb foreign(path);
                    // A foreign mark together with a user_version: the version alone does not make
                    // the file ours.
                    foreign.exec("PRAGMA application_id = 1234; PRAGMA user_version = 1;");
                },
                "a SQLite database of another program"},
        Refusal{"NegativeVersion",
                [](const QString& path) {
                    QDir().mkpath(QFileInfo(path).path());
                    RawDb odd(path);
                    // The same application_id value as the next case, but with a negative
                    // user_version. The refusal names the version instead of calling the file
                    // another program's.
                    odd.exec("PRAGMA application_id = 1363952206; PRAGMA user_version = -1;");
                },
                "schema version -1"},
        Refusal{"NewerVersion",
                [](const QString& path) {
                    QDir().mkpath(QFileInfo(path).path());
                    RawDb newer(path);
                    // Version 99 with an extra table: refused with the version named, never
                    // downgraded or rewritten.
                    newer.exec("PRAGMA application_id = 1363952206; PRAGMA user_version = 99;"
                               "CREATE TABLE future (x);");
                },
                "written by a newer quillbench: schema version 99"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// A foreign program has its WAL database open while we look at it: the
// header in the main file may be stale, so SQLite reads the log too.
TEST_F(StoreTest, ForeignDatabaseInUseIsRefusedAndLeftUnchanged)
{
    QDir().mkpath(QFileInfo(dbPath()).path());
    // The foreign connection stays open for the whole test, so its log is live while our service
    // looks at the file.
    RawDb foreign(dbPath());
    foreign.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    const QByteArray before = fileBytes(dbPath());
    const QByteArray log = fileBytes(dbPath() + "-wal");
    // The log must hold data; otherwise comparing it afterwards would prove nothing.
    ASSERT_FALSE(log.isEmpty());

    expectEveryOperationFails(db(), warnings_, dbPath(), "a SQLite database of another program");
    db_.reset();
    EXPECT_EQ(fileBytes(dbPath()), before);
    EXPECT_EQ(fileBytes(dbPath() + "-wal"), log);
    // The foreign connection still reads its row, so our attempt did not disturb the open
    // database.
    EXPECT_EQ(foreign.integer("SELECT count(*) FROM t"), 1);
}

// The foreign program ended without a checkpoint: its newest pages are only
// in the log. Closing our connection must not copy them into the file.
TEST_F(StoreTest, ForeignDatabaseWithALogLeftBehindIsLeftUnchanged)
{
    QDir().mkpath(QFileInfo(dbPath()).path());
    {
        // The block closes the foreign connection before the snapshots are taken.
        RawDb foreign(dbPath());
        foreign.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);");
        // Set after the writes and before the close, which is when it takes effect: closing then
        // leaves the newest pages in the -wal file instead of copying them into the main file.
        sqlite3_db_config(foreign.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    const QByteArray before = fileBytes(dbPath());
    const QByteArray log = fileBytes(dbPath() + "-wal");
    ASSERT_FALSE(log.isEmpty());

    // An empty list is also what a store with no notes returns, so the warning line below is what
    // shows the refusal.
    EXPECT_EQ(db().allNote(1).size(), 0);
    EXPECT_EQ(warnings_.lines().size(), 1);
    EXPECT_TRUE(warnings_.lines().value(0).contains("a SQLite database of another program"));
    db_.reset();
    EXPECT_EQ(fileBytes(dbPath()), before);
    EXPECT_EQ(fileBytes(dbPath() + "-wal"), log);
    // A new connection still finds the row, so the log kept the pages that exist only there.
    EXPECT_EQ(RawDb(dbPath()).integer("SELECT count(*) FROM t"), 1);
}

TEST_F(StoreTest, LaterCallsTryToOpenAgain)
{
    // Random bytes make the file refused at the first call.
    writeFile(dbPath(), randomBytes(4096));
    EXPECT_EQ(db().addNote(fixedTestNote()), -1);
    EXPECT_EQ(warnings_.lines().size(), 1);
    ASSERT_TRUE(QFile::remove(dbPath()));
    warnings_.clear();
    // The same service opens again at the next call instead of keeping the earlier failure, and
    // makes a new store where the file was removed.
    EXPECT_GT(db().addNote(fixedTestNote()), 0);
    EXPECT_TRUE(warnings_.lines().isEmpty());
}

// ---------------------------------------------------------------- unusable files

TEST_F(StoreTest, DirectoryInPlaceOfTheFile)
{
    // mkpath makes a folder at the file's own path.
    ASSERT_TRUE(QDir().mkpath(dbPath()));
    expectEveryOperationFails(db(), warnings_, dbPath(), "cannot open: Is a directory");
}

TEST_F(StoreTest, FolderThatCannotBeMade)
{
    // A plain file where a folder of the path should be.
    writeFile(dir_.filePath("blocker"), "x");
    // The path runs through "blocker", which is a file, so the store cannot make the folder "sub"
    // under it.
    const QString path = dir_.filePath("blocker/sub/notes.db");
    ScopedEnv env("QUILLBENCH_DB", path);
    NoteDB service;
    // The reason names the path component that is a file, not the full store path.
    expectEveryOperationFails(service, warnings_, path,
                              "cannot create folder " + dir_.filePath("blocker") + ": not a folder");
}

TEST_F(StoreTest, UnreadableFile)
{
    // Root passes permission checks, so mode 000 would not block the open.
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which reads a file of mode 000 anyway";
    ASSERT_GT(db().addNote(fixedTestNote()), 0);
    // A fresh service, so the next open meets the file after its mode has become 0.
    reopen();
    ASSERT_EQ(::chmod(QFile::encodeName(dbPath()).constData(), 0), 0);
    expectEveryOperationFails(db(), warnings_, dbPath(), "cannot open: Permission denied");
    ::chmod(QFile::encodeName(dbPath()).constData(), 0600);
    // The same service opens again at its next call, so the earlier permission failure is not
    // kept.
    EXPECT_EQ(db().allNote(1).size(), 1) << "usable again once readable";
}

TEST_F(StoreTest, ReadOnlyFolderForANewFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which writes into a read-only folder anyway";
    const QString folder = QFileInfo(dbPath()).path();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Mode 0500 allows listing and entering the folder but not creating files in it.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
    expectEveryOperationFails(db(), warnings_, dbPath(),
                              "cannot create the store file in folder " + folder + ": Permission denied");
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // The failed creation left nothing behind.
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
}

// ---------------------------------------------------------------- failures of writes

// PRAGMA max_page_count on the service's connection makes SQLite answer
// "database or disk is full" as a full disk would.
TEST_F(StoreTest, FullDiskFailsTheOperationAndKeepsEarlierData)
{
    const int first = db().addNote(fixedTestNote());
    ASSERT_GT(first, 0);
    auto body = QSharedPointer<NoteContent>::create();
    body->noteId = first;
    // A content of 200000 characters, so the store already holds data that a later failure must
    // leave intact.
    body->data = QString(200000, QChar('b'));
    ASSERT_GT(db().addNoteContent(body), 0);
    sqlite3* service = lastOpenedConnection();
    // SQLite does not lower the limit below the pages already in use, so this freezes the file at
    // its size and any write needing a new page fails.
    ASSERT_EQ(sqlite3_exec(service, "PRAGMA max_page_count = 1", nullptr, nullptr, nullptr),
              SQLITE_OK);

    auto big = fixedTestNote();
    big->title = QString(300000, QChar('x'));
    warnings_.clear();
    EXPECT_EQ(db().addNote(big), -1);
    // The note's id stays 0: the failed add assigns none.
    EXPECT_EQ(big->id, 0);
    ASSERT_EQ(warnings_.lines().size(), 1);
    EXPECT_EQ(warnings_.lines()[0],
              "quillbench: " + dbPath() + ": cannot write: database or disk is full");

    const int content = db().addNoteContent([&] {
        auto c = QSharedPointer<NoteContent>::create();
        c->noteId = first;
        c->data = QString(300000, QChar('y'));
        return c;
    }());
    EXPECT_EQ(content, -1);
    // Copying a note copies its 200000-character content, which needs new pages.
    EXPECT_EQ(db().copyNote(first, 1), -1) << "the copy of the content does not fit";

    EXPECT_EQ(db().allNote(1).size(), 1) << "earlier data intact, nothing half-done";
    ASSERT_EQ(db().allNoteContent(first).size(), 1);
    EXPECT_EQ(db().allNoteContent(first)[0]->data, body->data);

    // Raising the limit ends the full condition on the same connection.
    ASSERT_EQ(sqlite3_exec(service, "PRAGMA max_page_count = 1000000", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_GT(db().addNote(big), first) << "works again once there is room";
    RawDb raw(dbPath());
    // A separate connection checks the whole file after the failed writes.
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), QStringLiteral("ok"));
}

TEST_F(StoreTest, BusyFileFailsWritesAfterTheTimeoutAndKeepsReads)
{
    // A short wait for the test: the store takes its options at its first
    // operation.
    const int usual = store::processStoreOptions().busyTimeoutMs;
    // The store reads its options at its first operation, so this service waits 100 ms and later
    // ones use the usual value restored below.
    store::processStoreOptions().busyTimeoutMs = 100;
    ASSERT_GT(db().addNote(fixedTestNote()), 0);
    store::processStoreOptions().busyTimeoutMs = usual;
    RawDb other(dbPath());
    // BEGIN IMMEDIATE takes the write lock at once and holds it until the COMMIT, so our add waits
    // about 100 ms and then fails.
    other.exec("BEGIN IMMEDIATE");
    warnings_.clear();
    EXPECT_EQ(db().addNote(fixedTestNote()), -1);
    ASSERT_EQ(warnings_.lines().size(), 1);
    EXPECT_EQ(warnings_.lines()[0], "quillbench: " + dbPath() + ": cannot write: database is locked");
    // In WAL mode readers do not wait for a writer, so the read still sees the first note.
    EXPECT_EQ(db().allNote(1).size(), 1) << "readers are not blocked by a writer";
    other.exec("COMMIT");
    EXPECT_GT(db().addNote(fixedTestNote()), 0);
}

TEST_F(StoreTest, IdentifierBeyondTheRangeFailsTheAdd)
{
    ASSERT_GT(db().addNote(fixedTestNote()), 0);
    {
        RawDb raw(dbPath());
        // The next AUTOINCREMENT id for notes becomes 2147483647, the largest signed 32-bit value;
        // the add after it would need 2147483648.
        raw.exec("UPDATE sqlite_sequence SET seq = 2147483646 WHERE name = 'notes'");
    }
    EXPECT_EQ(db().addNote(fixedTestNote()), 2147483647);
    warnings_.clear();
    auto note = fixedTestNote();
    // Fails with -1 and leaves the note's id at 0.
    EXPECT_EQ(db().addNote(note), -1);
    EXPECT_EQ(note->id, 0);
    ASSERT_EQ(warnings_.lines().size(), 1);
    EXPECT_TRUE(warnings_.lines()[0].contains("beyond the 32-bit range"));
    // Still two notes: the first one and the one at the top id; the failed add left no row.
    EXPECT_EQ(db().allNote(1).size(), 2);
    // A copy also needs a new id beyond the range, so it fails the same way.
    EXPECT_EQ(db().copyNote(1, 1), -1);
    EXPECT_EQ(db().allNote(1).size(), 2);
}

// ---------------------------------------------------------------- the SQLite layer

TEST_F(StoreTest, TransactionRollsBackUnlessCommitted)
{
    // The SQLite layer used directly, without NoteDB, on the fixture's path.
    StoreFile file(dbPath(), store::processStoreOptions());
    ASSERT_TRUE(file.open());
    const char insert[] = "INSERT INTO users (number1, phoneNumber, number2, passId, totalSpace, "
                          "freeSpace, usedSpace) VALUES (1, '', 1, ?1, 0, 0, 0)";
    {
        // This transaction is never committed, so its insert is rolled back when the scope ends.
        store::Transaction transaction(file, store::Transaction::Write);
        ASSERT_TRUE(transaction.begun());
        // prepare returns a Statement pointer and bind returns the statement, so the calls chain.
        ASSERT_TRUE(file.prepare(insert)->bind(1, QStringLiteral("dropped")).run());
    }
    {
        store::Transaction transaction(file, store::Transaction::Write);
        ASSERT_TRUE(file.prepare(insert)->bind(1, QStringLiteral("kept")).run());
        EXPECT_TRUE(transaction.commit());
    }
    // group_concat over every passId yields only "kept".
    EXPECT_EQ(RawDb(dbPath()).text("SELECT group_concat(passId) FROM users"), QStringLiteral("kept"));
}

TEST_F(StoreTest, StatementsAreCachedAndReportTheirFailures)
{
    StoreFile file(dbPath(), store::processStoreOptions());
    ASSERT_TRUE(file.open());
    static const char select[] = "SELECT ?1";
    store::Statement* first = file.prepare(select);
    ASSERT_TRUE(first);
    // A second prepare of the same literal hands back the cached statement.
    EXPECT_EQ(file.prepare(select), first) << "same literal, same statement";
    ASSERT_TRUE(first->bind(1, 5).next());
    EXPECT_EQ(first->intAt(0), 5);
    // Preparing again resets the statement and clears its bindings, so it steps from the start
    // with ?1 as NULL.
    EXPECT_EQ(file.prepare(select)->next(), true) << "reset, bindings cleared";
    // A NULL column read as a time gives a null QDateTime.
    EXPECT_EQ(first->timeAt(0), QDateTime()) << "NULL after the bindings were cleared";

    // The same buffer holding other SQL (as a freed one reused would) gets
    // a statement of its own.
    char buffer[] = "SELECT 1";
    ASSERT_TRUE(file.prepare(buffer)->next());
    EXPECT_EQ(file.prepare(buffer)->next() ? 1 : 0, 1);
    // Index 7 of "SELECT 1" is '1', so the same buffer now reads "SELECT 2" at the same address.
    buffer[7] = '2';
    store::Statement* other = file.prepare(buffer);
    ASSERT_TRUE(other && other->next());
    // The value 2 shows the cache did not return the statement made for "SELECT 1".
    EXPECT_EQ(other->intAt(0), 2);

    warnings_.clear();
    // A prepare that fails returns nullptr and reports one "cannot read" line.
    EXPECT_EQ(file.prepare("SELECT * FROM no_such_table"), nullptr);
    ASSERT_EQ(warnings_.lines().size(), 1);
    EXPECT_EQ(warnings_.lines()[0],
              "quillbench: " + dbPath() + ": cannot read: no such table: no_such_table");

    warnings_.clear();
    // The statement prepares, but notebooks has a NOT NULL column besides id, so the run fails and
    // is reported as "cannot write".
    store::Statement* failing = file.prepare("INSERT INTO notebooks (id) VALUES (1)");
    ASSERT_TRUE(failing);
    EXPECT_FALSE(failing->run());
    EXPECT_TRUE(failing->failed());
    ASSERT_EQ(warnings_.lines().size(), 1);
    EXPECT_TRUE(warnings_.lines()[0].contains("cannot write: NOT NULL constraint failed"));
}

TEST_F(StoreTest, AnInterruptedFirstStartIsCompleted)
{
    // A file of ours at version 0 with no tables yet: an interrupted first
    // start of an older program.
    {
        QDir().mkpath(QFileInfo(dbPath()).path());
        RawDb raw(dbPath());
        // Only the mark is set; user_version stays 0 and there are no tables, so the first
        // operation builds the schema up to the latest version.
        raw.exec("PRAGMA application_id = 1363952206");
    }
    ASSERT_EQ(db().allNoteBook(0).size(), 1);
    EXPECT_EQ(RawDb(dbPath()).integer("PRAGMA user_version"), store::schema::latestVersion());
}

}  // namespace
