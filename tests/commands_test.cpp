// Every record command through the real program and the real store: scripted
// standard input, exact standard output and debug output. The store file
// lives on between runs; the debug output of a record kind's runs, its
// listing lines included, is pinned by a golden file under tests/golden/,
// and this test process reads the store as a second user of the same file
// to check what the commands left there.

#include "store/note_db.h"
#include "support/golden.h"
#include "support/quillbench_process.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

class Transcript : public ::testing::Test {
protected:
    Transcript() { qputenv("QUILLBENCH_DB", store.path().toUtf8()); }
    ~Transcript() override { qunsetenv("QUILLBENCH_DB"); }

    // Runs the commands of `script`, then quits. Times are shown in UTC so
    // that the golden files hold the same text on every machine; the debug
    // output of every run is kept for goldenDebugOutput().
    ProcessResult run(const QByteArray& script)
    {
        ProcessResult r = runQuillbench(script + "0\n", store.path(), {{QStringLiteral("TZ"), QStringLiteral("UTC")}});
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 255);
        debugOutput += r.err;
        return r;
    }

    // The debug output of all runs so far, with the moments of the runs
    // masked, against tests/golden/<name>: every listed record's line is
    // pinned there field by field.
    void expectGoldenDebugOutput(const char* name)
    {
        window.close();
        EXPECT_EQ(window.mask(debugOutput), goldenFile(QString::fromLatin1(name)));
    }

    // The text that a modify command stamped: `old` and ten digits.
    static void expectStamped(const QString& text, const QString& old)
    {
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\\A") + QRegularExpression::escape(old) +
                                       QStringLiteral("[0-9]{10}\\z"))
                        .match(text)
                        .hasMatch())
            << qPrintable(text);
    }

    ScratchStore store;
    NoteDB reader;
    RunWindow window;
    QByteArray debugOutput;
};

// One run of a record kind's list, add, modify and delete commands, and the
// standard output of each command in it.
struct Run {
    QByteArray script;
    QList<QByteArray> outputs;
};

// A record kind whose commands list, add, modify and delete records of one
// owner: the runs, in order, with the modify run second; what the store
// then holds, read by this process as a second user of the file; and the
// golden file of the debug output of all runs.
struct KindCase {
    const char* name;
    std::vector<Run> runs;
    // The owner's records' stamped text after the modify run, first to last.
    std::function<QStringList(NoteDB&)> texts;
    QString fixedText;  // the text that the add command gives every record
    int remaining;      // records left after the delete run
    const char* golden;

    friend void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }
};

template <typename Record>
QStringList textsOf(const QVector<QSharedPointer<Record>>& records, QString Record::*text)
{
    QStringList texts;
    for (const auto& record : records)
        texts << (*record).*text;
    return texts;
}

const QByteArray paramListPrompt = "请输入要查询的用户ID = ";
const QByteArray noteListPrompt = "请输入笔记ID: ";
const QByteArray noteBookListPrompt = "请输入父笔记本ID: ";
const QByteArray noteBookDeletePrompt = "请输入要删除笔记本的id = ";

class RecordKind : public Transcript, public ::testing::WithParamInterface<KindCase> {};

TEST_P(RecordKind, ListAddModifyDelete)
{
    const KindCase& c = GetParam();
    for (std::size_t i = 0; i < c.runs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "run " << i + 1);
        const ProcessResult r = run(c.runs[i].script);
        EXPECT_EQ(r.out, transcript(c.runs[i].outputs));
        if (i == 1) {
            // Only the owner's first record is stamped.
            const QStringList texts = c.texts(reader);
            ASSERT_GE(texts.size(), 2);
            expectStamped(texts[0], c.fixedText);
            EXPECT_EQ(texts[1], c.fixedText);
        }
    }
    EXPECT_EQ(c.texts(reader).size(), c.remaining);
    expectGoldenDebugOutput(c.golden);
}

