#include "store/postgres/pg_database.h"

#include "store/big_endian.h"
#include "store/postgres/pg_fts_index.h"
#include "store/postgres/pg_relations.h"
#include "store/postgres/pg_schema.h"
#include "store/postgres/pg_sqlstate.h"
#include "store/postgres/pg_wire.h"

#include <QDebug>
#include <QRegularExpression>

#include <libpq-fe.h>

#include <QElapsedTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include <poll.h>

namespace store {

namespace {

namespace oid = pg::oid;
namespace sqlstate = pg::sqlstate;

// SQLSTATEs that mean "run the transaction again".
bool isConflict(const char* state)
{
    return sqlstate::is(state, sqlstate::serializationFailure) || sqlstate::is(state, sqlstate::deadlockDetected);
}

// The connection is gone or going: a broken socket (no SQLSTATE, libpq's
// own error), a connection exception (class 08), or the server shutting
// down or restarting (57P01..57P03).
bool isConnectionLoss(pg_conn* conn, const char* state)
{
    if (!conn || PQstatus(conn) != CONNECTION_OK || !state)
        return true;
    return sqlstate::inClass(state, sqlstate::connectionExceptionClass)
           || sqlstate::is(state, sqlstate::adminShutdown) || sqlstate::is(state, sqlstate::crashShutdown)
           || sqlstate::is(state, sqlstate::cannotConnectNow);
}

// "the current transaction is aborted": a statement after one that failed,
// which was reported already.
bool isAfterFailure(const char* state)
{
    return sqlstate::is(state, sqlstate::inFailedSqlTransaction);
}

// The server's message as one line.
QString oneLine(const char* text)
{
    QString line = QString::fromUtf8(text ? text : "").trimmed();
    static const QRegularExpression severity(QStringLiteral("\\b(ERROR|FATAL):  "));
    static const QRegularExpression breaks(QStringLiteral("\\s*\\n\\s*"));
    line.remove(severity);
    line.replace(breaks, QStringLiteral("; "));
    return line;
}

// "database D on server H:P" from the URI's own parameters, without the
// password: for messages before a connection exists.
QString nameFromUri(const QString& uri)
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.toUtf8().constData(), &error);
    if (!options) {
        PQfreemem(error);
        return QStringLiteral("PostgreSQL store");
    }
    QString host, port, database, user;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        const QString value = o->val ? QString::fromUtf8(o->val) : QString();
        if (std::strcmp(o->keyword, "host") == 0)
            host = value;
        else if (std::strcmp(o->keyword, "port") == 0)
            port = value;
        else if (std::strcmp(o->keyword, "dbname") == 0)
            database = value;
        else if (std::strcmp(o->keyword, "user") == 0)
            user = value;
    }
    PQconninfoFree(options);
    // libpq's own defaults, which it applies when connecting.
    if (host.isEmpty())
        host = qEnvironmentVariable("PGHOST", QStringLiteral("localhost"));
    if (port.isEmpty())
        port = qEnvironmentVariable("PGPORT", QStringLiteral("5432"));
    if (database.isEmpty())
        database = qEnvironmentVariable("PGDATABASE", user.isEmpty() ? qEnvironmentVariable("PGUSER") : user);
    return QStringLiteral("database %1 on server %2:%3").arg(database, host, port);
}

// Notices are not shown; a warning while a commit waits is remembered (the
// server cancelled the wait for a synchronous standby: the commit was not
// confirmed as asked).
void takeNotice(void* warned, const PGresult* notice)
{
    const char* severity = PQresultErrorField(notice, PG_DIAG_SEVERITY_NONLOCALIZED);
    if (severity && std::strcmp(severity, "WARNING") == 0 && warned) {
        QString& text = *static_cast<QString*>(warned);
        if (text.isEmpty())
            text = oneLine(PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY));
    }
}

// The default bounds of the waits, each unless the connection's options
// (libpq's `options`, or PGOPTIONS) or the role's or database's settings
// give it: a lock held elsewhere (a forgotten open transaction, say) is
// waited for 5 s, as a busy store file is; a statement runs for at most 5
// minutes (a full-text add of megabytes takes a minute); a commit is
// answered within 30 s (quillbench.commit_timeout; it waits for the
// synchronous standbys the server names).
constexpr const char* defaultLockTimeout = "5s";
constexpr const char* defaultStatementTimeout = "5min";
constexpr qint64 defaultCommitTimeoutMs = 30000;

