// The note database service: what each operation stores, returns and
// refuses, on a fresh store per test, on both engines.

#include "support/engine_store.h"

#include "store/note_fts_db.h"


#include <functional>
#include <limits>

namespace {

// Collects the ids of a list in the order the list gives them. A null entry fails the test and is
// skipped, so the result is then shorter than the list and any comparison with expected ids fails
// as well.
template <typename T>
QVector<int> idsOf(const QVector<QSharedPointer<T>>& list)
{
    QVector<int> ids;
    for (const auto& record : list) {
        EXPECT_FALSE(record.isNull());
        if (record)
            ids << record->id;
    }
    return ids;
}

// Parameterized over the storage engine. Each helper builds one record, hands it to db() and
// returns the service's answer unchanged, which is a positive id or -1 when the service refuses. A
// test can therefore assert on a refusal directly.
class NoteDbTest : public EngineStoreTest {
protected:
    // Connections to the store: opened so far by this process for a file
    // (SQLite keeps no list of them), open now for a database (besides the
    // one that counts).
    qint64 connections()
    {
        // Tests only compare a value taken before with one taken after, so a count that only ever
        // grows still shows a connection opened in between.
        if (engine() == Engine::Sqlite)
            return openedConnections();
        return store().raw()->integer(QStringLiteral(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()"));
    }
    // A parentId of 0 asks for a root notebook. A fresh store already has one, so addNoteBook(0)
    // is refused.
    int addNoteBook(int parentId, const QString& name = QStringLiteral("book"))
    {
        auto book = QSharedPointer<NoteBook>::create();
        book->parentId = parentId;
        book->name = name;
        return db().addNoteBook(book);
    }
    int addNote(int noteBookId, const QString& title = QStringLiteral("addNote"))
    {
        // Only the title is set here. Every other member comes from fixedTestNote, so notes made
        // this way differ only by id, notebook and title.
        auto note = fixedTestNote(noteBookId);
        note->title = title;
        return db().addNote(note);
    }
    int addContent(int noteId, const QString& data)
    {
        auto content = QSharedPointer<NoteContent>::create();
        content->noteId = noteId;
        content->data = data;
        return db().addNoteContent(content);
    }
    int addAttachment(int noteId, const QString& fileName)
    {
        auto attachment = QSharedPointer<NoteAttachment>::create();
        attachment->noteId = noteId;
        // Digest and path are the same for every attachment, so in these tests only fileName and
        // noteId tell attachments apart.
        attachment->digest = "afe14565454";
        attachment->path = "C:\\desktop";
        attachment->fileName = fileName;
        return db().addNoteAttachment(attachment);
    }
    int addUser(const QString& passId = QStringLiteral("0430544"))
    {
        auto user = QSharedPointer<NoteUser>::create();
        user->passId = passId;
        return db().addUser(user);
    }
    int addParam(int userId, const QString& value = QStringLiteral("1"))
    {
        auto param = QSharedPointer<NoteUserParam>::create();
        param->userId = userId;
        // Every parameter gets the same key. One user may still hold several, because the tests
        // add the same key repeatedly and expect new ids each time.
        param->key = "IS_ARCHIVE";
        param->value = value;
        return db().addUserParam(param);
    }
    // Searches the list of one notebook, so it returns null both for an unknown id and for a note
    // that lives in another notebook. Tests use that second case to check where a note ended up.
    QSharedPointer<Note> noteById(int noteBookId, int id)
    {
        for (const auto& note : db().allNote(noteBookId))
            if (note && note->id == id)
                return note;
        return {};
    }
};

TEST_P(NoteDbTest, NewStoreHoldsOnlyTheRootNotebook)
{
    // allNoteBook(0) lists the notebooks whose parent is 0, which are the roots. A fresh store
    // must have exactly one, with id 1.
    const auto roots = db().allNoteBook(0);
    ASSERT_EQ(roots.size(), 1);
    EXPECT_EQ(roots[0]->id, 1);
    EXPECT_EQ(roots[0]->parentId, 0);
    EXPECT_EQ(roots[0]->name, QStringLiteral("Default"));
    EXPECT_TRUE(db().allNoteBook(1).isEmpty());
    EXPECT_TRUE(db().allNote(1).isEmpty());
    EXPECT_TRUE(db().allUser().isEmpty());
    // A userId of 0 stands for parameters that belong to no user. There are none yet either.
    EXPECT_TRUE(db().allUserParam(0).isEmpty());
    // Building a fresh store must not log anything. Any warnings are joined into the failure
    // message.
    EXPECT_TRUE(warnings_.lines().isEmpty()) << warnings_.lines().join('\n').toStdString();
}

// The note service and the full-text index of one process share one
// connection to the store.
TEST_P(NoteDbTest, TheServicesOfAProcessShareOneConnection)
{
    db().allNote(1);  // the fixture's service opens the store
    // The baseline is taken only after the fixture's service has opened the store, so its own
    // connection is not counted as a new one.
    const qint64 before = connections();
    NoteFtsDB index;
    NoteDB second;
    EXPECT_TRUE(index.add(1, QStringLiteral("one connection")));
    EXPECT_GT(second.addNote(fixedTestNote()), 0);
    QSet<int> ids;
    // The one text added through the index must be found, which shows the index really used the
    // store it shares.
    EXPECT_EQ(index.Search(QStringLiteral("connection"), ids, true), 1);
    EXPECT_EQ(connections(), before) << "a second connection was opened";
    // The note added through the second service is visible through the fixture's service, so both
    // wrote to the same store.
    EXPECT_EQ(db().allNote(1).size(), 1);
}

// A list may hold a text that repeats from one record to the next once,
// and still gives every record its own value.
TEST_P(NoteDbTest, RepeatedTextsInAListAreSharedAndStayRight)
{
    const QString longText(2000, QLatin1Char('x'));
    // "sane" sits between copies of "same", so a text handed on from the previous row has to be
    // replaced and then the earlier value must come back correctly. The null QString at the end is
    // read back as "".
    for (const QString& passId : {QStringLiteral("same"), QStringLiteral("same"), QStringLiteral("sane"),
                                  QStringLiteral("same"), longText, longText, QString()}) {
        auto user = QSharedPointer<NoteUser>::create();
        user->passId = passId;
        ASSERT_GT(db().addUser(user), 0);
    }
    const auto users = db().allUser();
    ASSERT_EQ(users.size(), 7);
    QStringList passIds;
    for (const auto& user : users)
        passIds << user->passId;
    EXPECT_EQ(passIds, QStringList({"same", "same", "sane", "same", longText, longText, ""}));
    // Sharing is the store file's economy (its statements hand out the text
    // a column gave last); every engine must keep the values apart.
    if (engine() == Engine::Sqlite) {
        // Only SQLite is required to share: two neighbouring rows with equal text give strings
        // that share one buffer.
        EXPECT_TRUE(users[0]->passId.isSharedWith(users[1]->passId));
    }
    // A member never set comes back equal to a null QString.
    EXPECT_EQ(users[1]->phoneNumber, QString());
    // Writing one character detaches users[0] from the shared buffer. users[1] still reading
    // "same" proves a write cannot leak into the other record.
    users[0]->passId[0] = QLatin1Char('t');  // a shared copy detaches when written
    EXPECT_EQ(users[1]->passId, "same");
}

// For every kind: identifiers are positive and ascending, lists come in id
// order, a deleted identifier is unknown afterwards and never given again.
TEST_P(NoteDbTest, IdentifiersAscendAndAreNeverReused)
{
    // One note and one user are made first to own the records of the other kinds. Their own ids
    // are removed again from the note and user lists below, so every kind's list holds only what
    // the loop adds.
    const int note = addNote(1);
    const int user = addUser();
    ASSERT_GT(note, 0);
    ASSERT_GT(user, 0);

    // Bundles how to add, remove and list one kind of record, so the same sequence of checks runs
    // over all six kinds.
    struct Kind {
        const char* name;
        std::function<int()> add;
        std::function<bool(int)> remove;
        std::function<QVector<int>()> list;
    };
    const Kind kinds[] = {
        {"user parameter", [&] { return addParam(user); },
         [&](int id) { return db().deleteUserParam(id); },
         [&] { return idsOf(db().allUserParam(user)); }},
        {"attachment", [&] { return addAttachment(note, "a.txt"); },
         [&](int id) { return db().deleteNoteAttachment(id); },
         [&] { return idsOf(db().allNoteAttachment(note)); }},
        {"content", [&] { return addContent(note, "text"); },
         [&](int id) { return db().deleteNoteContent(id); },
         [&] { return idsOf(db().allNoteContent(note)); }},
        {"notebook", [&] { return addNoteBook(1); },
         [&](int id) { return db().deleteNoteBook(id); },
         [&] { return idsOf(db().allNoteBook(1)); }},
        {"note", [&] { return addNote(1); },
         [&](int id) { return db().deleteNote({id}); },
         [&] {
             QVector<int> ids = idsOf(db().allNote(1));
             ids.removeAll(note);
             return ids;
         }},
        {"user", [&] { return addUser(); }, [&](int id) { return db().deleteUser(id); },
         [&] {
             QVector<int> ids = idsOf(db().allUser());
             ids.removeAll(user);
             return ids;
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const int a = kind.add();
        const int b = kind.add();
        const int c = kind.add();
        EXPECT_GT(a, 0);
        EXPECT_LT(a, b);
        EXPECT_LT(b, c);
        // The list must hold exactly the three new ids, in ascending order.
        EXPECT_EQ(kind.list(), (QVector<int>{a, b, c}));

        EXPECT_TRUE(kind.remove(c));
        EXPECT_FALSE(kind.remove(c)) << "deleted twice";
        // Neither the largest int nor -1 has ever been issued, so both are unknown and removing
        // them fails.
        EXPECT_FALSE(kind.remove(std::numeric_limits<int>::max()));
        EXPECT_FALSE(kind.remove(-1));
        // c was the highest id when it was deleted. A scheme that takes the current maximum plus
        // one would hand c out again, so d > c shows that ids keep counting past deleted ones.
        const int d = kind.add();
        EXPECT_GT(d, c) << "an identifier was reused";
        EXPECT_EQ(kind.list(), (QVector<int>{a, b, d}));
    }
}

TEST_P(NoteDbTest, AddWritesTheNewIdIntoTheRecord)
{
    auto note = fixedTestNote(1);
    const int id = db().addNote(note);
    ASSERT_GT(id, 0);
    // The service writes the new id into the caller's record, so the pointer passed in is updated
    // as well.
    EXPECT_EQ(note->id, id);
    EXPECT_EQ(note->lastNoteBookId, 1) << "addNote writes the notebook it added to";

    auto book = QSharedPointer<NoteBook>::create();
    book->parentId = 1;
    // The returned id and the id written into the record must agree for notebooks and users too.
    // The user here has no member set at all.
    EXPECT_EQ(db().addNoteBook(book), book->id);
    auto user = QSharedPointer<NoteUser>::create();
    EXPECT_EQ(db().addUser(user), user->id);
}

TEST_P(NoteDbTest, AddFailsWhenTheOwnerDoesNotExist)
{
    const int user = addUser();
    const int note = addNote(1);
    const int book = addNoteBook(1);
    // Each case adds one record whose owner is valid or not. Owner 0 is accepted only for
    // parameters, where it means no user. Note 0, notebook -1 and a second root are refused.
    struct Case {
        const char* what;
        std::function<int()> add;
        int expected;  // -1, or 1 for "succeeds"
    } cases[] = {
        {"parameter of no user", [&] { return addParam(0); }, 1},
        {"parameter of a user", [&] { return addParam(user); }, 1},
        {"parameter of an unknown user", [&] { return addParam(user + 1); }, -1},
        {"parameter of user -1", [&] { return addParam(-1); }, -1},
        {"attachment of a note", [&] { return addAttachment(note, "a"); }, 1},
        {"attachment of an unknown note", [&] { return addAttachment(note + 1, "a"); }, -1},
        {"content of a note", [&] { return addContent(note, "x"); }, 1},
        {"content of an unknown note", [&] { return addContent(0, "x"); }, -1},
        {"notebook under a notebook", [&] { return addNoteBook(book); }, 1},
        {"notebook under an unknown notebook", [&] { return addNoteBook(book + 5); }, -1},
        {"second root notebook", [&] { return addNoteBook(0); }, -1},
        {"note in a notebook", [&] { return addNote(book); }, 1},
        {"note in an unknown notebook", [&] { return addNote(book + 5); }, -1},
        {"note in notebook -1", [&] { return addNote(-1); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int result = c.add();
        // A success is only required to give a positive id, because ids depend on how many adds
        // came before.
        if (c.expected == -1)
            EXPECT_EQ(result, -1);
        else
            EXPECT_GT(result, 0);
    }
    // Nothing of the failed adds was stored.
    EXPECT_EQ(db().allUserParam(user + 1).size(), 0);
    // After the loop the failed owners still list nothing. allNoteBook(0) still holds only the
    // original root, so the refused second root was not stored.
    EXPECT_EQ(db().allNoteAttachment(note + 1).size(), 0);
    EXPECT_EQ(db().allNoteContent(0).size(), 0);
    EXPECT_EQ(db().allNoteBook(0).size(), 1);
    EXPECT_EQ(db().allNote(-1).size(), 0);
    // An ordinary refusal is an answer, not a problem with the file.
    EXPECT_TRUE(warnings_.lines().isEmpty());
}

TEST_P(NoteDbTest, FailedAddLeavesTheRecordAsItWas)
{
    // In a fresh store the only notebook is 1, so notebook 42 is unknown and the add is refused.
    auto note = fixedTestNote(42);
    note->lastNoteBookId = 9;
    EXPECT_EQ(db().addNote(note), -1);
    // A refused add leaves both the id (still 0) and lastNoteBookId (still 9) as they were. The
    // service writes into the record only on success.
    EXPECT_EQ(note->id, 0);
    EXPECT_EQ(note->lastNoteBookId, 9);
}

TEST_P(NoteDbTest, NullRecordsAreRefused)
{
    // Null shared pointers are refused: each add returns -1 and each modify returns false.
    EXPECT_EQ(db().addNote({}), -1);
    EXPECT_EQ(db().addNoteBook({}), -1);
    EXPECT_EQ(db().addUser({}), -1);
    EXPECT_EQ(db().addUserParam({}), -1);
    EXPECT_EQ(db().addNoteContent({}), -1);
    EXPECT_EQ(db().addNoteAttachment({}), -1);
    EXPECT_FALSE(db().modifyNote({}));
    EXPECT_FALSE(db().modifyNoteBook({}));
    EXPECT_FALSE(db().modifyUser({}));
    EXPECT_FALSE(db().modifyUserParam({}));
    EXPECT_FALSE(db().modifyNoteContent({}));
    EXPECT_FALSE(db().modifyNoteAttachment({}));
}

// Every member of each kind is changed, then the stored record is read back and compared through
// toString. A member that was not written or not read back would show up as a difference.
TEST_P(NoteDbTest, ModifyStoresEveryMember)
{
    const int otherBook = addNoteBook(1);
    ASSERT_GT(addNote(1), 0);
    auto note = db().allNote(1).value(0);
    ASSERT_TRUE(note);
    note->title += "1700000000";
    note->digest1 = "d1";
    note->digest2 = "d2";
    note->createTime = QDateTime::fromMSecsSinceEpoch(111);
    // A null time must be stored as null, not as some default moment.
    note->modifyTime = QDateTime();
    note->thirdTime = QDateTime::fromMSecsSinceEpoch(333);
    note->storageId = "s";
    note->flag = true;
    note->number1 = 7;
    note->extraText = "e";
    note->uploadUrl = "u";
    note->typeCode = "HTML";
    // Changing noteBookId moves the note, so the stored copy is looked up in otherBook's list, not
    // in notebook 1.
    note->noteBookId = otherBook;
    note->lastNoteBookId = 1;
    note->state = QAtomicInt(3);
    note->number2 = -8;
    note->platform = "mac";
    ASSERT_TRUE(db().modifyNote(note));

    const auto stored = db().allNote(otherBook).value(0);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->toString(), note->toString());

    auto book = db().allNoteBook(1).value(0);
    ASSERT_TRUE(book);
    book->name += "42";
    book->number = 5;
    book->state = QAtomicInt(1);
    book->digest1 = "47bce5c74f589f4867dbd57e9ca9f808";
    book->digest2 = "x";
    ASSERT_TRUE(db().modifyNoteBook(book));
    EXPECT_EQ(db().allNoteBook(1).value(0)->toString(), book->toString());

    const int user = addUser();
    auto userRecord = db().allUser().value(0);
    userRecord->passId = "666666";
    userRecord->phoneNumber = "138******1234";
    userRecord->number1 = 1;
    userRecord->number2 = 2;
    // Extreme 64-bit values must survive in both directions.
    userRecord->totalSpace = std::numeric_limits<qint64>::max();
    userRecord->usedSpace = std::numeric_limits<qint64>::min();
    userRecord->freeSpace = -1;
    ASSERT_TRUE(db().modifyUser(userRecord));
    EXPECT_EQ(db().allUser().value(0)->toString(), userRecord->toString());

    // The parameter starts with no user (0). Modifying it to a real user must take it out of the
    // list for 0 and into the list for that user.
    addParam(0);
    auto param = db().allUserParam(0).value(0);
    param->userId = user;
    param->value += "9";
    param->modifyTime = QDateTime::fromMSecsSinceEpoch(-5);
    ASSERT_TRUE(db().modifyUserParam(param));
    EXPECT_TRUE(db().allUserParam(0).isEmpty());
    EXPECT_EQ(db().allUserParam(user).value(0)->toString(), param->toString());

    // The note's id is taken from the moved copy, because notebook 1 is now empty.
    const int noteId = stored->id;
    addContent(noteId, "Hello world");
    auto content = db().allNoteContent(noteId).value(0);
    content->data += "5";
    ASSERT_TRUE(db().modifyNoteContent(content));
    EXPECT_EQ(db().allNoteContent(noteId).value(0)->data, QStringLiteral("Hello world5"));

    addAttachment(noteId, "aaa.txt");
    auto attachment = db().allNoteAttachment(noteId).value(0);
    attachment->fileName += "5";
    attachment->path = "/tmp";
    ASSERT_TRUE(db().modifyNoteAttachment(attachment));
    EXPECT_EQ(db().allNoteAttachment(noteId).value(0)->toString(), attachment->toString());
}

TEST_P(NoteDbTest, ModifyFailsForAnUnknownIdOrAnInvalidOwner)
{
    const int noteId = addNote(1);
    addContent(noteId, "c");
    addAttachment(noteId, "a");
    const int user = addUser();
    addParam(user);
    const int book = addNoteBook(1);
    const int child = addNoteBook(book);

    // Each case fetches a fresh record, changes one field so that it no longer fits, and expects
    // modify to return false. The notebook cases cover cycles (under itself, under its own child),
    // a second root, and moving the root.
    struct Case {
        const char* what;
        std::function<bool()> modify;
    } cases[] = {
        {"note with an unknown id", [&] { auto n = db().allNote(1).value(0); n->id += 100; return db().modifyNote(n); }},
        {"note into an unknown notebook", [&] { auto n = db().allNote(1).value(0); n->noteBookId = 999; return db().modifyNote(n); }},
        {"content with an unknown id", [&] { auto c = db().allNoteContent(noteId).value(0); c->id = 0; return db().modifyNoteContent(c); }},
        {"content of an unknown note", [&] { auto c = db().allNoteContent(noteId).value(0); c->noteId = 999; return db().modifyNoteContent(c); }},
        {"attachment with an unknown id", [&] { auto a = db().allNoteAttachment(noteId).value(0); a->id = -3; return db().modifyNoteAttachment(a); }},
        {"attachment of an unknown note", [&] { auto a = db().allNoteAttachment(noteId).value(0); a->noteId = 999; return db().modifyNoteAttachment(a); }},
        {"user with an unknown id", [&] { auto u = db().allUser().value(0); u->id = 999; return db().modifyUser(u); }},
        {"parameter with an unknown id", [&] { auto p = db().allUserParam(user).value(0); p->id = 999; return db().modifyUserParam(p); }},
        {"parameter of an unknown user", [&] { auto p = db().allUserParam(user).value(0); p->userId = 999; return db().modifyUserParam(p); }},
        {"notebook with an unknown id", [&] { auto b = db().allNoteBook(1).value(0); b->id = 999; return db().modifyNoteBook(b); }},
        {"notebook under an unknown parent", [&] { auto b = db().allNoteBook(1).value(0); b->parentId = 999; return db().modifyNoteBook(b); }},
        {"notebook under itself", [&] { auto b = db().allNoteBook(1).value(0); b->parentId = b->id; return db().modifyNoteBook(b); }},
        {"notebook under its own child", [&] { auto b = db().allNoteBook(1).value(0); b->parentId = child; return db().modifyNoteBook(b); }},
        {"notebook made a second root", [&] { auto b = db().allNoteBook(1).value(0); b->parentId = 0; return db().modifyNoteBook(b); }},
        {"root put under a notebook", [&] { auto r = db().allNoteBook(0).value(0); r->parentId = book; return db().modifyNoteBook(r); }},
    };
    // Snapshot of the note before the failed modifies. Afterwards the note, and the shape of the
    // notebook tree, must be exactly as before.
    const QString before = db().allNote(1).value(0)->toString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.modify());
    }
    EXPECT_EQ(db().allNote(1).value(0)->toString(), before);
    EXPECT_EQ(idsOf(db().allNoteBook(1)), QVector<int>{book});
    EXPECT_EQ(idsOf(db().allNoteBook(book)), QVector<int>{child});
    EXPECT_EQ(idsOf(db().allNoteBook(0)), QVector<int>{1});

    // The root itself may be renamed; a notebook may move to another parent.
    auto root = db().allNoteBook(0).value(0);
    // The root is refused only as a move. Changing its name without touching its parent succeeds.
    root->name = "Renamed";
    EXPECT_TRUE(db().modifyNoteBook(root));
    auto moved = db().allNoteBook(book).value(0);
    // The child moves from book up to the root. The list of the root then holds both, in id order.
    moved->parentId = 1;
    EXPECT_TRUE(db().modifyNoteBook(moved));
    EXPECT_EQ(idsOf(db().allNoteBook(1)), (QVector<int>{book, child}));
}

TEST_P(NoteDbTest, DeleteNoteBookRefusesTheRootAndNotebooksThatHoldSomething)
{
    const int withNote = addNoteBook(1);
    addNote(withNote);
    const int withChild = addNoteBook(1);
    const int child = addNoteBook(withChild);
    const int empty = addNoteBook(1);

    // The root (1), a notebook holding a note, a notebook holding a child, and the unknown id 0
    // are all refused. Only the empty notebook goes.
    EXPECT_FALSE(db().deleteNoteBook(1));
    EXPECT_FALSE(db().deleteNoteBook(withNote));
    EXPECT_FALSE(db().deleteNoteBook(withChild));
    EXPECT_FALSE(db().deleteNoteBook(0));
    EXPECT_TRUE(db().deleteNoteBook(empty));
    EXPECT_EQ(idsOf(db().allNoteBook(1)), (QVector<int>{withNote, withChild}));
    EXPECT_EQ(db().allNote(withNote).size(), 1) << "no cascade";

    // Once its only child is gone, withChild holds nothing and can be deleted. The order of these
    // two deletes matters.
    EXPECT_TRUE(db().deleteNoteBook(child));
    EXPECT_TRUE(db().deleteNoteBook(withChild));
    EXPECT_EQ(db().allNoteBook(0).size(), 1);
}

TEST_P(NoteDbTest, DeleteNoteTakesAttachmentsAndContentsAllOrNothing)
{
    const int a = addNote(1);
    const int b = addNote(1);
    const int keep = addNote(1);
    for (const int note : {a, b, keep}) {
        addContent(note, "c1");
        addContent(note, "c2");
        addAttachment(note, "f");
    }

    // An empty vector is refused. An unknown id anywhere in the vector, first or last, refuses the
    // whole call.
    EXPECT_FALSE(db().deleteNote({})) << "empty vector";
    EXPECT_FALSE(db().deleteNote({a, 9999})) << "one unknown identifier";
    EXPECT_FALSE(db().deleteNote({9999, b}));
    // After the refused calls all three notes and their contents are still there, so a refused
    // delete removes nothing.
    EXPECT_EQ(idsOf(db().allNote(1)), (QVector<int>{a, b, keep})) << "nothing deleted";
    EXPECT_EQ(db().allNoteContent(a).size(), 2);

    // Order does not matter, and a repeated id is not treated as unknown. Both notes are deleted
    // together with their contents and attachments.
    EXPECT_TRUE(db().deleteNote({b, a, a}));
    EXPECT_EQ(idsOf(db().allNote(1)), QVector<int>{keep});
    for (const int gone : {a, b}) {
        EXPECT_TRUE(db().allNoteContent(gone).isEmpty());
        EXPECT_TRUE(db().allNoteAttachment(gone).isEmpty());
    }
    EXPECT_EQ(db().allNoteContent(keep).size(), 2);
    EXPECT_EQ(db().allNoteAttachment(keep).size(), 1);
    // A note already deleted is unknown, so deleting it again fails.
    EXPECT_FALSE(db().deleteNote({a}));

    // The tables are read straight: no orphan is left behind.
    const auto raw = store().raw();
    // These counts query the tables directly, without going through the service, to check that no
    // contents or attachments point at a note that no longer exists.
    EXPECT_EQ(raw->integer("SELECT count(*) FROM contents WHERE noteId NOT IN (SELECT id FROM notes)"), 0);
    EXPECT_EQ(raw->integer("SELECT count(*) FROM attachments WHERE noteId NOT IN (SELECT id FROM notes)"), 0);
}

TEST_P(NoteDbTest, MoveNoteRecordsWhereTheNoteCameFrom)
{
    const int target = addNoteBook(1);
    const int note = addNote(1);

    // An unknown note, an unknown target and notebook -1 are all refused.
    EXPECT_FALSE(db().moveNote(note + 1, target)) << "unknown note";
    EXPECT_FALSE(db().moveNote(note, target + 1)) << "unknown target";
    EXPECT_FALSE(db().moveNote(note, -1));

    // Moving a note into the notebook it is already in succeeds but changes nothing, not even
    // lastNoteBookId.
    const QString before = noteById(1, note)->toString();
    EXPECT_TRUE(db().moveNote(note, 1)) << "to its own notebook";
    EXPECT_EQ(noteById(1, note)->toString(), before);

    EXPECT_TRUE(db().moveNote(note, target));
    EXPECT_TRUE(db().allNote(1).isEmpty());
    const auto moved = noteById(target, note);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->noteBookId, target);
    // lastNoteBookId now records notebook 1, the place the note came from.
    EXPECT_EQ(moved->lastNoteBookId, 1);
    EXPECT_EQ(moved->title, QStringLiteral("addNote"));
}

TEST_P(NoteDbTest, CopyNoteCopiesContentsAndAttachments)
{
    const int target = addNoteBook(1);
    // A non-ASCII title checks that the text is copied as is.
    const int note = addNote(1, QString::fromUtf8("原稿"));
    addContent(note, "first");
    addContent(note, "second");
    addAttachment(note, "a.txt");

    // An unknown source note or an unknown target notebook gives -1.
    EXPECT_EQ(db().copyNote(note + 1, target), -1);
    EXPECT_EQ(db().copyNote(note, target + 1), -1);

    const int copy = db().copyNote(note, target);
    ASSERT_GT(copy, note);
    const auto original = noteById(1, note);
    const auto copied = noteById(target, copy);
    ASSERT_TRUE(original && copied);
    EXPECT_EQ(copied->title, original->title);
    EXPECT_EQ(copied->createTime, original->createTime);
    EXPECT_EQ(copied->uploadUrl, original->uploadUrl);
    EXPECT_EQ(copied->noteBookId, target);
    // Unlike a move, the copy records the target as its last notebook as well.
    EXPECT_EQ(copied->lastNoteBookId, target);

    const auto contents = db().allNoteContent(copy);
    ASSERT_EQ(contents.size(), 2);
    EXPECT_EQ(contents[0]->data, QStringLiteral("first"));
    EXPECT_EQ(contents[1]->data, QStringLiteral("second"));
    const auto originalContents = db().allNoteContent(note);
    // The copied contents get new ids: the first one is larger than the original's last.
    EXPECT_GT(contents[0]->id, originalContents[1]->id) << "new identifiers";
    ASSERT_EQ(db().allNoteAttachment(copy).size(), 1);
    EXPECT_EQ(db().allNoteAttachment(copy)[0]->fileName, QStringLiteral("a.txt"));

    // The copy is independent of the original.
    EXPECT_TRUE(db().deleteNote({note}));
    // After the original is deleted, the copy still has both of its contents.
    EXPECT_EQ(db().allNoteContent(copy).size(), 2);

    // Copying into the same notebook works too.
    const int again = db().copyNote(copy, target);
    // A copy of a copy into its own notebook gets a still larger id, and both notes are listed in
    // id order.
    EXPECT_GT(again, copy);
    EXPECT_EQ(idsOf(db().allNote(target)), (QVector<int>{copy, again}));
}

TEST_P(NoteDbTest, DeleteUserTakesItsParameters)
{
    const int alice = addUser("1");
    const int bob = addUser("2");
    addParam(alice);
    addParam(alice);
    const int bobs = addParam(bob);
    // A parameter with userId 0 belongs to nobody, so deleting a user leaves it alone.
    const int nobodys = addParam(0);

    // Deleting a user takes both of its parameters, and only them. Other users' and ownerless
    // parameters remain.
    EXPECT_TRUE(db().deleteUser(alice));
    EXPECT_TRUE(db().allUserParam(alice).isEmpty());
    EXPECT_EQ(idsOf(db().allUserParam(bob)), QVector<int>{bobs});
    EXPECT_EQ(idsOf(db().allUserParam(0)), QVector<int>{nobodys});
    EXPECT_EQ(idsOf(db().allUser()), QVector<int>{bob});
    EXPECT_FALSE(db().deleteUser(alice));
    // 0 is never a user id, so deleting it fails.
    EXPECT_FALSE(db().deleteUser(0));
}

TEST_P(NoteDbTest, ListsHoldOnlyTheOwnersRecordsInIdOrder)
{
    const int b1 = addNoteBook(1);
    const int b2 = addNoteBook(1);
    QVector<int> in1, in2;
    for (int i = 0; i < 20; ++i)
        (i % 3 ? in1 : in2) << addNote(i % 3 ? b1 : b2);
    EXPECT_EQ(idsOf(db().allNote(b1)), in1);
    EXPECT_EQ(idsOf(db().allNote(b2)), in2);
    EXPECT_TRUE(db().allNote(0).isEmpty());
    EXPECT_TRUE(db().allNote(-1).isEmpty());
}

// Values come back exactly as they were given.
TEST_P(NoteDbTest, TextsRoundTripExactly)
{
    QString big;
    big.reserve(1 << 20);
    // Grows the text until it holds at least 1 << 20 UTF-16 units.
    while (big.size() < (1 << 20))
        big += QString::fromUtf8("长文本 long text 😀 ");
    // The cases are a null and an empty text, CJK text, emoji with surrogate pairs, embedded NULs,
    // quote and semicolon characters, control characters, and the large text.
    const QString texts[] = {
        QString(),
        QStringLiteral(""),
        QString::fromUtf8("中文笔记：你好，世界"),
        QString::fromUtf8("emoji 😀👍🏽 and 𝄞"),
        QString::fromUtf8("before\0after", 12),
        QString::fromUtf8("\0", 1),
        QStringLiteral("quote ' \" ; DROP TABLE notes; --"),
        QStringLiteral("line\nbreak\r\ttab"),
        big,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.left(30).toStdString());
        const int note = addNote(1, text);
        ASSERT_GT(note, 0);
        const int content = addContent(note, text);
        ASSERT_GT(content, 0);
        EXPECT_EQ(noteById(1, note)->title, text);
        const auto contents = db().allNoteContent(note);
        ASSERT_EQ(contents.size(), 1);
        EXPECT_EQ(contents[0]->data, text);
        // The sizes are compared as well, so a text cut at an embedded NUL is reported with its
        // length.
        EXPECT_EQ(contents[0]->data.size(), text.size());
    }
    // Each of the nine texts added exactly one note to notebook 1.
    EXPECT_EQ(db().allNote(1).size(), int(std::size(texts)));
}

TEST_P(NoteDbTest, TimesRoundTripToTheMillisecond)
{
    // A zone with daylight saving time, so that local and UTC differ.
    ScopedEnv zone("TZ", QStringLiteral("America/New_York"));
    // The cases are a null time, local times, a UTC time, a fixed offset of 8 * 3600 seconds, a
    // time before the epoch, the current time, a summer time, the hour that occurs twice, and the
    // largest valid UTC millisecond.
    const QDateTime times[] = {
        QDateTime(),
        QDateTime::fromMSecsSinceEpoch(0),
        QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC),
        QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::OffsetFromUTC, 8 * 3600),
        QDateTime::fromMSecsSinceEpoch(-86400001),
        QDateTime::currentDateTime(),
        QDateTime(QDate(2021, 7, 1), QTime(12, 0, 0, 1)),
        QDateTime(QDate(2021, 11, 7), QTime(1, 30, 0, 500)),  // the repeated hour
        QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC),
    };
    for (const QDateTime& time : times) {
        SCOPED_TRACE(time.toString(Qt::ISODateWithMs).toStdString());
        auto note = fixedTestNote(1);
        note->createTime = time;
        note->modifyTime = time;
        note->thirdTime = time;
        const int id = db().addNote(note);
        ASSERT_GT(id, 0);
        const auto stored = noteById(1, id);
        for (const QDateTime& back : {stored->createTime, stored->modifyTime, stored->thirdTime}) {
            // A null time comes back null and a valid one comes back valid.
            EXPECT_EQ(back.isNull(), time.isNull());
            EXPECT_EQ(back, time) << "same moment";
            if (time.isValid()) {
                // Local wall-clock time: the local offset of that moment.
                const QDateTime local = time.toLocalTime();
                // Whatever zone a time was given in, it comes back as local time. A UTC or +8 h
                // input returns with the local offset of that same moment, and with the local date
                // and clock time.
                EXPECT_EQ(back.toMSecsSinceEpoch(), time.toMSecsSinceEpoch());
                EXPECT_EQ(back.offsetFromUtc(), local.offsetFromUtc());
                EXPECT_EQ(back.date(), local.date());
                EXPECT_EQ(back.time(), local.time());
            }
        }
    }
}

