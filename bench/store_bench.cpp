// store_bench: the note store side by side with the sqlite3 shell running
// the same SQL on the same machine, in one run.
//
//   store_bench [--adds N] [--batches N] [--notes N] [--runs N] [--dir FOLDER]
//               [--shell PATH]
//
// (a) N adds (default 10,000) of the add-note command's fixed note, each its
//     own transaction, WAL with synchronous=FULL: NoteDB::addNote against
//     the shell running the same BEGIN IMMEDIATE / owner check / INSERT /
//     generation advance / COMMIT per note on its own fresh file with the
//     same schema and pragmas.
//     The adds run in batches (default 10) that alternate between the two,
//     so that both meet the same disk; the shell is one process for the
//     whole run (as NoteDB is one connection), fed each batch through a
//     pipe. The times of the batches are summed.
// (b) Listing a notebook of N notes (default 100,000) into records through
//     NoteDB::allNote (in a child process, so that its peak memory is its
//     own) against the shell's SELECT of the same rows, output to /dev/null.
//     Both warmed up once, then the best of --runs runs (default 5).
//
// The files go into a temporary folder under --dir (default: $TMPDIR or
// /tmp); that file system's fsync is what (a) mostly measures.

#include "store/note_db.h"
#include "commands/fixed_records.h"
#include "store/record_tables.h"
#include "store/process_store.h"
#include "store/sqlite/store_file.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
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
    return insert.substr(0, insert.find(" VALUES")) + " VALUES (" + values + ")";
}

struct ChildRun {
    double wallMs = 0;
    long maxRssKb = 0;
    int status = -1;
};

