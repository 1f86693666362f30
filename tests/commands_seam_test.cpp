// The commands' own tests on the service's answers, for the answers that the
// real store never gives (an add result of 0 or -2, null list elements, a
// modify that answers false): a scripted service stands in for NoteDB.

#include "app/quillbench.h"
#include "store/note_db.h"
#include "store/singleton.h"
#include "support/captured_console.h"
#include "support/golden.h"
#include "support/quillbench_process.h"

#include <QDebug>

#include <gtest/gtest.h>

#include <functional>

namespace {

// The four list answers the scripted service can give: no records, a null element followed by id
// 9, a null between ids 7 and 9, or ids 7 and 9. Every list method builds its answer from the
// current value, whatever owner id it is asked for.
enum class Shape { Empty, NullFirst, NullInMiddle, Two };

// Answers every operation as the current case says and keeps what it was
// given, so that tests can look at the records the commands built.
class ScriptedNoteDB : public NoteDB {
public:
    // Defaults to two present records, so a command that lists before it modifies finds record 7
    // first unless a test picks another shape.
    Shape shape = Shape::Two;
    // Returned unchanged by every add override. The add tests set 5, 0, -1 and -2 to see where
    // each command draws its line between success and failure.
    int addResult = 5;
    // deleteNote and moveNote return it as well, so one false makes every such call fail at once.
    bool answer = true;  // modify, delete and move
    // copyNote returns this as the new note's id. The identifier rows expect success only for 1; 0
    // and -1 both print the copy failure text.
    int copyResult = 9;
    // One entry per operation, in call order, with the ids formatted in. For example, a delete of
    // user 6 logs "deleteUser 6". Tests compare the whole list or look for one entry.
    QStringList calls;
    // Each of these six pointers keeps the last record that the matching add or modify was handed.
    // A later call of the same kind overwrites it, and it stays null if no such call came.
    QSharedPointer<NoteUserParam> param;
    QSharedPointer<NoteAttachment> attachment;
    QSharedPointer<NoteContent> content;
    QSharedPointer<NoteBook> noteBook;
    QSharedPointer<Note> note;
    QSharedPointer<NoteUser> user;

    // The records a list answer is made of: ids 7 and 9.
    template <typename Record>
    QVector<QSharedPointer<Record>> records() const
    {
        // Each list call builds fresh records with only the id set, so a command's changes to a
        // listed record never reach the next answer.
        auto make = [](int id) {
            auto record = QSharedPointer<Record>::create();
            record->id = id;
            return record;
        };
        switch (shape) {
        case Shape::Empty: return {};
        // The null comes first here, so a command that takes element 0 without checking it would
        // be handed a null pointer.
        case Shape::NullFirst: return {QSharedPointer<Record>(), make(9)};
        case Shape::NullInMiddle: return {make(7), QSharedPointer<Record>(), make(9)};
        case Shape::Two: return {make(7), make(9)};
        }
        // Reached only if shape holds a value outside the four enumerators, since the switch
        // returns in every case.
        return {};
    }

    // The owner id typed at the prompt is logged, but it does not change the answer.
    QVector<QSharedPointer<NoteUserParam>> allUserParam(int userId) override
    {
        calls << QStringLiteral("allUserParam %1").arg(userId);
        return records<NoteUserParam>();
    }
    // Each add and modify override keeps the record before it answers, so a test can inspect it
    // even when the answer is a failure.
    int addUserParam(QSharedPointer<NoteUserParam> r) override { param = r; return add("addUserParam"); }
    bool modifyUserParam(QSharedPointer<NoteUserParam> r) override { param = r; return modify("modifyUserParam"); }
    bool deleteUserParam(int id) override { return remove("deleteUserParam", id); }

    QVector<QSharedPointer<NoteAttachment>> allNoteAttachment(int noteId) override
    {
        calls << QStringLiteral("allNoteAttachment %1").arg(noteId);
        return records<NoteAttachment>();
    }
    int addNoteAttachment(QSharedPointer<NoteAttachment> r) override { attachment = r; return add("addNoteAttachment"); }
    bool modifyNoteAttachment(QSharedPointer<NoteAttachment> r) override
    {
        attachment = r;
        return modify("modifyNoteAttachment");
    }
    bool deleteNoteAttachment(int id) override { return remove("deleteNoteAttachment", id); }