TEST_P(NoteDbTest, IntegersRoundTripAtTheirLimits)
{
    const qint64 big[] = {0, 1600000, -1, std::numeric_limits<qint64>::max(),
                          std::numeric_limits<qint64>::min()};
    for (const qint64 value : big) {
        auto user = QSharedPointer<NoteUser>::create();
        user->totalSpace = value;
        // ~value gives a value from the other end of the range. ~0 is -1, and the complement of
        // the largest qint64 is the smallest.
        user->usedSpace = ~value;  // another value at the other end of the range
        user->freeSpace = value / 3;
        user->number1 = std::numeric_limits<int>::min();
        user->number2 = std::numeric_limits<int>::max();
        ASSERT_GT(db().addUser(user), 0);
        const auto users = db().allUser();
        // Users are listed in id order, so the last one is the user just added.
        EXPECT_EQ(users.last()->toString(), user->toString());
    }
    auto note = fixedTestNote(1);
    // The smallest int as state and the largest int as number1 must also survive in a note.
    note->state = QAtomicInt(std::numeric_limits<int>::min());
    note->number1 = std::numeric_limits<int>::max();
    note->flag = true;
    const int id = db().addNote(note);
    EXPECT_EQ(noteById(1, id)->toString(), note->toString());
}

TEST_P(NoteDbTest, DataSurvivesANewService)
{
    const int note = addNote(1, QStringLiteral("kept"));
    addContent(note, "body");
    // reopen() runs between writing and reading, so the values must come from the store itself.
    reopen();
    ASSERT_TRUE(noteById(1, note));
    EXPECT_EQ(noteById(1, note)->title, QStringLiteral("kept"));
    EXPECT_EQ(db().allNoteContent(note).value(0)->data, QStringLiteral("body"));
    // A note added afterwards gets a larger id, so the id sequence also continues after reopen().
    EXPECT_GT(addNote(1), note);
}

// Runs every NoteDbTest case once for each engine.
INSTANTIATE_FOR_BOTH_ENGINES(NoteDbTest);

}  // namespace
