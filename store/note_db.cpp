#include "store/note_db.h"

#include "store/sqlite/store_file.h"

#include <sqlite3.h>

#include <limits>

// Every operation runs in one transaction on the store file: writes in a
// write transaction (BEGIN IMMEDIATE), so that the existence checks of the
// owners and the changes see the same state even with other processes
// writing to the file; lists in a read transaction, so that the count used
// to size the list and the rows belong to one snapshot. A record passed in
// is changed (its id, its rowVersion, a note's lastNoteBookId) only after the
// commit has succeeded, so a failed operation leaves the caller's record as
// it was. A statement that fails makes the commit refuse (see Transaction),
// so the checks below may read "failed" as "no" without committing on it.

using store::Statement;
using store::StoreFile;
using store::Transaction;

namespace {

// Runs `body` in a write transaction: true when it and the commit succeed.
template <typename Body>
bool inWriteTransaction(StoreFile* file, Body body)
{
    if (!file)
        return false;
    Transaction transaction(*file, Transaction::Write);
    return transaction.begun() && body(*file) && transaction.commit();
}

// True when `sql`, with `id` bound to its one parameter, yields a row.
// False also when the query failed (reported by the store file).
bool exists(StoreFile& file, const char* sql, int id)
{
    Statement* statement = file.prepare(sql);
    return statement && statement->bind(1, id).next();
}

// Runs a statement that changes exactly one row; false when it failed or
// changed no row.
bool changesOneRow(StoreFile& file, Statement* statement)
{
    return statement && statement->run() && sqlite3_changes(file.handle()) == 1;
}

// The identifier SQLite gave the row just inserted, or false when it does
// not fit the records' 32-bit identifiers.
bool takeNewId(StoreFile& file, const char* kind, int& id)
{
    const qint64 rowId = file.lastInsertId();
    if (rowId <= 0 || rowId > std::numeric_limits<int>::max()) {
        file.report(QStringLiteral("cannot add a %1: identifier %2 is beyond the 32-bit range")
                        .arg(QLatin1String(kind))
                        .arg(rowId));
        return false;
    }
    id = static_cast<int>(rowId);
    return true;
}

// Reads every row of `select` (owner bound to ?1 when `byOwner`) into a
// list, sized first by `count` in the same read snapshot.
template <typename T, typename Read>
QVector<QSharedPointer<T>> readList(StoreFile* file, const char* count, const char* select,
                                    bool byOwner, int owner, Read read)
{
    QVector<QSharedPointer<T>> list;
    if (!file)
        return list;
    Transaction transaction(*file, Transaction::Read);
    if (!transaction.begun())
        return list;

    Statement* counter = file->prepare(count);
    if (!counter)
        return list;
    if (byOwner)
        counter->bind(1, owner);
    if (!counter->next())
        return list;
    list.reserve(static_cast<int>(qMin<qint64>(counter->int64At(0), 1 << 24)));

    Statement* rows = file->prepare(select);
    if (!rows)
        return list;
    if (byOwner)
        rows->bind(1, owner);
    while (rows->next()) {
        auto record = QSharedPointer<T>::create();
        read(*rows, *record);
        list.append(std::move(record));
    }
    if (rows->failed() || !transaction.commit())
        list.clear();
    return list;
}

// Runs `insert`, with the record bound by `bind`, in a write transaction
// once `ownerValid` has found the record's owner. After the commit writes
// the new identifier into the record and returns it; -1 on any failure,
// with the record left as it was.
template <typename T, typename OwnerValid, typename Bind>
int insertRecord(StoreFile* file, T& record, const char* kind, const char* insert, OwnerValid ownerValid,
                 Bind bind)
{
    int id = -1;
    const bool ok = inWriteTransaction(file, [&](StoreFile& f) {
        if (!ownerValid(f, record))
            return false;
        Statement* s = f.prepare(insert);
        if (!s)
            return false;
        bind(*s, record);
        return s->run() && takeNewId(f, kind, id);
    });
    if (!ok)
        return -1;
    record.id = id;
    return id;
}

// The end of an UPDATE of one record: advances its row version and names
// the record by its id (parameter `id`) and, unless the caller's version
// (parameter `version`) is 0, by the version the caller read.
#define ROW_VERSION_UPDATE(id, version)                                                         \
    "rowVersion = rowVersion + 1 WHERE id = ?" #id " AND (?" #version " = 0 OR rowVersion = ?" #version \
    ") RETURNING rowVersion"

// Runs an UPDATE that ends in ROW_VERSION_UPDATE, with the record's id and
// version bound at `idIndex` and the one after; true when the record
// changed, with its new version in `newVersion`.
template <typename T>
bool updateVersioned(Statement* update, const T& record, int idIndex, qint64& newVersion)
{
    if (!update || !update->bind(idIndex, record.id).bind(idIndex + 1, record.rowVersion).next())
        return false;
    newVersion = update->int64At(0);
    return true;
}

// Runs `update`, with the record bound by `bind`, its id at `idIndex` and
// its version after it, in a write transaction once `ownerValid` has found
// the record's owner; true when exactly that record changed, and then its
// new version is written into the record.
template <typename T, typename OwnerValid, typename Bind>
bool updateRecord(StoreFile* file, T& record, const char* update, int idIndex, OwnerValid ownerValid,
                  Bind bind)
{
    qint64 newVersion = 0;
    const bool ok = inWriteTransaction(file, [&](StoreFile& f) {
        if (!ownerValid(f, record))
            return false;
        Statement* s = f.prepare(update);
        if (!s)
            return false;
        bind(*s, record);
        return updateVersioned(s, record, idIndex, newVersion);
    });
    if (ok)
        record.rowVersion = newVersion;
    return ok;
}

// Deletes the one row that `sql` names by `id`; false when there is none.
bool deleteRow(StoreFile* file, const char* sql, int id)
{
    return inWriteTransaction(file, [&](StoreFile& f) {
        Statement* s = f.prepare(sql);
        return s && changesOneRow(f, &s->bind(1, id));
    });
}

const char notebookExists[] = "SELECT 1 FROM notebooks WHERE id = ?1";
const char noteExists[] = "SELECT 1 FROM notes WHERE id = ?1";
const char userExists[] = "SELECT 1 FROM users WHERE id = ?1";

// ---- user parameters

void bindUserParam(Statement& s, const NoteUserParam& p)
{
    s.bind(1, p.userId)
        .bind(2, p.createTime)
        .bind(3, p.modifyTime)
        .bind(4, p.number1)
        .bind(5, p.key)
        .bind(6, p.number2)
        .bind(7, p.value);
}

void readUserParam(const Statement& s, NoteUserParam& p)
{
    p.id = s.intAt(0);
    p.userId = s.intAt(1);
    p.createTime = s.timeAt(2);
    p.modifyTime = s.timeAt(3);
    p.number1 = s.intAt(4);
    p.key = s.textAt(5);
    p.number2 = s.intAt(6);
    p.value = s.textAt(7);
    p.rowVersion = s.int64At(8);
}

// userId 0 is a parameter of no user; any other must name a user.
bool userParamOwnerValid(StoreFile& file, const NoteUserParam& param)
{
    return param.userId == 0 || exists(file, userExists, param.userId);
}

// The owner of an attachment or a content: its note.
template <typename T>
bool noteOwnerValid(StoreFile& file, const T& record)
{
    return exists(file, noteExists, record.noteId);
}

bool noteBookOwnerValid(StoreFile& file, const Note& note)
{
    return exists(file, notebookExists, note.noteBookId);
}

// Users belong to no one.
bool noOwner(StoreFile&, const NoteUser&)
{
    return true;
}

// ---- users

void bindUser(Statement& s, const NoteUser& u)
{
    s.bind(1, u.number1)
        .bind(2, u.phoneNumber)
        .bind(3, u.number2)
        .bind(4, u.passId)
        .bind(5, u.totalSpace)
        .bind(6, u.freeSpace)
        .bind(7, u.usedSpace);
}

void readUser(const Statement& s, NoteUser& u)
{
    u.id = s.intAt(0);
    u.number1 = s.intAt(1);
    u.phoneNumber = s.textAt(2);
    u.number2 = s.intAt(3);
    u.passId = s.textAt(4);
    u.totalSpace = s.int64At(5);
    u.freeSpace = s.int64At(6);
    u.usedSpace = s.int64At(7);
    u.rowVersion = s.int64At(8);
}

// ---- attachments and contents

void bindAttachment(Statement& s, const NoteAttachment& a)
{
    s.bind(1, a.noteId).bind(2, a.digest).bind(3, a.path).bind(4, a.fileName);
}

void readAttachment(const Statement& s, NoteAttachment& a)
{
    a.id = s.intAt(0);
    a.noteId = s.intAt(1);
    a.digest = s.textAt(2);
    a.path = s.textAt(3);
    a.fileName = s.textAt(4);
    a.rowVersion = s.int64At(5);
}

void bindContent(Statement& s, const NoteContent& c)
{
    s.bind(1, c.noteId).bind(2, c.data);
}

void readContent(const Statement& s, NoteContent& c)
{
    c.id = s.intAt(0);
    c.noteId = s.intAt(1);
    c.data = s.textAt(2);
    c.rowVersion = s.int64At(3);
}

// ---- notebooks

void bindNoteBook(Statement& s, const NoteBook& b)
{
    s.bind(1, b.parentId)
        .bind(2, b.number)
        .bind(3, b.state.loadRelaxed())
        .bind(4, b.digest1)
        .bind(5, b.digest2)
        .bind(6, b.name);
}

void readNoteBook(const Statement& s, NoteBook& b)
{
    b.id = s.intAt(0);
    b.parentId = s.intAt(1);
    b.number = s.intAt(2);
    b.state.storeRelaxed(s.intAt(3));
    b.digest1 = s.textAt(4);
    b.digest2 = s.textAt(5);
    b.name = s.textAt(6);
    b.rowVersion = s.int64At(7);
}

// ---- notes

void bindNote(Statement& s, const Note& n, int lastNoteBookId)
{
    s.bind(1, n.noteBookId)
        .bind(2, lastNoteBookId)
        .bind(3, n.digest1)
        .bind(4, n.title)
        .bind(5, n.createTime)
        .bind(6, n.modifyTime)
        .bind(7, n.thirdTime)
        .bind(8, n.storageId)
        .bind(9, n.flag)
        .bind(10, n.number1)
        .bind(11, n.extraText)
        .bind(12, n.uploadUrl)
        .bind(13, n.typeCode)
        .bind(14, n.state.loadRelaxed())
        .bind(15, n.number2)
        .bind(16, n.digest2)
        .bind(17, n.platform);
}

void readNote(const Statement& s, Note& n)
{
    n.id = s.intAt(0);
    n.noteBookId = s.intAt(1);
    n.lastNoteBookId = s.intAt(2);
    n.digest1 = s.textAt(3);
    n.title = s.textAt(4);
    n.createTime = s.timeAt(5);
    n.modifyTime = s.timeAt(6);
    n.thirdTime = s.timeAt(7);
    n.storageId = s.textAt(8);
    n.flag = s.boolAt(9);
    n.number1 = s.intAt(10);
    n.extraText = s.textAt(11);
    n.uploadUrl = s.textAt(12);
    n.typeCode = s.textAt(13);
    n.state.storeRelaxed(s.intAt(14));
    n.number2 = s.intAt(15);
    n.digest2 = s.textAt(16);
    n.platform = s.textAt(17);
    n.rowVersion = s.int64At(18);
}

// Copies the contents and attachments of note `from` to note `to`, in id
// order, each with a new identifier.
bool copyNoteParts(StoreFile& file, int from, int to)
{
    Statement* contents = file.prepare(
        "INSERT INTO contents (noteId, data) "
        "SELECT ?1, data FROM contents WHERE noteId = ?2 ORDER BY id");
    if (!contents || !contents->bind(1, to).bind(2, from).run())
        return false;
    Statement* attachments = file.prepare(
        "INSERT INTO attachments (noteId, digest, path, fileName) "
        "SELECT ?1, digest, path, fileName FROM attachments WHERE noteId = ?2 ORDER BY id");
    return attachments && attachments->bind(1, to).bind(2, from).run();
}

}  // namespace

