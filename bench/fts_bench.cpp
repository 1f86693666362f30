// fts_bench [documents ...] [--dir FOLDER]
//
// The full-text index against its peers, side by side on the same
// documents: our index (FtsDbBase::Search on a store file), SQLite's own
// trigram tokenizer used as its users must (MATCH for terms of three
// characters or more, an instr() scan of its table for shorter ones), and a
// plain instr() scan of a table of the texts. Each document holds one to
// three fortune entries (Chinese or English, chosen with a fixed seed); the
// queries are drawn from the entries with a fixed seed, per class. For each
// class the table gives the median time to fill the set of identifiers, and
// for each method the hits summed over the class next to the true hits (by
// the plain restatement of the matching rules in reference/) and how
// many of its answers were exactly the true set. Then index size and build
// time.
//
// Ours is written through the store's own write path (FullTextIndex::
// replace, which gives a replaced text a rowid never used before) and, for
// comparison, as the store wrote it before that rule: INSERT OR REPLACE
// under the identifier's rowid ("as before"). After the build every tenth
// document gets the text of another, on every side (the "replace 1/10"
// time), and the queries run on the result, once on each of our two.
//
// Default sizes: 100000 and 1000000 documents. The databases go to a
// temporary folder (or FOLDER) and are removed at the end.
//
// The index's token shape (store/sqlite/fts5_index_tokens.h) was chosen by this
// benchmark at 100,000 documents. Index pages, and the median time of the
// Chinese 3-4 character class, against 0.06 ms for SQLite's trigram
// tokenizer on the same documents:
//  - boundary tokens, and phrases of single characters only: 28 MB,
//    0.38 ms (six times the trigram tokenizer's);
//  - no boundary tokens, but a pair or triple of CJK characters (and a word
//    with the CJK character next to it) beside each token, so that no
//    phrase can span a separator: 65 MB, 0.06 ms; with runs of four as well:
//    77 MB, 0.04 ms;
//  - boundary tokens, and beside each CJK character the runs of three and
//    four that start there (the shape in use): 60 MB, 0.05 ms. A
//    two-character term is a phrase of two single characters (0.3 ms,
//    against 90 ms for a scan); a term of three or four characters is one
//    token, a longer one a phrase of four-character runs.

#include "bench/fts_workload.h"
#include "store/database.h"
#include "store/fts_db_base.h"
#include "store/full_text_index.h"
#include "store/sqlite/process_options.h"
#include "store/sqlite/store_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace fts_workload;

constexpr int documentsPerTransaction = 10000;


void fail(const char* what, sqlite3* db)
{
    std::fprintf(stderr, "fts_bench: %s: %s\n", what, db ? sqlite3_errmsg(db) : "no connection");
    std::exit(1);
}

void exec(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        fail(sql, db);
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
        fail(sql, db);
    return stmt;
}

void bindText(sqlite3_stmt* stmt, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), utf8.size(), SQLITE_TRANSIENT);
}

// Runs a statement whose first column is an identifier, into `ids`.
void collect(sqlite3* db, sqlite3_stmt* stmt, QSet<int>& ids)
{
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        ids.insert(sqlite3_column_int(stmt, 0));
    if (rc != SQLITE_DONE)
        fail("query", db);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}


// Writes each (rowid, document) of `rows` into a table by `insertSql`, a
// transaction per documentsPerTransaction; returns the seconds it took.
double write(sqlite3* db, const char* insertSql, const std::vector<Entry>& entries,
             const std::vector<std::pair<int, Document>>& rows)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3_stmt* insert = prepare(db, insertSql);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i % documentsPerTransaction == 0)
            exec(db, "BEGIN IMMEDIATE");
        const std::string text = documentText(entries, rows[i].second);
        sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(rows[i].first));
        sqlite3_bind_text(insert, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE)
            fail("insert", db);
        sqlite3_reset(insert);
        if (i % documentsPerTransaction == documentsPerTransaction - 1 || i + 1 == rows.size())
            exec(db, "COMMIT");
    }
    sqlite3_finalize(insert);
    exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    return timer.nsecsElapsed() / 1e9;
}

