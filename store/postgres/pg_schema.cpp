#include "store/postgres/pg_schema.h"

#include "store/fts/tokenizer.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_fts_index.h"
#include "store/sqlite/schema.h"

#include <libpq-fe.h>

#include <cstring>
#include <iterator>

namespace store {
namespace pg {

namespace {

// Version 1: the store's state, one table per record kind and the tables
// of the full-text index. Identifiers are identity columns: a sequence
// never hands out a value twice. Each owned kind has an index on (owner,
// id), which gives a list of one owner in id order without sorting. Every
// integer is a bigint, every text its UTF-8 bytes (bytea), every time
// milliseconds since the epoch (NULL for a null time). rowVersion advances
// with every change of a row.
const char version1[] = R"sql(
CREATE TABLE store_state (
    id               integer PRIMARY KEY CHECK (id = 1),
    applicationId    bigint  NOT NULL,
    schemaVersion    integer NOT NULL,
    storeId          bigint  NOT NULL,
    generation       bigint  NOT NULL,
    tokenizerVersion integer NOT NULL
);
CREATE TABLE users (
    id          integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    number1     bigint NOT NULL,
    phoneNumber bytea  NOT NULL,
    number2     bigint NOT NULL,
    passId      bytea  NOT NULL,
    totalSpace  bigint NOT NULL,
    freeSpace   bigint NOT NULL,
    usedSpace   bigint NOT NULL,
    rowVersion  bigint NOT NULL DEFAULT 1
);
CREATE TABLE user_params (
    id         integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    userId     bigint NOT NULL,
    createTime bigint,
    modifyTime bigint,
    number1    bigint NOT NULL,
    key        bytea  NOT NULL,
    number2    bigint NOT NULL,
    value      bytea  NOT NULL,
    rowVersion bigint NOT NULL DEFAULT 1
);
CREATE INDEX user_params_by_user ON user_params (userId, id);
CREATE TABLE notebooks (
    id         integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    parentId   bigint NOT NULL,
    number     bigint NOT NULL,
    state      bigint NOT NULL,
    digest1    bytea  NOT NULL,
    digest2    bytea  NOT NULL,
    name       bytea  NOT NULL,
    rowVersion bigint NOT NULL DEFAULT 1
);
CREATE INDEX notebooks_by_parent ON notebooks (parentId, id);
CREATE TABLE notes (
    id             integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    noteBookId     bigint NOT NULL,
    lastNoteBookId bigint NOT NULL,
    digest1        bytea  NOT NULL,
    title          bytea  NOT NULL,
    createTime     bigint,
    modifyTime     bigint,
    thirdTime      bigint,
    storageId      bytea  NOT NULL,
    flag           bigint NOT NULL,
    number1        bigint NOT NULL,
    extraText      bytea  NOT NULL,
    uploadUrl      bytea  NOT NULL,
    typeCode       bytea  NOT NULL,
    state          bigint NOT NULL,
    number2        bigint NOT NULL,
    digest2        bytea  NOT NULL,
    platform       bytea  NOT NULL,
    rowVersion     bigint NOT NULL DEFAULT 1
);
CREATE INDEX notes_by_notebook ON notes (noteBookId, id);
CREATE TABLE attachments (
    id         integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    noteId     bigint NOT NULL,
    digest     bytea  NOT NULL,
    path       bytea  NOT NULL,
    fileName   bytea  NOT NULL,
    rowVersion bigint NOT NULL DEFAULT 1
);
CREATE INDEX attachments_by_note ON attachments (noteId, id);
CREATE TABLE contents (
    id         integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    noteId     bigint NOT NULL,
    data       bytea  NOT NULL,
    rowVersion bigint NOT NULL DEFAULT 1
);
CREATE INDEX contents_by_note ON contents (noteId, id);
INSERT INTO notebooks (parentId, number, state, digest1, digest2, name)
    VALUES (0, 0, 0, '', '', 'Default');
)sql";

bool toVersion1(PgDatabase& database)
{
    PgStatement* state = database.prepareStatement(
        "INSERT INTO store_state (id, applicationId, schemaVersion, storeId, generation, tokenizerVersion) "
        "VALUES (1, ?1, 0, (random() * 9.2e18)::bigint, 1, ?2)");
    return database.execute(version1) && database.execute(PgFtsIndex::schema()) && state
           && state->bind(1, static_cast<qint64>(schema::applicationId)).bind(2, ftsTokenizerVersion).run();
}

using Step = bool (*)(PgDatabase&);
const Step steps[] = {toVersion1};

// What the database holds under the name quillbench.
struct Found {
    bool schema = false;  // a schema of that name
    bool ours = false;    // with our state row
    qint64 version = 0;
    qint64 tokenizerVersion = 0;
};

bool look(PgDatabase& database, Found& found)
{
    found = Found();
    PgStatement* names = database.prepareStatement(
        "SELECT to_regnamespace('quillbench') IS NOT NULL, to_regclass('quillbench.store_state') IS NOT NULL");
    if (!names || !names->next())
        return false;
    found.schema = names->boolAt(0);
    const bool hasState = names->boolAt(1);
    names->next();
    if (!hasState)
        return true;
    PgStatement* state = database.prepareStatement(
        "SELECT applicationId, schemaVersion, tokenizerVersion FROM quillbench.store_state WHERE id = 1");
    if (!state)
        return false;
    if (state->next()) {
        found.ours = state->int64At(0) == schema::applicationId;
        found.version = state->int64At(1);
        found.tokenizerVersion = state->int64At(2);
        state->next();
    }
    return !state->failed();
}

// Refuses (reported) what is not ours or is too new; `needed` tells whether
// the store must be created or migrated.
bool judge(PgDatabase& database, const Found& found, bool& needed)
{
    if (found.schema && !found.ours) {
        database.report(QStringLiteral("schema quillbench is not a quillbench store (it has no state row of "
                                       "ours); nothing was changed: use another database, or move that "
                                       "schema away"));
        return false;
    }
    if (found.version > latestVersion()) {
        database.report(QStringLiteral("the store has schema version %1, newer than this program knows (%2); "
                                       "nothing was changed: use a newer quillbench")
                            .arg(found.version)
                            .arg(latestVersion()));
        return false;
    }
    needed = !found.schema || found.version < latestVersion() || found.tokenizerVersion != ftsTokenizerVersion;
    return true;
}

void reportMissingRight(PgDatabase& database)
{
    pg_conn* conn = database.handle();
    const QString role = QString::fromUtf8(PQuser(conn));
    const QString name = QString::fromUtf8(PQdb(conn));
    database.report(QStringLiteral("cannot create schema quillbench: role %1 lacks the CREATE right on database "
                                   "%2 (GRANT CREATE ON DATABASE %2 TO %1)")
                        .arg(role, name));
}

bool migrate(PgDatabase& database)
{
    // The session's advisory lock makes concurrent starters wait for the
    // one that creates or migrates. It is taken before the transaction
    // begins, so that the transaction's start reads the catalogue as the
    // one before left it, and the checks are made again under it.
    if (!database.execute("SELECT pg_advisory_lock(1363952206)", "cannot lock the store's schema"))
        return false;
    bool ok = database.execute("BEGIN");
    Found found;
    bool needed = false;
    ok = ok && look(database, found) && judge(database, found, needed);
    if (ok && needed && !found.schema) {
        // Whether the role may create the schema, asked before trying, so
        // that the answer is one clear line.
        PgStatement* right =
            database.prepareStatement("SELECT has_database_privilege(current_database(), 'CREATE')");
        ok = right && right->next();
        if (ok && !right->boolAt(0)) {
            reportMissingRight(database);
            ok = false;
        }
        if (right)
            right->next();
        ok = ok && database.execute("CREATE SCHEMA quillbench");
    }
    for (qint64 v = found.version; ok && needed && v < latestVersion(); ++v)
        ok = steps[v](database);
    if (ok && needed)
        ok = PgFtsIndex::rebuildIfNeeded(database);
    if (ok && needed) {
        PgStatement* version = database.prepareStatement("UPDATE store_state SET schemaVersion = ?1 WHERE id = 1");
        ok = version && version->bind(1, latestVersion()).run() && version->changes() == 1;
    }
    ok = ok && database.execute("COMMIT");
    if (!ok)
        database.execute("ROLLBACK", "cannot roll back");
    database.execute("SELECT pg_advisory_unlock(1363952206)", "cannot unlock the store's schema");
    return ok;
}

}  // namespace

int latestVersion()
{
    return static_cast<int>(std::size(steps));
}

bool prepareSchema(PgDatabase& database)
{
    Found found;
    bool needed = false;
    if (!look(database, found) || !judge(database, found, needed))
        return false;
    return !needed || migrate(database);
}

}  // namespace pg
}  // namespace store
