#include "store/sqlite/store_file.h"

#include "store/sqlite/file_checks.h"
#include "store/sqlite/file_identity.h"
#include "store/sqlite/patient_step.h"

#include <QByteArray>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Bringing a store file to this program's version: creating it, migrating
// its schema step by step, rebuilding what is derived by rules that have
// changed (with progress lines), and the lock that makes other sessions
// wait for a long rebuild. See the top of store_file.cpp for where this
// comes in the opening sequence.

namespace store {

bool StoreFile::migrate()
{
    // Several processes may start on the same file at once: the first one
    // creates or migrates it, the others find it done.
    if (upToDate())
        return true;
    // A store that holds data may take long: other sessions are told (see
    // lockRebuild). A new one is made without the lock file.
    FileIdentity before;
    const bool holdsData = readIdentity(db_, options_.busyTimeoutMs, before) && before.version > 0;
    if (holdsData) {
        rebuildLock_ = lockRebuild();
        if (rebuildLock_ < 0)
            return false;
    }
    const bool ok = migrateLocked();
    unlockRebuild(rebuildLock_);
    rebuildLock_ = -1;
    return ok;
}

bool StoreFile::migrateLocked()
{
    if (upToDate())
        return true;
    // In rollback-journal mode, so that the main file alone holds the
    // result: leaving WAL mode copies the log into the file first, and
    // needs every other connection to have closed.
    if (switchJournal("PRAGMA journal_mode = DELETE").isEmpty()) {
        if (upToDate())
            return true;
        report(QStringLiteral("cannot update the store file to this program's version while another session "
                              "(of an earlier quillbench?) has it open: close the other sessions and start "
                              "again"));
        return false;
    }

    if (!run("BEGIN IMMEDIATE", "cannot write"))
        return false;
    // Decide again under the write lock.
    FileIdentity identity;
    bool ok = readOwnIdentity(identity);
    const qint64 version = identity.version;
    const Schema& schema = *options_.schema;
    if (ok && version == 0 && schema.createLatest)
        ok = schema.createLatest(*this);
    else
        for (int v = static_cast<int>(version); ok && v < schema.latestVersion; ++v)
            ok = schema.migrateFrom(*this, v);
    if (ok && version < schema.latestVersion) {
        const QByteArray pragmas = QByteArray("PRAGMA application_id = ")
                                   + QByteArray::number(schema.applicationId) + "; PRAGMA user_version = "
                                   + QByteArray::number(schema.latestVersion) + ";";
        ok = run(pragmas.constData(), "cannot write");
    }
    if (ok)
        ok = version > 0 ? upkeepWithProgress() : schema.upkeep(*this);
    if (ok)
        ok = run("COMMIT", "cannot write");
    if (!ok && !sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return ok;
}

namespace {

// Reports the progress of an upkeep: a line when it starts, one at most
// every second once it has run for a second, one at the end.
struct UpkeepProgress {
    const StoreFile* file = nullptr;
    QString what;
    const char* table = nullptr;
    qint64 total = 0;
    qint64 done = 0;
    sqlite3_stmt* scan = nullptr;  // the statement last seen reading `table`
    std::chrono::steady_clock::time_point start, lastLine;

    static int onRow(unsigned type, void* self, void* statement, void*)
    {
        auto& progress = *static_cast<UpkeepProgress*>(self);
        auto* stmt = static_cast<sqlite3_stmt*>(statement);
        if (type != SQLITE_TRACE_ROW)
            return 0;
        if (stmt != progress.scan) {
            const char* sql = sqlite3_sql(stmt);
            if (!sql || !std::strstr(sql, progress.table) || sqlite3_strnicmp(sql, "SELECT", 6) != 0)
                return 0;
            progress.scan = stmt;
        }
        if (++progress.done % 256 != 0)
            return 0;
        const auto now = std::chrono::steady_clock::now();
        if (now - progress.start >= std::chrono::seconds(1) && now - progress.lastLine >= std::chrono::seconds(1)) {
            progress.lastLine = now;
            const qint64 percent = std::min<qint64>(99, progress.done * 100 / std::max<qint64>(1, progress.total));
            progress.file->report(QStringLiteral("rebuilding %1: %2%").arg(progress.what).arg(percent));
        }
        return 0;
    }
};

}  // namespace

bool StoreFile::upkeepWithProgress()
{
    const Schema& schema = *options_.schema;
    bool needed = false;
    if (!schema.needsUpkeep(*this, needed))
        return false;
    qint64 total = 0;
    if (!needed || !schema.upkeepCountSql || !schema.upkeepScanTable
        || readIntegers(db_, schema.upkeepCountSql, options_.busyTimeoutMs, &total, 1) != SQLITE_ROW || total == 0)
        return schema.upkeep(*this);

    UpkeepProgress progress;
    progress.file = this;
    progress.what = QString::fromUtf8(schema.upkeepWhat);
    progress.table = schema.upkeepScanTable;
    progress.total = total;
    progress.start = progress.lastLine = std::chrono::steady_clock::now();
    report(QStringLiteral("rebuilding %1 of %2 texts (the rules it was built by have changed); other sessions "
                          "wait until it is done")
               .arg(progress.what)
               .arg(total));
    sqlite3_trace_v2(db_, SQLITE_TRACE_ROW, &UpkeepProgress::onRow, &progress);
    const bool ok = schema.upkeep(*this);
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - progress.start).count();
    if (ok)
        report(QStringLiteral("%1 is rebuilt (%2 texts, %3 s)").arg(progress.what).arg(total).arg(seconds, 0, 'f', 1));
    return ok;
}

int StoreFile::lockRebuild()
{
    const QByteArray name = fileName(realPath_ + QStringLiteral("-rebuild"));
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        report(QStringLiteral("cannot create %1: %2").arg(realPath_ + QStringLiteral("-rebuild"), errnoText(errno)));
        return -1;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        report(QStringLiteral("the store is being rebuilt by another session; waiting until it is done"));
        while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return fd;
}

void StoreFile::unlockRebuild(int fd)
{
    if (fd < 0)
        return;
    ::unlink(fileName(realPath_ + QStringLiteral("-rebuild")).constData());
    ::close(fd);  // releases the flock
}

bool StoreFile::waitForRebuild()
{
    const int fd = ::open(fileName(realPath_ + QStringLiteral("-rebuild")).constData(),
                          O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool waited = false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        report(QStringLiteral("the store is being rebuilt by another session; waiting until it is done"));
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        waited = true;
    }
    ::close(fd);
    return waited;
}

}  // namespace store