// The same through the store's own write path (FullTextIndex::replace,
// which gives a replaced text a rowid never used before), in transactions
// of the store.
double writeThroughIndex(store::StoreFile& file, const std::vector<Entry>& entries,
                         const std::vector<std::pair<int, Document>>& rows)
{
    QElapsedTimer timer;
    timer.start();
    for (std::size_t begin = 0; begin < rows.size(); begin += documentsPerTransaction) {
        const std::size_t end = std::min(rows.size(), begin + documentsPerTransaction);
        store::Transaction transaction(file, store::Transaction::Write);
        for (std::size_t i = begin; i < end; ++i) {
            const std::string text = documentText(entries, rows[i].second);
            if (!file.fullText().replace(rows[i].first, QString::fromStdString(text)))
                fail("replace", file.handle());
        }
        if (!transaction.commit())
            fail("commit", file.handle());
    }
    exec(file.handle(), "PRAGMA wal_checkpoint(TRUNCATE)");
    return timer.nsecsElapsed() / 1e9;
}

std::vector<std::pair<int, Document>> numbered(const std::vector<Document>& documents)
{
    std::vector<std::pair<int, Document>> rows;
    rows.reserve(documents.size());
    for (std::size_t i = 0; i < documents.size(); ++i)
        rows.emplace_back(static_cast<int>(i), documents[i]);
    return rows;
}

// Megabytes of the pages of the named tables, by the dbstat table.
double megabytes(sqlite3* db, const char* table, const char* other = "")
{
    sqlite3_stmt* stmt = prepare(db, "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name IN (?1, ?2)");
    sqlite3_bind_text(stmt, 1, table, -1, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, other, -1, SQLITE_STATIC);
    double bytes = 0;
    if (sqlite3_step(stmt) == SQLITE_ROW)
        bytes = static_cast<double>(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return bytes / (1024.0 * 1024.0);
}

sqlite3* openPlain(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        fail("open", db);
    exec(db, "PRAGMA journal_mode = WAL");
    exec(db, "PRAGMA synchronous = FULL");
    return db;
}

// Reads a file once, so that every method starts with it in the OS cache.
void warm(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.read(1 << 20).isEmpty()) {
    }
}


