#include "store/sqlite/file_checks.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace store {

QByteArray fileName(const QString& path)
{
    return QFile::encodeName(path);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void syncFolder(const QString& dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

bool makeFolders(const QString& dir, QString& problem)
{
    if (dir.isEmpty())
        return true;
    const QByteArray bytes = fileName(dir);
    struct stat info;
    if (::stat(bytes.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        problem = QStringLiteral("cannot create folder %1: not a folder").arg(dir);
        return false;
    }
    const QString parent = QFileInfo(dir).path();
    if (parent != dir && !makeFolders(parent, problem))
        return false;
    if (::mkdir(bytes.constData(), 0700) != 0 && errno != EEXIST) {
        problem = QStringLiteral("cannot create folder %1: %2").arg(dir, errnoText(errno));
        return false;
    }
    syncFolder(parent);
    return true;
}

QString ownerProblem(const struct stat& info, const struct stat& link)
{
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("cannot open: not a regular file");
    if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid())
        return QStringLiteral("a symbolic link made by another user (uid %1), who decides where the "
                              "notes go (refused, left unchanged)")
            .arg(link.st_uid);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("owned by another user (uid %1), who could read every note (refused, "
                              "left unchanged)")
            .arg(info.st_uid);
    if (info.st_nlink > 1) {
        // SQLite keeps the log beside the name it was given: two names of
        // one file would each get a log of their own, and the writes of one
        // would be lost to the other.
        return QStringLiteral("the store file has %1 hard links, and a store reached by several names "
                              "cannot be shared safely (refused, left unchanged): remove the other names, "
                              "or copy the file")
            .arg(qulonglong(info.st_nlink));
    }
    return QString();
}

QString companionProblem(const QString& realPath)
{
    // SQLite opens the log and the shared-memory file by name, following
    // links: they must be plain files of ours too, when they exist.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString companion = realPath + QLatin1String(suffix);
        struct stat other;
        if (::lstat(fileName(companion).constData(), &other) != 0)
            continue;
        if (!S_ISREG(other.st_mode) || other.st_uid != ::geteuid())
            return QStringLiteral("%1 is not a plain file of yours (refused, left unchanged)").arg(companion);
    }
    // SQLite creates the log and the shared-memory file beside the store
    // file, and cannot work without them.
    const QString realFolder = QFileInfo(realPath).path();
    const bool companionsMissing = !QFileInfo::exists(realPath + QStringLiteral("-wal"))
                                   || !QFileInfo::exists(realPath + QStringLiteral("-shm"));
    if (companionsMissing && ::access(fileName(realFolder).constData(), W_OK | X_OK) != 0
        && (errno == EACCES || errno == EROFS || errno == EPERM))
        return QStringLiteral("cannot open: its folder %1 is read-only (%2), and SQLite keeps its log and "
                              "shared-memory file there")
            .arg(realFolder, errnoText(errno));
    return QString();
}

}  // namespace store