// A time as PostgreSQL's timeouts take it: a number with a unit (ms, s,
// min, h, d) or milliseconds without one; -1 when it is none.
qint64 millisecondsOf(const QString& text)
{
    static const QRegularExpression time(QStringLiteral("^\\s*(\\d+)\\s*(ms|s|min|h|d)?\\s*$"));
    const QRegularExpressionMatch match = time.match(text);
    if (!match.hasMatch())
        return -1;
    bool ok = false;
    const qint64 n = match.captured(1).toLongLong(&ok);
    const QString unit = match.captured(2);
    const qint64 scale = unit == QLatin1String("s")     ? 1000
                         : unit == QLatin1String("min") ? 60000
                         : unit == QLatin1String("h")   ? 3600000
                         : unit == QLatin1String("d")   ? 86400000
                                                        : 1;
    if (!ok || n > std::numeric_limits<qint64>::max() / scale)
        return -1;
    return n * scale;
}

bool isIdentifierChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// `sql` as the server takes it: each ?n outside quotes written $n, as
// PostgreSQL numbers its parameters, and each of our tables named with its
// schema (quillbench.notes), since the session's search_path holds
// pg_catalog alone. A name after a dot (a column, or a name that is
// qualified already) and a name being defined (CREATE INDEX name) stay.
std::string pgStatementText(const char* sql)
{
    std::string out;
    char quote = 0;
    std::string previousWord;
    for (const char* p = sql; *p;) {
        const char c = *p;
        if (quote) {
            if (c == quote)
                quote = 0;
            out += c;
            ++p;
        } else if (c == '\'' || c == '"') {
            quote = c;
            out += c;
            ++p;
        } else if (c == '?' && p[1] >= '0' && p[1] <= '9') {
            out += '$';
            ++p;
        } else if (isIdentifierChar(c) && !(c >= '0' && c <= '9')) {
            const char* end = p;
            while (isIdentifierChar(*end))
                ++end;
            const std::string word(p, end);
            std::size_t before = out.size();
            while (before > 0 && out[before - 1] == ' ')
                --before;
            const bool afterDot = before > 0 && out[before - 1] == '.';
            const bool defined = previousWord == "INDEX";
            if (!afterDot && !defined && pg::isOurRelation(word))
                out += "quillbench.";
            out += word;
            previousWord = word;
            p = end;
        } else {
            out += c;
            ++p;
        }
    }
    return out;
}

namespace {

// `text` with a URI's scheme in lower case, since libpq knows a URI by its
// scheme in lower case only (and would read another as keyword=value
// pairs).
QString withLowerCaseScheme(const QString& text)
{
    const int colon = text.indexOf(QLatin1String("://"));
    if (colon < 0 || !text.startsWith(QLatin1String("postgres"), Qt::CaseInsensitive))
        return text;
    return text.left(colon).toLower() + text.mid(colon);
}

// Why libpq cannot read a connection string, without what it quotes of it
// (a password, as like as not): everything from the first double quote to
// the last is left out.
QString unreadableReason(const char* libpqMessage)
{
    QString reason = oneLine(libpqMessage);
    const int first = reason.indexOf(QLatin1Char('"'));
    if (first >= 0)
        reason = reason.left(first) + QStringLiteral("...") + reason.mid(reason.lastIndexOf(QLatin1Char('"')) + 1);
    if (reason.endsWith(QLatin1Char(':')))
        reason.chop(1);
    return reason.trimmed();
}

}  // namespace

// ---------------------------------------------------------------- PgStatement

PgStatement::PgStatement(PgDatabase& database, std::string sql, bool writes)
    : database_(database), sql_(std::move(sql)), writes_(writes)
{
}

PgStatement::~PgStatement()
{
    PQclear(result_);
}

void PgStatement::reset()
{
    PQclear(result_);
    result_ = nullptr;
    parameters_.clear();
    row_ = -1;
    rows_ = 0;
    executed_ = false;
    failed_ = false;
    changes_ = 0;
}

