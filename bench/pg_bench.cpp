// pg_bench [documents ...] [--uri URI] [--adds N] [--notes N] [--no-store]
//
// The store on PostgreSQL against what the server itself offers, side by
// side in one run on the same server.
//
// 1. Full-text search (the workload of fts_bench, bench/fts_workload.h):
//    documents of fortune entries, queries per class; for each class the
//    median time to get the identifiers, the hits summed over the class next
//    to the true hits, and how many answers were exactly the true set. Then
//    table and index sizes and build times.
//     - ours: FtsDbBase::Search on the store (our tokenizer, the dictionary
//       and GIN index of store/postgres/pg_fts_index.h), one read
//       transaction per search (BEGIN, a few statements, COMMIT);
//     - pg_trgm: a table (id, body text) with a GIN gin_trgm_ops index, one
//       statement per query returning array_agg(id): Chinese terms with
//       LIKE '%term%', English words with ILIKE '%word%' (substring, so it
//       finds more than the words that begin with it), English prefixes with
//       the regular expression ~* '\mprefix' (a word that begins with it);
//     - scan: the same statements on the same table with index and bitmap
//       scans switched off (a parallel sequential scan at the defaults).
//    No side compiles its statements to machine code (jit): our sessions
//    switch it off, and the benchmark does the same for the other two.
//    Our build is the texts written through the index, 10,000 per
//    transaction (the tokenizer on the client, keys and texts inserted row
//    by row); pg_trgm's is COPY of the texts and then CREATE INDEX. Both
//    then VACUUM ANALYZE (counted in the build). After the queries, ours
//    has up to 2,000 texts replaced by another's text and back, a
//    transaction each (the time per replace, and the dictionary's rows
//    before and after), then is rebuilt from its stored texts.
// 2. The store (skipped with --no-store): N durable adds (default 10,000)
//    of the add-note command's fixed note through NoteDB, against psql
//    running the same statements (BEGIN with the generation's nextval, the
//    notebook check locking its row, the INSERT ... RETURNING, COMMIT) with the values as
//    literals, from a script, in 10 batches that alternate between the two
//    (a psql process per batch). NoteDB prepares its statements and binds
//    binary values; psql sends text. Then listing a notebook of M notes
//    (default 100,000): NoteDB::allNote in process into records, against
//    psql -At printing the same SELECT in one read transaction to
//    /dev/null (a process from start to exit). Best of three.
//
// Without --uri the benchmark starts a throwaway server of the Debian
// packages (PostgreSQL 15, default settings): initdb into a temporary
// folder (as the user nobody when run as root, since the server refuses
// root), C.UTF-8, a unix socket in the folder and no TCP; it is stopped and
// removed at the end, also when the benchmark fails. With --uri (a libpq
// URI of a role that may create databases) the databases pgbench_fts_N and
// pgbench_store* are made there and dropped at the end.
//
// Default size: 1,000,000 documents.

#include "bench/fts_workload.h"
#include "commands/fixed_records.h"
#include "store/database.h"
#include "store/fts_db_base.h"
#include "store/full_text_index.h"
#include "store/note_db.h"
#include "store/postgres/pg_database.h"
#include "store/record_tables.h"
#include "bench/pg_uri.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace fts_workload;
using Clock = std::chrono::steady_clock;

constexpr int documentsPerTransaction = 10000;
const char binDir[] = "/usr/lib/postgresql/15/bin";

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// ------------------------------------------------------------------ server

// The throwaway server; stopped by stopServer(), which every exit path runs.
struct Server {
    std::unique_ptr<QTemporaryDir> folder;
    QString data;
    bool running = false;
} server;

QStringList asServerUser(const QString& program, const QStringList& arguments)
{
    if (geteuid() != 0)
        return QStringList{program} + arguments;
    return QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"),
                       program}
           + arguments;
}

bool runQuietly(const QStringList& command, QString* output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.front(), command.mid(1));
    if (!process.waitForStarted(-1) || !process.waitForFinished(-1))
        return false;
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "pg_bench: %s failed:\n%s\n", qPrintable(command.join(QLatin1Char(' '))),
                     qPrintable(text));
        return false;
    }
    return true;
}

