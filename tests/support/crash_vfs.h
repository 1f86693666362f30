#pragma once

// CrashVfs: a SQLite VFS for power-loss tests. While an object exists it is
// the default VFS (the one before it is the default again afterwards); it
// wraps SQLite's "unix" VFS.
//
// What it models: the operating system's page cache in front of a disk.
//  - Writes and truncates of database, rollback journal and -wal files stay
//    in memory until xSync of that file makes them durable. Every connection
//    of the process sees them (reads overlay pending writes on the file,
//    xFileSize answers the pending size), but the real file on disk holds
//    only what was synced: after a power loss it is exactly what a disk
//    would have kept. Closing a file keeps its pending data pending.
//  - Calls that change durable state (xWrite, xTruncate, xSync, xDelete of
//    those files) are counted, and a crash can be armed at the N-th one. The
//    power fails before that call takes effect: from then on every such
//    call, every read and every open of those files fails with an I/O error,
//    so the dying connections write nothing durable, closing included.
//  - At the crash, pending data is either lost whole (Loss::Discard) or torn
//    (Loss::Tear): each pending 512-byte sector reaches the disk or not, at
//    random from a seed (the choice is reproducible; the bytes SQLite writes
//    carry random salts of their own), and so does a pending shrink of the
//    file. Bytes outside what SQLite wrote are never damaged, which is what
//    the powersafe-overwrite property it reports promises.
//  - The -shm file is shared memory that does not survive power loss:
//    powerCycle() removes it, once no connection has the files open, and
//    SQLite rebuilds the wal-index from the -wal file on the next open.
//
//  - Directory entries: a file that SQLite creates (a journal, a log, a new
//    database) is on the disk only once its folder is synced, and one it
//    deletes is gone from the disk only then; until that, a power cut
//    removes the created file and brings the deleted one back with its
//    durable content. The folder is synced where the unix VFS syncs it: at
//    the first sync of a journal or log it created, and when a delete asks
//    for it (SQLite asks when deleting a rollback journal only with
//    synchronous=EXTRA, and never when deleting a log).
//
// What it does not model:
//  - Directory entries of files made outside SQLite (a store file that the
//    program creates itself counts as durable once SQLite opens it), and
//    renames (SQLite makes none).
//  - A crash of the real machine: the real files are never fsynced, since
//    only the simulated power loss matters.
//  - Damage inside a sector (a sector is written whole or not at all), and
//    sectors that change although nobody wrote to them.
//  - Any file other than the database, its rollback journal and its -wal
//    (temporary files go straight to the unix VFS), and memory-mapped I/O
//    (the files it wraps offer none, so SQLite reads through xRead).
//
// Files are told apart by the full path SQLite opens them by. Real files
// stay where they are: data goes to the same inode SQLite opened, nothing is
// renamed or replaced, so stat() by path sees what the store saw at open.
// One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CrashVfs {
public:
    enum class Loss { Discard, Tear };

    CrashVfs();
    ~CrashVfs();
    CrashVfs(const CrashVfs&) = delete;
    CrashVfs& operator=(const CrashVfs&) = delete;

    // The power fails at the `event`-th counted call from now on (1 is the
    // next one); 0 disarms. Counting starts again from zero.
    void arm(std::uint64_t event, Loss loss, std::uint32_t seed);

    // The power fails now, if it has not already.
    void powerFail();
    bool crashed() const;

    // The power fails, if it has not already, and comes back: pending data
    // is lost or torn as armed (lost when nothing is armed), the -shm files
    // of the databases are removed, and nothing is armed any more. False,
    // with nothing done, while a connection still has one of the files open.
    bool powerCycle();

    // Counted calls since arm(): all of them, and writes and syncs alone.
    std::uint64_t events() const;
    std::uint64_t writes() const;
    std::uint64_t syncs() const;
    // The counted calls since arm(), one short line each ("write
    // notes.db-wal 4152+4096"), and the one at which the power failed
    // (empty before).
    const std::vector<std::string>& eventLog() const;
    const std::string& crashEvent() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
