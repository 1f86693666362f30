// The full-text index on single texts of 1, 5 and 10 MB of UTF-8: plain
// ASCII words, Chinese, and inputs that once made the normaliser quadratic
// or that stress the character classes (runs of combining marks, U+FDFA,
// "Å" and "é", Extension B ideographs, emoji), and one whose query term the
// index only narrows, so that the whole text is read back and checked for
// it (a Hebrew letter's apostrophe before a digit). Each case runs in a child
// process of its own on a fresh store file: FtsDbBase::add of the text,
// then FtsDbBase::Search for the text's first few dozen characters (whole
// runs of marks) and its last word. Printed per case: the milliseconds of add and search, the time of
// add against plain ASCII of the same size, and the peak memory of add
// above the process's memory before it (the text already held), in MB and
// as a multiple of the text's size.
//
//   build/bench/fts_text_bench [--uri URI] [--only NAME] [kilobytes...]
//       (default 1024 5120 10240)
//
// --uri: on a PostgreSQL server instead of a store file (a libpq URI of a
// role that may create databases, e.g. what scripts/pg-server start
// prints): each case on a database of its own, fts_text_bench_N, made
// before and dropped after it. --only: the inputs whose name contains NAME.

#include "bench/pg_uri.h"
#include "store/fts_db_base.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

struct Input {
    const char* name;
    int queryLength;  // characters of the text's start searched for
    // Appends about `bytes` bytes of UTF-8 to `text`.
    void (*fill)(QString& text, int bytes);
};

void repeat(QString& text, int bytes, const QString& head, const QString& unit)
{
    text += head;
    const int unitBytes = unit.toUtf8().size();
    const int count = (bytes + unitBytes - 1) / unitBytes;
    text.reserve(text.size() + count * unit.size());
    for (int i = 0; i < count; ++i)
        text += unit;
}

// Characters drawn with a fixed seed from `count` code points from `first`,
// a full-width comma after every twelve.
void randomCjk(QString& text, int bytes, char32_t first, int count)
{
    std::mt19937 random(2026);
    std::uniform_int_distribution<int> pick(0, count - 1);
    const int width = first >= 0x10000 ? 4 : 3;
    for (int written = 0, i = 1; written < bytes; ++i) {
        const char32_t cp = first + static_cast<char32_t>(pick(random));
        text += QString::fromUcs4(&cp, 1);
        written += width;
        if (i % 12 == 0) {
            text += QChar(0xFF0C);
            written += 3;
        }
    }
}