PgStatement::Parameter& PgStatement::parameter(int index)
{
    // Binding after a run starts the next one, as in SQLite: the values
    // bound before stay.
    if (executed_) {
        PQclear(result_);
        result_ = nullptr;
        executed_ = false;
        row_ = -1;
        rows_ = 0;
    }
    const auto at = static_cast<std::size_t>(index > 0 ? index - 1 : 0);
    if (parameters_.size() <= at)
        parameters_.resize(at + 1);
    return parameters_[at];
}

Statement& PgStatement::bind(int index, qint64 value)
{
    Parameter& p = parameter(index);
    p.type = oid::int8;
    p.null = false;
    p.bytes = pg::encodeInt8(value);
    return *this;
}

Statement& PgStatement::bind(int index, const QString& value)
{
    return bindBytes(index, value.toUtf8());
}

PgStatement& PgStatement::bindBytes(int index, const QByteArray& value)
{
    Parameter& p = parameter(index);
    p.type = oid::bytea;
    p.null = false;
    p.bytes = value;
    return *this;
}

PgStatement& PgStatement::bindIntArray(int index, const std::vector<int>& values)
{
    Parameter& p = parameter(index);
    p.type = oid::int4Array;
    p.null = false;
    p.bytes = pg::encodeInt4Array(values);
    return *this;
}

PgStatement& PgStatement::bindBytesArray(int index, const std::vector<QByteArray>& values)
{
    Parameter& p = parameter(index);
    p.type = oid::byteaArray;
    p.null = false;
    p.bytes = pg::encodeByteaArray(values);
    return *this;
}

PgStatement& PgStatement::bindBytesArray(int index, std::size_t count,
                                         const std::function<std::string_view(std::size_t)>& element)
{
    Parameter& p = parameter(index);
    p.type = oid::byteaArray;
    p.null = false;
    p.bytes = pg::encodeByteaArray(count, element);
    return *this;
}

Statement& PgStatement::bind(int index, const QDateTime& value)
{
    if (value.isValid())
        return bind(index, value.toMSecsSinceEpoch());
    Parameter& p = parameter(index);
    p.type = oid::int8;
    p.null = true;
    p.bytes.clear();
    return *this;
}

bool PgStatement::execute()
{
    executed_ = true;
    if (failed_)
        return false;
    std::vector<unsigned> types;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    for (const Parameter& p : parameters_) {
        types.push_back(p.type ? p.type : oid::int8);
        values.push_back(p.null ? nullptr : p.bytes.constData());
        lengths.push_back(static_cast<int>(p.bytes.size()));
        formats.push_back(1);
    }
    if (preparedName_.empty() || preparedOn_ != database_.connection_ || preparedTypes_ != types) {
        preparedName_ = database_.preparedName(sql_, types, writes_ ? "cannot write" : "cannot read");
        if (preparedName_.empty()) {
            failed_ = true;
            return false;
        }
        preparedTypes_ = types;
        preparedOn_ = database_.connection_;
    }
    result_ = PQexecPrepared(database_.conn_, preparedName_.c_str(), static_cast<int>(values.size()), values.data(),
                             lengths.data(), formats.data(), 1);
    const ExecStatusType status = result_ ? PQresultStatus(result_) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        failed_ = true;
        database_.failure(result_, writes_ ? "cannot write" : "cannot read");
        PQclear(result_);
        result_ = nullptr;
        return false;
    }
    rows_ = PQntuples(result_);
    const char* tuples = PQcmdTuples(result_);
    changes_ = tuples && *tuples ? std::atoll(tuples) : 0;
    return true;
}

bool PgStatement::next()
{
    if (!executed_ && !execute())
        return false;
    if (failed_ || !result_)
        return false;
    if (++row_ < rows_)
        return true;
    // Done: the next call runs the statement again, as in SQLite.
    PQclear(result_);
    result_ = nullptr;
    executed_ = false;
    row_ = -1;
    return false;
}

bool PgStatement::run()
{
    const bool ok = execute();
    PQclear(result_);
    result_ = nullptr;
    executed_ = false;
    return ok;
}

bool PgStatement::isNullAt(int column) const
{
    return !result_ || row_ < 0 || row_ >= rows_ || PQgetisnull(result_, row_, column);
}

qint64 PgStatement::int64At(int column) const
{
    qint64 value = 0;
    if (isNullAt(column)
        || !pg::decodeInteger(PQftype(result_, column), PQgetvalue(result_, row_, column),
                              PQgetlength(result_, row_, column), value))
        return 0;
    return value;
}