NoteDB::NoteDB() = default;
NoteDB::~NoteDB() = default;

store::StoreFile* NoteDB::file()
{
    if (!file_)
        file_ = std::make_unique<StoreFile>();
    return file_->open() ? file_.get() : nullptr;
}

// ---------------------------------------------------------------- user parameters

QVector<QSharedPointer<NoteUserParam>> NoteDB::allUserParam(int userId)
{
    return readList<NoteUserParam>(
        file(), "SELECT count(*) FROM user_params WHERE userId = ?1",
        "SELECT id, userId, createTime, modifyTime, number1, key, number2, value, rowVersion "
        "FROM user_params WHERE userId = ?1 ORDER BY id",
        true, userId, readUserParam);
}

int NoteDB::addUserParam(QSharedPointer<NoteUserParam> param)
{
    if (!param)
        return -1;
    return insertRecord(file(), *param, "user parameter",
                        "INSERT INTO user_params (userId, createTime, modifyTime, number1, key, number2, "
                        "value) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                        userParamOwnerValid, bindUserParam);
}

bool NoteDB::modifyUserParam(QSharedPointer<NoteUserParam> param)
{
    if (!param)
        return false;
    return updateRecord(file(), *param,
                        "UPDATE user_params SET userId = ?1, createTime = ?2, modifyTime = ?3, "
                        "number1 = ?4, key = ?5, number2 = ?6, value = ?7, " ROW_VERSION_UPDATE(8, 9),
                        8, userParamOwnerValid, bindUserParam);
}

bool NoteDB::deleteUserParam(int id)
{
    return deleteRow(file(), "DELETE FROM user_params WHERE id = ?1", id);
}

// ---------------------------------------------------------------- attachments

QVector<QSharedPointer<NoteAttachment>> NoteDB::allNoteAttachment(int noteId)
{
    return readList<NoteAttachment>(
        file(), "SELECT count(*) FROM attachments WHERE noteId = ?1",
        "SELECT id, noteId, digest, path, fileName, rowVersion FROM attachments "
        "WHERE noteId = ?1 ORDER BY id",
        true, noteId, readAttachment);
}

int NoteDB::addNoteAttachment(QSharedPointer<NoteAttachment> attachment)
{
    if (!attachment)
        return -1;
    return insertRecord(file(), *attachment, "attachment",
                        "INSERT INTO attachments (noteId, digest, path, fileName) VALUES (?1, ?2, ?3, ?4)",
                        noteOwnerValid<NoteAttachment>, bindAttachment);
}

bool NoteDB::modifyNoteAttachment(QSharedPointer<NoteAttachment> attachment)
{
    if (!attachment)
        return false;
    return updateRecord(file(), *attachment,
                        "UPDATE attachments SET noteId = ?1, digest = ?2, path = ?3, fileName = ?4, "
                        ROW_VERSION_UPDATE(5, 6),
                        5, noteOwnerValid<NoteAttachment>, bindAttachment);
}

bool NoteDB::deleteNoteAttachment(int id)
{
    return deleteRow(file(), "DELETE FROM attachments WHERE id = ?1", id);
}

// ---------------------------------------------------------------- contents

QVector<QSharedPointer<NoteContent>> NoteDB::allNoteContent(int noteId)
{
    return readList<NoteContent>(
        file(), "SELECT count(*) FROM contents WHERE noteId = ?1",
        "SELECT id, noteId, data, rowVersion FROM contents WHERE noteId = ?1 ORDER BY id",
        true, noteId, readContent);
}

int NoteDB::addNoteContent(QSharedPointer<NoteContent> content)
{
    if (!content)
        return -1;
    return insertRecord(file(), *content, "content", "INSERT INTO contents (noteId, data) VALUES (?1, ?2)",
                        noteOwnerValid<NoteContent>, bindContent);
}

bool NoteDB::modifyNoteContent(QSharedPointer<NoteContent> content)
{
    if (!content)
        return false;
    return updateRecord(file(), *content, "UPDATE contents SET noteId = ?1, data = ?2, " ROW_VERSION_UPDATE(3, 4), 3,
                        noteOwnerValid<NoteContent>, bindContent);
}

bool NoteDB::deleteNoteContent(int id)
{
    return deleteRow(file(), "DELETE FROM contents WHERE id = ?1", id);
}

// ---------------------------------------------------------------- notebooks

QVector<QSharedPointer<NoteBook>> NoteDB::allNoteBook(int parentId)
{
    return readList<NoteBook>(
        file(), "SELECT count(*) FROM notebooks WHERE parentId = ?1",
        "SELECT id, parentId, number, state, digest1, digest2, name, rowVersion FROM notebooks "
        "WHERE parentId = ?1 ORDER BY id",
        true, parentId, readNoteBook);
}

int NoteDB::addNoteBook(QSharedPointer<NoteBook> noteBook)
{
    if (!noteBook)
        return -1;
    return insertRecord(
        file(), *noteBook, "notebook",
        "INSERT INTO notebooks (parentId, number, state, digest1, digest2, name) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        [](StoreFile& f, const NoteBook& b) { return exists(f, notebookExists, b.parentId); }, bindNoteBook);
}

bool NoteDB::modifyNoteBook(QSharedPointer<NoteBook> noteBook)
{
    if (!noteBook)
        return false;
    qint64 newVersion = 0;
    const bool ok = inWriteTransaction(file(), [&](StoreFile& f) {
        Statement* current = f.prepare("SELECT parentId FROM notebooks WHERE id = ?1");
        if (!current || !current->bind(1, noteBook->id).next())
            return false;
        const bool isRoot = current->intAt(0) == 0;
        if (isRoot) {
            // The root stays the root.
            if (noteBook->parentId != 0)
                return false;
        } else {
            // The new parent must exist and must not be the notebook itself
            // or one of its descendants, which would cut it off the tree.
            if (!exists(f, notebookExists, noteBook->parentId))
                return false;
            Statement* ancestors = f.prepare(
                "WITH RECURSIVE up(id) AS ("
                "  SELECT ?1"
                "  UNION SELECT notebooks.parentId FROM notebooks JOIN up ON notebooks.id = up.id"
                "    WHERE notebooks.parentId <> 0)"
                "SELECT 1 FROM up WHERE id = ?2");
            if (!ancestors)
                return false;
            ancestors->bind(1, noteBook->parentId).bind(2, noteBook->id);
            if (ancestors->next() || ancestors->failed())
                return false;
        }
        Statement* s = f.prepare(
            "UPDATE notebooks SET parentId = ?1, number = ?2, state = ?3, digest1 = ?4, "
            "digest2 = ?5, name = ?6, " ROW_VERSION_UPDATE(7, 8));
        if (!s)
            return false;
        bindNoteBook(*s, *noteBook);
        return updateVersioned(s, *noteBook, 7, newVersion);
    });
    if (ok)
        noteBook->rowVersion = newVersion;
    return ok;
}

bool NoteDB::deleteNoteBook(int id)
{
    return inWriteTransaction(file(), [&](StoreFile& f) {
        Statement* current = f.prepare("SELECT parentId FROM notebooks WHERE id = ?1");
        if (!current || !current->bind(1, id).next() || current->intAt(0) == 0)
            return false;  // unknown, or the root
        if (exists(f, "SELECT 1 FROM notes WHERE noteBookId = ?1 LIMIT 1", id)
            || exists(f, "SELECT 1 FROM notebooks WHERE parentId = ?1 LIMIT 1", id))
            return false;  // not empty
        Statement* s = f.prepare("DELETE FROM notebooks WHERE id = ?1");
        return s && changesOneRow(f, &s->bind(1, id));
    });
}

// ---------------------------------------------------------------- notes

QVector<QSharedPointer<Note>> NoteDB::allNote(int noteBookId)
{
    return readList<Note>(
        file(), "SELECT count(*) FROM notes WHERE noteBookId = ?1",
        "SELECT id, noteBookId, lastNoteBookId, digest1, title, createTime, modifyTime, "
        "thirdTime, storageId, flag, number1, extraText, uploadUrl, typeCode, state, number2, "
        "digest2, platform, rowVersion FROM notes WHERE noteBookId = ?1 ORDER BY id",
        true, noteBookId, readNote);
}

int NoteDB::addNote(QSharedPointer<Note> note)
{
    if (!note)
        return -1;
    // A new note was last in the notebook it is added to.
    const int id = insertRecord(
        file(), *note, "note",
        "INSERT INTO notes (noteBookId, lastNoteBookId, digest1, title, createTime, "
        "modifyTime, thirdTime, storageId, flag, number1, extraText, uploadUrl, typeCode, "
        "state, number2, digest2, platform) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
        noteBookOwnerValid, [](Statement& s, const Note& n) { bindNote(s, n, n.noteBookId); });
    if (id > 0)
        note->lastNoteBookId = note->noteBookId;
    return id;
}

bool NoteDB::modifyNote(QSharedPointer<Note> note)
{
    if (!note)
        return false;
    return updateRecord(
        file(), *note,
        "UPDATE notes SET noteBookId = ?1, lastNoteBookId = ?2, digest1 = ?3, title = ?4, "
        "createTime = ?5, modifyTime = ?6, thirdTime = ?7, storageId = ?8, flag = ?9, "
        "number1 = ?10, extraText = ?11, uploadUrl = ?12, typeCode = ?13, state = ?14, "
        "number2 = ?15, digest2 = ?16, platform = ?17, " ROW_VERSION_UPDATE(18, 19),
        18, noteBookOwnerValid, [](Statement& s, const Note& n) { bindNote(s, n, n.lastNoteBookId); });
}

bool NoteDB::deleteNote(const QVector<int>& ids)
{
    if (ids.isEmpty())
        return false;
    return inWriteTransaction(file(), [&](StoreFile& f) {
        for (const int id : ids) {
            if (!exists(f, noteExists, id))
                return false;
        }
        for (const int id : ids) {
            Statement* contents = f.prepare("DELETE FROM contents WHERE noteId = ?1");
            if (!contents || !contents->bind(1, id).run())
                return false;
            Statement* attachments = f.prepare("DELETE FROM attachments WHERE noteId = ?1");
            if (!attachments || !attachments->bind(1, id).run())
                return false;
            // A repeated identifier was deleted by its first occurrence.
            Statement* note = f.prepare("DELETE FROM notes WHERE id = ?1");
            if (!note || !note->bind(1, id).run())
                return false;
        }
        return true;
    });
}

bool NoteDB::moveNote(int noteId, int targetNoteBookId)
{
    return inWriteTransaction(file(), [&](StoreFile& f) {
        Statement* current = f.prepare("SELECT noteBookId FROM notes WHERE id = ?1");
        if (!current || !current->bind(1, noteId).next())
            return false;
        if (current->intAt(0) == targetNoteBookId)
            return true;
        if (!exists(f, notebookExists, targetNoteBookId))
            return false;
        Statement* s = f.prepare(
            "UPDATE notes SET lastNoteBookId = noteBookId, noteBookId = ?2, rowVersion = rowVersion + 1 "
            "WHERE id = ?1");
        return s && changesOneRow(f, &s->bind(1, noteId).bind(2, targetNoteBookId));
    });
}

int NoteDB::copyNote(int noteId, int targetNoteBookId)
{
    int id = -1;
    const bool ok = inWriteTransaction(file(), [&](StoreFile& f) {
        if (!exists(f, noteExists, noteId) || !exists(f, notebookExists, targetNoteBookId))
            return false;
        Statement* s = f.prepare(
            "INSERT INTO notes (noteBookId, lastNoteBookId, digest1, title, createTime, "
            "modifyTime, thirdTime, storageId, flag, number1, extraText, uploadUrl, typeCode, "
            "state, number2, digest2, platform) "
            "SELECT ?2, ?2, digest1, title, createTime, modifyTime, thirdTime, storageId, flag, "
            "number1, extraText, uploadUrl, typeCode, state, number2, digest2, platform "
            "FROM notes WHERE id = ?1");
        return changesOneRow(f, s ? &s->bind(1, noteId).bind(2, targetNoteBookId) : nullptr)
               && takeNewId(f, "note", id) && copyNoteParts(f, noteId, id);
    });
    return ok ? id : -1;
}

// ---------------------------------------------------------------- users

QVector<QSharedPointer<NoteUser>> NoteDB::allUser()
{
    return readList<NoteUser>(
        file(), "SELECT count(*) FROM users",
        "SELECT id, number1, phoneNumber, number2, passId, totalSpace, freeSpace, usedSpace, rowVersion "
        "FROM users ORDER BY id",
        false, 0, readUser);
}

int NoteDB::addUser(QSharedPointer<NoteUser> user)
{
    if (!user)
        return -1;
    return insertRecord(file(), *user, "user",
                        "INSERT INTO users (number1, phoneNumber, number2, passId, totalSpace, freeSpace, "
                        "usedSpace) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                        noOwner, bindUser);
}

bool NoteDB::modifyUser(QSharedPointer<NoteUser> user)
{
    if (!user)
        return false;
    return updateRecord(file(), *user,
                        "UPDATE users SET number1 = ?1, phoneNumber = ?2, number2 = ?3, passId = ?4, "
                        "totalSpace = ?5, freeSpace = ?6, usedSpace = ?7, " ROW_VERSION_UPDATE(8, 9),
                        8, noOwner, bindUser);
}

bool NoteDB::deleteUser(int id)
{
    return inWriteTransaction(file(), [&](StoreFile& f) {
        Statement* user = f.prepare("DELETE FROM users WHERE id = ?1");
        if (!user || !changesOneRow(f, &user->bind(1, id)))
            return false;
        Statement* params = f.prepare("DELETE FROM user_params WHERE userId = ?1");
        return params && params->bind(1, id).run();
    });
}
