#include "store/note_db.h"

#include "store/process_store.h"
#include "store/record_tables.h"
#include "store/database.h"

#include <QSet>

#include <limits>

// Every operation runs in one transaction on the store: writes in a write
// transaction, so that the existence checks of the owners and the changes
// see the same state even with other processes writing to the store (on
// the store file writers take turns; on PostgreSQL they run side by side,
// and each check locks the rows it relies on: an owner is locked against
// deletion while something is added to it, a row to be deleted is locked
// before the check that it is empty, so that the one waits for the other);
// lists
// in a read transaction, so that the count used
// to size the list and the rows belong to one snapshot. A record passed in
// is changed (its id, its rowVersion, a note's lastNoteBookId) only after the
// commit has succeeded, so a failed operation leaves the caller's record as
// it was. A statement that fails makes the commit refuse (see Transaction),
// so the checks below may read "failed" as "no" without committing on it.

using store::Database;
using store::Statement;
using store::Transaction;

namespace {

// Runs `body` in a write transaction: true when it and the commit succeed.
template <typename Body>
bool inWriteTransaction(Database* database, Body body)
{
    return database && store::inTransaction(*database, Transaction::Write, body);
}

using RowLock = Database::RowLock;

// `sql` with `id` bound to its one parameter, its rows locked by `lock`;
// null when it cannot be prepared (reported).
Statement* lockingSelect(Database& db, const char* sql, RowLock lock, int id)
{
    Statement* statement = db.prepare(db.locking(sql, lock).c_str());
    return statement ? &statement->bind(1, id) : nullptr;
}

// True when `sql`, with `id` bound to its one parameter, yields a row,
// which stays locked by `lock` until the transaction ends. False also when
// the query failed: that was reported, and the transaction it ran in will
// not commit.
bool exists(Database& db, const char* sql, int id, RowLock lock)
{
    Statement* statement = lockingSelect(db, sql, lock, id);
    return statement && statement->next();
}

// True when `sql` yields a row for `id`; no lock.
bool exists(Database& db, const char* sql, int id)
{
    Statement* statement = db.prepare(sql);
    return statement && statement->bind(1, id).next();
}

// Runs a statement that changes exactly one row; false when it failed or
// changed no row.
bool changesOneRow(Statement* statement)
{
    return statement && statement->run() && statement->changes() == 1;
}

// The identifier the store gave a new row, or false when it does not fit
// the records' 32-bit identifiers.
bool takeNewId(Database& db, const char* kind, qint64 rowId, int& id)
{
    if (rowId <= 0 || rowId > std::numeric_limits<int>::max()) {
        db.report(QStringLiteral("cannot add a %1: identifier %2 is beyond the 32-bit range")
                        .arg(QLatin1String(kind))
                        .arg(rowId));
        return false;
    }
    id = static_cast<int>(rowId);
    return true;
}

// Reads every record of `table` (of `owner`, when the table has an owner
// column) into a list, in one statement: the list grows as the rows come.
template <typename T>
QVector<QSharedPointer<T>> readList(Database* database, const store::RecordTable<T>& table, int owner)
{
    QVector<QSharedPointer<T>> list;
    const bool ok = database && store::inTransaction(*database, Transaction::Read, [&](Database& db) {
        list.clear();
        Statement* rows = db.prepare(table.selectSql());
        if (!rows)
            return false;
        if (table.hasOwner())
            rows->bind(1, owner);
        while (rows->next()) {
            auto record = QSharedPointer<T>::create();
            table.read(*rows, *record);
            list.append(std::move(record));
        }
        return !rows->failed();
    });
    if (!ok)
        list.clear();
    return list;
}

// Inserts the record into `table` in a write transaction once `ownerValid`
// has found its owner. After the commit writes the new identifier into the
// record and returns it; -1 on any failure, with the record left as it was.
template <typename T, typename OwnerValid>
int insertRecord(Database* database, T& record, const store::RecordTable<T>& table, const char* kind,
                 OwnerValid ownerValid)
{
    int id = -1;
    qint64 version = 0;
    const bool ok = inWriteTransaction(database, [&](Database& f) {
        if (!ownerValid(f, record))
            return false;
        Statement* s = f.prepare(table.insertSql());
        if (!s)
            return false;
        table.bind(*s, record);
        if (!s->next())
            return false;
        const qint64 rowId = s->int64At(0);
        version = s->int64At(1);
        return takeNewId(f, kind, rowId, id);
    });
    if (!ok)
        return -1;
    record.id = id;
    record.rowVersion = version;
    return id;
}

// Stores every column of the record under its id in `table`, in the
// caller's transaction: true when the record exists and, unless its
// rowVersion is 0, was not changed since it was read; its new version in
// `newVersion`.
template <typename T>
bool updateVersioned(Database& db, const store::RecordTable<T>& table, const T& record, qint64& newVersion)
{
    Statement* update = db.prepare(table.updateSql());
    if (!update)
        return false;
    table.bind(*update, record);
    const int id = table.idParameter();
    if (!update->bind(id, record.id).bind(id + 1, record.rowVersion).next())
        return false;
    newVersion = update->int64At(0);
    return true;
}

// updateVersioned in a write transaction once `ownerValid` has found the
// record's owner; after the commit the record's rowVersion is the new one.
template <typename T, typename OwnerValid>
bool updateRecord(Database* database, T& record, const store::RecordTable<T>& table, OwnerValid ownerValid)
{
    qint64 newVersion = 0;
    const bool ok = inWriteTransaction(database, [&](Database& f) {
        return ownerValid(f, record) && updateVersioned(f, table, record, newVersion);
    });
    if (ok)
        record.rowVersion = newVersion;
    return ok;
}

// Deletes the one row that `sql` names by `id`; false when there is none.
bool deleteRow(Database* database, const char* sql, int id)
{
    return inWriteTransaction(database, [&](Database& f) {
        Statement* s = f.prepare(sql);
        return s && changesOneRow(&s->bind(1, id));
    });
}

const char notebookExists[] = "SELECT 1 FROM notebooks WHERE id = ?1";
const char noteExists[] = "SELECT 1 FROM notes WHERE id = ?1";
const char userExists[] = "SELECT 1 FROM users WHERE id = ?1";

// userId 0 is a parameter of no user; any other must name a user.
bool userParamOwnerValid(Database& db, const NoteUserParam& param)
{
    return param.userId == 0 || exists(db, userExists, param.userId, RowLock::KeyShare);
}

// The owner of an attachment or a content: its note.
template <typename T>
bool noteOwnerValid(Database& db, const T& record)
{
    return exists(db, noteExists, record.noteId, RowLock::KeyShare);
}

bool noteBookOwnerValid(Database& db, const Note& note)
{
    return exists(db, notebookExists, note.noteBookId, RowLock::KeyShare);
}

bool parentValid(Database& db, const NoteBook& noteBook)
{
    return exists(db, notebookExists, noteBook.parentId, RowLock::KeyShare);
}

// Whether notebook `id` may hang under `parentId`: the new parent exists
// and is neither the notebook itself nor one of its descendants, which
// would cut it off the tree. The way up from the new parent to the root is
// followed one notebook at a time, each locked against change until the
// commit, so that two notebooks moved under each other at once cannot both
// pass (the second waits for the first, or the two deadlock and one runs
// again).
bool parentKeepsTheTree(Database& db, int id, int parentId)
{
    if (parentId == 0)
        return false;  // one root only
    QSet<int> seen;
    for (int at = parentId; at != 0;) {
        if (at == id || seen.contains(at))
            return false;  // a descendant, or a loop the store should not hold
        seen.insert(at);
        Statement* up = lockingSelect(db, "SELECT parentId FROM notebooks WHERE id = ?1", RowLock::Share, at);
        if (!up || !up->next())
            return false;  // no such notebook, or failed (reported)
        at = up->intAt(0);
        up->next();
        if (up->failed())
            return false;
    }
    return true;
}

// Users belong to no one.
bool noOwner(Database&, const NoteUser&)
{
    return true;
}

// Copies note `from` into `noteBookId`, with copies of its contents and
// attachments in id order, each with a new identifier; the new note's id
// in `id`. The copy was last in the notebook it is copied to.
bool copyWholeNote(Database& db, int from, int noteBookId, int& id)
{
    static const std::string copyNote = [] {
        std::string columns;
        std::string values;
        for (const auto& column : store::noteTable().columns()) {
            const std::string name = column.name;
            const bool target = name == "noteBookId" || name == "lastNoteBookId";
            columns += (columns.empty() ? "" : ", ") + name;
            values += (values.empty() ? "" : ", ") + (target ? std::string("?2") : name);
        }
        return "INSERT INTO notes (" + columns + ") SELECT " + values + " FROM notes WHERE id = ?1 RETURNING id";
    }();
    Statement* note = db.prepare(copyNote.c_str());
    if (!note || !note->bind(1, from).bind(2, noteBookId).next() || !takeNewId(db, "note", note->int64At(0), id))
        return false;
    for (const char* sql : {store::contentTable().copyByOwnerSql(), store::attachmentTable().copyByOwnerSql()}) {
        Statement* parts = db.prepare(sql);
        if (!parts || !parts->bind(1, id).bind(2, from).run())
            return false;
    }
    return true;
}

}  // namespace

