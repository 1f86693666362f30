#include "store/sqlite/file_identity.h"

#include "store/sqlite/disk_format.h"
#include "store/sqlite/file_checks.h"
#include "store/sqlite/patient_step.h"
#include "store/sqlite/store_file.h"
#include "store/sqlite/wal_file.h"

#include <QFile>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace store {

bool readIdentity(sqlite3* db, int timeoutMs, FileIdentity& identity)
{
    qint64 values[3] = {0, 0, 0};
    const bool ok = readIntegers(db,
                                 "SELECT (SELECT application_id FROM pragma_application_id),"
                                 " (SELECT user_version FROM pragma_user_version),"
                                 " (SELECT count(*) FROM sqlite_master)",
                                 timeoutMs, values, 3)
                    == SQLITE_ROW;
    identity.applicationId = values[0];
    identity.version = values[1];
    identity.entries = values[2];
    return ok;
}

namespace {

const char notSqliteRefusal[] =
    "not a quillbench database: not a SQLite database file (refused, left unchanged)";
const char foreignRefusal[] =
    "not a quillbench database: a SQLite database of another program (refused, left unchanged)";

// Why a SQLite file with this application id, schema version and schema
// is not to be used; an empty text when it may be.
QString refusal(const Schema& schema, qint64 applicationId, qint64 version, bool hasSchema)
{
    if (applicationId != schema.applicationId) {
        if (applicationId == 0 && version == 0 && !hasSchema)
            return QString();  // blank: a new store
        return QString::fromLatin1(foreignRefusal);
    }
    if (version < 0)
        return QStringLiteral("not a quillbench database: schema version %1 (refused, left "
                              "unchanged)")
            .arg(version);
    if (version > schema.latestVersion)
        return QStringLiteral("written by a newer quillbench: schema version %1, this program "
                              "knows up to %2 (refused, left unchanged)")
            .arg(version)
            .arg(schema.latestVersion);
    return QString();
}

// Whether `journal` is a rollback journal that SQLite would roll back by
// emptying the file: one begun when the file had no pages.
bool rollsBackToEmpty(const QString& journal)
{
    const int fd = ::open(QFile::encodeName(journal).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    unsigned char bytes[disk::journalHeader::size];
    const bool read = ::pread(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
    ::close(fd);
    disk::JournalHeader header;
    return read && disk::readJournalHeader(bytes, sizeof bytes, header) && header.initialPages == 0;
}

// Page `page` (1-based) of `pageSize` bytes of the main file, as the file
// itself holds it; false when it cannot be read whole.
bool readMainPage(int fd, quint32 pageSize, quint32 page, std::vector<unsigned char>& bytes)
{
    if (pageSize < 512 || page == 0)
        return false;
    bytes.assign(pageSize, 0);
    const off_t offset = off_t(page - 1) * pageSize;
    return ::pread(fd, bytes.data(), pageSize, offset) == ssize_t(pageSize);
}

}  // namespace

// Judges the files before SQLite reads them (see the top of store_file.cpp):
// the reason for refusing them, or an empty text.
QString StoreFile::judgeFiles(int fd, qint64 size) const
{
    const QString walPath = realPath_ + QStringLiteral("-wal");
    const QString unpaired =
        QStringLiteral("its write-ahead log %1 was not written for this file, or that cannot be told (the "
                       "file was replaced or restored from a copy, or the log is another's); refused, both "
                       "left unchanged: put back the file the log belongs to, or move the log away to use "
                       "the file as it is (if the log does belong to it, opening the file once with sqlite3 "
                       "applies it)")
            .arg(walPath);
    const auto unreadableLog = [&](const QString& error) {
        return QStringLiteral("cannot read %1: %2").arg(walPath, error);
    };

    // The 100-byte database header, then the b-tree header of page 1, which
    // holds the schema table (read as a whole first sector).
    unsigned char bytes[512];
    const ssize_t got = size > 0 ? ::pread(fd, bytes, sizeof bytes, 0) : 0;
    if (got < 0)
        return QStringLiteral("cannot read: %1").arg(errnoText(errno));
    const disk::DatabaseHeader header = disk::readDatabaseHeader(bytes, std::size_t(got));
    if (header.kind == disk::DatabaseHeader::Kind::NotSqlite) {
        // Power lost while a new store was being created: nothing of its
        // first page reached the disk, and the rollback journal, which began
        // on an empty file, makes SQLite empty it again.
        const bool blankStart = std::all_of(bytes, bytes + got, [](unsigned char byte) { return byte == 0; });
        if (blankStart && rollsBackToEmpty(realPath_ + QStringLiteral("-journal")))
            return QString();
        return QString::fromLatin1(notSqliteRefusal);
    }
    bool ours = false;
    const qint64 version = header.userVersion;
    if (header.kind == disk::DatabaseHeader::Kind::Whole) {
        const QString refused = refusal(*options_.schema, header.applicationId, version, header.hasSchema);
        if (!refused.isEmpty())
            return refused;
        ours = header.applicationId == options_.schema->applicationId;
    }

    WalSummary wal;
    QString error;
    if (!readWal(walPath, wal, error))
        return unreadableLog(error);
    if (!wal.committed)
        return QString();  // nothing to replay (a file too short is SQLite's to report)
    if (!ours) {
        // Empty, shorter than a header, or blank: only the log could say
        // what the file is, and SQLite would drop or replay the log.
        if (wal.hasPage1 && wal.page1ApplicationId != options_.schema->applicationId)
            return QString::fromLatin1(foreignRefusal);
        return unpaired;
    }
    if (version < options_.schema->stateVersion)
        return unpaired;  // an older store keeps no state to tell by

    // The store_state row of the main file, on the page where the log
    // keeps it, read from the main file's own bytes, judged by the pairing
    // rule (wal_file.h). The files may be changing under a live session (a
    // checkpoint copying into the main file, the log starting over): a
    // mismatch is only believed when it is seen three times.
    for (int attempt = 0;; ++attempt) {
        std::vector<unsigned char> page;
        const bool paired = logPairsWith(wal, readMainPage(fd, wal.pageSize, wal.statePage, page) ? page.data()
                                                                                                  : nullptr);
        if (paired)
            return QString();
        if (attempt == 2)
            return unpaired;
        QThread::msleep(20);
        if (!readWal(walPath, wal, error))
            return unreadableLog(error);
    }
}

bool StoreFile::readOwnIdentity(FileIdentity& identity)
{
    if (!readIdentity(db_, options_.busyTimeoutMs, identity)) {
        if ((sqlite3_errcode(db_) & 0xff) == SQLITE_NOTADB)
            report(QString::fromLatin1(notSqliteRefusal));
        else
            reportSqliteError("cannot read");
        return false;
    }
    const QString refused = refusal(*options_.schema, identity.applicationId, identity.version, identity.entries != 0);
    if (!refused.isEmpty()) {
        report(refused);
        return false;
    }
    return true;
}

bool StoreFile::needsUpdate(const FileIdentity& identity, bool& needed)
{
    const Schema& schema = *options_.schema;
    needed = identity.applicationId != schema.applicationId || identity.version != schema.latestVersion;
    return needed || schema.needsUpkeep(*this, needed);
}

bool StoreFile::checkIdentity(bool& needsMigration)
{
    FileIdentity identity;
    return readOwnIdentity(identity) && needsUpdate(identity, needsMigration);
}

bool StoreFile::upToDate()
{
    FileIdentity identity;
    bool needed = true;
    return readIdentity(db_, options_.busyTimeoutMs, identity) && needsUpdate(identity, needed) && !needed;
}

}  // namespace store
