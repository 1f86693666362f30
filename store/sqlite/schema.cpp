#include "store/sqlite/schema.h"

#include "store/fts/index_version.h"
#include "store/sqlite/fts5_tokenizer.h"
#include "store/store_identity.h"
#include "store/record_tables.h"

#include <iterator>
#include <string>

namespace store {
namespace schema {

namespace {

// Version 1: one table per record kind. Identifiers are AUTOINCREMENT so
// that a deleted record's identifier is never handed out again. Each owned
// kind has an index on (owner, id), which gives a list of one owner in id
// order without sorting. Times are INTEGER milliseconds since the epoch
// (UTC), NULL for a null time; texts are UTF-8.
const char version1[] = R"sql(
CREATE TABLE users (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    number1     INTEGER NOT NULL,
    phoneNumber TEXT    NOT NULL,
    number2     INTEGER NOT NULL,
    passId      TEXT    NOT NULL,
    totalSpace  INTEGER NOT NULL,
    freeSpace   INTEGER NOT NULL,
    usedSpace   INTEGER NOT NULL
);
CREATE TABLE user_params (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    userId     INTEGER NOT NULL,
    createTime INTEGER,
    modifyTime INTEGER,
    number1    INTEGER NOT NULL,
    key        TEXT    NOT NULL,
    number2    INTEGER NOT NULL,
    value      TEXT    NOT NULL
);
CREATE INDEX user_params_by_user ON user_params (userId, id);
CREATE TABLE notebooks (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    parentId INTEGER NOT NULL,
    number   INTEGER NOT NULL,
    state    INTEGER NOT NULL,
    digest1  TEXT    NOT NULL,
    digest2  TEXT    NOT NULL,
    name     TEXT    NOT NULL
);
CREATE INDEX notebooks_by_parent ON notebooks (parentId, id);
CREATE TABLE notes (
    id             INTEGER PRIMARY KEY AUTOINCREMENT,
    noteBookId     INTEGER NOT NULL,
    lastNoteBookId INTEGER NOT NULL,
    digest1        TEXT    NOT NULL,
    title          TEXT    NOT NULL,
    createTime     INTEGER,
    modifyTime     INTEGER,
    thirdTime      INTEGER,
    storageId      TEXT    NOT NULL,
    flag           INTEGER NOT NULL,
    number1        INTEGER NOT NULL,
    extraText      TEXT    NOT NULL,
    uploadUrl      TEXT    NOT NULL,
    typeCode       TEXT    NOT NULL,
    state          INTEGER NOT NULL,
    number2        INTEGER NOT NULL,
    digest2        TEXT    NOT NULL,
    platform       TEXT    NOT NULL
);
CREATE INDEX notes_by_notebook ON notes (noteBookId, id);
CREATE TABLE attachments (
    id       INTEGER PRIMARY KEY AUTOINCREMENT,
    noteId   INTEGER NOT NULL,
    digest   TEXT    NOT NULL,
    path     TEXT    NOT NULL,
    fileName TEXT    NOT NULL
);
CREATE INDEX attachments_by_note ON attachments (noteId, id);
CREATE TABLE contents (
    id     INTEGER PRIMARY KEY AUTOINCREMENT,
    noteId INTEGER NOT NULL,
    data   TEXT    NOT NULL
);
CREATE INDEX contents_by_note ON contents (noteId, id);
INSERT INTO notebooks (id, parentId, number, state, digest1, digest2, name)
    VALUES (1, 0, 0, 0, '', '', 'Default');
)sql";

// The full-text index, cut into tokens by the "quillbench" tokenizer
// (store/sqlite/fts5_tokenizer.h); a text's identifier is its rowid.
const char ftsIndex[] =
    "CREATE VIRTUAL TABLE fts_index USING fts5(body, tokenize='quillbench', columnsize=0)";

bool toVersion1(StoreFile& file)
{
    return file.execute(version1) && file.execute(ftsIndex);
}

// Version 2: the store's own state (see schema.h; tokenizer version 1 is
// the one that built every index before it was recorded), and a row version
// in every record table, advanced by every change of the row, so that a
// modify can tell that the row changed since the caller read it.
const char version2[] = R"sql(
CREATE TABLE store_state (
    id               INTEGER PRIMARY KEY CHECK (id = 1),
    storeId          INTEGER NOT NULL,
    generation       INTEGER NOT NULL,
    tokenizerVersion INTEGER NOT NULL
);
INSERT INTO store_state (id, storeId, generation, tokenizerVersion) VALUES (1, random(), 1, 1);
ALTER TABLE users       ADD COLUMN rowVersion INTEGER NOT NULL DEFAULT 1;
ALTER TABLE user_params ADD COLUMN rowVersion INTEGER NOT NULL DEFAULT 1;
ALTER TABLE notebooks   ADD COLUMN rowVersion INTEGER NOT NULL DEFAULT 1;
ALTER TABLE notes       ADD COLUMN rowVersion INTEGER NOT NULL DEFAULT 1;
ALTER TABLE attachments ADD COLUMN rowVersion INTEGER NOT NULL DEFAULT 1;
ALTER TABLE contents    ADD COLUMN rowVersion INTEGER NOT NULL DEFAULT 1;
)sql";

bool toVersion2(StoreFile& file)
{
    return file.execute(version2);
}

// Version 3: the state row's nonce, new and random with every write
// transaction, and the one it replaced, which tell one history of the store
// from another (see store/sqlite/wal_file.h).
const char version3[] = R"sql(
ALTER TABLE store_state ADD COLUMN nonce         INTEGER NOT NULL DEFAULT 0;
ALTER TABLE store_state ADD COLUMN previousNonce INTEGER NOT NULL DEFAULT 0;
UPDATE store_state SET nonce = random() WHERE id = 1;
)sql";