QByteArray PgStatement::bytesAt(int column) const
{
    if (isNullAt(column))
        return QByteArray();
    return QByteArray(PQgetvalue(result_, row_, column), PQgetlength(result_, row_, column));
}

std::vector<int> PgStatement::intArrayAt(int column) const
{
    if (isNullAt(column))
        return std::vector<int>();
    return pg::decodeInt4Array(PQgetvalue(result_, row_, column), PQgetlength(result_, row_, column));
}

QString PgStatement::textAt(int column) const
{
    if (isNullAt(column))
        return QString();
    return QString::fromUtf8(PQgetvalue(result_, row_, column), PQgetlength(result_, row_, column));
}

QDateTime PgStatement::timeAt(int column) const
{
    if (isNullAt(column))
        return QDateTime();
    return localTimeFromMSecs(int64At(column));
}

// ---------------------------------------------------------------- PgCopy

namespace {

// What is sent to the server at once.
constexpr int copyChunkBytes = 1024 * 1024;

}  // namespace

PgCopy::PgCopy(pg_conn* conn) : conn_(conn)
{
    // The binary format's signature, its flags (none) and the length of
    // its header extension (none).
    buffer_.append("PGCOPY\n\377\r\n\0", 11);
    appendBigEndian(buffer_, 0, 4);
    appendBigEndian(buffer_, 0, 4);
}

PgCopy& PgCopy::row(int fields)
{
    send(false);
    appendBigEndian(buffer_, static_cast<quint16>(fields), 2);
    return *this;
}

PgCopy& PgCopy::null()
{
    appendBigEndian(buffer_, static_cast<quint32>(-1), 4);
    return *this;
}

PgCopy& PgCopy::field(const char* data, std::size_t size)
{
    appendBigEndian(buffer_, static_cast<quint32>(size), 4);
    buffer_.append(data, static_cast<int>(size));
    return *this;
}

PgCopy& PgCopy::int4(int value)
{
    appendBigEndian(buffer_, 4, 4);
    appendBigEndian(buffer_, static_cast<quint32>(value), 4);
    return *this;
}

PgCopy& PgCopy::bytes(std::string_view value)
{
    return field(value.data(), value.size());
}

PgCopy& PgCopy::int4Array(const std::vector<int>& values)
{
    const QByteArray array = pg::encodeInt4Array(values);
    return field(array.constData(), static_cast<std::size_t>(array.size()));
}

bool PgCopy::send(bool all)
{
    if (!ok_) {
        buffer_.clear();
        return false;
    }
    if (buffer_.isEmpty() || (!all && buffer_.size() < copyChunkBytes))
        return true;
    // A blocking connection: 1 once the bytes are sent or queued, -1 when
    // the connection broke.
    ok_ = PQputCopyData(conn_, buffer_.constData(), static_cast<int>(buffer_.size())) == 1;
    buffer_.clear();
    return ok_;
}

// ---------------------------------------------------------------- PgDatabase

PgDatabase::PgDatabase(QString uri) : uri_(withLowerCaseScheme(uri)), name_(nameFromUri(uri_))
{
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri_.toUtf8().constData(), &error);
    if (options) {
        for (PQconninfoOption* o = options; o->keyword; ++o) {
            if (std::strcmp(o->keyword, "password") == 0 && o->val)
                password_ = QString::fromUtf8(o->val);
        }
        PQconninfoFree(options);
    } else {
        unreadable_ = unreadableReason(error);
        PQfreemem(error);
    }
}

PgDatabase::~PgDatabase()
{
    statements_.clear();
    disconnect();
}

void PgDatabase::report(const QString& problem) const
{
    QString line = QStringLiteral("quillbench: %1: %2").arg(name_, problem);
    // A password from the connection string that a server's message
    // repeated is not shown either.
    if (password_.size() >= 4)
        line.replace(password_, QStringLiteral("***"));
    qWarning().noquote() << line;
}

void PgDatabase::disconnect()
{
    for (auto& entry : statements_)
        entry.second->reset();
    prepared_.clear();
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    ready_ = false;
    inTransaction_ = false;
}

