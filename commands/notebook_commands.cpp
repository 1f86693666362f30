// Commands 13 to 16: list, add, rename and delete notebooks.

#include "app/quillbench.h"
#include "commands/command_support.h"
#include "commands/fixed_records.h"

using commands::firstRecord;

void quillbench::testAllNoteBook()
{
    console::write(QStringLiteral("请输入父笔记本ID: "));
    const int parentId = console::readNumber();
    commands::listRecords(Singleton<NoteDB>::instance()->allNoteBook(parentId), "total recoard: ");
}

void quillbench::testAddNoteBook()
{
    const QSharedPointer<NoteBook> noteBook = commands::fixedNoteBook();
    const int ret = Singleton<NoteDB>::instance()->addNoteBook(noteBook);
    if (ret >= 0)
        console::writeLine(QStringLiteral("插入数据成功，id = "), ret);
    else
        console::writeLine(QStringLiteral("插入数据失败, ret = "), ret);
}

void quillbench::testModifyNoteBook()
{
    console::write(QStringLiteral("父笔记本ID = "));
    const int parentId = console::readNumber();
    const auto noteBooks = Singleton<NoteDB>::instance()->allNoteBook(parentId);
    const QSharedPointer<NoteBook> noteBook = firstRecord(noteBooks);
    if (!noteBook) {
        console::write(QStringLiteral("没有找到数据，请先添加笔记本"));
        return;
    }
    commands::stampAndModify(noteBook, &NoteBook::name, QDateTime::currentDateTime(), &NoteDB::modifyNoteBook,
                             " recode, oldName = ", ", newName = ");
}

void quillbench::testDeleteNoteBook()
{
    console::write(QStringLiteral("请输入要删除笔记本的id = "));
    const int id = console::readNumber();
    if (Singleton<NoteDB>::instance()->deleteNoteBook(id))
        console::writeLine(QStringLiteral("删除成功。id = "), id);
    else
        console::writeLine(QStringLiteral("删除失败。id = "), id);
}