bool toVersion3(StoreFile& file)
{
    return file.execute(version3);
}

// Version 4: the full-text index gives a replaced text a rowid never used
// before (store/sqlite/fts5_index.h); fts_rowids keeps, per identifier, the
// last rowid given to it once that is not the identifier itself. Settings
// of the store by name (store_settings); ftsWrites tells how the index was
// written: an index written before (no row, 0) is rebuilt once.
const char version4[] = R"sql(
CREATE TABLE fts_rowids (
    id       INTEGER PRIMARY KEY,
    ftsRowid INTEGER NOT NULL UNIQUE
);
CREATE TABLE store_settings (
    name  TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);
)sql";

bool toVersion4(StoreFile& file)
{
    return file.execute(version4);
}

using Step = bool (*)(StoreFile&);
const Step steps[] = {toVersion1, toVersion2, toVersion3, toVersion4};
static_assert(std::size(steps) >= stateVersion, "the store state comes with version 2");

// A new store is made at the latest version at once: its record tables as
// store/record_tables.cpp describes them, and the tables that hold no
// records as the steps above leave them (each written out here once).
const char latestStateTables[] = R"sql(
CREATE TABLE store_state (
    id               INTEGER PRIMARY KEY CHECK (id = 1),
    storeId          INTEGER NOT NULL,
    generation       INTEGER NOT NULL,
    tokenizerVersion INTEGER NOT NULL,
    nonce            INTEGER NOT NULL DEFAULT 0,
    previousNonce    INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE fts_rowids (
    id       INTEGER PRIMARY KEY,
    ftsRowid INTEGER NOT NULL UNIQUE
);
CREATE TABLE store_settings (
    name  TEXT PRIMARY KEY,
    value INTEGER NOT NULL
);
)sql";

// Times are INTEGER milliseconds since the epoch (UTC), NULL for a null
// time; texts are UTF-8.
const ColumnSql columnSql{"INTEGER PRIMARY KEY AUTOINCREMENT", "INTEGER NOT NULL", "TEXT NOT NULL", "INTEGER",
                          "INTEGER NOT NULL DEFAULT 1"};

bool createLatest(StoreFile& file)
{
    std::string sql;
    for (const TableShape* shape : recordTableShapes())
        sql += createTableSql(*shape, columnSql);
    if (!file.execute(sql.c_str()) || !file.execute(latestStateTables) || !file.execute(ftsIndex))
        return false;
    // The root notebook, and the state of a store whose index is written
    // as this program writes it.
    NoteBook root;
    root.name = QStringLiteral("Default");
    Statement* notebook = file.prepare(noteBookTable().insertSql());
    if (!notebook)
        return false;
    noteBookTable().bind(*notebook, root);
    if (!notebook->next())
        return false;
    notebook->next();  // done: releases the statement
    Statement* state = file.prepare(
        "INSERT INTO store_state (id, storeId, generation, tokenizerVersion, nonce, previousNonce) "
        "VALUES (1, random(), 1, ?1, random(), 0)");
    Statement* writes = file.prepare("INSERT INTO store_settings (name, value) VALUES ('ftsWrites', ?1)");
    return state && state->bind(1, ftsRecordedVersion(fts5IndexVersion)).run() && writes && writes->bind(1, ftsWritesVersion).run();
}

bool indexNeedsRebuild(StoreFile& file, bool& needed)
{
    Statement* current = file.prepare(
        "SELECT tokenizerVersion, (SELECT value FROM store_settings WHERE name = 'ftsWrites') FROM store_state"
        " WHERE id = 1");
    if (!current || !current->next())
        return false;
    needed = !indexIsCurrent(current->int64At(0), current->int64At(1));
    current->next();  // done: releases the statement
    return true;
}

bool rebuildIndexIfNeeded(StoreFile& file)
{
    bool needed = false;
    if (!indexNeedsRebuild(file, needed))
        return false;
    if (!needed)
        return true;
    // FTS5 drops the whole index and tokenizes every stored text again.
    Statement* record = file.prepare("UPDATE store_state SET tokenizerVersion = ?1 WHERE id = 1");
    Statement* writes = file.prepare("INSERT OR REPLACE INTO store_settings (name, value) VALUES ('ftsWrites', ?1)");
    return file.execute("INSERT INTO fts_index (fts_index) VALUES ('rebuild')") && record
           && record->bind(1, ftsRecordedVersion(fts5IndexVersion)).run() && writes
           && writes->bind(1, ftsWritesVersion).run();
}

bool migrateFrom(StoreFile& file, int fromVersion)
{
    if (fromVersion < 0 || fromVersion >= static_cast<int>(std::size(steps)))
        return false;
    return steps[fromVersion](file);
}

}  // namespace

int latestVersion()
{
    return static_cast<int>(std::size(steps));
}

bool indexIsCurrent(qint64 recordedIndexVersion, qint64 writes)
{
    return ftsIndexVersionOf(recordedIndexVersion) == fts5IndexVersion && writes == ftsWritesVersion;
}

}  // namespace schema

const Schema& noteStoreSchema()
{
    static const Schema schema{applicationId,
                               schema::latestVersion(),
                               schema::migrateFrom,
                               schema::createLatest,
                               schema::stateVersion,
                               schema::indexNeedsRebuild,
                               schema::rebuildIndexIfNeeded,
                               "the full-text index",
                               "SELECT count(*) FROM fts_index_content",
                               "fts_index_content"};
    return schema;
}

}  // namespace store