void stopServer()
{
    if (!server.running)
        return;
    server.running = false;
    runQuietly(asServerUser(QStringLiteral("%1/pg_ctl").arg(binDir),
                            {QStringLiteral("-D"), server.data, QStringLiteral("-m"), QStringLiteral("fast"),
                             QStringLiteral("-w"), QStringLiteral("stop")}));
    server.folder.reset();  // removes the folder
}

void onSignal(int)
{
    stopServer();
    std::_Exit(1);
}

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "pg_bench: %s\n", qPrintable(what));
    std::fflush(stdout);
    std::exit(1);  // stopServer runs at exit
}

// Starts the server; the URI of its database `postgres`.
QString startServer()
{
    server.folder = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/pg_bench-XXXXXX"));
    if (!server.folder->isValid())
        fail(QStringLiteral("cannot make a temporary folder"));
    const QString folder = server.folder->path();
    if (geteuid() == 0 && !runQuietly({QStringLiteral("chown"), QStringLiteral("nobody"), folder}))
        fail(QStringLiteral("cannot give the folder to nobody"));
    server.data = folder + QStringLiteral("/data");
    if (!runQuietly(asServerUser(QStringLiteral("%1/initdb").arg(binDir),
                                 {QStringLiteral("-D"), server.data, QStringLiteral("--locale=C.UTF-8"),
                                  QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("-U"),
                                  QStringLiteral("quill"), QStringLiteral("-A"), QStringLiteral("trust")})))
        fail(QStringLiteral("initdb failed"));
    server.running = true;
    if (!runQuietly(asServerUser(
            QStringLiteral("%1/pg_ctl").arg(binDir),
            {QStringLiteral("-D"), server.data, QStringLiteral("-l"), folder + QStringLiteral("/log"),
             QStringLiteral("-o"), QStringLiteral("-p 5432 -k %1 -c listen_addresses=''").arg(folder),
             QStringLiteral("-w"), QStringLiteral("start")}))) {
        QFile log(folder + QStringLiteral("/log"));
        if (log.open(QIODevice::ReadOnly))
            std::fprintf(stderr, "%s\n", log.readAll().constData());
        fail(QStringLiteral("the server did not start"));
    }
    return QStringLiteral("postgresql:///postgres?host=%1&port=5432&user=quill").arg(folder);
}

// `uri` with its database replaced by `name`.
QString withDatabase(const QString& uri, const QString& name)
{
    const QString named = pg_uri::withDatabase(uri, name);
    if (named.isEmpty())
        fail(QStringLiteral("not a libpq URI: %1").arg(uri));
    return named;
}

// ------------------------------------------------------------- connection

