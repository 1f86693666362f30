// Commands 5 to 8: list, add, modify and delete the attachments of a note.

#include "app/quillbench.h"
#include "commands/command_support.h"
#include "commands/fixed_records.h"

using commands::firstRecord;

void quillbench::testAllNoteAttachment()
{
    console::write(QStringLiteral("请输入笔记ID: "));
    const int noteId = console::readNumber();
    commands::listRecords(Singleton<NoteDB>::instance()->allNoteAttachment(noteId), "total record: ");
}

void quillbench::testAddNoteAttachment()
{
    const QSharedPointer<NoteAttachment> attachment = commands::fixedAttachment();
    const int ret = Singleton<NoteDB>::instance()->addNoteAttachment(attachment);
    if (ret > 0)
        console::writeLine(QStringLiteral("附件添加到数据库成功, id = "), ret);
    else
        console::writeLine(QStringLiteral("附件添加到数据库失败, ret = "), ret);
}

void quillbench::testModifyNoteAttachment()
{
    console::write(QStringLiteral("请输入笔记ID = "));
    const int noteId = console::readNumber();
    const auto attachments = Singleton<NoteDB>::instance()->allNoteAttachment(noteId);
    const QSharedPointer<NoteAttachment> attachment = firstRecord(attachments);
    if (!attachment) {
        console::write(QStringLiteral("没有找到数据，请先添加数据"));
        return;
    }
    commands::stampAndModify(attachment, &NoteAttachment::fileName, QDateTime::currentDateTime(),
                             &NoteDB::modifyNoteAttachment, " recode, oldFileName = ", ", newFileName = ");
}

void quillbench::testDeleteNoteAttachment()
{
    console::write(QStringLiteral("请输入需要删除的附件ID: "));
    const int id = console::readNumber();
    if (Singleton<NoteDB>::instance()->deleteNoteAttachment(id))
        console::writeLine(QStringLiteral("附件删除成功, id = "), id);
    else
        console::writeLine(QStringLiteral("附件删除失败, id = "), id);
}