bool PgDatabase::connect()
{
    disconnect();
    if (!unreadable_.isEmpty()) {
        report(QStringLiteral("cannot connect: the connection string cannot be read (%1); it is not shown, "
                              "since it may hold a password")
                   .arg(unreadable_));
        return false;
    }
    // A server that does not answer is given up after 10 s, and one that
    // went silent over TCP is found out within a minute, unless the URI
    // says otherwise (its parameters come later and win).
    const QByteArray uri = uri_.toUtf8();
    const char* const keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval",
                                    "keepalives_count", "dbname", nullptr};
    const char* const values[] = {"10", "30", "10", "3", uri.constData(), nullptr};
    conn_ = PQconnectdbParams(keywords, values, 1);
    ++connection_;
    // libpq's answer, its defaults applied, names the store from now on.
    if (conn_ && PQdb(conn_) && PQhost(conn_))
        name_ = QStringLiteral("database %1 on server %2:%3")
                    .arg(QString::fromUtf8(PQdb(conn_)), QString::fromUtf8(PQhost(conn_)),
                         QString::fromUtf8(PQport(conn_)));
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        report(QStringLiteral("cannot connect: ") + oneLine(conn_ ? PQerrorMessage(conn_) : "out of memory"));
        disconnect();
        return false;
    }
    PQsetNoticeReceiver(conn_, takeNotice, &commitWarning_);
    // Acknowledged means durable on the server, whatever its default; names
    // are looked up in pg_catalog alone (ours carry their schema). Times
    // and texts never depend on the session's settings, since we store
    // neither as the server's types. Each statement is planned for the
    // values it is run with: a plan made once for any values, while the
    // tables were small (a new store), went on reading the whole dictionary
    // for every add once it had grown. No statement is compiled to machine
    // code: ours are short, and an estimate above the server's threshold
    // (a step that switches sequential scans off has one) paid most of a
    // second of compiling for a few milliseconds of work.
    if (!execute("SET synchronous_commit = on; SET client_min_messages = warning; "
                 "SET search_path = pg_catalog, pg_temp; SET plan_cache_mode = force_custom_plan; SET jit = off",
                 "cannot configure the session")
        || !boundWaits()) {
        disconnect();
        return false;
    }
    return true;
}

bool PgDatabase::boundWaits()
{
    // A setting that the connection's options, the role or the database
    // gave is kept; any other gets our bound.
    PGresult* given = PQexec(conn_,
                             "SELECT pg_catalog.string_agg(name, ',') FROM pg_catalog.pg_settings "
                             "WHERE name IN ('lock_timeout', 'statement_timeout') "
                             "AND source IN ('client', 'user', 'database', 'database user')");
    const bool read = given && PQresultStatus(given) == PGRES_TUPLES_OK && PQntuples(given) == 1;
    const QString names = read ? QString::fromUtf8(PQgetvalue(given, 0, 0)) : QString();
    if (!read)
        failure(given, "cannot configure the session");
    PQclear(given);
    if (!read)
        return false;
    QByteArray set;
    if (!names.contains(QLatin1String("lock_timeout")))
        set += QByteArray("SET lock_timeout = '") + defaultLockTimeout + "';";
    if (!names.contains(QLatin1String("statement_timeout")))
        set += QByteArray("SET statement_timeout = '") + defaultStatementTimeout + "';";
    if (!set.isEmpty() && !execute(set.constData(), "cannot configure the session"))
        return false;
    PGresult* commit = PQexec(conn_, "SELECT pg_catalog.current_setting('quillbench.commit_timeout', true)");
    const bool ok = commit && PQresultStatus(commit) == PGRES_TUPLES_OK && PQntuples(commit) == 1;
    const QString value = ok && !PQgetisnull(commit, 0, 0) ? QString::fromUtf8(PQgetvalue(commit, 0, 0)) : QString();
    if (!ok)
        failure(commit, "cannot configure the session");
    PQclear(commit);
    if (!ok)
        return false;
    commitTimeoutMs_ = value.isEmpty() ? defaultCommitTimeoutMs : millisecondsOf(value);
    if (commitTimeoutMs_ <= 0) {
        report(QStringLiteral("cannot configure the session: quillbench.commit_timeout is %1, not a time above 0 "
                              "such as 30s or 1min")
                   .arg(value));
        return false;
    }
    return true;
}

bool PgDatabase::open()
{
    if (ready_ && conn_ && PQstatus(conn_) == CONNECTION_OK)
        return true;
    return reconnect();
}