NoteDB::NoteDB() = default;
NoteDB::NoteDB(std::shared_ptr<store::Database> database) : database_(std::move(database)) {}
NoteDB::~NoteDB() = default;

store::Database* NoteDB::database()
{
    if (!database_)
        database_ = store::processStore();
    return database_->open() ? database_.get() : nullptr;
}

// ---------------------------------------------------------------- user parameters

QVector<QSharedPointer<NoteUserParam>> NoteDB::allUserParam(int userId)
{
    return readList(database(), store::userParamTable(), userId);
}

int NoteDB::addUserParam(QSharedPointer<NoteUserParam> param)
{
    return param ? insertRecord(database(), *param, store::userParamTable(), "user parameter", userParamOwnerValid)
                 : -1;
}

bool NoteDB::modifyUserParam(QSharedPointer<NoteUserParam> param)
{
    return param && updateRecord(database(), *param, store::userParamTable(), userParamOwnerValid);
}

bool NoteDB::deleteUserParam(int id)
{
    return deleteRow(database(), "DELETE FROM user_params WHERE id = ?1", id);
}

// ---------------------------------------------------------------- attachments

QVector<QSharedPointer<NoteAttachment>> NoteDB::allNoteAttachment(int noteId)
{
    return readList(database(), store::attachmentTable(), noteId);
}