class Connection {
public:
    explicit Connection(const QString& uri) : conn_(PQconnectdb(uri.toUtf8().constData()))
    {
        if (PQstatus(conn_) != CONNECTION_OK)
            fail(QStringLiteral("cannot connect: %1").arg(QString::fromUtf8(PQerrorMessage(conn_))));
    }
    ~Connection() { PQfinish(conn_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void exec(const QString& sql)
    {
        PGresult* result = PQexec(conn_, sql.toUtf8().constData());
        check(result, sql);
        PQclear(result);
    }

    QString value(const QString& sql)
    {
        PGresult* result = PQexec(conn_, sql.toUtf8().constData());
        check(result, sql);
        const QString text = PQntuples(result) ? QString::fromUtf8(PQgetvalue(result, 0, 0)) : QString();
        PQclear(result);
        return text;
    }

    // A statement whose one row holds an integer[] of identifiers, with
    // text parameters.
    void ids(const char* sql, const QStringList& parameters, QSet<int>& found)
    {
        std::vector<QByteArray> bytes;
        std::vector<const char*> values;
        for (const QString& p : parameters)
            bytes.push_back(p.toUtf8());
        for (const QByteArray& b : bytes)
            values.push_back(b.constData());
        PGresult* result = PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                        nullptr, 0);
        check(result, QString::fromUtf8(sql));
        if (PQntuples(result) == 1 && !PQgetisnull(result, 0, 0)) {
            // {1,2,3}
            const QByteArray text(PQgetvalue(result, 0, 0));
            for (const QByteArray& part : text.mid(1, text.size() - 2).split(','))
                found.insert(part.toInt());
        }
        PQclear(result);
    }

    // COPY of (id, text) rows.
    void copyTexts(const char* sql, const std::vector<Entry>& entries, const std::vector<Document>& documents)
    {
        exec(QString::fromUtf8(sql));
        for (std::size_t i = 0; i < documents.size(); ++i) {
            std::string line = std::to_string(i) + '\t';
            for (const char c : documentText(entries, documents[i])) {
                switch (c) {
                case '\\': line += "\\\\"; break;
                case '\n': line += "\\n"; break;
                case '\r': line += "\\r"; break;
                case '\t': line += "\\t"; break;
                default: line += c;
                }
            }
            line += '\n';
            if (PQputCopyData(conn_, line.data(), static_cast<int>(line.size())) != 1)
                fail(QStringLiteral("COPY: %1").arg(QString::fromUtf8(PQerrorMessage(conn_))));
        }
        if (PQputCopyEnd(conn_, nullptr) != 1)
            fail(QStringLiteral("COPY: %1").arg(QString::fromUtf8(PQerrorMessage(conn_))));
        PGresult* result = PQgetResult(conn_);
        check(result, QStringLiteral("COPY"));
        PQclear(result);
        while ((result = PQgetResult(conn_)))
            PQclear(result);
    }

private:
    void check(PGresult* result, const QString& what)
    {
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN)
            fail(QStringLiteral("%1: %2").arg(what.left(200), QString::fromUtf8(PQerrorMessage(conn_))));
    }

    PGconn* conn_;
};

double megabytes(Connection& db, const QString& sizeExpression)
{
    return db.value(QStringLiteral("SELECT %1").arg(sizeExpression)).toDouble() / (1024.0 * 1024.0);
}

// ------------------------------------------------------- full-text search

// How pg_trgm's users ask for a term of a class, as a predicate on body and
// its parameter.
enum class Form { Like, ILike, WordPrefix };

