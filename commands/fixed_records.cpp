#include "commands/fixed_records.h"

#include <QDateTime>

namespace commands {

QSharedPointer<NoteUserParam> fixedUserParam()
{
    QSharedPointer<NoteUserParam> param(new NoteUserParam);
    param->createTime = QDateTime::currentDateTime();
    param->modifyTime = QDateTime::currentDateTime();
    param->number1 = 0;
    param->key = "IS_ARCHIVE";
    param->number2 = 2;
    param->value = "1";
    param->userId = 0;
    return param;
}

QSharedPointer<NoteAttachment> fixedAttachment()
{
    QSharedPointer<NoteAttachment> attachment(new NoteAttachment);
    attachment->noteId = 2;
    attachment->fileName = "aaa.txt";
    attachment->path = "C:\\desktop";
    attachment->digest = "afe14565454";
    return attachment;
}

QSharedPointer<NoteContent> fixedContent()
{
    QSharedPointer<NoteContent> content(new NoteContent);
    content->noteId = 2;
    content->data = "Hello world";
    return content;
}

QSharedPointer<NoteBook> fixedNoteBook()
{
    QSharedPointer<NoteBook> noteBook(new NoteBook);
    noteBook->name = "Hello world";
    noteBook->number = 0;
    noteBook->parentId = 1;
    noteBook->digest1 = "47bce5c74f589f4867dbd57e9ca9f808";
    noteBook->digest2 = "47bce5c74f589f4867dbd57e9ca9f808";
    noteBook->state = QAtomicInt(1);
    return noteBook;
}

QSharedPointer<Note> fixedNote()
{
    static const char digest[] = "4945E910D2BFB2AA29A44D451AD4C98B";
    QSharedPointer<Note> note(new Note);
    note->digest1 = digest;
    note->noteBookId = 1;
    note->title = "addNote";
    note->extraText = "aaaaaabbbbbbbbbb";
    note->uploadUrl = "http://upload.quillbench.example:80/storageWeb/servlet/pcUploadFile"
                      "?code=QB7kX2mN9pR4sT6vW8yZ1aC3dE5&oprChannel=10000000&dom=D981";
    note->digest2 = digest;
    note->storageId = "5f3a9c2e8b7d4f1a6c0e9b3d7a2f8c41";
    note->flag = false;
    note->typeCode = "TEXT";
    note->number2 = 0;
    note->platform = "pc";
    note->createTime = QDateTime::currentDateTime();
    note->modifyTime = QDateTime::currentDateTime();
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
    note->thirdTime = QDateTime::fromTime_t(0);
QT_WARNING_POP
    note->number1 = 0;
    note->state = QAtomicInt(0);
    return note;
}

QSharedPointer<NoteUser> fixedUser()
{
    QSharedPointer<NoteUser> user(new NoteUser);
    user->number1 = 1;
    user->phoneNumber = "138******0430";
    user->number2 = 1;
    user->passId = "0430544";
    user->totalSpace = 1600000;
    user->usedSpace = 160;
    user->freeSpace = user->totalSpace - user->usedSpace;
    return user;
}

}  // namespace commands
