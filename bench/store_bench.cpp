// store_bench: the note store against what the engine itself can do, and
// the whole program against the sqlite3 shell, side by side in one run.
//
//   store_bench [--adds N] [--notes N] [--command-notes N,N] [--command-adds N]
//               [--runs N] [--dir FOLDER] [--shell PATH] [--binary PATH]
//               [--startup-runs N] [--before PATH] [--only startup]
//
// 1. The engine's floor, in process. The same SQL through SQLite's C API
//    with statements prepared once and the same settings (WAL,
//    synchronous=FULL), rows read into plain structs of the same members
//    (std::string, integers): against NoteDB.
//    (a) N adds (default 10,000) of the add-note command's fixed note, one
//        transaction each: BEGIN IMMEDIATE, the notebook check, INSERT, the
//        store's generation advanced, COMMIT on both sides. NoteDB also
//        stats the store file and its log before each commit, which the
//        floor does not. The adds run in 10 batches that alternate between
//        the two sides (each going first every other batch), so both meet
//        the same disk; times are summed.
//    (b) Listing a notebook of N notes (default 100,000) into records, in a
//        child process each, so that peak memory is its own: the SELECT in
//        one read transaction on both sides. Best of --runs.
// 2. The whole command, as the user runs it: the quillbench binary on piped
//    input against the sqlite3 shell doing the same rows, each a process
//    from start to exit, best of --runs.
//    (c) Listing notebooks of 20,000 and 100,000 notes (command 17), the
//        debug stream to a file and to /dev/null, against the shell's SELECT
//        of the same rows and columns to the same places. The two write
//        different text (records as the debug stream shows them against the
//        shell's '|'-separated columns) of similar size; both sizes are shown.
//    (d) 2,000 adds through command 18 on a fresh store, against the shell
//        running the same transactions (as in (a)) from a script on a fresh
//        file of the same schema, in 4 rounds that alternate between the
//        two (a new process each round); times are summed.
// 3. Start-up, each a process from start to exit, in rounds that take the
//    programs in turn, best and median of --startup-runs (default 200):
//    bare_qt_app (a QCoreApplication made and left, linking Qt Core alone)
//    against quillbench --version and against a session on a store file
//    that shows the menu and is ended by 0 (the store is opened at the
//    first command that needs it, so neither opens it), with --before PATH
//    also an earlier quillbench binary doing the same. --only startup runs
//    this part alone.
//
// The files go into a temporary folder under --dir (default: $TMPDIR or
// /tmp); that file system's fsync is what the adds mostly measure.

#include "commands/fixed_records.h"
#include "store/note_db.h"
#include "store/record_tables.h"
#include "store/sqlite/process_options.h"
#include "store/sqlite/store_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The listing of notebook 2, as the service selects it, for the shell.
std::string listSelect()
{
    std::string sql = store::noteTable().selectSql();
    sql.replace(sql.find("?1"), 2, "2");
    return sql + ";\n";
}

// The fixed note's insert as the service makes it, with the values written
// as SQL literals (by SQLite's quote()), for the shell.
std::string fixedNoteInsert(store::StoreFile& file)
{
    const auto& table = store::noteTable();
    std::string select = "SELECT ";
    for (std::size_t i = 1; i <= table.columns().size(); ++i)
        select += (i > 1 ? ", quote(?" : "quote(?") + std::to_string(i) + ")";
    const QSharedPointer<Note> note = commands::fixedNote();
    note->lastNoteBookId = note->noteBookId;
    store::Statement* literals = file.prepare(select.c_str());
    if (!literals)
        return std::string();
    table.bind(*literals, *note);
    if (!literals->next())
        return std::string();
    std::string insert = table.insertSql();
    std::string values;
    for (std::size_t i = 0; i < table.columns().size(); ++i)
        values += (i > 0 ? ", " : "") + literals->textAt(static_cast<int>(i)).toStdString();
    literals->next();  // done: releases the statement
    const std::size_t list = insert.find(" VALUES (");
    const std::size_t rest = insert.find(')', list);
    return insert.substr(0, list) + " VALUES (" + values + insert.substr(rest);
}

