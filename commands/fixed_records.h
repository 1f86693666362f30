#pragma once

// The fixed test records that the add commands store, in one place for the
// commands, the tests and the benchmarks. Times are taken at the call.

#include "store/records.h"

#include <QSharedPointer>

namespace commands {

QSharedPointer<NoteUserParam> fixedUserParam();  // of no user (userId 0)
QSharedPointer<NoteAttachment> fixedAttachment();  // of note 2
QSharedPointer<NoteContent> fixedContent();        // of note 2
QSharedPointer<NoteBook> fixedNoteBook();          // under the root
QSharedPointer<Note> fixedNote();                  // in the root notebook
QSharedPointer<NoteUser> fixedUser();

}  // namespace commands