    QVector<QSharedPointer<NoteContent>> allNoteContent(int noteId) override
    {
        calls << QStringLiteral("allNoteContent %1").arg(noteId);
        return records<NoteContent>();
    }
    int addNoteContent(QSharedPointer<NoteContent> r) override { content = r; return add("addNoteContent"); }
    bool modifyNoteContent(QSharedPointer<NoteContent> r) override { content = r; return modify("modifyNoteContent"); }
    bool deleteNoteContent(int id) override { return remove("deleteNoteContent", id); }

    QVector<QSharedPointer<NoteBook>> allNoteBook(int parentId) override
    {
        calls << QStringLiteral("allNoteBook %1").arg(parentId);
        return records<NoteBook>();
    }
    int addNoteBook(QSharedPointer<NoteBook> r) override { noteBook = r; return add("addNoteBook"); }
    bool modifyNoteBook(QSharedPointer<NoteBook> r) override { noteBook = r; return modify("modifyNoteBook"); }
    bool deleteNoteBook(int id) override { return remove("deleteNoteBook", id); }

    QVector<QSharedPointer<Note>> allNote(int noteBookId) override
    {
        calls << QStringLiteral("allNote %1").arg(noteBookId);
        return records<Note>();
    }
    int addNote(QSharedPointer<Note> r) override
    {
        note = r;
        // Written before add returns, so the note add command's message shows whatever the service
        // left in the record; the Note rows expect 4 here.
        r->lastNoteBookId = 4;  // a service may write into the record
        return add("addNote");
    }
    bool modifyNote(QSharedPointer<Note> r) override { note = r; return modify("modifyNote"); }
    // Logs the ids joined by commas inside brackets. For example, {-3} becomes "deleteNote [-3]".
    bool deleteNote(const QVector<int>& ids) override
    {
        QStringList list;
        for (int id : ids)
            list << QString::number(id);
        calls << QStringLiteral("deleteNote [%1]").arg(list.join(QLatin1Char(',')));
        return answer;
    }
    bool moveNote(int noteId, int target) override
    {
        // Logs both numbers as the command passed them; an unreadable target shows as "moveNote 4
        // -1".
        calls << QStringLiteral("moveNote %1 %2").arg(noteId).arg(target);
        return answer;
    }
    int copyNote(int noteId, int target) override
    {
        calls << QStringLiteral("copyNote %1 %2").arg(noteId).arg(target);
        return copyResult;
    }

    QVector<QSharedPointer<NoteUser>> allUser() override
    {
        calls << QStringLiteral("allUser");
        return records<NoteUser>();
    }
    int addUser(QSharedPointer<NoteUser> r) override { user = r; return add("addUser"); }
    bool modifyUser(QSharedPointer<NoteUser> r) override { user = r; return modify("modifyUser"); }
    bool deleteUser(int id) override { return remove("deleteUser", id); }

private:
    // Logs the bare operation name with no id, because an add has no id to report until the
    // service answers.
    int add(const char* name)
    {
        calls << QString::fromLatin1(name);
        return addResult;
    }
    bool modify(const char* name)
    {
        calls << QString::fromLatin1(name);
        return answer;
    }
    bool remove(const char* name, int id)
    {
        // For example, ("deleteUser", 6) logs "deleteUser 6".
        calls << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(id);
        return answer;
    }
};

using Command = void (quillbench::*)();

class CommandsOnScriptedService : public ::testing::Test {
protected:
    CommandsOnScriptedService() { Singleton<NoteDB>::setStandIn(&service); }
    ~CommandsOnScriptedService() override { Singleton<NoteDB>::setStandIn(nullptr); }

    // Runs one command on `input`; returns {standard output, debug output}.
    std::pair<QByteArray, QByteArray> run(Command command, const std::string& input = std::string())
    {
        // Standard input comes from input for the length of this scope, and both streams are read
        // before the console goes out of scope.
        CapturedConsole console(input);
        (harness.*command)();
        return {console.out(), console.err()};
    }

    ScriptedNoteDB service;
    quillbench harness;
};

// How the debug stream shows a record's toString() text.
template <typename Record>
QByteArray shown(int id)
{
    // Builds the record the same way records() does, with only the id set, so its toString text is
    // exactly what the command logs for that listed record.
    Record record;
    record.id = id;
    return debugLine(record.toString());
}

// --- Lists -----------------------------------------------------------------

struct ListCase {
    const char* name;
    Command command;
    // The standard output expected before the number; the user list asks for none, so its prompt
    // is empty.
    const char* prompt;
    // The label before the count, spelled exactly as each command prints it. The debug stream adds
    // its own space, which gives two spaces before the number.
    const char* total;
    std::function<QByteArray(int)> show;

