#pragma once

// The six record kinds that travel between the commands and the note
// database service. Records are plain data: public members that callers
// assign and read directly, a default constructor that gives every member a
// defined value (integers 0, texts empty, times null, flags false), and
// toString(), which renders the record on one line for listings.
//
// Member order is part of the contract and must not be rearranged.

#include <QAtomicInt>
#include <QDateTime>
#include <QString>

class NoteUserParam {
public:
    int id = 0;
    int userId = 0;  // 0: a parameter that belongs to no user
    QDateTime createTime;
    QDateTime modifyTime;
    int number1 = 0;
    QString key;
    int number2 = 0;
    QString value;

    QString toString() const;
};

class NoteUser {
public:
    int id = 0;
    int number1 = 0;
    QString phoneNumber;
    int number2 = 0;
    QString passId;
    qint64 totalSpace = 0;
    qint64 freeSpace = 0;
    qint64 usedSpace = 0;

    QString toString();
};

class NoteAttachment {
public:
    virtual ~NoteAttachment();

    int id = 0;
    int noteId = 0;
    QString digest;
    QString path;
    QString fileName;

    QString toString() const;
};

class NoteContent {
public:
    int id = 0;
    int noteId = 0;
    QString data;

    QString toString() const;
};

class NoteBook {
public:
    int id = 0;
    int parentId = 0;  // 0 only for the root notebook
    int number = 0;
    QAtomicInt state;
    QString digest1;
    QString digest2;
    QString name;

    QString toString() const;
};

class Note {
public:
    QString digest1;
    QString title;
    QDateTime createTime;
    QDateTime modifyTime;
    QDateTime thirdTime;
    QString storageId;
    bool flag = false;
    int number1 = 0;
    QString extraText;
    QString uploadUrl;
    QString typeCode;
    int id = 0;
    int noteBookId = 0;
    int lastNoteBookId = 0;
    QAtomicInt state;
    int number2 = 0;
    QString digest2;
    QString platform;

    QString toString() const;
};