bool PgDatabase::reconnect()
{
    if (!connect())
        return false;
    // A session that has used a store never makes a new one in its place.
    if (!pg::prepareSchema(*this, storeId_ == 0) || !sameStore()) {
        disconnect();
        return false;
    }
    ready_ = true;
    return true;
}

bool PgDatabase::sameStore()
{
    // The server's timeline (the first eight hex digits of its WAL file
    // names) advances at every promotion; a standby's is not read, nor is
    // one whose functions an administrator closed to the role (0).
    PgStatement* state = prepareStatement(
        "SELECT storeId, (SELECT last_value FROM store_generation), CASE WHEN pg_catalog.pg_is_in_recovery() "
        "OR NOT pg_catalog.has_function_privilege('pg_catalog.pg_current_wal_lsn()', 'EXECUTE') "
        "OR NOT pg_catalog.has_function_privilege('pg_catalog.pg_walfile_name(pg_catalog.pg_lsn)', 'EXECUTE') "
        "THEN '0' ELSE pg_catalog.substr(pg_catalog.pg_walfile_name(pg_catalog.pg_current_wal_lsn()), 1, 8) END "
        "FROM store_state WHERE id = 1",
        Access::Read);
    if (!state || !state->next())
        return false;
    const qint64 storeId = state->int64At(0);
    const qint64 generation = state->int64At(1);
    bool hex = false;
    const qint64 timeline = state->textAt(2).toLongLong(&hex, 16);
    state->next();
    if (state->failed() || !hex)
        return false;
    if (storeId_ != 0 && storeId != storeId_) {
        report(QStringLiteral("this is another store (store id %1, not %2 as before in this session); nothing was "
                              "read or written here: start quillbench again to use it")
                   .arg(storeId)
                   .arg(storeId_));
        return false;
    }
    if (generation < generation_ || (timeline != 0 && timeline < timeline_)) {
        report(QStringLiteral("this server holds an older state of the store (timeline %1, generation %2) than "
                              "this session saw (timeline %3, generation %4), as an old primary back after a "
                              "failover would; nothing was read or written here")
                   .arg(timeline)
                   .arg(generation)
                   .arg(timeline_)
                   .arg(generation_));
        return false;
    }
    storeId_ = storeId;
    generation_ = generation;
    timeline_ = std::max(timeline_, timeline);
    return true;
}

bool PgDatabase::execute(const char* sql, const char* what)
{
    if (!conn_) {
        report(QString::fromUtf8(what) + QStringLiteral(": not connected"));
        return false;
    }
    PGresult* result = PQexec(conn_, pgStatementText(sql).c_str());
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok)
        failure(result, what);
    PQclear(result);
    return ok;
}

bool PgDatabase::copyIn(const char* sql, const std::function<bool(PgCopy&)>& rows, const char* what)
{
    if (!conn_) {
        report(QString::fromUtf8(what) + QStringLiteral(": not connected"));
        failed_ = true;
        return false;
    }
    PGresult* start = PQexec(conn_, pgStatementText(sql).c_str());
    const ExecStatusType started = start ? PQresultStatus(start) : PGRES_FATAL_ERROR;
    if (started != PGRES_COPY_IN) {
        // Refused before any row (or not a COPY FROM STDIN at all: its
        // result ended it).
        if (started == PGRES_COMMAND_OK || started == PGRES_TUPLES_OK) {
            report(QString::fromUtf8(what) + QStringLiteral(": not a COPY of rows to the server"));
            failed_ = true;
        } else {
            failure(start, what);
        }
        PQclear(start);
        return false;
    }
    PQclear(start);

    PgCopy copy(conn_);
    // Rows that were abandoned end the COPY with an error of our own, which
    // the server answers by refusing all of them; that answer is not
    // reported again.
    const bool given = rows(copy);
    if (given) {
        appendBigEndian(copy.buffer_, static_cast<quint16>(-1), 2);  // the end of the rows
        copy.send(true);
    }
    const bool sent = given && copy.ok();
    bool ok = PQputCopyEnd(conn_, sent ? nullptr : "the rows were abandoned") == 1 && sent;
    bool reported = !given;
    while (PGresult* result = PQgetResult(conn_)) {
        const ExecStatusType status = PQresultStatus(result);
        if (status == PGRES_COPY_IN) {
            // The end could not be sent on a connection that still looks
            // sound: it is closed rather than left in the COPY.
            PQclear(result);
            if (!reported)
                failure(nullptr, what);
            reported = true;
            ok = false;
            disconnect();
            break;
        }
        if (status != PGRES_COMMAND_OK) {
            if (!reported)
                failure(result, what);
            reported = true;
            ok = false;
        }
        PQclear(result);
    }
    if (!ok && !reported)
        failure(nullptr, what);  // libpq's own reason: the connection broke
    if (!ok)
        failed_ = true;
    return ok;
}

