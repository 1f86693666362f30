#pragma once

// The store file: one SQLite database holding the notes and the full-text
// index. This is the only place that opens it.
//
// Where it lives: the path store/store_location.h gives (an empty path is
// no place: every open fails with one line). Missing folders are created
// (owner only); a new file is readable and writable by its owner only, and
// is never created through a symbolic link.
//
// Durability: write-ahead log with full synchronisation, so a transaction
// that committed is on disk. Several processes may share the file; a busy
// file is waited for up to busyTimeoutMs before an operation gives up.
//
// What it refuses, leaving every file byte for byte as it was: a file that
// is not a SQLite database, a SQLite database that is not ours (another
// application id, or tables of its own), one whose schema version is newer
// than this program knows, a file (or a symbolic link to it) owned by
// another user, a file with more than one hard link, a folder in which
// SQLite cannot make its log, and a write-ahead log that does not pair with
// the main file beside it (the pairing rule of store/sqlite/wal_file.h). A
// file readable or writable by others is used, with one warning. Every
// failure is reported as one line on standard error naming the file and the
// reason.
//
// While a connection is open, the path must keep naming the same files: an
// operation that finds the store file (or its log) removed or replaced
// fails, and the next one opens the file afresh. Before each write
// transaction the main file's own content is judged as well (a copy put
// over it in place keeps its inode): a state row that this history does
// not hold fails that write, and the next operation opens the file afresh.
//
// A migration of a store that holds data (a rebuild of its index at open)
// reports its progress on standard error, and other sessions wait for it
// with one line (see lockRebuild).

#include "store/database.h"
#include "store/sqlite/file_statement.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;

namespace store {

class StoreFile;
struct FileIdentity;  // what a file says it is (store/sqlite/file_identity.h)

// What a store file holds, as far as this layer needs to know it; given by
// the schema module (store/sqlite/schema.h), which owns every table.
struct Schema {
    // Marks a file as a store (PRAGMA application_id).
    qint32 applicationId = 0;
    // The newest schema version (PRAGMA user_version; 0: nothing created).
    // Step v brings a file from version v to v + 1, inside the caller's
    // transaction; false when a statement failed (reported).
    int latestVersion = 0;
    bool (*migrateFrom)(StoreFile& file, int fromVersion) = nullptr;
    // Makes a file that has nothing yet (version 0) a store of the latest
    // version at once, inside the caller's transaction; false when a
    // statement failed (reported). Without it the steps run from version 0.
    bool (*createLatest)(StoreFile& file) = nullptr;
    // The version from which the file has the store_state table: one row
    // (id 1) with the store's random storeId, its generation and (from a
    // later version) a nonce and the nonce before it, which every write
    // transaction advances (see store/sqlite/wal_file.h).
    int stateVersion = 0;
    // Data derived by this program's own rules (an index): whether a file
    // at the latest version needs it rebuilt, and rebuilding it inside the
    // transaction that migrates. False when a statement failed (reported).
    bool (*needsUpkeep)(StoreFile& file, bool& needed) = nullptr;
    bool (*upkeep)(StoreFile& file) = nullptr;
    // What the upkeep rebuilds, for its progress lines ("the full-text
    // index"): a query giving the number of rows it goes through, and the
    // table it reads them from (each row read from it counts as done).
    const char* upkeepWhat = nullptr;
    const char* upkeepCountSql = nullptr;
    const char* upkeepScanTable = nullptr;
};

// How a StoreFile opens its file.
struct StoreOptions {
    const Schema* schema = nullptr;
    // How long an operation waits for a file that another connection has
    // locked before it gives up.
    int busyTimeoutMs = 5000;
    // Run on every new connection before anything is read (to register a
    // tokenizer, say): an empty text when done, else the problem, which
    // fails the open.
    std::vector<std::function<QString(sqlite3*)>> connectionHooks;
    // Only to look at the file: it must exist, and one that would have to be
    // created, migrated or have its index rebuilt is refused (reported).
    bool checkOnly = false;
};

// One connection to one store file. Used from one thread at a time.
class StoreFile final : public Database {
public:
    StoreFile(QString path, StoreOptions options);
    ~StoreFile() override;
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;

    const QString& path() const { return path_; }

    // Opens the file on first use: creates it, checks that it is ours,
    // brings its schema up to date. True when the file is ready; false
    // (reported) otherwise, and a later call tries again.
    bool open() override;

    // A prepared statement for `sql`, reset and with its bindings cleared;
    // nullptr (reported) when it cannot be prepared. Statements are cached
    // by their text.
    FileStatement* prepare(const char* sql) override;

