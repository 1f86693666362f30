#include "store/postgres/pg_schema.h"

#include "store/fts/index_version.h"
#include "store/postgres/pg_database.h"
#include "store/postgres/pg_fts_index.h"
#include "store/record_tables.h"
#include "store/store_identity.h"

#include <libpq-fe.h>

#include <cstring>
#include <iterator>
#include <string>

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
        "VALUES (1, ?1, 0, (random() * 9.2e18)::bigint, 1, ?2)",
        PgDatabase::Access::Write);
    return database.execute(version1) && database.execute(PgFtsIndex::schema()) && state
           && state->bind(1, static_cast<qint64>(applicationId)).bind(2, ftsRecordedVersion(PgFtsIndex::indexVersion)).run();
}

// Version 2: the generation is a sequence, advanced by every write
// transaction without a lock, so that writers need not take turns on the
// state row; it starts from the state row's generation, which stays as the
// last value before. The full-text index is built again, since the keys
// of long CJK units are cut now.
bool toVersion2(PgDatabase& database)
{
    return database.execute("CREATE SEQUENCE store_generation;"
                            "SELECT pg_catalog.setval('quillbench.store_generation', generation) FROM store_state "
                            "WHERE id = 1;"
                            "UPDATE store_state SET tokenizerVersion = 0 WHERE id = 1");
}

// Version 3: the dictionary of the full-text index is indexed by number and
// the numbers of replaced texts' keys are kept for collection.
bool toVersion3(PgDatabase& database)
{
    return database.execute(PgFtsIndex::collectingSchema());
}

using Step = bool (*)(PgDatabase&);
const Step steps[] = {toVersion1, toVersion2, toVersion3};

// A new store is made at the latest version at once: its record tables as
// store/record_tables.cpp describes them, the full-text index's tables as
// PgFtsIndex makes them, and the state that holds no records as the steps
// above leave it (written out here once).
const char latestState[] = R"sql(
CREATE TABLE store_state (
    id               integer PRIMARY KEY CHECK (id = 1),
    applicationId    bigint  NOT NULL,
    schemaVersion    integer NOT NULL,
    storeId          bigint  NOT NULL,
    generation       bigint  NOT NULL,
    tokenizerVersion integer NOT NULL
);
CREATE SEQUENCE store_generation;
)sql";

// Every integer a bigint, every text its UTF-8 bytes, every time
// milliseconds since the epoch (NULL for a null time).
const ColumnSql columnSql{"integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY", "bigint NOT NULL", "bytea NOT NULL",
                          "bigint", "bigint NOT NULL DEFAULT 1"};

bool createLatest(PgDatabase& database)
{
    std::string sql = latestState;
    for (const TableShape* shape : recordTableShapes())
        sql += createTableSql(*shape, columnSql);
    if (!database.execute(sql.c_str()) || !database.execute(PgFtsIndex::schema())
        || !database.execute(PgFtsIndex::collectingSchema()))
        return false;
    NoteBook root;
    root.name = QStringLiteral("Default");
    PgStatement* notebook = database.prepareStatement(noteBookTable().insertSql(), PgDatabase::Access::Write);
    if (!notebook)
        return false;
    noteBookTable().bind(*notebook, root);
    if (!notebook->next())
        return false;
    notebook->next();
    // The generation sequence goes on from the state row's generation.
    PgStatement* state = database.prepareStatement(
        "INSERT INTO store_state (id, applicationId, schemaVersion, storeId, generation, tokenizerVersion) "
        "VALUES (1, ?1, 0, (random() * 9.2e18)::bigint, 1, ?2)",
        PgDatabase::Access::Write);
    return state && state->bind(1, static_cast<qint64>(applicationId)).bind(2, ftsRecordedVersion(PgFtsIndex::indexVersion)).run()
           && database.execute("SELECT pg_catalog.setval('quillbench.store_generation', 1)");
}

// What the database holds under the name quillbench.
struct Found {
    bool schema = false;  // a schema of that name
    bool ours = false;    // with our state row
    qint64 version = 0;
    qint64 tokenizerVersion = 0;
    // The first object of the schema (or the schema itself) whose owner
    // the connecting role does not trust, "" when there is none.
    QString untrusted;
    QString untrustedOwner;
    QString role;  // the connecting role
};