    // Makes gtest print the case by its name instead of dumping the struct's bytes.
    friend void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }
};

class ListCommands : public CommandsOnScriptedService, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListCommands, PrintAndCountOnlyTheRecordsThatArePresent)
{
    const ListCase& c = GetParam();
    struct ShapeCase {
        Shape shape;
        QList<int> shownIds;
    };
    // Null elements are neither shown nor counted. For example, NullInMiddle shows ids 7 and 9 and
    // counts 2, the same as Two.
    for (const ShapeCase& s : {ShapeCase{Shape::Empty, {}}, ShapeCase{Shape::NullFirst, {9}},
                               ShapeCase{Shape::NullInMiddle, {7, 9}}, ShapeCase{Shape::Two, {7, 9}}}) {
        service.shape = s.shape;
        // The "3" answers the owner prompt; the user list never reads it.
        const auto [out, err] = run(c.command, "3\n");
        QByteArray expected;
        for (int id : s.shownIds)
            expected += c.show(id);
        // For NullFirst this appends the line for id 9, then the label, a space and "1".
        expected += QByteArray(c.total) + " " + QByteArray::number(s.shownIds.size()) + "\n";
        EXPECT_EQ(out, QByteArray(c.prompt)) << c.name;
        EXPECT_EQ(err, expected) << c.name << " shape " << static_cast<int>(s.shape);
    }
}

