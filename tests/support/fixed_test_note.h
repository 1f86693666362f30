#pragma once

// The note that the add-note command adds, for the tests and benchmarks
// that store the same record without going through the command.

#include "store/records.h"

#include <QSharedPointer>

namespace fixed_test_note {

inline constexpr char digest[] = "4945E910D2BFB2AA29A44D451AD4C98B";
inline constexpr char storageId[] = "5f3a9c2e8b7d4f1a6c0e9b3d7a2f8c41";
inline constexpr char uploadUrl[] = "http://upload.quillbench.example:80/storageWeb/servlet/pcUploadFile"
                                    "?code=QB7kX2mN9pR4sT6vW8yZ1aC3dE5&oprChannel=10000000&dom=D981";

}  // namespace fixed_test_note

// A new record of the fixed note in `noteBookId`, its times taken now.
inline QSharedPointer<Note> fixedTestNote(int noteBookId = 1)
{
    auto note = QSharedPointer<Note>::create();
    note->digest1 = fixed_test_note::digest;
    note->noteBookId = noteBookId;
    note->title = "addNote";
    note->extraText = "aaaaaabbbbbbbbbb";
    note->uploadUrl = fixed_test_note::uploadUrl;
    note->digest2 = fixed_test_note::digest;
    note->storageId = fixed_test_note::storageId;
    note->flag = false;
    note->typeCode = "TEXT";
    note->number2 = 0;
    note->platform = "pc";
    note->createTime = QDateTime::currentDateTime();
    note->modifyTime = QDateTime::currentDateTime();
    note->thirdTime = QDateTime::fromMSecsSinceEpoch(0);
    note->number1 = 0;
    note->state = QAtomicInt(0);
    return note;
}