QString quoted(const QString& term)
{
    QString text = term;
    text.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

class Trigram {
public:
    explicit Trigram(sqlite3* db)
        : db_(db),
          match_(prepare(db, "SELECT rowid FROM tri WHERE tri MATCH ?1")),
          scan_(prepare(db, "SELECT rowid FROM tri WHERE instr(body, ?1) > 0")),
          matchScan_(prepare(db, "SELECT rowid FROM tri WHERE tri MATCH ?1 AND instr(body, ?2) > 0")),
          scanScan_(prepare(db, "SELECT rowid FROM tri WHERE instr(body, ?1) > 0 AND instr(body, ?2) > 0"))
    {
    }
    ~Trigram()
    {
        for (sqlite3_stmt* stmt : {match_, scan_, matchScan_, scanScan_})
            sqlite3_finalize(stmt);
    }

    // MATCH for terms of three characters or more, instr() for shorter ones.
    void search(const Query& query, QSet<int>& ids)
    {
        QStringList longTerms;
        QStringList shortTerms;
        for (const QString& term : query.terms)
            (characters(term) >= 3 ? longTerms : shortTerms) << term;
        if (shortTerms.isEmpty()) {
            QStringList phrases;
            for (const QString& term : longTerms)
                phrases << quoted(term);
            bindText(match_, 1, phrases.join(QLatin1String(" AND ")));
            collect(db_, match_, ids);
        } else if (longTerms.size() == 1 && shortTerms.size() == 1) {
            bindText(matchScan_, 1, quoted(longTerms[0]));
            bindText(matchScan_, 2, shortTerms[0]);
            collect(db_, matchScan_, ids);
        } else if (shortTerms.size() == 1) {
            bindText(scan_, 1, shortTerms[0]);
            collect(db_, scan_, ids);
        } else {
            bindText(scanScan_, 1, shortTerms[0]);
            bindText(scanScan_, 2, shortTerms[1]);
            collect(db_, scanScan_, ids);
        }
    }

private:
    sqlite3* db_;
    sqlite3_stmt* match_;
    sqlite3_stmt* scan_;
    sqlite3_stmt* matchScan_;
    sqlite3_stmt* scanScan_;
};

class Scan {
public:
    explicit Scan(sqlite3* db)
        : db_(db),
          one_(prepare(db, "SELECT id FROM docs WHERE instr(body, ?1) > 0")),
          two_(prepare(db, "SELECT id FROM docs WHERE instr(body, ?1) > 0 AND instr(body, ?2) > 0"))
    {
    }
    ~Scan()
    {
        sqlite3_finalize(one_);
        sqlite3_finalize(two_);
    }

    void search(const Query& query, QSet<int>& ids)
    {
        sqlite3_stmt* stmt = query.terms.size() == 1 ? one_ : two_;
        for (int i = 0; i < query.terms.size(); ++i)
            bindText(stmt, i + 1, query.terms[i]);
        collect(db_, stmt, ids);
    }

private:
    sqlite3* db_;
    sqlite3_stmt* one_;
    sqlite3_stmt* two_;
};

// Runs every query by the three methods and prints a line per class; true
// when our index gave the true set for every query.
bool runQueries(const std::vector<Entry>& entries, const std::vector<Document>& documents,
                const std::vector<QueryClass>& classes, sqlite3* trigramDb, sqlite3* scanDb)
{
    FtsDbBase ours;
    Trigram trigram(trigramDb);
    Scan scan(scanDb);

    std::printf("%-20s | %29s | %32s | %5s %5s %5s\n", "", "median ms", "hits", "exact", "", "");
    std::printf("%-20s | %9s %9s %9s | %8s %8s %8s %8s | %5s %5s %5s\n", "query class", "ours", "trigram",
                "scan", "true", "ours", "trigram", "scan", "ours", "trigr", "scan");
    bool allExact = true;
    for (const QueryClass& queryClass : classes) {
        const ClassRun run = runClass(
            entries, documents, queryClass, ours, [&](const Query& query, QSet<int>& ids) { trigram.search(query, ids); },
            [&](const Query& query, QSet<int>& ids) { scan.search(query, ids); }, allExact);
        const Tally& o = run.ours;
        const Tally& t = run.first;
        const Tally& s = run.second;
        const long long truth = run.truth;
        const int n = static_cast<int>(queryClass.queries.size());
        std::printf("%-20s | %9.2f %9.2f %9.2f | %8lld %8lld %8lld %8lld | %2d/%-2d %2d/%-2d %2d/%-2d\n",
                    queryClass.name, median(o.seconds) * 1e3, median(t.seconds) * 1e3, median(s.seconds) * 1e3,
                    truth, o.hits, t.hits, s.hits, o.exact, n, t.exact, n, s.exact, n);
        std::fflush(stdout);
    }
    return allExact;
}

void run(const std::vector<Entry>& entries, const std::vector<QueryClass>& classes, int count, const QString& folder)
{
    double bytes = 0;
    const std::vector<Document> documents = makeDocuments(entries, count, bytes);
    std::printf("\n== %d documents (%.0f MB of text) ==\n", count, bytes / (1024.0 * 1024.0));
    std::fflush(stdout);

    const QString oursPath = folder + QStringLiteral("/ours-%1.db").arg(count);
    const QString trigramPath = folder + QStringLiteral("/trigram-%1.db").arg(count);
    const QString scanPath = folder + QStringLiteral("/scan-%1.db").arg(count);

    // Ours as the store writes it, and the same index written as the store
    // wrote it before a replaced text got a rowid of its own (INSERT OR
    // REPLACE under the identifier), to show what that rule costs.
    const QString oldPath = folder + QStringLiteral("/old-write-%1.db").arg(count);
    const std::vector<std::pair<int, Document>> all = numbered(documents);
    // Then every tenth document gets the text of another, on every side.
    std::vector<std::pair<int, Document>> replacements;
    std::vector<Document> replaced = documents;
    for (int id = 0; id < count; id += 10) {
        replacements.emplace_back(id, documents[static_cast<std::size_t>((id + count / 2 + 1) % count)]);
        replaced[static_cast<std::size_t>(id)] = replacements.back().second;
    }
    double oursBuild;
    double oursReplace;
    {
        store::StoreFile file(oursPath, store::processStoreOptions());
        if (!file.open())
            std::exit(1);
        oursBuild = writeThroughIndex(file, entries, all);
        oursReplace = writeThroughIndex(file, entries, replacements);
    }
    double oldBuild;
    double oldReplace;
    {
        store::StoreFile file(oldPath, store::processStoreOptions());
        if (!file.open())
            std::exit(1);
        const char* insert = "INSERT OR REPLACE INTO fts_index (rowid, body) VALUES (?1, ?2)";
        oldBuild = write(file.handle(), insert, entries, all);
        oldReplace = write(file.handle(), insert, entries, replacements);
    }
    sqlite3* trigramDb = openPlain(trigramPath);
    exec(trigramDb, "CREATE VIRTUAL TABLE tri USING fts5(body, tokenize='trigram', columnsize=0)");
    const char* trigramInsert = "INSERT OR REPLACE INTO tri (rowid, body) VALUES (?1, ?2)";
    const double trigramBuild = write(trigramDb, trigramInsert, entries, all);
    const double trigramReplace = write(trigramDb, trigramInsert, entries, replacements);
    sqlite3* scanDb = openPlain(scanPath);
    exec(scanDb, "CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
    const char* scanInsert = "INSERT OR REPLACE INTO docs (id, body) VALUES (?1, ?2)";
    const double scanBuild = write(scanDb, scanInsert, entries, all);
    const double scanReplace = write(scanDb, scanInsert, entries, replacements);

    const auto indexSize = [](const QString& path, double& index, double& content) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        index = megabytes(db, "fts_index_data", "fts_index_idx");
        content = megabytes(db, "fts_index_content");
        sqlite3_close(db);
    };
    double oursIndex, oursContent, oldIndex, oldContent;
    indexSize(oursPath, oursIndex, oursContent);
    indexSize(oldPath, oldIndex, oldContent);
    const double trigramIndex = megabytes(trigramDb, "tri_data", "tri_idx");
    const double trigramContent = megabytes(trigramDb, "tri_content");
    const double scanTable = megabytes(scanDb, "docs");

    for (const QString& path : {oursPath, oldPath, trigramPath, scanPath})
        warm(path);

    std::printf("-- ours, a replaced text at a rowid of its own (the store's write path):\n");
    qputenv("QUILLBENCH_DB", QFile::encodeName(oursPath));
    const bool allExact = runQueries(entries, replaced, classes, trigramDb, scanDb);
    std::printf("-- ours written as before, a replaced text under its identifier's rowid:\n");
    qputenv("QUILLBENCH_DB", QFile::encodeName(oldPath));
    const bool oldExact = runQueries(entries, replaced, classes, trigramDb, scanDb);
    std::printf("%-20s | %9s %9s %9s %9s\n", "", "ours", "as before", "trigram", "scan");
    std::printf("%-20s | %9.1f %9.1f %9.1f %9s\n", "index MB", oursIndex, oldIndex, trigramIndex, "-");
    std::printf("%-20s | %9.1f %9.1f %9.1f %9.1f\n", "text MB", oursContent, oldContent, trigramContent, scanTable);
    std::printf("%-20s | %9.1f %9.1f %9.1f %9.1f\n", "build s", oursBuild, oldBuild, trigramBuild, scanBuild);
    std::printf("%-20s | %9.2f %9.2f %9.2f %9.2f\n", "replace 1/10 s", oursReplace, oldReplace, trigramReplace,
                scanReplace);
    std::printf("ours %s the true set for every query (written as before: %s)\n", allExact ? "gave" : "did NOT give",
                oldExact ? "also" : "NOT");
    std::fflush(stdout);

    sqlite3_close(trigramDb);
    sqlite3_close(scanDb);
    for (const QString& path : {oursPath, oldPath, trigramPath, scanPath}) {
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--dir" && i + 1 < argc) {
            folder = QString::fromLocal8Bit(argv[++i]);
        } else if (std::atoi(argv[i]) > 0) {
            sizes.push_back(std::atoi(argv[i]));
        } else {
            std::fprintf(stderr, "usage: fts_bench [documents ...] [--dir FOLDER]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {100000, 1000000};

    const std::vector<Entry> entries = loadEntries("fts_bench");
    if (entries.empty())
        return 1;
    const std::vector<QueryClass> classes = drawQueries(entries);

    QTemporaryDir temporary;
    if (folder.isEmpty()) {
        if (!temporary.isValid()) {
            std::fprintf(stderr, "fts_bench: cannot create a temporary folder\n");
            return 1;
        }
        folder = temporary.path();
    }
    QDir().mkpath(folder);
    std::printf("SQLite %s. Times: wall clock to fill the set, with the files read once into the OS\n"
                "cache; per query the best of three runs (one when a run takes over 50 ms), then the\n"
                "median over the class. Index: pages of the FTS5 tables %%_data and %%_idx (dbstat);\n"
                "text: pages of %%_content, or of the scanned table.\n",
                sqlite3_libversion());
    for (const int count : sizes)
        run(entries, classes, count, folder);
    return 0;
}