    // Runs SQL text with no parameters (schema changes, pragmas).
    bool execute(const char* sql);

    sqlite3* handle() const { return db_; }

    FullTextIndex& fullText() override;

    // Reports one line on standard error: "<path>: <what>: <SQLite's reason>".
    void reportSqliteError(const char* what) const;
    // Reports one line on standard error: "<path>: <problem>".
    void report(const QString& problem) const override;

protected:
    // A read transaction also re-reads the local time zone (tzset) for the
    // times it reads. A write transaction takes the write lock at once
    // (BEGIN IMMEDIATE); its commit advances the store's generation (see
    // store/sqlite/wal_file.h) and makes sure the path still names the
    // files it opened.
    bool beginTransaction(Kind kind) override;
    bool commitTransaction(Kind kind) override;
    void rollbackTransaction() override;

private:
    friend class FileStatement;

    // A file as the path names it now: device and inode.
    struct FileId {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId& o) const
        {
            return present == o.present && device == o.device && inode == o.inode;
        }
    };
    static FileId fileIdOf(const QString& path);

    bool openConnection();
    QString judgeFiles(int fd, qint64 size) const;
    // Reads what the file says it is and refuses (reported) what is not
    // to be used.
    bool readOwnIdentity(FileIdentity& identity);
    // Whether a file of ours still has to be created, migrated or have
    // its derived data rebuilt; false when that could not be read.
    bool needsUpdate(const FileIdentity& identity, bool& needed);
    bool checkIdentity(bool& needsMigration);
    QString switchJournal(const char* sql);
    bool upToDate();
    bool configure();
    bool migrate();
    bool migrateLocked();
    // The upkeep, with progress lines on standard error when it has rows
    // to go through (see migrate()).
    bool upkeepWithProgress();
    // While a session migrates a store that holds data (a rebuild at open
    // can take minutes), it holds an exclusive flock on the file
    // "<store>-rebuild" beside it; SQLite never touches that file, and
    // closing it cannot release SQLite's own locks. Other sessions that
    // find the store locked wait for that lock, with one line.
    int lockRebuild();
    void unlockRebuild(int fd);
    // When another session holds the rebuild lock: reports it once and
    // waits until it is released. False when no rebuild was running.
    bool waitForRebuild();
    static int busyHandler(void* self, int count);
    void close();
    // Whether the path, its log and its shared-memory file are still the
    // files that were opened.
    bool filesUnchanged() const;
    // Takes note of where the main file keeps the state row and what the
    // file itself holds there now; false (reported) when that cannot be
    // read.
    bool noteMainState();
    // Whether the main file's own content still belongs to the history this
    // session writes: when it changed since it was last judged (a
    // checkpoint, or a copy put over it in place), its state row must be the
    // one judged last, or one that the log's chain holds (wal_file.h). A
    // problem text when it does not, or when that cannot be read; empty
    // when it does.
    QString mainContentProblem();

    // Resets every cached statement, so that none keeps a read snapshot
    // open past the end of a transaction.
    void resetStatements();
    // Runs SQL text; on failure reports "<what>: <SQLite's reason>".
    bool run(const char* sql, const char* what);

    QString path_;
    StoreOptions options_;
    // path_ with symbolic links resolved: SQLite keeps the log and the
    // shared-memory file beside the file the link points to.
    QString realPath_;
    FileId mainId_, walId_, shmId_;
    // The main file as last judged by mainContentProblem(): its change
    // times and size, and the state row it held (if readable).
    struct MainStamp {
        qint64 modified = -1, changed = -1, size = -1;
        bool operator==(const MainStamp& o) const
        {
            return modified == o.modified && changed == o.changed && size == o.size;
        }
    };
    MainStamp mainStamp_;
    quint32 pageSize_ = 0, statePage_ = 0;
    bool mainStateKnown_ = false;
    qint64 mainStoreId_ = 0, mainNonce_ = 0;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<FileStatement>> statements_;
    std::unique_ptr<FullTextIndex> fullText_;
    // Set when SQLite reported an error after which the connection cannot
    // be trusted (I/O error, corruption, the file replaced); the next open()
    // closes the connection and opens and checks the file afresh.
    mutable bool reopen_ = false;
    // Set by every reported failure; a transaction in which one happened
    // refuses to commit, so that no caller can take "failed" for "no".
    mutable bool failed_ = false;
    bool warnedAboutMode_ = false;
    // The rebuild lock while this connection holds it (see lockRebuild).
    int rebuildLock_ = -1;
    // When the busy wait now running began.
    std::chrono::steady_clock::time_point busySince_;
};

}  // namespace store