struct ChildRun {
    double wallMs = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Runs a program with standard input, output (and error) redirected to
// files and
// collects its wall time and peak resident memory.
ChildRun runChild(const std::vector<std::string>& args, const char* input, const char* output,
                  const char* error = nullptr)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (error)
        posix_spawn_file_actions_addopen(&actions, 2, error, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    ChildRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    int status = 0;
    wait4(pid, &status, 0, &usage);
    run.wallMs = msSince(start);
    run.maxRssKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

qint64 countRows(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    qint64 count = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_step(stmt) == SQLITE_ROW)
            count = sqlite3_column_int64(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return count;
}

// The fixed note as the floor keeps it: plain members.
struct PlainNote {
    int id = 0;
    int noteBookId = 0;
    int lastNoteBookId = 0;
    std::string digest1, title;
    qint64 createTime = 0, modifyTime = 0, thirdTime = 0;
    std::string storageId;
    bool flag = false;
    int number1 = 0;
    std::string extraText, uploadUrl, typeCode;
    int state = 0;
    int number2 = 0;
    std::string digest2, platform;
    qint64 rowVersion = 0;
};

std::string columnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string(text, size_t(sqlite3_column_bytes(stmt, column))) : std::string();
}

// The engine's floor: NoteDB's SQL for adding and listing notes through
// SQLite's C API, statements prepared once.
class Floor {
public:
    explicit Floor(const QString& path)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            return;
        sqlite3_busy_timeout(db_, 5000);
        exec("PRAGMA journal_mode = WAL");
        exec("PRAGMA synchronous = FULL");
        ok_ = prepare(begin_, "BEGIN IMMEDIATE") && prepare(check_, "SELECT 1 FROM notebooks WHERE id = ?1")
              && prepare(insert_, store::noteTable().insertSql())
              && prepare(advance_, "UPDATE store_state SET generation = generation + 1, previousNonce = nonce, nonce = random() WHERE id = 1")
              && prepare(commit_, "COMMIT") && prepare(read_, "BEGIN")
              && prepare(select_, store::noteTable().selectSql());
    }
    ~Floor()
    {
        for (sqlite3_stmt* stmt : {begin_, check_, insert_, advance_, commit_, read_, select_})
            sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    bool ok() const { return ok_; }

    // The fixed note, its times now, in one durable transaction.
    bool add(int noteBookId)
    {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        sqlite3_bind_int(check_, 1, noteBookId);
        const bool begun = step(begin_);
        const bool found = begun && stepRow(check_);
        sqlite3_reset(check_);
        if (!found) {
            exec("ROLLBACK");
            return false;
        }
        const auto note = commands::fixedNote();
        int i = 1;
        sqlite3_bind_int(insert_, i++, noteBookId);
        sqlite3_bind_int(insert_, i++, noteBookId);
        bindText(i++, note->digest1);
        bindText(i++, note->title);
        sqlite3_bind_int64(insert_, i++, now);
        sqlite3_bind_int64(insert_, i++, now);
        sqlite3_bind_int64(insert_, i++, note->thirdTime.toMSecsSinceEpoch());
        bindText(i++, note->storageId);
        sqlite3_bind_int(insert_, i++, note->flag);
        sqlite3_bind_int(insert_, i++, note->number1);
        bindText(i++, note->extraText);
        bindText(i++, note->uploadUrl);
        bindText(i++, note->typeCode);
        sqlite3_bind_int(insert_, i++, note->state.loadRelaxed());
        sqlite3_bind_int(insert_, i++, note->number2);
        bindText(i++, note->digest2);
        bindText(i++, note->platform);
        if (!step(insert_) || !step(advance_) || !step(commit_)) {
            exec("ROLLBACK");
            return false;
        }
        return true;
    }

    // Every note of `noteBookId`, in one read transaction.
    std::vector<PlainNote> list(int noteBookId)
    {
        std::vector<PlainNote> notes;
        if (!step(read_))
            return notes;
        sqlite3_bind_int(select_, 1, noteBookId);
        while (sqlite3_step(select_) == SQLITE_ROW) {
            PlainNote n;
            n.id = sqlite3_column_int(select_, 0);
            n.noteBookId = sqlite3_column_int(select_, 1);
            n.lastNoteBookId = sqlite3_column_int(select_, 2);
            n.digest1 = columnText(select_, 3);
            n.title = columnText(select_, 4);
            n.createTime = sqlite3_column_int64(select_, 5);
            n.modifyTime = sqlite3_column_int64(select_, 6);
            n.thirdTime = sqlite3_column_int64(select_, 7);
            n.storageId = columnText(select_, 8);
            n.flag = sqlite3_column_int(select_, 9) != 0;
            n.number1 = sqlite3_column_int(select_, 10);
            n.extraText = columnText(select_, 11);
            n.uploadUrl = columnText(select_, 12);
            n.typeCode = columnText(select_, 13);
            n.state = sqlite3_column_int(select_, 14);
            n.number2 = sqlite3_column_int(select_, 15);
            n.digest2 = columnText(select_, 16);
            n.platform = columnText(select_, 17);
            n.rowVersion = sqlite3_column_int64(select_, 18);
            notes.push_back(std::move(n));
        }
        sqlite3_reset(select_);
        exec("COMMIT");
        return notes;
    }

private:
    bool prepare(sqlite3_stmt*& stmt, const char* sql)
    {
        return sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) == SQLITE_OK;
    }
    void bindText(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(insert_, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
    }
    static bool step(sqlite3_stmt* stmt)
    {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
    static bool stepRow(sqlite3_stmt* stmt)
    {
        const bool row = sqlite3_step(stmt) == SQLITE_ROW;
        if (!row)
            sqlite3_reset(stmt);
        return row;
    }
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }

    sqlite3* db_ = nullptr;
    sqlite3_stmt *begin_ = nullptr, *check_ = nullptr, *insert_ = nullptr, *advance_ = nullptr,
                 *commit_ = nullptr, *read_ = nullptr, *select_ = nullptr;
    bool ok_ = false;
};

// Child mode: lists notebook 2 of the store at `path` with NoteDB
// ("notedb") or the floor ("floor") and prints
// "<list ms> <peak KB before> <peak KB after> <records>".
int listChild(const std::string& side, const QString& path)
{
    struct rusage before, after;
    std::size_t records = 0;
    double ms = 0;
    if (side == "notedb") {
        NoteDB db(std::make_shared<store::StoreFile>(path, store::processStoreOptions()));
        if (db.allNoteBook(0).isEmpty())
            return 1;  // opened and checked outside the timing
        getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        const auto notes = db.allNote(2);
        ms = msSince(start);
        getrusage(RUSAGE_SELF, &after);
        records = size_t(notes.size());
    } else {
        Floor floor(path);
        if (!floor.ok())
            return 1;
        getrusage(RUSAGE_SELF, &before);
        const auto start = Clock::now();
        const auto notes = floor.list(2);
        ms = msSince(start);
        getrusage(RUSAGE_SELF, &after);
        records = notes.size();
    }
    std::printf("%.3f %ld %ld %zu\n", ms, before.ru_maxrss, after.ru_maxrss, records);
    return records == 0 ? 1 : 0;
}

// Fills notebook 2 of a new store with `count` copies of the fixed note
// (and notebook 1 with a few, so the listing has to select), in one
// transaction.
bool fillListingStore(const QString& path, int count)
{
    store::StoreFile file(path, store::processStoreOptions());
    if (!file.open())
        return false;
    store::Transaction transaction(file, store::Transaction::Write);
    if (!transaction.begun()
        || !file.execute("INSERT INTO notebooks (parentId, number, state, digest1, digest2, name) "
                         "VALUES (1, 0, 1, '', '', 'bench')"))
        return false;
    const auto note = commands::fixedNote();
    // Each note added at its own moment, as the add command would: the two
    // clock readings of one add a millisecond apart at most.
    const qint64 start = note->createTime.toMSecsSinceEpoch() - qint64(count) * 997;
    int added = 0;
    const auto insert = [&](int noteBookId) {
        store::Statement* s = file.prepare(store::noteTable().insertSql());
        const qint64 created = start + qint64(added) * 997;
        ++added;
        note->noteBookId = note->lastNoteBookId = noteBookId;
        note->createTime = QDateTime::fromMSecsSinceEpoch(created);
        note->modifyTime = QDateTime::fromMSecsSinceEpoch(created + added % 2);
        if (!s)
            return false;
        store::noteTable().bind(*s, *note);
        return s->run();
    };
    for (int i = 0; i < count; ++i) {
        if (!insert(2) || (i % 100 == 99 && !insert(1)))
            return false;
    }
    return transaction.commit();
}

struct Options {
    int adds = 10000;
    int notes = 100000;
    std::vector<int> commandNotes = {20000, 100000};
    int commandAdds = 2000;
    int runs = 5;
    QString dir;
    std::string shell = "/usr/bin/sqlite3";
    std::string binary;
    std::string bareApp;
    std::string before;
    int startupRuns = 200;
    bool startupOnly = false;
};

// The add transaction of (a) and (d) as SQL for the shell.
std::string shellAdds(store::StoreFile& file, int count)
{
    const std::string insert = fixedNoteInsert(file) + ";\n";
    std::string sql;
    for (int i = 0; i < count; ++i)
        sql += "BEGIN IMMEDIATE;\nSELECT 1 FROM notebooks WHERE id = 1;\n" + insert
               + "UPDATE store_state SET generation = generation + 1, previousNonce = nonce, nonce = random() WHERE id = 1;\nCOMMIT;\n";
    return sql;
}

bool writeText(const QString& path, const std::string& text)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(text.data(), qint64(text.size())) == qint64(text.size());
}