void PgDatabase::failure(pg_result* result, const char* what)
{
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (tolerated_ && sqlstate::is(state, tolerated_)) {
        toleratedMet_ = true;
        return;
    }
    failed_ = true;
    if (isAfterFailure(state))
        return;
    const bool lost = isConnectionLoss(conn_, state);
    // Our schema or a table of it went away while in use: the next
    // operation checks the database afresh.
    if (sqlstate::is(state, sqlstate::undefinedTable) || sqlstate::is(state, sqlstate::invalidSchemaName))
        ready_ = false;
    // The server's primary message alone; libpq's whole text for its own
    // errors, which have no fields.
    const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* reason = primary ? primary : result ? PQresultErrorMessage(result) : conn_ ? PQerrorMessage(conn_) : "";
    const QString message = QString::fromUtf8(what) + QStringLiteral(": ") + oneLine(reason);
    if (inTransaction_ && (isConflict(state) || lost)) {
        // Decided by mayRetry once the transaction has ended.
        retryable_ = true;
        connectionLost_ = connectionLost_ || lost;
        if (heldReport_.isEmpty())
            heldReport_ = message;
        return;
    }
    report(message);
}

bool PgDatabase::mayRetry(int attempt)
{
    const bool retryable = retryable_;
    const bool lost = connectionLost_;
    const QString held = heldReport_;
    retryable_ = connectionLost_ = false;
    heldReport_.clear();
    if (!retryable)
        return false;
    if (lost) {
        // Re-established once: a server that went away mid-session is
        // reached again; one that stays away is reported.
        if (attempt > 1) {
            report(held);
            return false;
        }
        return reconnect();  // reports when the server stays away
    }
    if (attempt <= retries)
        return true;
    report(held + QStringLiteral(" (gave up after %1 attempts)").arg(attempt));
    return false;
}

std::string PgDatabase::preparedName(const std::string& sql, const std::vector<unsigned>& types, const char* what)
{
    std::string key = sql;
    key += '\0';
    for (const unsigned type : types)
        key += std::to_string(type) + ",";
    const auto found = prepared_.find(key);
    if (found != prepared_.end())
        return found->second;
    const std::string name = "q" + std::to_string(prepared_.size() + 1);
    PGresult* result = PQprepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()),
                                 reinterpret_cast<const Oid*>(types.data()));
    const bool ok = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        failure(result, what);
    PQclear(result);
    if (!ok)
        return std::string();
    prepared_.emplace(std::move(key), name);
    return name;
}

Statement* PgDatabase::prepare(const char* sql)
{
    return prepareStatement(sql);
}

PgStatement* PgDatabase::prepareStatement(const char* sql, Access access)
{
    const bool writes = access == Access::Write || (access == Access::OfTransaction && inTransaction_ && writing_);
    if (!conn_) {
        report(QStringLiteral("cannot read: not connected"));
        failed_ = true;
        return nullptr;
    }
    std::string key(sql);
    key += writes ? 'w' : 'r';
    auto found = statements_.find(key);
    if (found == statements_.end())
        found = statements_.emplace(key, std::make_unique<PgStatement>(*this, pgStatementText(sql), writes)).first;
    found->second->reset();
    return found->second.get();
}

std::string PgDatabase::locking(const char* sql, RowLock lock) const
{
    switch (lock) {
    case RowLock::KeyShare:
        return std::string(sql) + " FOR KEY SHARE";
    case RowLock::Share:
        return std::string(sql) + " FOR SHARE";
    case RowLock::Update:
        break;
    }
    return std::string(sql) + " FOR UPDATE";
}

FullTextIndex& PgDatabase::fullText()
{
    if (!fullText_)
        fullText_ = std::make_unique<PgFtsIndex>(*this);
    return *fullText_;
}