int NoteDB::addNoteAttachment(QSharedPointer<NoteAttachment> attachment)
{
    return attachment ? insertRecord(database(), *attachment, store::attachmentTable(), "attachment",
                                     noteOwnerValid<NoteAttachment>)
                      : -1;
}

bool NoteDB::modifyNoteAttachment(QSharedPointer<NoteAttachment> attachment)
{
    return attachment && updateRecord(database(), *attachment, store::attachmentTable(), noteOwnerValid<NoteAttachment>);
}

bool NoteDB::deleteNoteAttachment(int id)
{
    return deleteRow(database(), "DELETE FROM attachments WHERE id = ?1", id);
}

// ---------------------------------------------------------------- contents

QVector<QSharedPointer<NoteContent>> NoteDB::allNoteContent(int noteId)
{
    return readList(database(), store::contentTable(), noteId);
}

int NoteDB::addNoteContent(QSharedPointer<NoteContent> content)
{
    return content ? insertRecord(database(), *content, store::contentTable(), "content", noteOwnerValid<NoteContent>)
                   : -1;
}

bool NoteDB::modifyNoteContent(QSharedPointer<NoteContent> content)
{
    return content && updateRecord(database(), *content, store::contentTable(), noteOwnerValid<NoteContent>);
}

bool NoteDB::deleteNoteContent(int id)
{
    return deleteRow(database(), "DELETE FROM contents WHERE id = ?1", id);
}

// ---------------------------------------------------------------- notebooks

QVector<QSharedPointer<NoteBook>> NoteDB::allNoteBook(int parentId)
{
    return readList(database(), store::noteBookTable(), parentId);
}

int NoteDB::addNoteBook(QSharedPointer<NoteBook> noteBook)
{
    return noteBook ? insertRecord(database(), *noteBook, store::noteBookTable(), "notebook", parentValid) : -1;
}

bool NoteDB::modifyNoteBook(QSharedPointer<NoteBook> noteBook)
{
    if (!noteBook)
        return false;
    qint64 newVersion = 0;
    const bool ok = inWriteTransaction(database(), [&](Database& f) {
        Statement* current =
            lockingSelect(f, "SELECT parentId FROM notebooks WHERE id = ?1", RowLock::Update, noteBook->id);
        if (!current || !current->next())
            return false;
        const bool isRoot = current->intAt(0) == 0;
        if (isRoot) {
            // The root stays the root.
            if (noteBook->parentId != 0)
                return false;
        } else if (!parentKeepsTheTree(f, noteBook->id, noteBook->parentId)) {
            return false;
        }
        return updateVersioned(f, store::noteBookTable(), *noteBook, newVersion);
    });
    if (ok)
        noteBook->rowVersion = newVersion;
    return ok;
}

