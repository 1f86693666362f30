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
//       scans switched off (a parallel sequential scan at the defaults);
//     - tsvector: PostgreSQL's own text search over our keys (the keys of
//       PgFtsIndex::keysOf as lexemes) in three tables of (id, body text,
//       lexemes tsvector) with a GIN index on lexemes: tsv_plain, keys in
//       hexadecimal without positions (three or four CJK units are the AND
//       of their pairs, the candidates' texts checked on the client by
//       ftsTextHasTerm as ours checks them), tsv_pos with positions (three
//       or four CJK units are the phrase of their pairs, which the server
//       checks on the rows' positions, no text read by us; a text with more tokens than tsvector's positions or a key more
//       often than it keeps them goes without positions and is checked);
//       tsv_utf8 as tsv_plain with the keys' own UTF-8 as lexemes;
//       one statement per query, work_mem 64 MB for the session as ours
//       raises it inside its searches (pg_trgm and the scan keep 4 MB).
//       Queried right after the other three on each class's queries; see
//       "the tsvector side" below. Before its build, untimed, every
//       document's keys with positions are checked to be keysOf's keys.
//    Our sessions never compile statements to machine code (jit off); the
//    other sides run at the server's default, which compiles a statement
//    whose estimate is high enough (a scan of many rows).
//    Our build is the texts written through the index, 10,000 per
//    transaction (the tokenizer on the client, keys and texts inserted row
//    by row); pg_trgm's is COPY of the texts and then CREATE INDEX; each
//    tsvector table's is COPY of (id, body, lexemes) with the keys made on
//    the client during it, then CREATE INDEX. All then VACUUM ANALYZE
//    (counted in the build). After the queries, ours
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
#include "store/fts/query.h"
#include "store/fts/scanner.h"
#include "store/fts/term_check.h"
#include "store/full_text_index.h"
#include "store/note_db.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_fts_index.h"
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
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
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
        copy(sql, documents.size(), [&](std::size_t i, std::string& line) {
            line += std::to_string(i) + '\t';
            appendCopyField(line, documentText(entries, documents[i]));
        });
    }

    // COPY of `count` rows, row i's line (without its line end) written by
    // `lineOf(i, line)` into an empty string.
    template <typename LineOf>
    void copy(const char* sql, std::size_t count, LineOf lineOf)
    {
        exec(QString::fromUtf8(sql));
        std::string line;
        for (std::size_t i = 0; i < count; ++i) {
            line.clear();
            lineOf(i, line);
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

    // A statement with text parameters whose rows go one by one to
    // `row(result, i)`.
    template <typename Row>
    void rows(const char* sql, const std::vector<std::string>& parameters, Row row)
    {
        std::vector<const char*> values;
        for (const std::string& p : parameters)
            values.push_back(p.c_str());
        PGresult* result = PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                        nullptr, 0);
        check(result, QString::fromUtf8(sql));
        for (int i = 0; i < PQntuples(result); ++i)
            row(result, i);
        PQclear(result);
    }

    // A field of a COPY line in text format.
    static void appendCopyField(std::string& line, const std::string& text)
    {
        for (const char c : text) {
            switch (c) {
            case '\\': line += "\\\\"; break;
            case '\n': line += "\\n"; break;
            case '\r': line += "\\r"; break;
            case '\t': line += "\\t"; break;
            default: line += c;
            }
        }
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

// ---------------------------------------------------------- the tsvector side

// PostgreSQL's own text search over our keys: a table (id, body text,
// lexemes tsvector) whose lexemes are the keys PgFtsIndex::keysOf gives a
// text (a word's 'w' key, a CJK unit's and a pair's 'c' key, cut as ours
// are), each written as the hexadecimal digits of its bytes (reversible,
// safe for any byte) or as its own UTF-8 (see appendLexeme); either way a
// key's prefix is its lexeme's prefix, so a word prefix is tsquery's :*. A
// key of at most 1 + maxWordKeyBytes bytes is a lexeme of at most 402
// bytes, below tsvector's 2 KB; a text's lexemes together must stay below
// 1 MB (some 100,000 CJK keys in hexadecimal): a larger text cannot be
// stored in one row, and the benchmark stops on one. Three tables of the
// same rows:
//  - tsv_plain: the lexemes without positions. A term of one key (a word
//    prefix, one or two CJK units) is one tsquery lexeme; any other (three
//    CJK units or more) the AND of its keys, the candidates then read with
//    their texts and checked by ftsTextHasTerm, as ours checks them;
//  - tsv_pos: the lexemes with positions (a token's number in the text, a
//    pair at its first unit's), so that three or four CJK units are the
//    phrase of their pairs ('AB' <-> 'BC' <-> 'CD'), exact without reading
//    the text (GIN finds the rows holding every pair; the server then
//    checks the positions in each row's lexemes). tsvector keeps positions
//    up to 16383 and 256 of them per lexeme: a text beyond either is stored
//    without positions and marked capped (a phrase never matches a lexeme
//    without positions), and a phrase query also takes the capped texts
//    holding its pairs, through a GIN index of those texts only, and
//    checks them;
//  - tsv_utf8: as tsv_plain, the lexemes the keys' own UTF-8.
// Each: COPY of (id, body, lexemes) with the keys made on the client, then
// CREATE INDEX ... USING gin (lexemes), then VACUUM ANALYZE. A search is
// one statement: array_agg(id), or the rows (id, body) when texts must be
// checked.

// Bytes of a tsvector's lexemes together, at most (tsvector's MAXSTRPOS).
constexpr std::size_t maxTsvectorLexemeBytes = (std::size_t(1) << 20) - 1;
// The largest position a tsvector keeps, and how many per lexeme.
constexpr int maxTsPosition = 16383;
constexpr std::size_t maxTsPositions = 256;

void appendHex(std::string& out, const char* bytes, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

// The three tables of the tsvector side.
enum class Tsv { Plain, Positions, Utf8 };

const char* tableOf(Tsv kind)
{
    return kind == Tsv::Plain ? "tsv_plain" : kind == Tsv::Positions ? "tsv_pos" : "tsv_utf8";
}

// A key as a quoted lexeme of a tsvector's or a tsquery's text form: its
// bytes in hexadecimal, or (`utf8`) its own UTF-8 with a character cut short
// at the end of a cut key left out (a key is the scanner's UTF-8 but for
// that), quotes and backslashes escaped. Both keep a key's prefix a prefix
// of its lexeme: a word of at most maxWordKeyBytes bytes ends on a
// character boundary, so it stays a prefix of any longer word's lexeme.
void appendLexeme(std::string& out, const char* key, std::size_t size, bool utf8)
{
    out += '\'';
    if (!utf8) {
        appendHex(out, key, size);
    } else {
        std::size_t start = size;  // of the last character
        while (start > 0 && (static_cast<unsigned char>(key[start - 1]) & 0xC0) == 0x80 && size - start < 4)
            --start;
        if (start > 0) {
            const auto lead = static_cast<unsigned char>(key[start - 1]);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
            if (size - start + 1 < length)
                size = start - 1;
        }
        for (std::size_t i = 0; i < size; ++i) {
            if (key[i] == '\'' || key[i] == '\\')
                out += '\\';
            out += key[i];
        }
    }
    out += '\'';
}

std::string quotedLexeme(const std::string& key, bool utf8)
{
    std::string lexeme;
    appendLexeme(lexeme, key.data(), key.size(), utf8);
    return lexeme;
}

std::string cutKey(char kind, const std::string& first, const std::string& second = {})
{
    std::string key = kind + first + second;
    key.resize(std::min<std::size_t>(key.size(), 1 + store::PgFtsIndex::maxWordKeyBytes));
    return key;
}

bool keyCut(const std::string& first, const std::string& second = {})
{
    return first.size() + second.size() > static_cast<std::size_t>(store::PgFtsIndex::maxWordKeyBytes);
}

// A text's keys, as KeySink in store/postgres/pg_fts_index.cpp makes them,
// each with the positions where it stands: the tokens numbered from 1, a
// pair at its first unit.
class PositionedKeys final : public store::FtsTokenSink {
public:
    bool token(const store::FtsToken& token) override
    {
        ++tokens;
        const std::string text(token.text, static_cast<std::size_t>(token.size));
        if (token.kind == store::FtsTokenKind::Word) {
            add(cutKey('w', text), tokens);
            previousCjk_ = false;
            return true;
        }
        add(cutKey('c', text), tokens);
        if (previousCjk_ && !token.separated)
            add(cutKey('c', previous_, text), tokens - 1);
        previous_ = text;
        previousCjk_ = true;
        return true;
    }

    std::unordered_map<std::string, std::vector<int>> keys;
    long long tokens = 0;

private:
    void add(const std::string& key, long long position)
    {
        keys[key].push_back(static_cast<int>(std::min<long long>(position, std::numeric_limits<int>::max())));
    }

    std::string previous_;
    bool previousCjk_ = false;
};

// The tsvector of a text without positions, in its text form.
std::string plainTsvector(const std::string& text, std::size_t& lexemeBytes, bool utf8)
{
    std::string out;
    lexemeBytes = 0;
    for (const QByteArray& key : store::PgFtsIndex::keysOf(text.data(), text.size())) {
        if (!out.empty())
            out += ' ';
        appendLexeme(out, key.constData(), static_cast<std::size_t>(key.size()), utf8);
        lexemeBytes += (utf8 ? 1 : 2) * static_cast<std::size_t>(key.size());
    }
    return out;
}

// Why a text's lexemes are stored without positions.
enum class Capped { No, Long, Repeated };

// The tsvector of a text with positions, in its text form; none when the
// text is `capped`: it has more tokens than tsvector's last position, or a
// key that stands more times than tsvector keeps.
std::string positionedTsvector(const std::string& text, std::size_t& lexemeBytes, Capped& capped,
                               std::vector<std::string>* keys = nullptr)
{
    PositionedKeys sink;
    store::scanFtsText(text.data(), text.size(), sink);
    std::vector<std::pair<std::string, std::vector<int>>> sorted(sink.keys.begin(), sink.keys.end());
    std::sort(sorted.begin(), sorted.end());
    capped = sink.tokens > maxTsPosition ? Capped::Long : Capped::No;
    for (auto& [key, positions] : sorted) {
        std::sort(positions.begin(), positions.end());
        positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
        if (capped == Capped::No && positions.size() > maxTsPositions)
            capped = Capped::Repeated;
    }
    std::string out;
    lexemeBytes = 0;
    for (const auto& [key, positions] : sorted) {
        if (keys)
            keys->push_back(key);
        if (!out.empty())
            out += ' ';
        appendLexeme(out, key.data(), key.size(), false);
        lexemeBytes += 2 * key.size();
        if (capped != Capped::No)
            continue;
        char separator = ':';
        for (const int position : positions) {
            out += separator;
            out += std::to_string(position);
            separator = ',';
        }
    }
    return out;
}

// A query as tsqueries over the lexemes, and the terms that the texts found
// must still be checked for.
struct TsQuery {
    std::string plain;                  // every term as one lexeme or the AND of its keys
    std::vector<store::FtsTerm> plainChecks;   // the terms `plain` only narrows
    std::string phrased;                // as `plain`, a run of 3+ CJK units as a phrase
    std::vector<store::FtsTerm> phrasedChecks; // the terms `phrased` only narrows
};

TsQuery tsQueryOf(const Query& query, bool utf8)
{
    const auto lexeme = [utf8](const std::string& key) { return quotedLexeme(key, utf8); };
    TsQuery out;
    for (const store::FtsTerm& term : store::ftsQueryTerms(query.terms.join(QLatin1Char(' ')))) {
        const std::vector<std::string>& tokens = term.tokens;
        const std::size_t n = tokens.size();
        const auto isCjk = [&term, n](std::size_t i) { return i < n && term.kinds[i] == store::FtsTokenKind::Cjk; };
        std::string plain;
        std::string phrased;
        bool exact = false;
        bool phraseExact = false;
        if (n == 1 && !isCjk(0)) {
            plain = lexeme(cutKey('w', tokens[0])) + ":*";
            exact = !keyCut(tokens[0]);
        } else if (n == 1 || (n == 2 && isCjk(0) && isCjk(1))) {
            const std::string second = n == 2 ? tokens[1] : std::string();
            plain = lexeme(cutKey('c', tokens[0], second));
            exact = !keyCut(tokens[0], second);
        } else {
            // The keys the term needs, as planOf in pg_fts_index.cpp takes
            // them; and, for CJK units only, their pairs in a phrase.
            bool allCjk = true;
            bool cut = false;
            std::vector<std::string> keys;
            std::vector<std::string> pairs;
            for (std::size_t i = 0; i < n; ++i) {
                if (!isCjk(i)) {
                    allCjk = false;
                    keys.push_back(lexeme(cutKey('w', tokens[i])) + (term.prefix() && i + 1 == n ? ":*" : ""));
                } else if (isCjk(i + 1)) {
                    pairs.push_back(lexeme(cutKey('c', tokens[i], tokens[i + 1])));
                    keys.push_back(pairs.back());
                    cut = cut || keyCut(tokens[i], tokens[i + 1]);
                } else if (i == 0 || !isCjk(i - 1)) {
                    keys.push_back(lexeme(cutKey('c', tokens[i])));
                }
            }
            std::sort(keys.begin(), keys.end());
            keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
            for (const std::string& key : keys)
                plain += (plain.empty() ? "" : " & ") + key;
            plain = '(' + plain + ')';
            if (allCjk && !cut) {
                for (const std::string& pair : pairs)
                    phrased += (phrased.empty() ? "" : " <-> ") + pair;
                phrased = '(' + phrased + ')';
                phraseExact = true;
            }
        }
        if (phrased.empty())
            phrased = plain;
        else
            phraseExact = true;
        if (!exact) {
            out.plainChecks.push_back(term);
            if (!phraseExact)
                out.phrasedChecks.push_back(term);
        }
        const char* joint = query.all ? " & " : " | ";
        out.plain += (out.plain.empty() ? "" : joint) + plain;
        out.phrased += (out.phrased.empty() ? "" : joint) + phrased;
    }
    return out;
}

bool holdsAll(const char* text, std::size_t size, const std::vector<store::FtsTerm>& terms)
{
    return std::all_of(terms.begin(), terms.end(),
                       [&](const store::FtsTerm& term) { return store::ftsTextHasTerm(text, size, term); });
}

// The tsvector side's search on one of its tables: one statement.
void tsvectorSearch(Connection& db, Tsv kind, const Query& query, QSet<int>& ids)
{
    if (!query.all)
        fail(QStringLiteral("the tsvector side takes only queries whose terms must all match"));
    const TsQuery ts = tsQueryOf(query, kind == Tsv::Utf8);
    const bool phrase = kind == Tsv::Positions && ts.phrased != ts.plain;
    const std::vector<store::FtsTerm>& checks = phrase ? ts.phrasedChecks : ts.plainChecks;
    const char* table = tableOf(kind);
    if (!phrase && checks.empty()) {
        db.ids(QStringLiteral("SELECT array_agg(id) FROM %1 WHERE lexemes @@ $1::tsquery")
                   .arg(QLatin1String(table))
                   .toUtf8()
                   .constData(),
               {QString::fromStdString(ts.plain)}, ids);
        return;
    }
    if (!phrase) {
        db.rows(QStringLiteral("SELECT id, body FROM %1 WHERE lexemes @@ $1::tsquery")
                    .arg(QLatin1String(table))
                    .toUtf8()
                    .constData(),
                {ts.plain}, [&](PGresult* result, int row) {
                    if (holdsAll(PQgetvalue(result, row, 1), static_cast<std::size_t>(PQgetlength(result, row, 1)),
                                 checks))
                        ids.insert(std::atoi(PQgetvalue(result, row, 0)));
                });
        return;
    }
    // The texts with positions that hold the phrases, and the capped ones
    // that hold their keys (with their texts, for the check of every term
    // the phrases stand for).
    const QByteArray sql = QStringLiteral("SELECT id, capped, CASE WHEN capped%1 THEN body END FROM tsv_pos"
                                          " WHERE lexemes @@ $1::tsquery AND NOT capped"
                                          " OR capped AND lexemes @@ $2::tsquery")
                               .arg(checks.empty() ? QString() : QStringLiteral(" OR true"))
                               .toUtf8();
    db.rows(sql.constData(), {ts.phrased, ts.plain}, [&](PGresult* result, int row) {
        const bool capped = PQgetvalue(result, row, 1)[0] == 't';
        const char* body = PQgetvalue(result, row, 2);
        const auto size = static_cast<std::size_t>(PQgetlength(result, row, 2));
        if (holdsAll(body, size, capped ? ts.plainChecks : checks))
            ids.insert(std::atoi(PQgetvalue(result, row, 0)));
    });
}

struct TsvSizes {
    double load = 0, index = 0;  // s: COPY with the keys made on the client; CREATE INDEX and VACUUM ANALYZE
    double table = 0, lexemes = 0, gin = 0;  // MB: the table (with its TOAST), its lexemes column, the GIN index
    long long long_ = 0, repeated = 0;  // texts stored without positions, and why
};

// Builds one of the tsvector side's tables from the documents, timed.
TsvSizes buildTsvector(Connection& db, Tsv kind, const std::vector<Entry>& entries,
                       const std::vector<Document>& documents)
{
    TsvSizes sizes;
    const bool positions = kind == Tsv::Positions;
    const QString table = QLatin1String(tableOf(kind));
    auto start = Clock::now();
    db.exec(QStringLiteral("CREATE TABLE %1 (id integer PRIMARY KEY, body text NOT NULL, lexemes tsvector NOT NULL%2)")
                .arg(table, positions ? QStringLiteral(", capped boolean NOT NULL") : QString()));
    const QByteArray copy = QStringLiteral("COPY %1 (id, body, lexemes%2) FROM STDIN")
                                .arg(table, positions ? QStringLiteral(", capped") : QString())
                                .toUtf8();
    db.copy(copy.constData(), documents.size(), [&](std::size_t i, std::string& line) {
        const std::string text = documentText(entries, documents[i]);
        std::size_t lexemeBytes = 0;
        Capped capped = Capped::No;
        const std::string lexemes =
            positions ? positionedTsvector(text, lexemeBytes, capped)
                      : plainTsvector(text, lexemeBytes, kind == Tsv::Utf8);
        if (lexemeBytes > maxTsvectorLexemeBytes)
            fail(QStringLiteral("document %1: its %2 bytes of lexemes are more than a tsvector holds")
                     .arg(i)
                     .arg(lexemeBytes));
        sizes.long_ += capped == Capped::Long ? 1 : 0;
        sizes.repeated += capped == Capped::Repeated ? 1 : 0;
        line += std::to_string(i) + '\t';
        Connection::appendCopyField(line, text);
        line += '\t';
        Connection::appendCopyField(line, lexemes);
        if (positions)
            line += capped != Capped::No ? "\tt" : "\tf";
    });
    sizes.load = secondsSince(start);
    start = Clock::now();
    db.exec(QStringLiteral("CREATE INDEX %1_lexemes ON %1 USING gin (lexemes)").arg(table));
    if (positions)
        db.exec(QStringLiteral("CREATE INDEX tsv_pos_capped ON tsv_pos USING gin (lexemes) WHERE capped"));
    db.exec(QStringLiteral("VACUUM ANALYZE %1").arg(table));
    sizes.index = secondsSince(start);
    sizes.table = megabytes(db, QStringLiteral("pg_table_size('%1')").arg(table));
    sizes.lexemes = megabytes(db, QStringLiteral("(SELECT coalesce(sum(pg_column_size(lexemes)), 0) FROM %1)").arg(table));
    sizes.gin = megabytes(db, QStringLiteral("pg_indexes_size('%1') - pg_relation_size('%1_pkey')").arg(table));
    return sizes;
}

// Whether the positioned keys of every document are the keys our index
// gives it (the same scanner, the same cuts); not timed.
void checkPositionedKeys(const std::vector<Entry>& entries, const std::vector<Document>& documents)
{
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string text = documentText(entries, documents[i]);
        std::size_t bytes = 0;
        Capped capped = Capped::No;
        std::vector<std::string> keys;
        positionedTsvector(text, bytes, capped, &keys);
        const std::vector<QByteArray> ours = store::PgFtsIndex::keysOf(text.data(), text.size());
        bool same = keys.size() == ours.size();
        for (std::size_t k = 0; same && k < keys.size(); ++k)
            same = QByteArray::fromStdString(keys[k]) == ours[k];
        if (!same)
            fail(QStringLiteral("document %1: the positioned keys are not the index's keys").arg(i));
    }
}

struct Sizes {
    double oursText, oursIndex, trgmText, trgmIndex;
    double oursBuild, trgmLoad, trgmIndexBuild;
    double oursRebuild, oursRebuiltIndex;
    TsvSizes plain, positioned, utf8;
};

void runQueries(const QString& uri, const std::vector<Entry>& entries, const std::vector<QueryClass>& classes,
                const std::vector<Document>& documents, bool& allExact, bool& tsvectorExact);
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
                 const std::vector<QueryClass>& classes, int count, bool& allExact, bool& tsvectorExact)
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

        checkPositionedKeys(entries, documents);
        sizes.plain = buildTsvector(db, Tsv::Plain, entries, documents);
        sizes.positioned = buildTsvector(db, Tsv::Positions, entries, documents);
        sizes.utf8 = buildTsvector(db, Tsv::Utf8, entries, documents);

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
        db.value(QStringLiteral("SELECT sum(length(body)), sum(length(lexemes)) FROM tsv_plain"));
        db.value(QStringLiteral("SELECT sum(length(body)), sum(length(lexemes)) FROM tsv_pos"));
        db.value(QStringLiteral("SELECT sum(length(body)), sum(length(lexemes)) FROM tsv_utf8"));
    }

    runQueries(uri, entries, classes, documents, allExact, tsvectorExact);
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
                const std::vector<Document>& documents, bool& allExact, bool& tsvectorExact)
{
    FtsDbBase ours(std::make_shared<store::PgDatabase>(uri));
    Connection trigram(uri);
    Connection scan(uri);
    scan.exec(QStringLiteral("SET enable_indexscan = off; SET enable_bitmapscan = off; SET enable_indexonlyscan = off"));
    // Ours raises work_mem to 64 MB inside its searches (a GIN bitmap stays
    // exact); the tsvector side gets the same for its session.
    Connection tsvector(uri);
    tsvector.exec(QStringLiteral("SET work_mem = '64MB'"));

    struct TsvRow {
        const char* name;
        int queries;
        long long truth;
        double ours;
        Tally tally[3];  // Tsv::Plain, Positions, Utf8
    };
    std::vector<TsvRow> tsvRows;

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

        // The tsvector side on the same queries, right after.
        TsvRow row{queryClass.name, n, truth, om, {}};
        for (const Query& query : queryClass.queries) {
            const QSet<int> expected = trueSet(entries, documents, query);
            for (const Tsv kind : {Tsv::Plain, Tsv::Positions, Tsv::Utf8}) {
                QSet<int> ids;
                row.tally[static_cast<int>(kind)].add(timed([&] {
                                                          ids.clear();
                                                          tsvectorSearch(tsvector, kind, query, ids);
                                                      }),
                                                      ids, expected);
                if (ids != expected) {
                    tsvectorExact = false;
                    std::printf("  %s differs on \"%s\": %d found, %d true\n", tableOf(kind),
                                qPrintable(query.terms.join(QLatin1Char(' '))), ids.size(), expected.size());
                }
            }
        }
        tsvRows.push_back(row);
    }

    std::printf("\ntsvector: our keys as lexemes, a GIN index; plain: hexadecimal, pos: hexadecimal with\n"
                "positions, utf8: the keys' own UTF-8\n");
    std::printf("%-20s | %39s | %35s | %17s | %23s\n", "", "median ms", "hits", "exact", "over ours");
    std::printf("%-20s | %9s %9s %9s %9s | %8s %8s %8s %8s | %5s %5s %5s | %7s %7s %7s\n", "query class", "ours",
                "plain", "pos", "utf8", "true", "plain", "pos", "utf8", "plain", "pos", "utf8", "plain", "pos", "utf8");
    for (const TsvRow& row : tsvRows) {
        double m[3];
        for (int k = 0; k < 3; ++k)
            m[k] = median(row.tally[k].seconds) * 1e3;
        std::printf("%-20s | %9.2f %9.2f %9.2f %9.2f | %8lld %8lld %8lld %8lld | %2d/%-2d %2d/%-2d %2d/%-2d |"
                    " %7.1f %7.1f %7.1f\n",
                    row.name, row.ours, m[0], m[1], m[2], row.truth, row.tally[0].hits, row.tally[1].hits,
                    row.tally[2].hits, row.tally[0].exact, row.queries, row.tally[1].exact, row.queries,
                    row.tally[2].exact, row.queries, m[0] / row.ours, m[1] / row.ours, m[2] / row.ours);
    }
    std::fflush(stdout);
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
    std::printf("\n%-34s | %9s %9s %9s\n", "tsvector", "plain", "pos", "utf8");
    const TsvSizes* t[] = {&sizes.plain, &sizes.positioned, &sizes.utf8};
    const auto line = [&t](const char* label, auto value) {
        std::printf("%-34s | %9.1f %9.1f %9.1f\n", label, value(*t[0]), value(*t[1]), value(*t[2]));
    };
    line("table MB (body, lexemes, TOAST)", [](const TsvSizes& z) { return z.table; });
    line("  of which the lexemes column", [](const TsvSizes& z) { return z.lexemes; });
    line("GIN index MB", [](const TsvSizes& z) { return z.gin; });
    line("index MB (lexemes column + GIN)", [](const TsvSizes& z) { return z.lexemes + z.gin; });
    line("together MB", [](const TsvSizes& z) { return z.table + z.gin; });
    line("build s (COPY, index, VACUUM)", [](const TsvSizes& z) { return z.load + z.index; });
    line("  of which COPY with the keys", [](const TsvSizes& z) { return z.load; });
    line("  of which index, VACUUM ANALYZE", [](const TsvSizes& z) { return z.index; });
    std::printf("%-34s | %9s %9lld %9s\n", "texts without positions: > 16383", "all", sizes.positioned.long_, "all");
    std::printf("%-34s | %9s %9lld\n", "  tokens / a key > 256 times", "", sizes.positioned.repeated);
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
    bool tsvectorExact = true;
    for (const int count : sizes)
        runFullText(uri, entries, classes, count, allExact, tsvectorExact);
    std::printf("ours %s the true set for every query\n", allExact ? "gave" : "did NOT give");
    std::printf("tsvector (all three tables) %s the true set for every query\n", tsvectorExact ? "gave" : "did NOT give");
    if (storePart)
        runStore(uri, adds, notes);
    stopServer();
    return 0;
}