bool PgDatabase::beginTransaction(Kind kind)
{
    failed_ = false;
    retryable_ = connectionLost_ = false;
    heldReport_.clear();
    if (!conn_ && !open())
        return false;
    if (kind == Kind::Read)
        ::tzset();
    // A read sees one snapshot. A write runs beside other writers (each of
    // its checks locks the rows it relies on) and advances the store's
    // generation, which a later connection must not find older.
    inTransaction_ = true;
    writing_ = kind == Kind::Write;
    bool begun = false;
    if (kind == Kind::Read) {
        begun = execute("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY", "cannot read");
    } else {
        PGresult* result = PQexec(conn_, "BEGIN; SELECT pg_catalog.nextval('quillbench.store_generation')");
        begun = result && PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
        if (begun)
            generation_ = std::max(generation_, QByteArray(PQgetvalue(result, 0, 0)).toLongLong());
        else
            failure(result, "cannot write");
        PQclear(result);
    }
    if (!begun)
        rollbackTransaction();
    return begun;
}

void PgDatabase::rollbackTransaction()
{
    for (auto& entry : statements_)
        entry.second->reset();
    if (conn_ && PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) != PQTRANS_IDLE)
        PQclear(PQexec(conn_, "ROLLBACK"));
    inTransaction_ = false;
}

bool PgDatabase::commitTransaction(Kind kind)
{
    (void)kind;
    for (auto& entry : statements_)
        entry.second->reset();
    if (failed_ || !conn_) {
        rollbackTransaction();
        return false;
    }
    commitWarning_.clear();
    bool timedOut = false;
    PGresult* result = commitWithin(commitTimeoutMs_, timedOut);
    const bool answered = result && PQresultStatus(result) == PGRES_COMMAND_OK;
    // COMMIT of a transaction the server had aborted answers ROLLBACK.
    const bool committed = answered && std::strcmp(PQcmdStatus(result), "COMMIT") == 0;
    inTransaction_ = false;
    const QString notConfirmed = QStringLiteral(
        "the commit was not confirmed: %1; the operation was applied wholly or not at all, and a list shows which");
    if (timedOut) {
        report(notConfirmed.arg(QStringLiteral("no answer within %1 ms (quillbench.commit_timeout; the server "
                                               "may be waiting for a synchronous standby)")
                                    .arg(commitTimeoutMs_)));
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK)
            ready_ = false;
        PQclear(result);
        return false;
    }
    if (!answered) {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            report(notConfirmed.arg(QStringLiteral("the connection broke (%1)").arg(oneLine(PQerrorMessage(conn_)))));
            ready_ = false;
        } else {
            failure(result, "cannot write");
        }
    } else if (!committed) {
        report(QStringLiteral("cannot write: the server rolled the transaction back"));
    } else if (!commitWarning_.isEmpty()) {
        // Committed here, but the wait for its confirmation was cut short.
        report(notConfirmed.arg(commitWarning_));
        PQclear(result);
        return false;
    }
    PQclear(result);
    return committed;
}

PGresult* PgDatabase::commitWithin(qint64 limitMs, bool& timedOut)
{
    timedOut = false;
    if (!PQsendQuery(conn_, "COMMIT"))
        return nullptr;
    // The answer is awaited for `limitMs`; then the server is asked to stop
    // waiting (it answers at once, its commit made locally), and that
    // answer is awaited for a few seconds more before the connection is
    // given up.
    QElapsedTimer clock;
    clock.start();
    bool cancelled = false;
    while (PQisBusy(conn_)) {
        const qint64 left = (cancelled ? limitMs + 5000 : limitMs) - clock.elapsed();
        if (left <= 0) {
            if (cancelled) {
                disconnect();
                return nullptr;
            }
            timedOut = cancelled = true;
            if (PGcancel* cancel = PQgetCancel(conn_)) {
                char error[256];
                PQcancel(cancel, error, sizeof error);
                PQfreeCancel(cancel);
            }
            continue;
        }
        pollfd socket{PQsocket(conn_), POLLIN, 0};
        const int ready = ::poll(&socket, 1, static_cast<int>(std::min<qint64>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return nullptr;
        if (ready > 0 && !PQconsumeInput(conn_))
            return nullptr;
    }
    // The last result is the COMMIT's; the null after it ends the query.
    PGresult* result = nullptr;
    while (PGresult* next = PQgetResult(conn_)) {
        PQclear(result);
        result = next;
    }
    return result;
}

}  // namespace store
