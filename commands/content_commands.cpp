// Commands 9 to 12: list, add, modify and delete the contents of a note.

#include "app/quillbench.h"
#include "commands/command_support.h"
#include "commands/fixed_records.h"

using commands::firstRecord;

void quillbench::testAllNoteContent()
{
    console::write(QStringLiteral("请输入笔记ID: "));
    const int noteId = console::readNumber();
    commands::listRecords(Singleton<NoteDB>::instance()->allNoteContent(noteId), "total record: ");
}

void quillbench::testAddNoteContent()
{
    const QSharedPointer<NoteContent> content = commands::fixedContent();
    const int ret = Singleton<NoteDB>::instance()->addNoteContent(content);
    if (ret > 0)
        console::writeLine(QStringLiteral("内容添加到数据库成功, id = "), ret);
    else
        console::writeLine(QStringLiteral("内容添加到数据库失败, ret = "), ret);
}

void quillbench::testModifyNoteContent()
{
    console::write(QStringLiteral("请输入笔记ID = "));
    const int noteId = console::readNumber();
    const auto contents = Singleton<NoteDB>::instance()->allNoteContent(noteId);
    const QSharedPointer<NoteContent> content = firstRecord(contents);
    if (!content) {
        console::write(QStringLiteral("没有找到数据，请先添加数据"));
        return;
    }
    commands::stampAndModify(content, &NoteContent::data, QDateTime::currentDateTime(),
                             &NoteDB::modifyNoteContent, " recode, oldData = ", ", newData = ");
}

void quillbench::testDeleteNoteContent()
{
    console::write(QStringLiteral("请输入要删除内容的id = "));
    const int id = console::readNumber();
    if (Singleton<NoteDB>::instance()->deleteNoteContent(id))
        console::writeLine(QStringLiteral("删除成功。id = "), id);
    else
        console::writeLine(QStringLiteral("删除失败。id = "), id);
}