INSTANTIATE_TEST_SUITE_P(
    Transcript, RecordKind,
    ::testing::Values(
        KindCase{"UserParameters",
                 {{"1\n0\n2\n2\n1\n0\n",
                   {paramListPrompt, "插入数据成功，id = 1\n", "插入数据成功，id = 2\n", paramListPrompt}},
                  {"3\n0\n3\n5\n",
                   {"请输入要修改的用户ID = ", "请输入要修改的用户ID = 没有找到数据，请先添加数据"}},
                  {"4\n2\n4\n2\n1\n0\n",
                   {"请输入要删除数据的id = 删除成功。id = 2\n", "请输入要删除数据的id = 删除失败。id = 2\n",
                    paramListPrompt}}},
                 [](NoteDB& db) { return textsOf(db.allUserParam(0), &NoteUserParam::value); },
                 QStringLiteral("1"),
                 1,
                 "listing/NoteUserParam.txt"},
        // The fixed attachment and content belong to note 2, which a new
        // store lacks: the first add fails.
        KindCase{"Attachments",
                 {{"5\n2\n6\n18\n18\n6\n6\n5\n2\n",
                   {noteListPrompt, "附件添加到数据库失败, ret = -1\n", "插入数据成功，lastNoteBookId = 1id = 1\n",
                    "插入数据成功，lastNoteBookId = 1id = 2\n", "附件添加到数据库成功, id = 1\n",
                    "附件添加到数据库成功, id = 2\n", noteListPrompt}},
                  {"7\n2\n7\n9\n", {"请输入笔记ID = ", "请输入笔记ID = 没有找到数据，请先添加数据"}},
                  {"8\n1\n8\n1\n5\n2\n",
                   {"请输入需要删除的附件ID: 附件删除成功, id = 1\n", "请输入需要删除的附件ID: 附件删除失败, id = 1\n",
                    noteListPrompt}}},
                 [](NoteDB& db) { return textsOf(db.allNoteAttachment(2), &NoteAttachment::fileName); },
                 QStringLiteral("aaa.txt"),
                 1,
                 "listing/NoteAttachment.txt"},
        KindCase{"Contents",
                 {{"9\n2\n10\n18\n18\n10\n10\n9\n2\n",
                   {noteListPrompt, "内容添加到数据库失败, ret = -1\n", "插入数据成功，lastNoteBookId = 1id = 1\n",
                    "插入数据成功，lastNoteBookId = 1id = 2\n", "内容添加到数据库成功, id = 1\n",
                    "内容添加到数据库成功, id = 2\n", noteListPrompt}},
                  {"11\n2\n11\n9\n", {"请输入笔记ID = ", "请输入笔记ID = 没有找到数据，请先添加数据"}},
                  {"12\n1\n12\n1\n9\n2\n",
                   {"请输入要删除内容的id = 删除成功。id = 1\n", "请输入要删除内容的id = 删除失败。id = 1\n",
                    noteListPrompt}}},
                 [](NoteDB& db) { return textsOf(db.allNoteContent(2), &NoteContent::data); },
                 QStringLiteral("Hello world"),
                 1,
                 "listing/NoteContent.txt"},
        // The root notebook (id 1, listed under parent 0) is never deleted;
        // a notebook that still holds notes neither: see the notes
        // transcript.
        KindCase{"NoteBooks",
                 {{"13\n1\n14\n14\n13\n1\n13\n0\n",
                   {noteBookListPrompt, "插入数据成功，id = 2\n", "插入数据成功，id = 3\n", noteBookListPrompt,
                    noteBookListPrompt}},
                  {"15\n1\n15\n7\n", {"父笔记本ID = ", "父笔记本ID = 没有找到数据，请先添加笔记本"}},
                  {"16\n1\n16\n3\n16\n3\n13\n1\n",
                   {noteBookDeletePrompt + "删除失败。id = 1\n", noteBookDeletePrompt + "删除成功。id = 3\n",
                    noteBookDeletePrompt + "删除失败。id = 3\n", noteBookListPrompt}}},
                 [](NoteDB& db) { return textsOf(db.allNoteBook(1), &NoteBook::name); },
                 QStringLiteral("Hello world"),
                 1,
                 "listing/NoteBook.txt"}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST_F(Transcript, Notes)
{
    ProcessResult r = run("17\n1\n18\n18\n17\n1\n");
    const QByteArray listPrompt = "请输入笔记本ID: ";
    EXPECT_EQ(r.out, transcript({listPrompt, "插入数据成功，lastNoteBookId = 1id = 1\n",
                                 "插入数据成功，lastNoteBookId = 1id = 2\n", listPrompt}));

    r = run("19\n1\n19\n5\n");
    const QByteArray modifyPrompt = "请输入笔记所在笔记本ID: ";
    EXPECT_EQ(r.out, transcript({modifyPrompt, modifyPrompt + "没有找到数据，请先添加笔记"}));
    const auto notes = reader.allNote(1);
    ASSERT_EQ(notes.size(), 2);
    expectStamped(notes[0]->title, QStringLiteral("addNote"));

    // A new notebook 2; note 1 moves there, note 2 is copied there (note 3).
    r = run("14\n21\n1\n2\n21\n1\n99\n22\n2\n2\n22\n9\n2\n17\n2\n16\n2\n");
    EXPECT_EQ(r.out, transcript({"插入数据成功，id = 2\n",
                                 "请输入需要移动的笔记ID: 请输入需要移动到目标笔记本ID: 笔记移动成功。\n",
                                 "请输入需要移动的笔记ID: 请输入需要移动到目标笔记本ID: 笔记移动失败。\n",
                                 "请输入需要复制的笔记ID: 请输入需要复制到目标笔记本ID: 复制成功: 3\n",
                                 "请输入需要复制的笔记ID: 请输入需要复制到目标笔记本ID: 复制失败. \n", listPrompt,
                                 "请输入要删除笔记本的id = 删除失败。id = 2\n"}));
    const auto moved = reader.allNote(2);
    ASSERT_EQ(moved.size(), 2);
    EXPECT_EQ(moved[0]->id, 1);
    EXPECT_EQ(moved[0]->lastNoteBookId, 1);
    EXPECT_EQ(moved[1]->id, 3);
    EXPECT_EQ(moved[1]->title, QStringLiteral("addNote"));

    r = run("20\n7\n1\n20\n1\n1\n17\n2\n");
    const QByteArray deletePrompts = "请输入需要删除的笔记本ID: 请输入需要删除的笔记ID: ";
    EXPECT_EQ(r.out, transcript({deletePrompts + "笔记删除成功, id = 1\n", deletePrompts + "笔记删除失败, id = 1\n",
                                 listPrompt}));
    EXPECT_EQ(reader.allNote(2).size(), 1);
    expectGoldenDebugOutput("listing/Note.txt");
}

TEST_F(Transcript, Users)
{
    ProcessResult r = run("23\n25\n24\n24\n23\n");
    EXPECT_EQ(r.out, transcript({"", "没有数据可以修改，请先添加数据.\n", "", "", ""}));

    // The message ends with a line end of its own, so an empty line follows.
    r = run("25\n25\n");
    EXPECT_EQ(r.out, transcript({"修改数据成功.\n", "修改数据成功.\n"}));
    EXPECT_EQ(r.err, QByteArray("id =  1 , old passId:  \"0430544\" , new passId:  \"666666\" \n\n"
                                "id =  1 , old passId:  \"666666\" , new passId:  \"666666\" \n\n"));

    r = run("26\n2\n26\n2\n23\n");
    EXPECT_EQ(r.out, transcript({"请输入需要删除的用户ID: 用户删除成功, id = 2\n",
                                 "请输入需要删除的用户ID: 用户删除失败, id = 2\n", ""}));
    const auto users = reader.allUser();
    ASSERT_EQ(users.size(), 1);
    EXPECT_EQ(users[0]->freeSpace, 1600000 - 160);
    expectGoldenDebugOutput("listing/NoteUser.txt");
}

TEST_F(Transcript, ANumberAndTheRestOfItsLine)
{
    // "5 9" runs command 5 for note 9; "  13" runs command 13.
    const ProcessResult r = run("5 9\n  13 0\n");
    EXPECT_EQ(r.out, transcript({"请输入笔记ID: ", "请输入父笔记本ID: "}));
    EXPECT_EQ(r.err, QByteArray("total record:  0\n"
                                "\"NoteBook(id=1, parentId=0, number=0, state=0, digest1=\\\"\\\", digest2=\\\"\\\", "
                                "name=\\\"Default\\\")\"\n"
                                "total recoard:  1\n"));
}

TEST_F(Transcript, ABadNumberInsideACommandGoesOnWithMinusOne)
{
    const ProcessResult r = run("4\nabc\n16\n99999999999\n");
    EXPECT_EQ(r.out, transcript({"请输入要删除数据的id = 删除失败。id = -1\n", "请输入要删除笔记本的id = 删除失败。id = -1\n"}));
}

TEST_F(Transcript, EndOfInputInsideACommand)
{
    const ProcessResult r = runQuillbench("21\n4", store.path());
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, menuPass() + "请输入需要移动的笔记ID: 请输入需要移动到目标笔记本ID: 笔记移动失败。\n" + pauseText() +
                         menuPass());
}

}  // namespace

