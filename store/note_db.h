#pragma once

// NoteDB: the note database service, reached through
// Singleton<NoteDB>::instance(). It keeps users, user parameters, notebooks,
// notes, attachments and contents in the store that the environment names
// (store/store_location.h, store/process_store.h): the SQLite store file
// (store/sqlite/store_file.h says how it is opened) or a PostgreSQL
// database (store/postgres/pg_database.h). Both keep the same promises.
//
// Every operation is one transaction: it happens completely or not at all,
// and once it has reported success it survives a crash or power loss. A
// statement that fails inside an operation fails the whole operation: a
// check that could not be made is never taken for "no".
// Failures are ordinary results, never exceptions: an unusable store,
// a busy or full disk, or a reference to a record that does not exist gives
// the operation's failure value (-1, false or an empty list), and problems
// with the store itself are also reported as one line on standard error.
//
// Identifiers are positive, ascending per record kind and never reused. A new
// store holds one notebook, the root: id 1, parentId 0, name "Default".
//
// Values come back exactly as stored: texts of any length and content,
// 64-bit integers, and times to the millisecond as the same moment in local
// wall-clock time (a Qt::OffsetFromUTC value with the local offset of that
// moment); a null time stays null.
//
// The operations are virtual so that tests can stand a scripted service in
// for the real one (Singleton<NoteDB>::setStandIn).
//
// Threads: a NoteDB, and every service sharing its store, is used from one
// thread at a time.

#include "store/records.h"

#include <QSharedPointer>
#include <QVector>

#include <memory>

namespace store { class Database; }

class NoteDB {
public:
    // On the store the process shares (store/process_store.h), or on `database`.
    NoteDB();
    explicit NoteDB(std::shared_ptr<store::Database> database);
    virtual ~NoteDB();
    NoteDB(const NoteDB&) = delete;
    NoteDB& operator=(const NoteDB&) = delete;

    // Lists: every record of the given owner, in ascending id order, never a
    // null element; an empty list when there are none or on failure.
    //
    // add...: stores the record, writes the new identifier into its `id` and
    // returns it; -1 on failure, which includes an owner that does not exist
    // (a parameter's userId other than 0, an attachment's or content's noteId,
    // a notebook's parentId, a note's noteBookId).
    //
    // modify...: stores every member of the record under its `id`; false when
    // no record has that id, an owner reference is invalid, or the record
    // came from a list (its rowVersion is not 0) and the stored record has
    // changed since (modified, moved) — then nothing is written. On success
    // the record's rowVersion becomes the stored record's new version.
    //
    // delete...: false for an unknown identifier.

    // User parameters. userId 0 means parameters that belong to no user.
    virtual QVector<QSharedPointer<NoteUserParam>> allUserParam(int userId);
    virtual int addUserParam(QSharedPointer<NoteUserParam> param);
    virtual bool modifyUserParam(QSharedPointer<NoteUserParam> param);
    virtual bool deleteUserParam(int id);

    // Attachments of one note.
    virtual QVector<QSharedPointer<NoteAttachment>> allNoteAttachment(int noteId);
    virtual int addNoteAttachment(QSharedPointer<NoteAttachment> attachment);
    virtual bool modifyNoteAttachment(QSharedPointer<NoteAttachment> attachment);
    virtual bool deleteNoteAttachment(int id);

    // Contents of one note.
    virtual QVector<QSharedPointer<NoteContent>> allNoteContent(int noteId);
    virtual int addNoteContent(QSharedPointer<NoteContent> content);
    virtual bool modifyNoteContent(QSharedPointer<NoteContent> content);
    virtual bool deleteNoteContent(int id);

    // Notebooks under one parent; allNoteBook(0) lists the root.
    // deleteNoteBook refuses the root and any notebook that still holds notes
    // or notebooks: contents are never deleted by cascade.
    virtual QVector<QSharedPointer<NoteBook>> allNoteBook(int parentId);
    virtual int addNoteBook(QSharedPointer<NoteBook> noteBook);
    virtual bool modifyNoteBook(QSharedPointer<NoteBook> noteBook);
    virtual bool deleteNoteBook(int id);

    // Notes of one notebook. addNote also writes lastNoteBookId (the notebook
    // the note was added to) into the record.
    virtual QVector<QSharedPointer<Note>> allNote(int noteBookId);
    virtual int addNote(QSharedPointer<Note> note);
    virtual bool modifyNote(QSharedPointer<Note> note);

    // Deletes every given note with its attachments and contents, all or
    // nothing: false, with nothing deleted, when `ids` is empty or any of them
    // is unknown.
    virtual bool deleteNote(const QVector<int>& ids);

    // Puts the note into `targetNoteBookId`; its lastNoteBookId becomes the
    // notebook it came from. Moving a note to its own notebook succeeds and
    // changes nothing. False when the note or the target does not exist.
    virtual bool moveNote(int noteId, int targetNoteBookId);

    // Copies the note, with copies of its contents and attachments, into
    // `targetNoteBookId`; returns the new note's id, or -1 when the note or
    // the target does not exist. The copy's lastNoteBookId is the target, as
    // for a note added there.
    virtual int copyNote(int noteId, int targetNoteBookId);

    // Users. deleteUser also deletes that user's parameters.
    virtual QVector<QSharedPointer<NoteUser>> allUser();
    virtual int addUser(QSharedPointer<NoteUser> user);
    virtual bool modifyUser(QSharedPointer<NoteUser> user);
    virtual bool deleteUser(int id);

private:
    // The store is opened on the first operation, not at construction, so
    // that starting the program touches no file and no server.
    store::Database* database();

    std::shared_ptr<store::Database> database_;
};