const std::vector<Input>& inputs()
{
    static const std::vector<Input> list = {
        {"ASCII words", 40, [](QString& t, int b) { repeat(t, b, QString(), QStringLiteral("lorem ipsum dolor sit amet ")); }},
        {"Chinese, 3000 chars random", 40, [](QString& t, int b) { randomCjk(t, b, 0x4E00, 3000); }},
        {"Chinese, one line repeated", 40, [](QString& t, int b) { repeat(t, b, QString(), QStringLiteral("床前明月光，疑是地上霜。")); }},
        {"a + U+0301 U+0323 ...", 61, [](QString& t, int b) { repeat(t, b, QStringLiteral("a"), QStringLiteral("\u0301\u0323")); }},
        {"U+FDFA ...", 8, [](QString& t, int b) { repeat(t, b, QString(), QStringLiteral("\uFDFA")); }},
        {"\u00C5 + \u00E9 ...", 40, [](QString& t, int b) { repeat(t, b, QStringLiteral("\u00C5"), QStringLiteral("\u00E9")); }},
        {"Extension B random", 40, [](QString& t, int b) { randomCjk(t, b, 0x20000, 3000); }},
        // A term of two words with no separator between them (a Hebrew
        // letter's apostrophe before a digit) is only narrowed by the index:
        // the text of the candidate is read and checked for it.
        {"Hebrew letter, apostrophe, digit", 3, [](QString& t, int b) {
             repeat(t, b, QString(), QStringLiteral("\u05D0'1 lorem "));
         }},
        {"emoji and words", 40, [](QString& t, int b) {
             repeat(t, b, QString(), QStringLiteral("I \u2764\uFE0F NY \U0001F468\u200D\U0001F469\u200D\U0001F467 "
                                                    "\U0001F1E8\U0001F1F3 don't 3.14 "));
         }},
    };
    return list;
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Result {
    double addMs = 0;
    double searchMs = 0;
    double peakMb = 0;  // above the memory before add
    int found = -1;
};

// One case, in this (child) process.
Result runCase(const Input& input, int kilobytes, const QString& dbPath)
{
    qputenv("QUILLBENCH_DB", dbPath.toUtf8());
    Result result;
    FtsDbBase index;
    index.add(2, QStringLiteral("unrelated words"));  // opens the store file
    QString text;
    input.fill(text, kilobytes << 10);
    text += QStringLiteral(" tail");
    const QString query = text.left(input.queryLength) + QStringLiteral(" tail");
    const long before = peakKilobytes();
    QElapsedTimer timer;
    timer.start();
    index.add(1, text);
    result.addMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    result.peakMb = static_cast<double>(peakKilobytes() - before) / 1024;
    QSet<int> ids;
    timer.restart();
    const int r = index.Search(query, ids, true);
    result.searchMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    result.found = r == 1 ? ids.size() : -1;
    return result;
}

// The server of --uri, when given.
QString serverUri;

// Runs SQL on the server's database `postgres`; false (reported) on
// failure.
bool onServer(const std::string& sql)
{
    PGconn* conn = PQconnectdb(pg_uri::withDatabase(serverUri, QStringLiteral("postgres")).toUtf8().constData());
    PGresult* result = PQstatus(conn) == CONNECTION_OK ? PQexec(conn, sql.c_str()) : nullptr;
    const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        std::fprintf(stderr, "fts_text_bench: %s: %s", sql.c_str(), PQerrorMessage(conn));
    PQclear(result);
    PQfinish(conn);
    return ok;
}

// Runs one case in a child process, whose peak memory is its own.
Result runChild(const Input& input, int kilobytes)
{
    QTemporaryDir dir;
    QString store = dir.filePath(QStringLiteral("notes.db"));
    static int cases = 0;
    const std::string database = "fts_text_bench_" + std::to_string(++cases);
    if (!serverUri.isEmpty()) {
        if (!onServer("DROP DATABASE IF EXISTS " + database) || !onServer("CREATE DATABASE " + database))
            std::exit(1);
        store = pg_uri::withDatabase(serverUri, QString::fromStdString(database));
    }
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Result r = runCase(input, kilobytes, store);
        if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Result r;
    if (read(fds[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
        r.found = -2;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!serverUri.isEmpty())
        onServer("DROP DATABASE " + database);
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;  // in KB
    QString only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--uri" || arg == "--only") && i + 1 < argc) {
            (arg == "--uri" ? serverUri : only) = QString::fromUtf8(argv[++i]);
        } else if (std::atoi(argv[i]) > 0) {
            sizes.push_back(std::atoi(argv[i]));
        } else {
            std::fprintf(stderr, "usage: fts_text_bench [--uri URI] [--only NAME] [kilobytes...]\n");
            return 2;
        }
    }
    if (!serverUri.isEmpty() && pg_uri::withDatabase(serverUri, QStringLiteral("postgres")).isEmpty()) {
        std::fprintf(stderr, "fts_text_bench: not a libpq URI: %s\n", qPrintable(serverUri));
        return 2;
    }
    if (sizes.empty())
        sizes = {1024, 5120, 10240};

    std::printf("| input | MB | add ms | add vs ASCII | search ms | found | peak MB of add | peak / text size |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
    std::vector<double> asciiMs(sizes.size(), 0);
    for (const Input& input : inputs()) {
        // ASCII runs always: the other inputs are timed against it.
        if (&input != &inputs().front() && !QString::fromUtf8(input.name).contains(only))
            continue;
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            const Result r = runChild(input, sizes[s]);
            if (&input == &inputs().front())
                asciiMs[s] = r.addMs;
            const double mb = sizes[s] / 1024.0;
            std::printf("| %s | %.0f | %.0f | %.2f | %.1f | %d | %.0f | %.1f |\n", input.name, mb, r.addMs,
                        r.addMs / asciiMs[s], r.searchMs, r.found, r.peakMb, r.peakMb / mb);
            std::fflush(stdout);
        }
    }
    return 0;
}
