#include "store/sqlite/schema.h"

#include "store/fts_tokenizer.h"
#include "store/sqlite/store_file.h"

#include <iterator>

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

bool toVersion1(StoreFile& file)
{
    return file.execute(version1) && file.execute(ftsIndexSchema);
}

using Step = bool (*)(StoreFile&);
const Step steps[] = {toVersion1};

}  // namespace

int latestVersion()
{
    return static_cast<int>(std::size(steps));
}

bool migrateFrom(StoreFile& file, int fromVersion)
{
    if (fromVersion < 0 || fromVersion >= latestVersion())
        return false;
    return steps[fromVersion](file);
}

}  // namespace schema
}  // namespace store
