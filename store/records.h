#pragma once

// The six record kinds that travel between the commands and the note
// database service. Records are plain data: public members that callers
// assign and read directly, a default constructor that gives every member a
// defined value (integers 0, texts empty, times null, flags false), and
// toString(), which renders the record on one line for listings.
//
// Member order is part of the contract and must not be rearranged. A record
// is used from one thread at a time.
//
// rowVersion is the store's own: the version of the stored row that a list
// handed out (0 in a record built by hand). A modify of a record whose
// rowVersion is not 0 fails when the stored row has changed since; a
// successful modify writes the row's new version into the record.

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

    qint64 rowVersion = 0;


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

    qint64 rowVersion = 0;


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

    qint64 rowVersion = 0;


    QString toString() const;
};

class NoteContent {
public:
    int id = 0;
    int noteId = 0;
    QString data;

    qint64 rowVersion = 0;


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

    qint64 rowVersion = 0;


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

    qint64 rowVersion = 0;


    QString toString() const;
};