// Runs a program with standard input and output redirected to files and
// collects its wall time and peak resident memory.
ChildRun runChild(const std::vector<std::string>& args, const char* input, const char* output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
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

// One sqlite3 shell process kept open for a whole run, as NoteDB keeps its
// connection: SQL goes to its standard input, and run() returns once the
// shell has printed the marker that follows the SQL.
class ShellSession {
public:
    ShellSession(const std::string& shell, const std::string& file)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv{const_cast<char*>(shell.c_str()), const_cast<char*>(file.c_str()),
                                nullptr};
        if (posix_spawn(&pid_, shell.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~ShellSession()
    {
        if (in_ >= 0)
            ::close(in_);
        if (out_ >= 0)
            ::close(out_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // Runs `sql`; false when the shell is gone.
    bool run(const std::string& sql)
    {
        if (pid_ <= 0)
            return false;
        const std::string text = sql + "SELECT '" + marker + "';\n";
        for (size_t sent = 0; sent < text.size();) {
            const ssize_t n = ::write(in_, text.data() + sent, text.size() - sent);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        // Everything the shell prints before the marker is discarded.
        std::string seen;
        char buffer[4096];
        while (seen.find(marker) == std::string::npos) {
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            seen.append(buffer, size_t(n));
            if (seen.size() > 2 * sizeof buffer)
                seen.erase(0, seen.size() - sizeof buffer);
        }
        return true;
    }

private:
    static constexpr const char* marker = "store-bench-batch-done";
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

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

// Child mode: lists notebook 2 of the store named by QUILLBENCH_DB and
// prints "<list ms> <peak KB before> <peak KB after> <records>".
int listChild()
{
    NoteDB db;
    if (db.allNoteBook(0).isEmpty())
        return 1;  // opened and checked outside the timing
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    const auto start = Clock::now();
    const auto notes = db.allNote(2);
    const double ms = msSince(start);
    getrusage(RUSAGE_SELF, &after);
    std::printf("%.3f %ld %ld %d\n", ms, before.ru_maxrss, after.ru_maxrss, int(notes.size()));
    return notes.isEmpty() ? 1 : 0;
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
    int runs = 5;
    int batches = 10;
    QString dir;
    std::string shell = "/usr/bin/sqlite3";
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--list-child") == 0)
        return listChild();

    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--adds")
            options.adds = std::atoi(argv[i + 1]);
        else if (key == "--notes")
            options.notes = std::atoi(argv[i + 1]);
        else if (key == "--batches")
            options.batches = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--runs")
            options.runs = std::max(1, std::atoi(argv[i + 1]));
        else if (key == "--dir")
            options.dir = QString::fromLocal8Bit(argv[i + 1]);
        else if (key == "--shell")
            options.shell = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: store_bench [--adds N] [--batches N] [--notes N] "
                                 "[--runs N] [--dir FOLDER] [--shell PATH]\n");
            return 2;
        }
    }
    QTemporaryDir dir((options.dir.isEmpty() ? QDir::tempPath() : options.dir)
                      + QStringLiteral("/store_bench-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "store_bench: cannot make a temporary folder\n");
        return 1;
    }
    const QByteArray self = QFile::encodeName(QString::fromLocal8Bit(argv[0]));

    // ---- (a) adds, in batches that alternate between the two sides, so
    // that both meet the same disk (its fsync latency varies with whatever
    // else the machine is doing).
    const QString ours = dir.filePath("adds-ours.db");
    const QString shellFile = dir.filePath("adds-shell.db");
    qputenv("QUILLBENCH_DB", QFile::encodeName(ours));
    NoteDB addDb;
    if (addDb.allNoteBook(0).isEmpty())
        return 1;
    // The shell's file: the same schema, created the same way; its
    // connection also writes the fixed note's literals.
    store::StoreFile schemaFile(shellFile, store::processStoreOptions());
    if (!schemaFile.open() || fixedNoteInsert(schemaFile).empty())
        return 1;
    const int batches = std::min(options.batches, options.adds);
    double oursAddMs = 0, shellAddMs = 0;
    {
        ShellSession shell(options.shell, QFile::encodeName(shellFile).toStdString());
        if (!shell.run("PRAGMA journal_mode = WAL;\nPRAGMA synchronous = FULL;\n")) {
            std::fprintf(stderr, "store_bench: cannot run %s\n", options.shell.c_str());
            return 1;
        }
        int done = 0;
        for (int batch = 0; batch < batches; ++batch) {
            const int size = (options.adds - done) / (batches - batch);
            const auto start = Clock::now();
            for (int i = 0; i < size; ++i) {
                if (addDb.addNote(commands::fixedNote()) <= 0) {
                    std::fprintf(stderr, "store_bench: add %d failed\n", done + i);
                    return 1;
                }
            }
            oursAddMs += msSince(start);

            // The same note, its times as the service stores them.
            const std::string insert = fixedNoteInsert(schemaFile) + ";\n";
            std::string sql;
            for (int i = 0; i < size; ++i)
                sql += "BEGIN IMMEDIATE;\nSELECT 1 FROM notebooks WHERE id = 1;\n" + insert
                       + "UPDATE store_state SET generation = generation + 1 WHERE id = 1;\nCOMMIT;\n";
            const auto shellStart = Clock::now();
            if (!shell.run(sql)) {
                std::fprintf(stderr, "store_bench: the shell failed\n");
                return 1;
            }
            shellAddMs += msSince(shellStart);
            done += size;
        }
    }
    if (countRows(shellFile, "SELECT count(*) FROM notes") != options.adds
        || countRows(ours, "SELECT count(*) FROM notes") != options.adds) {
        std::fprintf(stderr, "store_bench: the add runs did not store %d notes each\n", options.adds);
        return 1;
    }

    // ---- (b) listing
    const QString listing = dir.filePath("listing.db");
    if (!fillListingStore(listing, options.notes)
        || countRows(listing, "SELECT count(*) FROM notes WHERE noteBookId = 2") != options.notes) {
        std::fprintf(stderr, "store_bench: cannot fill the listing store\n");
        return 1;
    }
    qputenv("QUILLBENCH_DB", QFile::encodeName(listing));
    const QString childOut = dir.filePath("child.out");
    const std::string childOutName = QFile::encodeName(childOut).toStdString();

    double bestListMs = 1e18, bestListProcessMs = 1e18;
    long listPeakKb = 0, listBaseKb = 0;
    for (int run = 0; run <= options.runs; ++run) {  // run 0 warms the cache
        const ChildRun child = runChild({self.toStdString(), "--list-child"}, "/dev/null",
                                        childOutName.c_str());
        QFile out(childOut);
        double ms = 0;
        long before = 0, after = 0;
        int records = 0;
        if (child.status != 0 || !out.open(QIODevice::ReadOnly)
            || std::sscanf(out.readAll().constData(), "%lf %ld %ld %d", &ms, &before, &after,
                           &records) != 4
            || records != options.notes) {
            std::fprintf(stderr, "store_bench: the listing child failed\n");
            return 1;
        }
        if (run == 0)
            continue;
        bestListMs = std::min(bestListMs, ms);
        bestListProcessMs = std::min(bestListProcessMs, child.wallMs);
        listPeakKb = std::max(listPeakKb, after);
        listBaseKb = std::max(listBaseKb, before);
    }

    const QString selectScript = dir.filePath("select.sql");
    {
        QFile out(selectScript);
        if (!out.open(QIODevice::WriteOnly) || out.write(listSelect().c_str()) < 0)
            return 1;
    }
    double bestShellMs = 1e18, bestShellStartMs = 1e18;
    long shellPeakKb = 0;
    for (int run = 0; run <= options.runs; ++run) {
        const ChildRun shell = runChild({options.shell, QFile::encodeName(listing).toStdString()},
                                        QFile::encodeName(selectScript).constData(), "/dev/null");
        // The shell's own start and open, for reading its figure.
        const ChildRun start = runChild(
            {options.shell, QFile::encodeName(listing).toStdString(), "SELECT 1;"}, "/dev/null",
            "/dev/null");
        if (shell.status != 0 || start.status != 0) {
            std::fprintf(stderr, "store_bench: the shell failed\n");
            return 1;
        }
        if (run == 0)
            continue;
        bestShellMs = std::min(bestShellMs, shell.wallMs);
        bestShellStartMs = std::min(bestShellStartMs, start.wallMs);
        shellPeakKb = std::max(shellPeakKb, shell.maxRssKb);
    }

    std::printf("store_bench: files in %s, sqlite %s, shell %s\n",
                QFile::encodeName(dir.path()).constData(), sqlite3_libversion(),
                options.shell.c_str());
    std::printf("%-44s %12s %12s %8s %6s\n", "", "NoteDB", "sqlite3", "ratio", "goal");
    std::printf("%-44s %10.0f ms %10.0f ms %7.2fx %5.1fx\n",
                (std::to_string(options.adds) + " adds, one transaction each").c_str(), oursAddMs,
                shellAddMs, oursAddMs / shellAddMs, 1.2);
    std::printf("%-44s %10.1f ms %10.1f ms %7.2fx %5.1fx\n",
                ("list " + std::to_string(options.notes) + " notes (best of " + std::to_string(options.runs) + ")").c_str(),
                bestListMs, bestShellMs, bestListMs / bestShellMs, 2.0);
    std::printf("%-44s %10.1f ms %10.1f ms\n", "  whole process, start to exit",
                bestListProcessMs, bestShellMs);
    std::printf("%-44s %13s %10.1f ms\n", "  shell start and open alone (SELECT 1)", "",
                bestShellStartMs);
    std::printf("%-44s %10ld KB %10ld KB\n", "  peak resident memory of the listing process",
                listPeakKb, shellPeakKb);
    std::printf("%-44s %10ld KB\n", "  of which the list (peak after - before)",
                listPeakKb - listBaseKb);
    return 0;
}