// The schema and everything in it that runs or is read as the connecting
// role must be owned by that role or by a role it is a member of: the
// schema, its relations (tables, indexes, sequences, views), functions,
// operators and types, and the functions of the triggers on its tables
// (those of foreign keys are the server's own). pg_has_role answers yes
// for a superuser about every role, so membership is also followed through
// pg_auth_members itself: a superuser trusts only what it or one of its
// groups owns. Everything here is named with pg_catalog's schema, and the
// session's search_path holds pg_catalog alone, so nothing of the schema
// being checked can run while it is checked.
const char untrustedObject[] = R"sql(
WITH RECURSIVE mine(role) AS (
    SELECT oid FROM pg_catalog.pg_roles WHERE rolname = CURRENT_USER
    UNION SELECT m.roleid FROM pg_catalog.pg_auth_members m JOIN mine ON m.member = mine.role),
ns AS (SELECT oid, nspowner FROM pg_catalog.pg_namespace WHERE nspname = 'quillbench'),
owned(rank, what, owner) AS (
    SELECT 0, 'schema quillbench', nspowner FROM ns
    UNION ALL SELECT 1, 'relation ' || c.oid::pg_catalog.regclass::pg_catalog.text, c.relowner
        FROM pg_catalog.pg_class c JOIN ns ON c.relnamespace = ns.oid
    UNION ALL SELECT 2, 'function ' || p.oid::pg_catalog.regprocedure::pg_catalog.text, p.proowner
        FROM pg_catalog.pg_proc p JOIN ns ON p.pronamespace = ns.oid
    UNION ALL SELECT 3, 'operator ' || o.oid::pg_catalog.regoperator::pg_catalog.text, o.oprowner
        FROM pg_catalog.pg_operator o JOIN ns ON o.oprnamespace = ns.oid
    UNION ALL SELECT 4, 'type ' || t.oid::pg_catalog.regtype::pg_catalog.text, t.typowner
        FROM pg_catalog.pg_type t JOIN ns ON t.typnamespace = ns.oid
    UNION ALL SELECT 5, 'trigger ' || g.tgname || ' on ' || c.oid::pg_catalog.regclass::pg_catalog.text
            || ' (function ' || p.oid::pg_catalog.regprocedure::pg_catalog.text || ')', p.proowner
        FROM pg_catalog.pg_trigger g JOIN pg_catalog.pg_class c ON g.tgrelid = c.oid
        JOIN ns ON c.relnamespace = ns.oid JOIN pg_catalog.pg_proc p ON g.tgfoid = p.oid
        WHERE NOT g.tgisinternal)
SELECT what, pg_catalog.pg_get_userbyid(owner), CURRENT_USER FROM owned
WHERE NOT (owner OPERATOR(pg_catalog.=) ANY (SELECT role FROM mine) AND pg_catalog.pg_has_role(owner, 'MEMBER'))
ORDER BY rank, what LIMIT 1
)sql";

// Whether store_state has the columns we read, as a table of ours has.
const char stateShape[] = R"sql(
SELECT pg_catalog.count(*) OPERATOR(pg_catalog.=) 4 FROM pg_catalog.pg_attribute a
JOIN pg_catalog.pg_class c ON a.attrelid = c.oid
JOIN pg_catalog.pg_namespace n ON c.relnamespace = n.oid
WHERE n.nspname = 'quillbench' AND c.relname = 'store_state' AND c.relkind = 'r'
  AND a.attnum > 0 AND NOT a.attisdropped AND a.atttypid IN (20, 23)
  AND a.attname IN ('id', 'applicationid', 'schemaversion', 'tokenizerversion')
)sql";

