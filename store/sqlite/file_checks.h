#pragma once

// The file-system checks of opening a store file, made before SQLite sees
// it: its folders made (owner only), and the file, the link to it and the
// log and shared-memory files beside it judged by their owner, kind and
// number of names. Each check gives the line that refuses the file, or an
// empty text.

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

namespace store {

// A path as the system takes it.
QByteArray fileName(const QString& path);

// The system's text for an errno value.
QString errnoText(int error);

// Makes the entries of folder `dir` durable (a file or folder created in
// it survives a power cut only then). Best effort: a file system that
// cannot sync a folder keeps its entries as it keeps them.
void syncFolder(const QString& dir);

// Creates every missing folder of `dir` with mode 0700. On failure returns
// the message that names the folder and the reason.
bool makeFolders(const QString& dir, QString& problem);

// Why the store file opened as `file` (fstat of the descriptor), named by
// a path that is `name` (lstat of it), is refused: not a regular file, a
// symbolic link made by another user, a file of another user, or a file
// with several hard links.
QString ownerProblem(const struct stat& file, const struct stat& name);

// Why the files SQLite keeps beside the store file at `realPath` (its
// symbolic links resolved) are refused: a log or shared-memory file that
// is not a plain file of the user's, or a read-only folder where they are
// still to be made.
QString companionProblem(const QString& realPath);

}  // namespace store