namespace {

TEST(UnusableStore, EveryCommandReportsFailureAndTheFileStaysAsItWas)
{
    ScratchStore store;
    QFile file(store.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
    file.write(garbage);
    file.close();

    const ProcessResult r = runQuillbench("1\n0\n2\n18\n24\n27\nabc\nabc\n0\n", store.path());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 255);
    EXPECT_EQ(r.out, transcript({"请输入要查询的用户ID = ", "插入数据失败, ret = -1\n", "插入数据失败, ret = -1\n", "",
                                 "请输入需要插入的内容: 请输入需要查找的内容: 全文搜索失败。ret = -1\n"}));

    // One line naming the file for every operation that could not be done,
    // then the commands' own debug output.
    const QByteArray problem = "quillbench: " + store.path().toUtf8() + ": ";
    QList<QByteArray> lines = r.err.split('\n');
    ASSERT_EQ(lines.takeLast(), QByteArray());
    const QList<QByteArray> own = {"total recoard:  0", "add User failed. ret =  -1"};
    int problems = 0;
    for (const QByteArray& line : lines) {
        if (line.startsWith(problem))
            ++problems;
        else
            EXPECT_TRUE(own.contains(line)) << line.toStdString();
    }
    EXPECT_EQ(problems, 7);  // list, three adds, two index adds, one search

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
}

}  // namespace