bool look(PgDatabase& database, Found& found)
{
    found = Found();
    PgStatement* names = database.prepareStatement(
        "SELECT EXISTS (SELECT FROM pg_catalog.pg_namespace WHERE nspname = 'quillbench'), "
        "EXISTS (SELECT FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON c.relnamespace = n.oid "
        "WHERE n.nspname = 'quillbench' AND c.relname = 'store_state')",
        PgDatabase::Access::Read);
    if (!names || !names->next())
        return false;
    found.schema = names->boolAt(0);
    const bool hasState = names->boolAt(1);
    names->next();
    if (!found.schema)
        return !names->failed();
    PgStatement* trust = database.prepareStatement(untrustedObject, PgDatabase::Access::Read);
    if (!trust)
        return false;
    if (trust->next()) {
        found.untrusted = trust->textAt(0);
        found.untrustedOwner = trust->textAt(1);
        found.role = trust->textAt(2);
        trust->next();
    }
    if (trust->failed())
        return false;
    if (!found.untrusted.isEmpty() || !hasState)
        return true;
    PgStatement* shape = database.prepareStatement(stateShape, PgDatabase::Access::Read);
    if (!shape || !shape->next())
        return false;
    const bool shaped = shape->boolAt(0);
    shape->next();
    if (!shaped)
        return !shape->failed();
    PgStatement* state = database.prepareStatement(
        "SELECT applicationId, schemaVersion, tokenizerVersion FROM store_state WHERE id = 1",
        PgDatabase::Access::Read);
    if (!state)
        return false;
    if (state->next()) {
        found.ours = state->int64At(0) == applicationId;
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
    if (!found.untrusted.isEmpty()) {
        database.report(QStringLiteral("%1 is owned by role %2, which role %3 is not a member of; nothing was "
                                       "changed and nothing of it was run: use a store made by your role or a "
                                       "group of it")
                            .arg(found.untrusted, found.untrustedOwner, found.role));
        return false;
    }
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
    needed = !found.schema || found.version < latestVersion()
             || ftsIndexVersionOf(found.tokenizerVersion) != PgFtsIndex::indexVersion;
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

bool migrate(PgDatabase& database, bool mayCreate)
{
    // The session's advisory lock makes concurrent starters wait for the
    // one that creates or migrates. It is taken before the transaction
    // begins, so that the transaction's start reads the catalogue as the
    // one before left it, and the checks are made again under it.
    if (!database.execute("SELECT pg_catalog.pg_advisory_lock(1363952206)", "cannot lock the store's schema"))
        return false;
    // Building a large store's full-text index again may take one
    // statement longer than the session's bound: that bound is lifted for
    // this transaction alone (lock waits stay bounded).
    bool ok = database.execute("BEGIN; SET LOCAL statement_timeout = 0");
    Found found;
    bool needed = false;
    ok = ok && look(database, found) && judge(database, found, needed);
    if (ok && needed && !found.schema && !mayCreate) {
        database.report(QStringLiteral("the store this session used is gone: the database has no schema quillbench "
                                       "now; nothing was created or written: start quillbench again to make a new "
                                       "store"));
        ok = false;
    }
    if (ok && needed && !found.schema) {
        // Whether the role may create the schema, asked before trying, so
        // that the answer is one clear line.
        PgStatement* right =
            database.prepareStatement("SELECT pg_catalog.has_database_privilege(pg_catalog.current_database(), 'CREATE')",
                                      PgDatabase::Access::Read);
        ok = right && right->next();
        if (ok && !right->boolAt(0)) {
            reportMissingRight(database);
            ok = false;
        }
        if (right)
            right->next();
        ok = ok && database.execute("CREATE SCHEMA quillbench");
    }
    if (ok && needed && !found.schema)
        ok = createLatest(database);
    for (qint64 v = found.version; ok && needed && found.schema && v < latestVersion(); ++v)
        ok = steps[v](database);
    if (ok && needed)
        ok = PgFtsIndex::rebuildIfNeeded(database);
    if (ok && needed) {
        PgStatement* version = database.prepareStatement("UPDATE store_state SET schemaVersion = ?1 WHERE id = 1",
                                                                    PgDatabase::Access::Write);
        ok = version && version->bind(1, latestVersion()).run() && version->changes() == 1;
    }
    ok = ok && database.execute("COMMIT");
    if (!ok)
        database.execute("ROLLBACK", "cannot roll back");
    database.execute("SELECT pg_catalog.pg_advisory_unlock(1363952206)", "cannot unlock the store's schema");
    return ok;
}

}  // namespace

int latestVersion()
{
    return static_cast<int>(std::size(steps));
}

bool migrationStep(PgDatabase& database, int fromVersion)
{
    if (fromVersion < 0 || fromVersion >= latestVersion())
        return false;
    return steps[fromVersion](database);
}

bool prepareSchema(PgDatabase& database, bool mayCreate)
{
    Found found;
    bool needed = false;
    if (!look(database, found) || !judge(database, found, needed))
        return false;
    return !needed || migrate(database, mayCreate);
}

}  // namespace pg
}  // namespace store