// The last argument names each generated test after the case's name field.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ListCommands,
    ::testing::Values(
        ListCase{"UserParams", &quillbench::testAllUserParam, "请输入要查询的用户ID = ", "total recoard: ",
                 shown<NoteUserParam>},
        ListCase{"Attachments", &quillbench::testAllNoteAttachment, "请输入笔记ID: ", "total record: ",
                 shown<NoteAttachment>},
        ListCase{"Contents", &quillbench::testAllNoteContent, "请输入笔记ID: ", "total record: ", shown<NoteContent>},
        ListCase{"NoteBooks", &quillbench::testAllNoteBook, "请输入父笔记本ID: ", "total recoard: ", shown<NoteBook>},
        ListCase{"Notes", &quillbench::testAllNote, "请输入笔记本ID: ", "total recoard: ", shown<Note>},
        ListCase{"Users", &quillbench::testAllUser, "", "total record: ", shown<NoteUser>}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// --- Adds ------------------------------------------------------------------

struct AddCase {
    const char* name;
    Command command;
    int result;
    const char* out;
    const char* err;

    friend void PrintTo(const AddCase& c, std::ostream* os) { *os << c.name; }
};

class AddCommands : public CommandsOnScriptedService, public ::testing::WithParamInterface<AddCase> {};

TEST_P(AddCommands, ApplyTheirOwnTestToTheResult)
{
    // No input is given: the add commands build fixed records and ask for nothing.
    service.addResult = GetParam().result;
    const auto [out, err] = run(GetParam().command);
    EXPECT_EQ(out, QByteArray(GetParam().out));
    EXPECT_EQ(err, QByteArray(GetParam().err));
}

// Expands to four rows for results 5, 0, -1 and -2. The name is made by literal concatenation, so
// "UserParam" and "Five" give "UserParamFive". Debug output is always expected empty, since these
// commands report on standard output.
#define ADD_ROWS(tag, command, ok5, ok0, failMinus1, failMinus2)                                   \
    AddCase{tag "Five", command, 5, ok5, ""}, AddCase{tag "Zero", command, 0, ok0, ""},            \
        AddCase{tag "MinusOne", command, -1, failMinus1, ""},                                      \
        AddCase{tag "MinusTwo", command, -2, failMinus2, ""}

INSTANTIATE_TEST_SUITE_P(
    Results, AddCommands,
    ::testing::Values(
        // User parameters and notebooks: 0 or more is success.
        ADD_ROWS("UserParam", &quillbench::testAddUserParam, "插入数据成功，id = 5\n", "插入数据成功，id = 0\n",
                 "插入数据失败, ret = -1\n", "插入数据失败, ret = -2\n"),
        ADD_ROWS("NoteBook", &quillbench::testAddNoteBook, "插入数据成功，id = 5\n", "插入数据成功，id = 0\n",
                 "插入数据失败, ret = -1\n", "插入数据失败, ret = -2\n"),
        // Notes: 0 or more, and lastNoteBookId as the service left it.
        ADD_ROWS("Note", &quillbench::testAddNote, "插入数据成功，lastNoteBookId = 4id = 5\n",
                 "插入数据成功，lastNoteBookId = 4id = 0\n", "插入数据失败, ret = -1\n", "插入数据失败, ret = -2\n"),
        // Attachments and contents: only above 0 is success.
        ADD_ROWS("Attachment", &quillbench::testAddNoteAttachment, "附件添加到数据库成功, id = 5\n",
                 "附件添加到数据库失败, ret = 0\n", "附件添加到数据库失败, ret = -1\n",
                 "附件添加到数据库失败, ret = -2\n"),
        ADD_ROWS("Content", &quillbench::testAddNoteContent, "内容添加到数据库成功, id = 5\n",
                 "内容添加到数据库失败, ret = 0\n", "内容添加到数据库失败, ret = -1\n",
                 "内容添加到数据库失败, ret = -2\n"),
        // Users report on the debug stream; every negative result is a failure.
        AddCase{"UserFive", &quillbench::testAddUser, 5, "", "add User success. id =  5\n"},
        AddCase{"UserZero", &quillbench::testAddUser, 0, "", "add User success. id =  0\n"},
        AddCase{"UserMinusOne", &quillbench::testAddUser, -1, "", "add User failed. ret =  -1\n"},
        AddCase{"UserMinusTwo", &quillbench::testAddUser, -2, "", "add User failed. ret =  -2\n"}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

// Line `index` (0-based) among the listing lines of the golden file
// `name`: the lines that show a record, as the debug stream shows them.
QByteArray goldenListingLine(const char* name, int index)
{
    for (const QByteArray& line : goldenFile(QString::fromLatin1(name)).split('\n')) {
        // Listing lines are those beginning with a double quote. index counts down on each one, so
        // index 0 returns the first listing line.
        if (line.startsWith('"') && index-- == 0)
            return line + "\n";
    }
    ADD_FAILURE() << "no listing line " << index << " in " << name;
    return QByteArray();
}

// The golden listings were written with times shown in UTC, so the records' times are converted
// before they are printed for comparison.
QDateTime inUtc(const QDateTime& time)
{
    return time.toUTC();
}

// The records that the add commands hand the service, seen as the real
// program lists them from a new store (the golden listing files): each
// record gets the id that the store gives it, the note the notebook it is
// added to as its last notebook, and times are shown in UTC as there.
TEST_F(CommandsOnScriptedService, AddCommandsHandTheServiceTheirFixedRecords)
{
    // The window spans every add run, so mask can hide the creation and modification moments that
    // fall inside it. It is closed before any comparison.
    RunWindow window;
    for (Command command : {&quillbench::testAddUserParam, &quillbench::testAddNoteAttachment,
                            &quillbench::testAddNoteContent, &quillbench::testAddNoteBook, &quillbench::testAddNote,
                            &quillbench::testAddUser})
        run(command);
    window.close();

    // Every one of the six adds must have reached the service, or the comparisons below would
    // dereference null pointers.
    ASSERT_TRUE(service.param && service.attachment && service.content && service.noteBook && service.note &&
                service.user);
    EXPECT_LE(service.param->createTime, service.param->modifyTime);
    // The notebook add command leaves the id at 0 for the service to assign.
    EXPECT_EQ(service.noteBook->id, 0);

    NoteUserParam& param = *service.param;
    // Each record gets the id that a new store would give it before it is compared with the golden
    // line; the first record of a kind is 1.
    param.id = 1;
    param.createTime = inUtc(param.createTime);
    param.modifyTime = inUtc(param.modifyTime);
    EXPECT_EQ(window.mask(debugLine(param.toString())), goldenListingLine("listing/NoteUserParam.txt", 0));

    service.attachment->id = 1;
    EXPECT_EQ(debugLine(service.attachment->toString()), goldenListingLine("listing/NoteAttachment.txt", 0));

    service.content->id = 1;
    EXPECT_EQ(debugLine(service.content->toString()), goldenListingLine("listing/NoteContent.txt", 0));

    // Notebook 1 is the root that every store starts with.
    service.noteBook->id = 2;
    EXPECT_EQ(debugLine(service.noteBook->toString()), goldenListingLine("listing/NoteBook.txt", 0));

    Note& note = *service.note;
    note.id = 1;
    // Replaces the 4 that addNote wrote with the notebook the note is added to, as the real store
    // records it.
    note.lastNoteBookId = note.noteBookId;
    note.createTime = inUtc(note.createTime);
    note.modifyTime = inUtc(note.modifyTime);
    note.thirdTime = inUtc(note.thirdTime);
    EXPECT_EQ(window.mask(debugLine(note.toString())), goldenListingLine("listing/Note.txt", 0));

    service.user->id = 1;
    EXPECT_EQ(debugLine(service.user->toString()), goldenListingLine("listing/NoteUser.txt", 0));
}

// --- Modifies --------------------------------------------------------------

struct ModifyCase {
    const char* name;
    Command command;
    // Every row's notFound text is appended directly to the prompt, because the "3" typed after
    // the prompt is not echoed.
    const char* prompt;  // with the number 3 typed after it
    const char* notFound;
    const char* failed;
    const char* modifyCall;

    friend void PrintTo(const ModifyCase& c, std::ostream* os) { *os << c.name; }
};

class ModifyCommands : public CommandsOnScriptedService, public ::testing::WithParamInterface<ModifyCase> {};

TEST_P(ModifyCommands, TreatANullFirstRecordLikeAnEmptyList)
{
    // An empty list and a list whose first element is null must both print the not-found text and
    // never call modify.
    for (Shape shape : {Shape::Empty, Shape::NullFirst}) {
        service.shape = shape;
        // Cleared on each pass so the second shape cannot pass on the first shape's log.
        service.calls.clear();
        const auto [out, err] = run(GetParam().command, "3\n");
        EXPECT_EQ(out, QByteArray(GetParam().prompt) + GetParam().notFound);
        EXPECT_EQ(err, QByteArray());
        EXPECT_FALSE(service.calls.contains(QString::fromLatin1(GetParam().modifyCall))) << service.calls.join(' ').toStdString();
    }
}

TEST_P(ModifyCommands, ReportAFalseAnswerAsFailure)
{
    // With the default shape, record 7 is present, so modify is reached and its false answer must
    // print the failure text.
    service.answer = false;
    const auto [out, err] = run(GetParam().command, "3\n");
    EXPECT_EQ(out, QByteArray(GetParam().prompt) + GetParam().failed);
    EXPECT_EQ(err, QByteArray());
    EXPECT_TRUE(service.calls.contains(QString::fromLatin1(GetParam().modifyCall)));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ModifyCommands,
    ::testing::Values(
        ModifyCase{"UserParam", &quillbench::testModifyUserParam, "请输入要修改的用户ID = ",
                   "没有找到数据，请先添加数据", "数据修改失败。\n", "modifyUserParam"},
        ModifyCase{"Attachment", &quillbench::testModifyNoteAttachment, "请输入笔记ID = ",
                   "没有找到数据，请先添加数据", "数据修改失败。\n", "modifyNoteAttachment"},
        ModifyCase{"Content", &quillbench::testModifyNoteContent, "请输入笔记ID = ", "没有找到数据，请先添加数据",
                   "数据修改失败。\n", "modifyNoteContent"},
        ModifyCase{"NoteBook", &quillbench::testModifyNoteBook, "父笔记本ID = ", "没有找到数据，请先添加笔记本",
                   "数据修改失败。\n", "modifyNoteBook"},
        ModifyCase{"Note", &quillbench::testModifyNote, "请输入笔记所在笔记本ID: ", "没有找到数据，请先添加笔记",
                   "数据修改失败。\n", "modifyNote"},
        // The user list asks for no number; "3" stays unread.
        ModifyCase{"User", &quillbench::testModifyUser, "", "没有数据可以修改，请先添加数据.\n", "修改数据失败.\n",
                   "modifyUser"}),
    [](const ::testing::TestParamInfo<ModifyCase>& info) { return std::string(info.param.name); });

TEST_F(CommandsOnScriptedService, ModifyWorksOnTheFirstRecordOnly)
{
    service.shape = Shape::Two;
    service.answer = false;
    // The false answer keeps this run on the failure path; the record is still captured before the
    // service answers.
    run(&quillbench::testModifyNote, "3\n");
    ASSERT_TRUE(service.note);
    // Of ids 7 and 9, only the first listed record is handed to modify.
    EXPECT_EQ(service.note->id, 7);
    // The listed record's title starts empty, so the stamp it gets is exactly the ten digits.
    EXPECT_TRUE(QRegExp(QStringLiteral("[0-9]{10}")).exactMatch(service.note->title)) << qPrintable(service.note->title);
}

// --- Identifier commands -----------------------------------------------------

struct IdCase {
    const char* name;
    Command command;
    // Fed as standard input. Numbers may share a line or follow unreadable lines.
    const char* input;
    bool answer;
    int copyResult;
    // The single entry the calls log must hold afterwards, so each command makes exactly one
    // service call.
    const char* call;
    const char* out;

    friend void PrintTo(const IdCase& c, std::ostream* os) { *os << c.name; }
};

class IdentifierCommands : public CommandsOnScriptedService, public ::testing::WithParamInterface<IdCase> {};

TEST_P(IdentifierCommands, PassTheNumbersAsTypedAndReport)
{
    const IdCase& c = GetParam();
    service.answer = c.answer;
    service.copyResult = c.copyResult;
    const auto [out, err] = run(c.command, c.input);
    // The input rows cover several cases. "8\n-3\n" reads a notebook number that is never passed
    // on. "x\n4\n" still deletes note 4. "4\nzz\n" moves to -1. "99999999999" becomes -1.
    EXPECT_EQ(service.calls, QStringList{QString::fromUtf8(c.call)});
    EXPECT_EQ(out, QByteArray(c.out));
    EXPECT_EQ(err, QByteArray());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, IdentifierCommands,
    ::testing::Values(
        IdCase{"DeleteNoteIgnoresTheNotebook", &quillbench::testDeleteNote, "8\n-3\n", true, 0, "deleteNote [-3]",
               "请输入需要删除的笔记本ID: 请输入需要删除的笔记ID: 笔记删除成功, id = -3\n"},
        IdCase{"DeleteNoteFails", &quillbench::testDeleteNote, "x\n4\n", false, 0, "deleteNote [4]",
               "请输入需要删除的笔记本ID: 请输入需要删除的笔记ID: 笔记删除失败, id = 4\n"},
        IdCase{"MoveSucceeds", &quillbench::testMoveNote, "4 2\n", true, 0, "moveNote 4 2",
               "请输入需要移动的笔记ID: 请输入需要移动到目标笔记本ID: 笔记移动成功。\n"},
        IdCase{"MoveFails", &quillbench::testMoveNote, "4\nzz\n", false, 0, "moveNote 4 -1",
               "请输入需要移动的笔记ID: 请输入需要移动到目标笔记本ID: 笔记移动失败。\n"},
        IdCase{"CopyAboveZero", &quillbench::testCopyNote, "4\n2\n", true, 1, "copyNote 4 2",
               "请输入需要复制的笔记ID: 请输入需要复制到目标笔记本ID: 复制成功: 1\n"},
        IdCase{"CopyZeroFails", &quillbench::testCopyNote, "4\n2\n", true, 0, "copyNote 4 2",
               "请输入需要复制的笔记ID: 请输入需要复制到目标笔记本ID: 复制失败. \n"},
        IdCase{"CopyNegativeFails", &quillbench::testCopyNote, "4\n2\n", true, -1, "copyNote 4 2",
               "请输入需要复制的笔记ID: 请输入需要复制到目标笔记本ID: 复制失败. \n"},
        IdCase{"DeleteUserParam", &quillbench::testDeleteUserParam, "-1\n", false, 0, "deleteUserParam -1",
               "请输入要删除数据的id = 删除失败。id = -1\n"},
        IdCase{"DeleteAttachment", &quillbench::testDeleteNoteAttachment, "12\n", true, 0, "deleteNoteAttachment 12",
               "请输入需要删除的附件ID: 附件删除成功, id = 12\n"},
        IdCase{"DeleteContent", &quillbench::testDeleteNoteContent, "0\n", true, 0, "deleteNoteContent 0",
               "请输入要删除内容的id = 删除成功。id = 0\n"},
        IdCase{"DeleteNoteBook", &quillbench::testDeleteNoteBook, "99999999999\n", false, 0, "deleteNoteBook -1",
               "请输入要删除笔记本的id = 删除失败。id = -1\n"},
        IdCase{"DeleteUser", &quillbench::testDeleteUser, "6\n", true, 0, "deleteUser 6",
               "请输入需要删除的用户ID: 用户删除成功, id = 6\n"}),
    [](const ::testing::TestParamInfo<IdCase>& info) { return std::string(info.param.name); });

}  // namespace
