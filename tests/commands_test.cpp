// Every record command through the real program and the real store: scripted
// standard input, exact standard output and debug output. The store file
// lives on between runs, and this test process reads it as a second user of
// the same file to learn what the listings must show.

#include "store/note_db.h"
#include "support/quillbench_process.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

class Transcript : public ::testing::Test {
protected:
    Transcript() { qputenv("QUILLBENCH_DB", store.path().toUtf8()); }
    ~Transcript() override { qunsetenv("QUILLBENCH_DB"); }

    // Runs the commands of `script`, then quits.
    ProcessResult run(const QByteArray& script)
    {
        ProcessResult r = runQuillbench(script + "0\n", store.path());
        EXPECT_TRUE(r.finished);
        EXPECT_EQ(r.exitCode, 255);
        return r;
    }

    template <typename Record>
    static QByteArray listing(const QVector<QSharedPointer<Record>>& records, const char* total)
    {
        QByteArray out;
        for (const auto& record : records)
            out += debugLine(record->toString());
        return out + total + " " + QByteArray::number(records.size()) + "\n";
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

    static QByteArray quoted(const QString& text) { return "\"" + text.toUtf8() + "\""; }

    ScratchStore store;
    NoteDB reader;
};

TEST_F(Transcript, UserParameters)
{
    ProcessResult r = run("1\n0\n2\n2\n1\n0\n");
    const QByteArray listPrompt = "请输入要查询的用户ID = ";
    EXPECT_EQ(r.out, transcript({listPrompt, "插入数据成功，id = 1\n", "插入数据成功，id = 2\n", listPrompt}));
    EXPECT_EQ(r.err, "total recoard:  0\n" + listing(reader.allUserParam(0), "total recoard: "));

    r = run("3\n0\n3\n5\n");
    const QByteArray modifyPrompt = "请输入要修改的用户ID = ";
    EXPECT_EQ(r.out, transcript({modifyPrompt, modifyPrompt + "没有找到数据，请先添加数据"}));
    const auto params = reader.allUserParam(0);
    ASSERT_EQ(params.size(), 2);
    expectStamped(params[0]->value, QStringLiteral("1"));
    EXPECT_EQ(params[1]->value, QStringLiteral("1"));
    EXPECT_EQ(r.err, "id =  1  recode, oldValue =  \"1\" , newValue =  " + quoted(params[0]->value) + "\n");

    r = run("4\n2\n4\n2\n1\n0\n");
    EXPECT_EQ(r.out, transcript({"请输入要删除数据的id = 删除成功。id = 2\n", "请输入要删除数据的id = 删除失败。id = 2\n",
                                 listPrompt}));
    EXPECT_EQ(r.err, listing(reader.allUserParam(0), "total recoard: "));
    EXPECT_EQ(reader.allUserParam(0).size(), 1);
}

TEST_F(Transcript, Attachments)
{
    // The fixed attachment belongs to note 2, which a new store lacks.
    ProcessResult r = run("5\n2\n6\n18\n18\n6\n6\n5\n2\n");
    const QByteArray listPrompt = "请输入笔记ID: ";
    EXPECT_EQ(r.out, transcript({listPrompt, "附件添加到数据库失败, ret = -1\n",
                                 "插入数据成功，lastNoteBookId = 1id = 1\n", "插入数据成功，lastNoteBookId = 1id = 2\n",
                                 "附件添加到数据库成功, id = 1\n", "附件添加到数据库成功, id = 2\n", listPrompt}));
    EXPECT_EQ(r.err, "total record:  0\n" + listing(reader.allNoteAttachment(2), "total record: "));

    r = run("7\n2\n7\n9\n");
    const QByteArray modifyPrompt = "请输入笔记ID = ";
    EXPECT_EQ(r.out, transcript({modifyPrompt, modifyPrompt + "没有找到数据，请先添加数据"}));
    const auto attachments = reader.allNoteAttachment(2);
    ASSERT_EQ(attachments.size(), 2);
    expectStamped(attachments[0]->fileName, QStringLiteral("aaa.txt"));
    EXPECT_EQ(r.err, "id =  1  recode, oldFileName =  \"aaa.txt\" , newFileName =  " +
                         quoted(attachments[0]->fileName) + "\n");

    r = run("8\n1\n8\n1\n5\n2\n");
    EXPECT_EQ(r.out, transcript({"请输入需要删除的附件ID: 附件删除成功, id = 1\n",
                                 "请输入需要删除的附件ID: 附件删除失败, id = 1\n", listPrompt}));
    EXPECT_EQ(r.err, listing(reader.allNoteAttachment(2), "total record: "));
    EXPECT_EQ(reader.allNoteAttachment(2).size(), 1);
}

TEST_F(Transcript, Contents)
{
    ProcessResult r = run("9\n2\n10\n18\n18\n10\n10\n9\n2\n");
    const QByteArray listPrompt = "请输入笔记ID: ";
    EXPECT_EQ(r.out, transcript({listPrompt, "内容添加到数据库失败, ret = -1\n",
                                 "插入数据成功，lastNoteBookId = 1id = 1\n", "插入数据成功，lastNoteBookId = 1id = 2\n",
                                 "内容添加到数据库成功, id = 1\n", "内容添加到数据库成功, id = 2\n", listPrompt}));
    EXPECT_EQ(r.err, "total record:  0\n" + listing(reader.allNoteContent(2), "total record: "));

    r = run("11\n2\n11\n9\n");
    const QByteArray modifyPrompt = "请输入笔记ID = ";
    EXPECT_EQ(r.out, transcript({modifyPrompt, modifyPrompt + "没有找到数据，请先添加数据"}));
    const auto contents = reader.allNoteContent(2);
    ASSERT_EQ(contents.size(), 2);
    expectStamped(contents[0]->data, QStringLiteral("Hello world"));
    EXPECT_EQ(r.err, "id =  1  recode, oldData =  \"Hello world\" , newData =  " + quoted(contents[0]->data) + "\n");

    r = run("12\n1\n12\n1\n9\n2\n");
    EXPECT_EQ(r.out, transcript({"请输入要删除内容的id = 删除成功。id = 1\n", "请输入要删除内容的id = 删除失败。id = 1\n",
                                 listPrompt}));
    EXPECT_EQ(r.err, listing(reader.allNoteContent(2), "total record: "));
    EXPECT_EQ(reader.allNoteContent(2).size(), 1);
}

TEST_F(Transcript, NoteBooks)
{
    ProcessResult r = run("13\n1\n14\n14\n13\n1\n13\n0\n");
    const QByteArray listPrompt = "请输入父笔记本ID: ";
    EXPECT_EQ(r.out, transcript({listPrompt, "插入数据成功，id = 2\n", "插入数据成功，id = 3\n", listPrompt, listPrompt}));
    const auto root = reader.allNoteBook(0);
    ASSERT_EQ(root.size(), 1);
    EXPECT_EQ(root[0]->name, QStringLiteral("Default"));
    EXPECT_EQ(r.err, "total recoard:  0\n" + listing(reader.allNoteBook(1), "total recoard: ") +
                         listing(root, "total recoard: "));

    r = run("15\n1\n15\n7\n");
    const QByteArray modifyPrompt = "父笔记本ID = ";
    EXPECT_EQ(r.out, transcript({modifyPrompt, modifyPrompt + "没有找到数据，请先添加笔记本"}));
    const auto noteBooks = reader.allNoteBook(1);
    ASSERT_EQ(noteBooks.size(), 2);
    expectStamped(noteBooks[0]->name, QStringLiteral("Hello world"));
    EXPECT_EQ(noteBooks[1]->name, QStringLiteral("Hello world"));
    EXPECT_EQ(r.err, "id =  2  recode, oldName =  \"Hello world\" , newName =  " + quoted(noteBooks[0]->name) + "\n");

    // The root is never deleted (a notebook that still holds notes neither:
    // see the notes transcript).
    r = run("16\n1\n16\n3\n16\n3\n13\n1\n");
    const QByteArray deletePrompt = "请输入要删除笔记本的id = ";
    EXPECT_EQ(r.out, transcript({deletePrompt + "删除失败。id = 1\n", deletePrompt + "删除成功。id = 3\n",
                                 deletePrompt + "删除失败。id = 3\n", listPrompt}));
    EXPECT_EQ(r.err, listing(reader.allNoteBook(1), "total recoard: "));
    EXPECT_EQ(reader.allNoteBook(1).size(), 1);
}

TEST_F(Transcript, Notes)
{
    ProcessResult r = run("17\n1\n18\n18\n17\n1\n");
    const QByteArray listPrompt = "请输入笔记本ID: ";
    EXPECT_EQ(r.out, transcript({listPrompt, "插入数据成功，lastNoteBookId = 1id = 1\n",
                                 "插入数据成功，lastNoteBookId = 1id = 2\n", listPrompt}));
    EXPECT_EQ(r.err, "total recoard:  0\n" + listing(reader.allNote(1), "total recoard: "));

    r = run("19\n1\n19\n5\n");
    const QByteArray modifyPrompt = "请输入笔记所在笔记本ID: ";
    EXPECT_EQ(r.out, transcript({modifyPrompt, modifyPrompt + "没有找到数据，请先添加笔记"}));
    const auto notes = reader.allNote(1);
    ASSERT_EQ(notes.size(), 2);
    expectStamped(notes[0]->title, QStringLiteral("addNote"));
    EXPECT_EQ(r.err, "id =  1  recode, oldTitle =  \"addNote\" , newTitle =  " + quoted(notes[0]->title) + "\n");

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
    EXPECT_EQ(r.err, listing(moved, "total recoard: "));

    r = run("20\n7\n1\n20\n1\n1\n17\n2\n");
    const QByteArray deletePrompts = "请输入需要删除的笔记本ID: 请输入需要删除的笔记ID: ";
    EXPECT_EQ(r.out, transcript({deletePrompts + "笔记删除成功, id = 1\n", deletePrompts + "笔记删除失败, id = 1\n",
                                 listPrompt}));
    EXPECT_EQ(r.err, listing(reader.allNote(2), "total recoard: "));
    EXPECT_EQ(reader.allNote(2).size(), 1);
}

TEST_F(Transcript, Users)
{
    ProcessResult r = run("23\n25\n24\n24\n23\n");
    EXPECT_EQ(r.out, transcript({"", "没有数据可以修改，请先添加数据.\n", "", "", ""}));
    EXPECT_EQ(r.err, "total record:  0\nadd User success. id =  1\nadd User success. id =  2\n" +
                         listing(reader.allUser(), "total record: "));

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
    EXPECT_EQ(r.err, listing(users, "total record: "));
}

TEST_F(Transcript, ANumberAndTheRestOfItsLine)
{
    // "5 9" runs command 5 for note 9; "  13" runs command 13.
    const ProcessResult r = run("5 9\n  13 0\n");
    EXPECT_EQ(r.out, transcript({"请输入笔记ID: ", "请输入父笔记本ID: "}));
    EXPECT_EQ(r.err, "total record:  0\n" + listing(reader.allNoteBook(0), "total recoard: "));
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