bool NoteDB::deleteNoteBook(int id)
{
    return inWriteTransaction(database(), [&](Database& f) {
        // Locked first: an add into it waits, or is waited for and then
        // seen by the checks below.
        Statement* current = lockingSelect(f, "SELECT parentId FROM notebooks WHERE id = ?1", RowLock::Update, id);
        if (!current || !current->next() || current->intAt(0) == 0)
            return false;  // unknown, or the root
        if (exists(f, "SELECT 1 FROM notes WHERE noteBookId = ?1 LIMIT 1", id)
            || exists(f, "SELECT 1 FROM notebooks WHERE parentId = ?1 LIMIT 1", id))
            return false;  // not empty
        Statement* s = f.prepare("DELETE FROM notebooks WHERE id = ?1");
        return s && changesOneRow(&s->bind(1, id));
    });
}

// ---------------------------------------------------------------- notes

QVector<QSharedPointer<Note>> NoteDB::allNote(int noteBookId)
{
    return readList(database(), store::noteTable(), noteBookId);
}

int NoteDB::addNote(QSharedPointer<Note> note)
{
    if (!note)
        return -1;
    // A new note was last in the notebook it is added to.
    Note stored(*note);
    stored.lastNoteBookId = stored.noteBookId;
    const int id = insertRecord(database(), stored, store::noteTable(), "note", noteBookOwnerValid);
    if (id > 0) {
        note->id = id;
        note->rowVersion = stored.rowVersion;
        note->lastNoteBookId = note->noteBookId;
    }
    return id;
}

bool NoteDB::modifyNote(QSharedPointer<Note> note)
{
    return note && updateRecord(database(), *note, store::noteTable(), noteBookOwnerValid);
}

bool NoteDB::deleteNote(const QVector<int>& ids)
{
    if (ids.isEmpty())
        return false;
    return inWriteTransaction(database(), [&](Database& f) {
        // Locked first: an attachment or content being added to one of
        // them is committed before, and deleted below, or finds no note.
        for (const int id : ids) {
            if (!exists(f, noteExists, id, RowLock::Update))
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
    return inWriteTransaction(database(), [&](Database& f) {
        Statement* current = lockingSelect(f, "SELECT noteBookId FROM notes WHERE id = ?1", RowLock::Update, noteId);
        if (!current || !current->next())
            return false;
        if (current->intAt(0) == targetNoteBookId)
            return true;
        if (!exists(f, notebookExists, targetNoteBookId, RowLock::KeyShare))
            return false;
        Statement* s = f.prepare(
            "UPDATE notes SET lastNoteBookId = noteBookId, noteBookId = ?2, rowVersion = rowVersion + 1 "
            "WHERE id = ?1");
        return s && changesOneRow(&s->bind(1, noteId).bind(2, targetNoteBookId));
    });
}

int NoteDB::copyNote(int noteId, int targetNoteBookId)
{
    int id = -1;
    const bool ok = inWriteTransaction(database(), [&](Database& f) {
        return exists(f, noteExists, noteId, RowLock::KeyShare)
               && exists(f, notebookExists, targetNoteBookId, RowLock::KeyShare)
               && copyWholeNote(f, noteId, targetNoteBookId, id);
    });
    return ok ? id : -1;
}

// ---------------------------------------------------------------- users

QVector<QSharedPointer<NoteUser>> NoteDB::allUser()
{
    return readList(database(), store::userTable(), 0);
}

int NoteDB::addUser(QSharedPointer<NoteUser> user)
{
    return user ? insertRecord(database(), *user, store::userTable(), "user", noOwner) : -1;
}

bool NoteDB::modifyUser(QSharedPointer<NoteUser> user)
{
    return user && updateRecord(database(), *user, store::userTable(), noOwner);
}

bool NoteDB::deleteUser(int id)
{
    return inWriteTransaction(database(), [&](Database& f) {
        Statement* user = f.prepare("DELETE FROM users WHERE id = ?1");
        if (!user || !changesOneRow(&user->bind(1, id)))
            return false;
        Statement* params = f.prepare("DELETE FROM user_params WHERE userId = ?1");
        return params && params->bind(1, id).run();
    });
}