QString likePattern(const QString& term)
{
    QString escaped = term;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QString regexPattern(const QString& term)
{
    QString escaped;
    for (const QChar c : term) {
        if (!c.isLetterOrNumber())
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QStringLiteral("\\m") + escaped;
}

bool isCjkTerm(const QString& term)
{
    const QVector<uint> code = term.toUcs4();
    return !code.isEmpty() && code.front() >= 0x2E80;
}

Form formOf(const QString& className, const QString& term)
{
    if (isCjkTerm(term))
        return Form::Like;
    return className.contains(QLatin1String("prefix")) ? Form::WordPrefix : Form::ILike;
}

// pg_trgm's and the scan's search: one statement with a predicate per term.
void serverSearch(Connection& db, const QString& className, const Query& query, QSet<int>& ids)
{
    QStringList predicates;
    QStringList parameters;
    for (const QString& term : query.terms) {
        const Form form = formOf(className, term);
        const QString n = QString::number(parameters.size() + 1);
        switch (form) {
        case Form::Like:
            predicates << QStringLiteral("body LIKE $") + n;
            parameters << likePattern(term);
            break;
        case Form::ILike:
            predicates << QStringLiteral("body ILIKE $") + n;
            parameters << likePattern(term);
            break;
        case Form::WordPrefix:
            predicates << QStringLiteral("body ~* $") + n;
            parameters << regexPattern(term);
            break;
        }
    }
    const QByteArray sql = QStringLiteral("SELECT array_agg(id) FROM trgm_docs WHERE %1")
                               .arg(predicates.join(query.all ? QStringLiteral(" AND ") : QStringLiteral(" OR ")))
                               .toUtf8();
    db.ids(sql.constData(), parameters, ids);
}

struct Sizes {
    double oursText, oursIndex, trgmText, trgmIndex;
    double oursBuild, trgmLoad, trgmIndexBuild;
    double oursRebuild, oursRebuiltIndex;
};

void runQueries(const QString& uri, const std::vector<Entry>& entries, const std::vector<QueryClass>& classes,
                const std::vector<Document>& documents, bool& allExact);
void printSizes(const Sizes& sizes);

// Replaces texts one by one, each in a transaction of its own as
// FtsDbBase::add writes it, with the text of the document after it, then
// each back with its own: the index ends as it began, so the dictionary
// should too, once its unused keys are collected.
void replaceAndBack(const QString& uri, const std::vector<Entry>& entries, const std::vector<Document>& documents)
{
    const std::size_t count = std::min<std::size_t>(documents.size(), 2000);
    Connection db(uri);
    const QString rows = QStringLiteral("SELECT count(*) FROM quillbench.fts_terms");
    const QString before = db.value(rows);
    auto store = std::make_shared<store::PgDatabase>(uri);
    if (!store->open())
        fail(QStringLiteral("cannot open the store to replace texts"));
    const auto start = Clock::now();
    for (int round = 0; round < 2; ++round) {
        for (std::size_t d = 0; d < count; ++d) {
            const std::string text = documentText(entries, documents[round == 0 ? (d + 1) % documents.size() : d]);
            const bool ok = store::inTransaction(*store, store::Transaction::Write, [&](store::Database& database) {
                return database.fullText().replace(static_cast<int>(d),
                                                   QString::fromUtf8(text.data(), static_cast<int>(text.size())));
            });
            if (!ok)
                fail(QStringLiteral("replacing a text failed"));
        }
    }
    const double seconds = secondsSince(start);
    std::printf("ours: %zu texts replaced and back, a transaction each: %.2f ms per replace; dictionary rows %s "
                "before, %s after",
                count, seconds * 1000 / static_cast<double>(2 * count), qPrintable(before), qPrintable(db.value(rows)));
    if (db.value(QStringLiteral("SELECT to_regclass('quillbench.fts_garbage') IS NOT NULL")) == QLatin1String("t"))
        std::printf(", %s numbers waiting to be collected",
                    qPrintable(db.value(QStringLiteral("SELECT count(*) FROM quillbench.fts_garbage"))));
    std::printf("\n");
    std::fflush(stdout);
}

void runFullText(const QString& serverUri, const std::vector<Entry>& entries,
                 const std::vector<QueryClass>& classes, int count, bool& allExact)
{
    double bytes = 0;
    const std::vector<Document> documents = makeDocuments(entries, count, bytes);
    std::printf("\n== %d documents (%.0f MB of text) ==\n", count, bytes / (1024.0 * 1024.0));
    std::fflush(stdout);

    const QString name = QStringLiteral("pgbench_fts_%1").arg(count);
    Connection admin(serverUri);
    admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(name));
    admin.exec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8' LOCALE 'C.UTF-8'").arg(name));
    const QString uri = withDatabase(serverUri, name);
    Sizes sizes{};
    {
        Connection db(uri);
        const QString version = db.value(QStringLiteral("SHOW server_version"));
        std::printf("PostgreSQL %s, work_mem %s, shared_buffers %s\n", qPrintable(version),
                    qPrintable(db.value(QStringLiteral("SHOW work_mem"))),
                    qPrintable(db.value(QStringLiteral("SHOW shared_buffers"))));

        // Ours: through the index, as FtsDbBase::add writes it, but
        // documentsPerTransaction texts a transaction.
        auto store = std::make_shared<store::PgDatabase>(uri);
        if (!store->open())
            fail(QStringLiteral("cannot open the store"));
        auto start = Clock::now();
        for (std::size_t i = 0; i < documents.size(); i += documentsPerTransaction) {
            const std::size_t end = std::min(documents.size(), i + documentsPerTransaction);
            const bool ok = store::inTransaction(*store, store::Transaction::Write, [&](store::Database& database) {
                for (std::size_t d = i; d < end; ++d) {
                    const std::string text = documentText(entries, documents[d]);
                    if (!database.fullText().replace(static_cast<int>(d),
                                                     QString::fromUtf8(text.data(), static_cast<int>(text.size()))))
                        return false;
                }
                return true;
            });
            if (!ok)
                fail(QStringLiteral("writing the texts through the index failed"));
        }
        db.exec(QStringLiteral("VACUUM ANALYZE quillbench.fts_texts, quillbench.fts_terms, quillbench.fts_keys"));
        sizes.oursBuild = secondsSince(start);

        start = Clock::now();
        db.exec(QStringLiteral("CREATE TABLE trgm_docs (id integer PRIMARY KEY, body text NOT NULL)"));
        db.copyTexts("COPY trgm_docs (id, body) FROM STDIN", entries, documents);
        sizes.trgmLoad = secondsSince(start);
        start = Clock::now();
        db.exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_trgm"));
        db.exec(QStringLiteral("CREATE INDEX trgm_docs_body ON trgm_docs USING gin (body gin_trgm_ops)"));
        db.exec(QStringLiteral("VACUUM ANALYZE trgm_docs"));
        sizes.trgmIndexBuild = secondsSince(start);

        sizes.oursText = megabytes(db, QStringLiteral("pg_total_relation_size('quillbench.fts_texts')"));
        sizes.oursIndex = megabytes(db, QStringLiteral("pg_total_relation_size('quillbench.fts_keys') + "
                                                       "pg_total_relation_size('quillbench.fts_terms')"));
        std::printf("ours: dictionary %.1f MB, keys table %.1f MB (%.1f MB of rows in line), its GIN index %.1f MB\n",
                    megabytes(db, QStringLiteral("pg_total_relation_size('quillbench.fts_terms')")),
                    megabytes(db, QStringLiteral("pg_table_size('quillbench.fts_keys')")),
                    megabytes(db, QStringLiteral("pg_relation_size('quillbench.fts_keys')")),
                    megabytes(db, QStringLiteral("pg_relation_size('quillbench.fts_keys_keys')")));
        sizes.trgmIndex = megabytes(db, QStringLiteral("pg_relation_size('trgm_docs_body')"));
        sizes.trgmText = megabytes(db, QStringLiteral("pg_total_relation_size('trgm_docs')")) - sizes.trgmIndex;
        // Every table read once, so that each method starts warm.
        db.value(QStringLiteral("SELECT sum(length(body)) FROM trgm_docs"));
        db.value(QStringLiteral("SELECT sum(length(body)) FROM quillbench.fts_texts"));
        db.value(QStringLiteral("SELECT sum(cardinality(keys)) FROM quillbench.fts_keys"));
    }

    runQueries(uri, entries, classes, documents, allExact);
    replaceAndBack(uri, entries, documents);
    {
        // Ours again, as a rebuild makes it from the stored texts (the GIN
        // index dropped, the keys of many texts written a statement, the
        // index made after them), then VACUUM ANALYZE as above.
        Connection db(uri);
        db.exec(QStringLiteral("UPDATE quillbench.store_state SET tokenizerVersion = tokenizerVersion - 1"));
        const auto start = Clock::now();
        auto store = std::make_shared<store::PgDatabase>(uri);
        if (!store->open())
            fail(QStringLiteral("cannot open the store to rebuild its index"));
        db.exec(QStringLiteral("VACUUM ANALYZE quillbench.fts_texts, quillbench.fts_terms, quillbench.fts_keys"));
        sizes.oursRebuild = secondsSince(start);
        sizes.oursRebuiltIndex = megabytes(db, QStringLiteral("pg_total_relation_size('quillbench.fts_keys') + "
                                                              "pg_total_relation_size('quillbench.fts_terms')"));
    }
    printSizes(sizes);
    admin.exec(QStringLiteral("DROP DATABASE %1").arg(name));
}

void runQueries(const QString& uri, const std::vector<Entry>& entries, const std::vector<QueryClass>& classes,
                const std::vector<Document>& documents, bool& allExact)
{
    FtsDbBase ours(std::make_shared<store::PgDatabase>(uri));
    Connection trigram(uri);
    Connection scan(uri);
    // Our sessions never compile statements to machine code; nor do these,
    // so that a compile never stands in a query's time on either side.
    trigram.exec(QStringLiteral("SET jit = off"));
    scan.exec(QStringLiteral("SET jit = off; SET enable_indexscan = off; SET enable_bitmapscan = off; "
                             "SET enable_indexonlyscan = off"));

    std::printf("%-20s | %29s | %35s | %5s %5s %5s\n", "", "median ms", "hits", "exact", "", "");
    std::printf("%-20s | %9s %9s %9s | %8s %8s %8s %8s | %5s %5s %5s | %7s %7s\n", "query class", "ours",
                "pg_trgm", "scan", "true", "ours", "pg_trgm", "scan", "ours", "trgm", "scan", "trgm/o", "scan/o");
    for (const QueryClass& queryClass : classes) {
        const QString className = QString::fromUtf8(queryClass.name);
        const ClassRun run = runClass(
            entries, documents, queryClass, ours,
            [&](const Query& query, QSet<int>& ids) { serverSearch(trigram, className, query, ids); },
            [&](const Query& query, QSet<int>& ids) { serverSearch(scan, className, query, ids); }, allExact);
        const Tally& o = run.ours;
        const Tally& t = run.first;
        const Tally& s = run.second;
        const long long truth = run.truth;
        const int n = static_cast<int>(queryClass.queries.size());
        const double om = median(o.seconds) * 1e3, tm = median(t.seconds) * 1e3, sm = median(s.seconds) * 1e3;
        std::printf("%-20s | %9.2f %9.2f %9.2f | %8lld %8lld %8lld %8lld | %2d/%-2d %2d/%-2d %2d/%-2d | %7.1f %7.1f\n",
                    queryClass.name, om, tm, sm, truth, o.hits, t.hits, s.hits, o.exact, n, t.exact, n, s.exact, n,
                    tm / om, sm / om);
        std::fflush(stdout);
    }
}

void printSizes(const Sizes& sizes)
{
    std::printf("%-34s | %9s %9s\n", "", "ours", "pg_trgm");
    std::printf("%-34s | %9.1f %9.1f\n", "text table MB", sizes.oursText, sizes.trgmText);
    std::printf("%-34s | %9.1f %9.1f\n", "index MB (ours: keys + dictionary)", sizes.oursIndex, sizes.trgmIndex);
    std::printf("%-34s | %9.1f %9.1f\n", "together MB", sizes.oursText + sizes.oursIndex,
                sizes.trgmText + sizes.trgmIndex);
    std::printf("%-34s | %9.1f %9.1f\n", "build s (ours: written through it)", sizes.oursBuild,
                sizes.trgmLoad + sizes.trgmIndexBuild);
    std::printf("%-34s | %9s %9.1f\n", "  of which pg_trgm's COPY / index", "", sizes.trgmLoad);
    std::printf("%-34s | %9s %9.1f\n", "", "", sizes.trgmIndexBuild);
    std::printf("%-34s | %9.1f\n", "rebuild s (ours: from its texts)", sizes.oursRebuild);
    std::printf("%-34s | %9.1f\n", "  ours: index MB after it", sizes.oursRebuiltIndex);
    std::fflush(stdout);
}

// ------------------------------------------------------------------ store

// The psql script of `count` adds: NoteDB's statements with the values it
// binds written as literals (`values`, from a note it stored).
QString addScript(const QStringList& values, int count)
{
    QString insert = QString::fromUtf8(store::noteTable().insertSql());
    for (int i = values.size(); i >= 1; --i)
        insert.replace(QStringLiteral("?%1").arg(i), values[i - 1]);
    QString one = QStringLiteral("BEGIN\\; SELECT pg_catalog.nextval('quillbench.store_generation');\n"
                                 "SELECT 1 FROM quillbench.notebooks WHERE id = 1 FOR KEY SHARE;\n") +
                  QString::fromStdString(store::pgStatementText(insert.toUtf8().constData()))
                  + QStringLiteral(";\nCOMMIT;\n");
    QString script = QStringLiteral("SET synchronous_commit = on;\nSET search_path = pg_catalog, pg_temp;\n");
    for (int i = 0; i < count; ++i)
        script += one;
    return script;
}

bool runPsql(const QString& uri, const QStringList& arguments)
{
    QProcess psql;
    psql.setStandardOutputFile(QStringLiteral("/dev/null"));
    psql.start(QStringLiteral("psql"), QStringList{QStringLiteral("-X"), QStringLiteral("-q"),
                                                   QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                                   QStringLiteral("-d"), uri}
                                           + arguments);
    return psql.waitForFinished(-1) && psql.exitStatus() == QProcess::NormalExit && psql.exitCode() == 0;
}

void compareStore(const QString& serverUri, int adds, int notes);

void runStore(const QString& serverUri, int adds, int notes)
{
    std::printf("\n== the store: %d durable adds, listing %d notes ==\n", adds, notes);
    Connection admin(serverUri);
    for (const char* name : {"pgbench_store", "pgbench_store_psql"}) {
        admin.exec(QStringLiteral("DROP DATABASE IF EXISTS %1").arg(QLatin1String(name)));
        admin.exec(QStringLiteral("CREATE DATABASE %1").arg(QLatin1String(name)));
    }
    compareStore(serverUri, adds, notes);
    admin.exec(QStringLiteral("DROP DATABASE pgbench_store"));
    admin.exec(QStringLiteral("DROP DATABASE pgbench_store_psql"));
}

void compareStore(const QString& serverUri, int adds, int notes)
{
    const QString oursUri = withDatabase(serverUri, QStringLiteral("pgbench_store"));
    const QString psqlUri = withDatabase(serverUri, QStringLiteral("pgbench_store_psql"));
    NoteDB db(std::make_shared<store::PgDatabase>(oursUri));
    {
        NoteDB schema(std::make_shared<store::PgDatabase>(psqlUri));  // the same schema, made the same way
        if (db.allNoteBook(0).isEmpty() || schema.allNoteBook(0).isEmpty())
            fail(QStringLiteral("cannot create the stores"));
    }
    // The literals: the columns of a note NoteDB stored, as psql would
    // write them.
    if (db.addNote(commands::fixedNote()) <= 0)
        fail(QStringLiteral("a NoteDB add failed"));
    Connection ours(oursUri);
    QStringList values;
    {
        const QString select = QString::fromUtf8(store::noteTable().insertSql());
        const QString columns = select.section(QLatin1Char('('), 1, 1).section(QLatin1Char(')'), 0, 0);
        for (const QString& column : columns.split(QLatin1Char(','))) {
            values << ours.value(QStringLiteral("SELECT coalesce(quote_literal(%1), 'NULL') FROM quillbench.notes "
                                                "ORDER BY id LIMIT 1")
                                     .arg(column.trimmed()));
        }
    }
    const int batches = 10;
    double oursSeconds = 0, psqlSeconds = 0;
    int done = 0;
    QTemporaryDir scripts;
    for (int batch = 0; batch < batches; ++batch) {
        const int size = (adds - done) / (batches - batch);
        const QString path = scripts.filePath(QStringLiteral("adds.sql"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(addScript(values, size).toUtf8()) < 0)
            fail(QStringLiteral("cannot write the psql script"));
        file.close();
        for (int turn = 0; turn < 2; ++turn) {
            const auto start = Clock::now();
            if ((turn + batch) % 2 == 0) {
                for (int i = 0; i < size; ++i) {
                    if (db.addNote(commands::fixedNote()) <= 0)
                        fail(QStringLiteral("a NoteDB add failed"));
                }
                oursSeconds += secondsSince(start);
            } else {
                if (!runPsql(psqlUri, {QStringLiteral("-f"), path}))
                    fail(QStringLiteral("psql's adds failed"));
                psqlSeconds += secondsSince(start);
            }
        }
        done += size;
    }
    Connection theirs(psqlUri);
    const int oursCount = ours.value(QStringLiteral("SELECT count(*) FROM quillbench.notes")).toInt() - 1;
    const int psqlCount = theirs.value(QStringLiteral("SELECT count(*) FROM quillbench.notes")).toInt();
    if (oursCount != adds || psqlCount != adds)
        fail(QStringLiteral("the two sides did not store the same number of notes (%1, %2)").arg(oursCount).arg(psqlCount));
    std::printf("%-44s | %9s %9s %7s %6s\n", "", "NoteDB", "psql", "ratio", "goal");
    std::printf("%-44s | %8.2fs %8.2fs %7.2f %6s\n", QStringLiteral("%1 durable adds").arg(adds).toUtf8().constData(),
                oursSeconds, psqlSeconds, oursSeconds / psqlSeconds, "1.3");
    std::fflush(stdout);

    // Listing: the first notebook filled to `notes` notes.
    ours.exec(QStringLiteral("INSERT INTO quillbench.notes (noteBookId, lastNoteBookId, digest1, title, createTime, "
                             "modifyTime, thirdTime, storageId, flag, number1, extraText, uploadUrl, typeCode, state, "
                             "number2, digest2, platform) SELECT noteBookId, lastNoteBookId, digest1, title, "
                             "createTime, modifyTime, thirdTime, storageId, flag, number1, extraText, uploadUrl, "
                             "typeCode, state, number2, digest2, platform FROM quillbench.notes, "
                             "generate_series(1, %1) WHERE id = (SELECT min(id) FROM quillbench.notes)")
                  .arg(std::max(0, notes - adds - 1)));
    ours.exec(QStringLiteral("VACUUM ANALYZE quillbench.notes"));
    const QString select = QString::fromUtf8(store::noteTable().selectSql()).replace(QStringLiteral("?1"),
                                                                                       QStringLiteral("1"));
    const QString listing = QStringLiteral("SET search_path = quillbench, pg_catalog;"
                                           "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY;") +
                            select + QStringLiteral("; COMMIT;");
    double oursBest = 1e9, psqlBest = 1e9;
    int listed = 0;
    for (int run = 0; run < 3; ++run) {
        auto start = Clock::now();
        listed = db.allNote(1).size();
        oursBest = std::min(oursBest, secondsSince(start));
        start = Clock::now();
        if (!runPsql(oursUri, {QStringLiteral("-A"), QStringLiteral("-t"), QStringLiteral("-c"), listing}))
            fail(QStringLiteral("psql's listing failed"));
        psqlBest = std::min(psqlBest, secondsSince(start));
    }
    std::printf("%-44s | %8.3fs %8.3fs %7.2f\n",
                QStringLiteral("listing %1 notes").arg(listed).toUtf8().constData(), oursBest, psqlBest,
                oursBest / psqlBest);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    QString uri;
    int adds = 10000;
    int notes = 100000;
    bool storePart = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--uri" && i + 1 < argc) {
            uri = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == "--adds" && i + 1 < argc) {
            adds = std::atoi(argv[++i]);
        } else if (arg == "--notes" && i + 1 < argc) {
            notes = std::atoi(argv[++i]);
        } else if (arg == "--no-store") {
            storePart = false;
        } else if (std::atoi(argv[i]) > 0) {
            sizes.push_back(std::atoi(argv[i]));
        } else {
            std::fprintf(stderr, "usage: pg_bench [documents ...] [--uri URI] [--adds N] [--notes N] [--no-store]\n");
            return 2;
        }
    }
    if (sizes.empty())
        sizes = {1000000};

    std::atexit(stopServer);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    const std::vector<Entry> entries = loadEntries("pg_bench");
    if (entries.empty())
        return 1;
    const std::vector<QueryClass> classes = drawQueries(entries);
    if (uri.isEmpty()) {
        uri = startServer();
        std::printf("throwaway server in %s\n", qPrintable(server.folder->path()));
    }
    std::printf("Times: wall clock to get the set of identifiers, warm caches; per query the best of three\n"
                "runs (one when a run takes over 50 ms), then the median over the class. trgm/o and scan/o:\n"
                "their median over ours.\n");
    bool allExact = true;
    for (const int count : sizes)
        runFullText(uri, entries, classes, count, allExact);
    std::printf("ours %s the true set for every query\n", allExact ? "gave" : "did NOT give");
    if (storePart)
        runStore(uri, adds, notes);
    stopServer();
    return 0;
}