struct Best {
    double ms = 1e18;
    long peakKb = 0;
    void take(const ChildRun& run)
    {
        ms = std::min(ms, run.wallMs);
        peakKb = std::max(peakKb, run.maxRssKb);
    }
};

void row(const std::string& what, double ours, double theirs, double goal, const char* unit = "ms")
{
    std::printf("%-52s %10.1f %s %10.1f %s %7.2fx", what.c_str(), ours, unit, theirs, unit, ours / theirs);
    if (goal > 0)
        std::printf(" %5.1fx", goal);
    std::printf("\n");
}

void memoryRow(const std::string& what, long ours, long theirs)
{
    std::printf("%-52s %10ld KB %10ld KB\n", what.c_str(), ours, theirs);
}

int usage()
{
    std::fprintf(stderr, "usage: store_bench [--adds N] [--notes N] [--command-notes N,N] [--command-adds N] "
                         "[--runs N] [--dir FOLDER] [--shell PATH] [--binary PATH] [--startup-runs N] "
                         "[--before PATH] [--only startup]\n");
    return 2;
}

// 3. Start-up: the programs in turn, round after round; false when one of
// them failed.
bool startup(const Options& options, const QTemporaryDir& dir)
{
    struct Program {
        std::string what;
        std::vector<std::string> args;
        const char* input;
        int status;
        double goal;  // against the bare QCoreApplication; 0: none
        std::vector<double> ms;
    };
    const QString store = dir.filePath(QStringLiteral("startup.db"));
    const QString exitInput = dir.filePath(QStringLiteral("exit.in"));
    if (!writeText(exitInput, "0\n"))
        return false;
    const std::string exitName = QFile::encodeName(exitInput).toStdString();
    // A store file that exists, so that the sessions differ in nothing but
    // the binary.
    {
        store::StoreFile file(store, store::processStoreOptions());
        if (!file.open())
            return false;
    }
    qputenv("QUILLBENCH_DB", QFile::encodeName(store));
    std::vector<Program> programs = {
        {"bare QCoreApplication", {options.bareApp}, "/dev/null", 0, 0, {}},
        {"quillbench --version", {options.binary, "--version"}, "/dev/null", 0, 0, {}},
        {"quillbench session on a store file: menu, 0", {options.binary}, exitName.c_str(), 255, 1.5, {}},
    };
    if (!options.before.empty()) {
        programs.push_back({"before: quillbench --version", {options.before, "--version"}, "/dev/null", 0, 0, {}});
        programs.push_back(
            {"before: session on a store file: menu, 0", {options.before}, exitName.c_str(), 255, 0, {}});
    }
    for (int run = 0; run <= options.startupRuns; ++run) {  // run 0 warms the cache
        for (Program& program : programs) {
            const ChildRun child = runChild(program.args, program.input, "/dev/null", "/dev/null");
            if (child.status != program.status) {
                std::fprintf(stderr, "store_bench: %s ended with status %d\n", program.args[0].c_str(), child.status);
                return false;
            }
            if (run > 0)
                program.ms.push_back(child.wallMs);
        }
    }
    std::printf("\n3. Start-up, each a process from start to exit (%d runs each, in turn)\n", options.startupRuns);
    std::printf("%-52s %13s %13s %8s %8s %6s\n", "", "best", "median", "ratio", "ratio", "goal");
    double bareBest = 0, bareMedian = 0;
    for (Program& program : programs) {
        std::sort(program.ms.begin(), program.ms.end());
        const double best = program.ms.front();
        const double median = program.ms[program.ms.size() / 2];
        if (bareMedian == 0) {
            bareBest = best;
            bareMedian = median;
        }
        std::printf("%-52s %10.2f ms %10.2f ms %7.2fx %7.2fx", program.what.c_str(), best, median, best / bareBest,
                    median / bareMedian);
        if (program.goal > 0)
            std::printf(" %5.1fx", program.goal);
        std::printf("\n");
    }
    std::printf("(ratios: best against the bare QCoreApplication's best, median against its median)\n");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--list-child") == 0)
        return listChild(argv[2], QString::fromLocal8Bit(argv[3]));

    Options options;
    const std::string self = argv[0];
    options.binary = self.substr(0, self.rfind('/') + 1) + "../quillbench";
    options.bareApp = self.substr(0, self.rfind('/') + 1) + "bare_qt_app";
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--adds")
            options.adds = std::max(10, std::atoi(value));
        else if (key == "--notes")
            options.notes = std::max(1, std::atoi(value));
        else if (key == "--command-notes") {
            options.commandNotes.clear();
            for (const QString& n : QString::fromLocal8Bit(value).split(QLatin1Char(',')))
                options.commandNotes.push_back(std::max(1, n.toInt()));
        } else if (key == "--command-adds")
            options.commandAdds = std::max(1, std::atoi(value));
        else if (key == "--runs")
            options.runs = std::max(1, std::atoi(value));
        else if (key == "--dir")
            options.dir = QString::fromLocal8Bit(value);
        else if (key == "--shell")
            options.shell = value;
        else if (key == "--binary")
            options.binary = value;
        else if (key == "--startup-runs")
            options.startupRuns = std::max(1, std::atoi(value));
        else if (key == "--before")
            options.before = value;
        else if (key == "--only" && std::strcmp(value, "startup") == 0)
            options.startupOnly = true;
        else
            return usage();
    }
    if (argc % 2 == 0)
        return usage();
    QTemporaryDir dir((options.dir.isEmpty() ? QDir::tempPath() : options.dir) + QStringLiteral("/store_bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "store_bench: cannot make a temporary folder\n");
        return 1;
    }
    const auto fail = [](const char* what) {
        std::fprintf(stderr, "store_bench: %s\n", what);
        return 1;
    };
    std::printf("store_bench: files in %s, sqlite %s, shell %s, binary %s\n",
                QFile::encodeName(dir.path()).constData(), sqlite3_libversion(), options.shell.c_str(),
                options.binary.c_str());

    if (options.startupOnly)
        return startup(options, dir) ? 0 : fail("the start-up runs failed");

    // ---- 1 (a) adds in process: NoteDB against the floor
    {
        const QString ours = dir.filePath("adds-notedb.db");
        const QString floorFile = dir.filePath("adds-floor.db");
        NoteDB notes(std::make_shared<store::StoreFile>(ours, store::processStoreOptions()));
        {
            store::StoreFile schema(floorFile, store::processStoreOptions());  // same schema, same way
            if (notes.allNoteBook(0).isEmpty() || !schema.open())
                return fail("cannot create the stores");
        }
        Floor floor(floorFile);
        if (!floor.ok())
            return fail("cannot open the floor's store");
        const int batches = 10;
        double oursMs = 0, floorMs = 0;
        int done = 0;
        for (int batch = 0; batch < batches; ++batch) {
            const int size = (options.adds - done) / (batches - batch);
            // Each side goes first in every other batch.
            for (int turn = 0; turn < 2; ++turn) {
                const auto start = Clock::now();
                if ((turn + batch) % 2 == 0) {
                    for (int i = 0; i < size; ++i) {
                        if (notes.addNote(commands::fixedNote()) <= 0)
                            return fail("a NoteDB add failed");
                    }
                    oursMs += msSince(start);
                } else {
                    for (int i = 0; i < size; ++i) {
                        if (!floor.add(1))
                            return fail("a floor add failed");
                    }
                    floorMs += msSince(start);
                }
            }
            done += size;
        }
        if (countRows(ours, "SELECT count(*) FROM notes") != options.adds
            || countRows(floorFile, "SELECT count(*) FROM notes") != options.adds)
            return fail("the add runs did not store the same number of notes");
        std::printf("\n1. In process: NoteDB against SQLite's C API (the floor)\n");
        std::printf("%-52s %13s %13s %8s %6s\n", "", "NoteDB", "floor", "ratio", "goal");
        row(std::to_string(options.adds) + " adds, one durable transaction each", oursMs, floorMs, 1.1);
    }

    // ---- 1 (b) listing in process, a child each
    const auto listingStore = [&](int count) {
        const QString path = dir.filePath(QStringLiteral("listing-%1.db").arg(count));
        if (!QFileInfo::exists(path) && !fillListingStore(path, count))
            return QString();
        return path;
    };
    {
        const QString path = listingStore(options.notes);
        if (path.isEmpty())
            return fail("cannot fill the listing store");
        const QString childOut = dir.filePath("child.out");
        const std::string childOutName = QFile::encodeName(childOut).toStdString();
        double best[2] = {1e18, 1e18};
        long peak[2] = {0, 0}, base[2] = {0, 0};
        const char* sides[2] = {"notedb", "floor"};
        for (int run = 0; run <= options.runs; ++run) {  // run 0 warms the cache
            for (int side = 0; side < 2; ++side) {
                const ChildRun child = runChild({self, "--list-child", sides[side], QFile::encodeName(path).toStdString()},
                                                "/dev/null", childOutName.c_str());
                QFile out(childOut);
                double ms = 0;
                long before = 0, after = 0;
                int records = 0;
                if (child.status != 0 || !out.open(QIODevice::ReadOnly)
                    || std::sscanf(out.readAll().constData(), "%lf %ld %ld %d", &ms, &before, &after, &records) != 4
                    || records != options.notes)
                    return fail("a listing child failed");
                if (run == 0)
                    continue;
                best[side] = std::min(best[side], ms);
                peak[side] = std::max(peak[side], after);
                base[side] = std::max(base[side], before);
            }
        }
        row("list " + std::to_string(options.notes) + " notes into records (best of " + std::to_string(options.runs)
                + ")",
            best[0], best[1], 1.5);
        memoryRow("  peak resident memory of the listing process", peak[0], peak[1]);
        memoryRow("  of which the list (peak after - before)", peak[0] - base[0], peak[1] - base[1]);
    }

    // ---- 2 (c) the listing command against the shell's SELECT
    std::printf("\n2. The whole program against the sqlite3 shell, each a process from start to exit\n");
    std::printf("%-52s %13s %13s %8s %6s\n", "", "quillbench", "sqlite3", "ratio", "goal");
    const QString listInput = dir.filePath("list.in");
    const QString selectScript = dir.filePath("select.sql");
    if (!writeText(listInput, "17\n2\n0\n") || !writeText(selectScript, listSelect()))
        return fail("cannot write the inputs");
    const std::string listInputName = QFile::encodeName(listInput).toStdString();
    const std::string selectName = QFile::encodeName(selectScript).toStdString();
    for (const int count : options.commandNotes) {
        const QString path = listingStore(count);
        if (path.isEmpty())
            return fail("cannot fill a listing store");
        qputenv("QUILLBENCH_DB", QFile::encodeName(path));
        const std::string debugFile = QFile::encodeName(dir.filePath("debug.out")).toStdString();
        const std::string shellFile = QFile::encodeName(dir.filePath("shell.out")).toStdString();
        for (const bool toFile : {true, false}) {
            Best ours, shell;
            for (int run = 0; run <= options.runs; ++run) {
                ChildRun a = runChild({options.binary}, listInputName.c_str(), "/dev/null",
                                      toFile ? debugFile.c_str() : "/dev/null");
                ChildRun b = runChild({options.shell, QFile::encodeName(path).toStdString()}, selectName.c_str(),
                                      toFile ? shellFile.c_str() : "/dev/null");
                if (a.status != 255 || b.status != 0)
                    return fail("a listing process failed");
                if (run > 0) {
                    ours.take(a);
                    shell.take(b);
                }
            }
            row("list " + std::to_string(count) + " notes, output to " + (toFile ? "a file" : "/dev/null"), ours.ms,
                shell.ms, 2.0);
            memoryRow("  peak resident memory", ours.peakKb, shell.peakKb);
            if (toFile) {
                const qint64 lines = QFile(QString::fromStdString(debugFile)).size();
                std::printf("%-52s %10lld B  %10lld B\n", "  bytes written", static_cast<long long>(lines),
                            static_cast<long long>(QFile(QString::fromStdString(shellFile)).size()));
            }
        }
    }

    // ---- 2 (d) adds through command 18 against the shell's script, in
    // rounds that alternate between the two, each round a new process
    {
        const QString ours = dir.filePath("command-adds.db");
        const QString shellPath = dir.filePath("command-adds-shell.db");
        store::StoreFile schema(shellPath, store::processStoreOptions());
        if (!schema.open())
            return fail("cannot create the shell's store");
        const int rounds = 4;
        double oursMs = 0, shellMs = 0;
        int done = 0;
        qputenv("QUILLBENCH_DB", QFile::encodeName(ours));
        for (int round = 0; round < rounds; ++round) {
            const int size = (options.commandAdds - done) / (rounds - round);
            const QString addsInput = dir.filePath("adds.in");
            const QString addsScript = dir.filePath("adds.sql");
            std::string input;
            for (int i = 0; i < size; ++i)
                input += "18\n";
            input += "0\n";
            if (!writeText(addsInput, input)
                || !writeText(addsScript,
                              "PRAGMA journal_mode = WAL;\nPRAGMA synchronous = FULL;\n" + shellAdds(schema, size)))
                return fail("cannot write the inputs");
            const ChildRun a =
                runChild({options.binary}, QFile::encodeName(addsInput).constData(), "/dev/null", "/dev/null");
            const ChildRun b = runChild({options.shell, QFile::encodeName(shellPath).toStdString()},
                                        QFile::encodeName(addsScript).constData(), "/dev/null");
            if (a.status != 255 || b.status != 0)
                return fail("an add process failed");
            oursMs += a.wallMs;
            shellMs += b.wallMs;
            done += size;
        }
        if (countRows(ours, "SELECT count(*) FROM notes") != options.commandAdds
            || countRows(shellPath, "SELECT count(*) FROM notes") != options.commandAdds)
            return fail("the add runs did not store the same number of notes");
        row(std::to_string(options.commandAdds) + " adds (command 18), one durable transaction each", oursMs, shellMs,
            1.2);
    }

    // ---- 3 start-up
    if (!startup(options, dir))
        return fail("the start-up runs failed");
    return 0;
}
