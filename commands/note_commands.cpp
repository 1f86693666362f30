// Commands 17 to 22: list, add, retitle, delete, move and copy notes.

#include "app/quillbench.h"
#include "commands/command_support.h"
#include "commands/fixed_records.h"

using commands::firstRecord;

void quillbench::testAllNote()
{
    console::write(QStringLiteral("请输入笔记本ID: "));
    const int noteBookId = console::readNumber();
    commands::listRecords(Singleton<NoteDB>::instance()->allNote(noteBookId), "total recoard: ");
}

void quillbench::testAddNote()
{
    const QSharedPointer<Note> note = commands::fixedNote();
    const int ret = Singleton<NoteDB>::instance()->addNote(note);
    if (ret >= 0) {
        console::writeLine(QStringLiteral("插入数据成功，lastNoteBookId = ") + QString::number(note->lastNoteBookId)
                           + QStringLiteral("id = ") + QString::number(ret));
    } else {
        console::writeLine(QStringLiteral("插入数据失败, ret = "), ret);
    }
}

void quillbench::testModifyNote()
{
    console::write(QStringLiteral("请输入笔记所在笔记本ID: "));
    const int noteBookId = console::readNumber();
    const auto notes = Singleton<NoteDB>::instance()->allNote(noteBookId);
    const QSharedPointer<Note> note = firstRecord(notes);
    if (!note) {
        console::write(QStringLiteral("没有找到数据，请先添加笔记"));
        return;
    }
    commands::stampAndModify(note, &Note::title, QDateTime::currentDateTime(), &NoteDB::modifyNote,
                             " recode, oldTitle = ", ", newTitle = ");
}

void quillbench::testDeleteNote()
{
    // The notebook is asked for but not needed: a note is known by its id.
    console::write(QStringLiteral("请输入需要删除的笔记本ID: "));
    console::readNumber();
    console::write(QStringLiteral("请输入需要删除的笔记ID: "));
    const int noteId = console::readNumber();
    if (Singleton<NoteDB>::instance()->deleteNote(QVector<int>{noteId}))
        console::writeLine(QStringLiteral("笔记删除成功, id = "), noteId);
    else
        console::writeLine(QStringLiteral("笔记删除失败, id = "), noteId);
}

void quillbench::testMoveNote()
{
    console::write(QStringLiteral("请输入需要移动的笔记ID: "));
    const int noteId = console::readNumber();
    console::write(QStringLiteral("请输入需要移动到目标笔记本ID: "));
    const int targetId = console::readNumber();
    if (Singleton<NoteDB>::instance()->moveNote(noteId, targetId))
        console::writeLine(QStringLiteral("笔记移动成功。"));
    else
        console::writeLine(QStringLiteral("笔记移动失败。"));
}

void quillbench::testCopyNote()
{
    console::write(QStringLiteral("请输入需要复制的笔记ID: "));
    const int noteId = console::readNumber();
    console::write(QStringLiteral("请输入需要复制到目标笔记本ID: "));
    const int targetId = console::readNumber();
    const int ret = Singleton<NoteDB>::instance()->copyNote(noteId, targetId);
    if (ret > 0)
        console::writeLine(QStringLiteral("复制成功: "), ret);
    else
        console::writeLine(QStringLiteral("复制失败. "));
}
