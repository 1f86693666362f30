#pragma once

// The note that the add-note command adds, for the tests that store it
// without going through the command.

#include "commands/fixed_records.h"

// A new record of the fixed note in `noteBookId`, its times taken now.
inline QSharedPointer<Note> fixedTestNote(int noteBookId = 1)
{
    const QSharedPointer<Note> note = commands::fixedNote();
    note->noteBookId = noteBookId;
    return note;
}
