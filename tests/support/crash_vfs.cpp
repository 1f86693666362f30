#include "support/crash_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <new>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// How a file is kept: the real file holds the durable bytes; `pending`
// holds whole 512-byte sectors written since the last sync, each as the
// connections see it now. A shrink since the last sync is remembered as
// `cut`: outside pending sectors, bytes from there on read as zero although
// the real file may still hold them. All data goes through a descriptor of
// the shim's own (opened when the file is first opened and closed only when
// no connection has it open), so the unix VFS's locks are never disturbed by
// a close of another descriptor of the same file.

namespace {

constexpr sqlite3_int64 sectorSize = 512;

struct FileState {
    ~FileState()
    {
        if (fd >= 0)
            ::close(fd);
    }

    std::string path;
    std::string name;  // the last part of the path, for the event log
    bool mainDb = false;
    int fd = -1;
    sqlite3_int64 size = 0;     // as the connections see it
    sqlite3_int64 durable = 0;  // of the real file
    sqlite3_int64 cut = 0;
    std::map<sqlite3_int64, std::string> pending;  // by sector index
    int handles = 0;
    // Whether the file's directory entry would survive a power cut: false
    // for a file created through the shim until its folder is synced.
    bool entryDurable = true;
    // SQLite's unix VFS syncs the folder at the first sync of a journal or
    // log that it created.
    bool syncsFolder = false;
};

std::string folderOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool readAll(int fd, char* buffer, sqlite3_int64 amount, sqlite3_int64 offset)
{
    while (amount > 0) {
        const ssize_t got = ::pread(fd, buffer, static_cast<size_t>(amount), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;  // past the end: the caller's buffer stays zero
        buffer += got;
        amount -= got;
        offset += got;
    }
    return true;
}

bool writeAll(int fd, const char* buffer, sqlite3_int64 amount, sqlite3_int64 offset)
{
    while (amount > 0) {
        const ssize_t put = ::pwrite(fd, buffer, static_cast<size_t>(amount), offset);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        buffer += put;
        amount -= put;
        offset += put;
    }
    return true;
}

sqlite3_int64 realSize(int fd)
{
    struct stat info;
    return ::fstat(fd, &info) == 0 ? static_cast<sqlite3_int64>(info.st_size) : 0;
}

// Reads what the connections see: durable bytes, pending sectors over them,
// zeros past the end (then SQLITE_IOERR_SHORT_READ, as SQLite expects).
int readLogical(const FileState& file, char* buffer, sqlite3_int64 amount, sqlite3_int64 offset)
{
    std::memset(buffer, 0, static_cast<size_t>(amount));
    const sqlite3_int64 end = offset + amount;
    const sqlite3_int64 have = std::min(end, file.size);
    const sqlite3_int64 durableEnd = std::min({have, file.cut, file.durable});
    if (durableEnd > offset && !readAll(file.fd, buffer, durableEnd - offset, offset))
        return SQLITE_IOERR_READ;
    for (auto it = file.pending.lower_bound(offset / sectorSize);
         it != file.pending.end() && it->first * sectorSize < have; ++it) {
        const sqlite3_int64 start = it->first * sectorSize;
        const sqlite3_int64 from = std::max(start, offset);
        const sqlite3_int64 to = std::min(start + sectorSize, have);
        if (to > from)
            std::memcpy(buffer + (from - offset), it->second.data() + (from - start),
                        static_cast<size_t>(to - from));
    }
    return have < end ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// The pending copy of a sector, made from what the connections see when it
// is not pending yet.
std::string* pendingSector(FileState& file, sqlite3_int64 index)
{
    auto found = file.pending.find(index);
    if (found != file.pending.end())
        return &found->second;
    std::string sector(static_cast<size_t>(sectorSize), '\0');
    const int rc = readLogical(file, &sector[0], sectorSize, index * sectorSize);
    if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
        return nullptr;
    return &file.pending.emplace(index, std::move(sector)).first->second;
}

// Writes the pending state to the real file: the file becomes durable.
bool flush(FileState& file)
{
    if (file.cut < file.durable && ::ftruncate(file.fd, file.cut) != 0)
        return false;
    for (const auto& [index, sector] : file.pending) {
        const sqlite3_int64 start = index * sectorSize;
        const sqlite3_int64 amount = std::min(sectorSize, file.size - start);
        if (amount > 0 && !writeAll(file.fd, sector.data(), amount, start))
            return false;
    }
    if (::ftruncate(file.fd, file.size) != 0)
        return false;
    file.pending.clear();
    file.durable = file.cut = file.size;
    return true;
}

// What reaches the disk of the pending state when the power fails: nothing,
// or (torn) a random part of it, sector by sector.
void settle(FileState& file, bool tear, std::mt19937& random)
{
    if (tear) {
        if (file.cut < file.durable && (random() & 1))
            (void)!::ftruncate(file.fd, file.cut);
        for (const auto& [index, sector] : file.pending) {
            const sqlite3_int64 start = index * sectorSize;
            const sqlite3_int64 amount = std::min(sectorSize, file.size - start);
            if ((random() & 1) && amount > 0)
                writeAll(file.fd, sector.data(), amount, start);
        }
        file.durable = realSize(file.fd);
    }
    file.pending.clear();
    file.size = file.cut = file.durable;
}

}  // namespace

struct CrashVfs::Impl {
    // Counts a call that changes durable state; once the power has failed,
    // or when this is the call it fails at, gives `failure`.
    int event(const char* kind, const FileState& file, sqlite3_int64 offset, sqlite3_int64 amount,
              int failure);
    void fail();
    // The state of the file at `path`, made when it is first opened; null
    // when the shim cannot open the file itself.
    std::shared_ptr<FileState> stateFor(const char* path, bool mainDb);

    sqlite3_vfs vfs{};
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs* previousDefault = nullptr;
    int realOffset = 0;  // where the unix VFS's file follows ours

    // Makes every directory entry in `folder` durable, as fsync of the
    // folder does: created files stay, deleted ones stay deleted.
    void syncFolder(const std::string& folder);

    std::map<std::string, std::shared_ptr<FileState>> files;
    // Files deleted while their deletion is not durable yet, by path, with
    // their durable content: a power cut brings them back.
    std::map<std::string, std::string> unlinked;
    std::uint64_t crashAt = 0;
    Loss loss = Loss::Discard;
    std::uint32_t seed = 0;
    bool crashed = false;
    std::uint64_t events = 0;
    std::uint64_t writes = 0;
    std::uint64_t syncs = 0;
    std::vector<std::string> log;
    std::string crashEvent;
};

namespace {

using Impl = CrashVfs::Impl;

// One open file: ours, followed by the unix VFS's. `state` is null for files
// passed straight through (temporary files).
struct ShimFile {
    sqlite3_file base;
    Impl* owner;
    std::shared_ptr<FileState> state;
    sqlite3_file* real;
};

ShimFile* shim(sqlite3_file* file)
{
    return reinterpret_cast<ShimFile*>(file);
}

Impl* impl(sqlite3_vfs* vfs)
{
    return static_cast<Impl*>(vfs->pAppData);
}

// ---- file methods

int fileClose(sqlite3_file* file)
{
    ShimFile* f = shim(file);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    if (f->state)
        --f->state->handles;
    f->~ShimFile();
    return rc;
}

int fileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
{
    ShimFile* f = shim(file);
    if (!f->state)
        return f->real->pMethods->xRead(f->real, buffer, amount, offset);
    if (f->owner->crashed)
        return SQLITE_IOERR_READ;
    return readLogical(*f->state, static_cast<char*>(buffer), amount, offset);
}

int fileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
{
    ShimFile* f = shim(file);
    if (!f->state)
        return f->real->pMethods->xWrite(f->real, buffer, amount, offset);
    if (const int rc = f->owner->event("write", *f->state, offset, amount, SQLITE_IOERR_WRITE))
        return rc;
    FileState& state = *f->state;
    const char* bytes = static_cast<const char*>(buffer);
    const sqlite3_int64 end = offset + amount;
    for (sqlite3_int64 at = offset; at < end;) {
        const sqlite3_int64 index = at / sectorSize;
        const sqlite3_int64 within = at - index * sectorSize;
        const sqlite3_int64 part = std::min(sectorSize - within, end - at);
        std::string* sector = pendingSector(state, index);
        if (!sector)
            return SQLITE_IOERR_WRITE;
        std::memcpy(&(*sector)[static_cast<size_t>(within)], bytes + (at - offset),
                    static_cast<size_t>(part));
        at += part;
    }
    state.size = std::max(state.size, end);
    return SQLITE_OK;
}

int fileTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    ShimFile* f = shim(file);
    if (!f->state)
        return f->real->pMethods->xTruncate(f->real, size);
    if (const int rc = f->owner->event("truncate", *f->state, size, 0, SQLITE_IOERR_TRUNCATE))
        return rc;
    FileState& state = *f->state;
    if (size < state.size) {
        state.pending.erase(state.pending.lower_bound((size + sectorSize - 1) / sectorSize),
                            state.pending.end());
        if (const sqlite3_int64 within = size % sectorSize) {
            std::string* sector = pendingSector(state, size / sectorSize);
            if (!sector)
                return SQLITE_IOERR_TRUNCATE;
            std::memset(&(*sector)[static_cast<size_t>(within)], 0,
                        static_cast<size_t>(sectorSize - within));
        }
        state.cut = std::min(state.cut, size);
    }
    state.size = size;
    return SQLITE_OK;
}

int fileSync(sqlite3_file* file, int flags)
{
    ShimFile* f = shim(file);
    if (!f->state)
        return f->real->pMethods->xSync(f->real, flags);
    if (const int rc = f->owner->event("sync", *f->state, -1, 0, SQLITE_IOERR_FSYNC))
        return rc;
    if (!flush(*f->state))
        return SQLITE_IOERR_FSYNC;
    if (f->state->syncsFolder && !f->state->entryDurable)
        f->owner->syncFolder(folderOf(f->state->path));
    return SQLITE_OK;
}

int fileSize(sqlite3_file* file, sqlite3_int64* size)
{
    ShimFile* f = shim(file);
    if (!f->state)
        return f->real->pMethods->xFileSize(f->real, size);
    if (f->owner->crashed)
        return SQLITE_IOERR_FSTAT;
    *size = f->state->size;
    return SQLITE_OK;
}

int fileLock(sqlite3_file* file, int lock)
{
    ShimFile* f = shim(file);
    return f->real->pMethods->xLock(f->real, lock);
}

int fileUnlock(sqlite3_file* file, int lock)
{
    ShimFile* f = shim(file);
    return f->real->pMethods->xUnlock(f->real, lock);
}

int fileCheckReservedLock(sqlite3_file* file, int* result)
{
    ShimFile* f = shim(file);
    return f->real->pMethods->xCheckReservedLock(f->real, result);
}

int fileControl(sqlite3_file* file, int op, void* argument)
{
    ShimFile* f = shim(file);
    if (f->state) {
        switch (op) {
        case SQLITE_FCNTL_SIZE_HINT:
        case SQLITE_FCNTL_CHUNK_SIZE:
            // The unix VFS would grow the real file itself; sizes are ours.
            return SQLITE_OK;
        case SQLITE_FCNTL_MMAP_SIZE:
            *static_cast<sqlite3_int64*>(argument) = 0;  // never mapped
            return SQLITE_OK;
        default:
            break;
        }
    }
    return f->real->pMethods->xFileControl(f->real, op, argument);
}

int fileSectorSize(sqlite3_file* file)
{
    ShimFile* f = shim(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int fileDeviceCharacteristics(sqlite3_file* file)
{
    ShimFile* f = shim(file);
    const int real = f->real->pMethods->xDeviceCharacteristics(f->real);
    // Writes reach the disk in any order and sectors are torn apart, so no
    // atomic or ordered writes are promised; only that bytes nobody wrote
    // stay as they were.
    return f->state ? (real & SQLITE_IOCAP_POWERSAFE_OVERWRITE) : real;
}

int fileShmMap(sqlite3_file* file, int region, int regionSize, int extend, void volatile** memory)
{
    ShimFile* f = shim(file);
    return f->real->pMethods->xShmMap(f->real, region, regionSize, extend, memory);
}

int fileShmLock(sqlite3_file* file, int offset, int count, int flags)
{
    ShimFile* f = shim(file);
    return f->real->pMethods->xShmLock(f->real, offset, count, flags);
}

void fileShmBarrier(sqlite3_file* file)
{
    ShimFile* f = shim(file);
    f->real->pMethods->xShmBarrier(f->real);
}

int fileShmUnmap(sqlite3_file* file, int deleteFlag)
{
    ShimFile* f = shim(file);
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

// Version 2: shared memory, but no memory-mapped reads.
const sqlite3_io_methods fileMethods = {
    2,
    fileClose,
    fileRead,
    fileWrite,
    fileTruncate,
    fileSync,
    fileSize,
    fileLock,
    fileUnlock,
    fileCheckReservedLock,
    fileControl,
    fileSectorSize,
    fileDeviceCharacteristics,
    fileShmMap,
    fileShmLock,
    fileShmBarrier,
    fileShmUnmap,
    nullptr,
    nullptr,
};

// ---- VFS methods

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    Impl* owner = impl(vfs);
    file->pMethods = nullptr;
    const int kept = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL
                     | SQLITE_OPEN_SUPER_JOURNAL;
    const bool tracked = name && (flags & kept);
    if (tracked && owner->crashed)
        return SQLITE_CANTOPEN;
    const bool created = tracked && (flags & SQLITE_OPEN_CREATE) && ::access(name, F_OK) != 0;
    auto* real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + owner->realOffset);
    const int rc = owner->real->xOpen(owner->real, name, real, flags, outFlags);
    if (rc != SQLITE_OK)
        return rc;
    std::shared_ptr<FileState> state;
    if (tracked) {
        state = owner->stateFor(name, flags & SQLITE_OPEN_MAIN_DB);
        if (!state) {
            real->pMethods->xClose(real);
            return SQLITE_CANTOPEN;
        }
        ++state->handles;
        if (created) {
            state->entryDurable = false;
            state->syncsFolder = (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL)) != 0;
        }
    }
    new (file) ShimFile{{&fileMethods}, owner, std::move(state), real};
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory)
{
    Impl* owner = impl(vfs);
    const auto found = owner->files.find(name);
    if (found == owner->files.end())
        return owner->real->xDelete(owner->real, name, syncDirectory);
    if (const int rc = owner->event("delete", *found->second, -1, 0, SQLITE_IOERR_DELETE))
        return rc;
    // Pending data dies with the file. The name goes at once for the
    // connections; on the disk only once the folder is synced: until then a
    // power cut brings back the file with its durable content (the real
    // file holds exactly that), unless it was never durable itself.
    FileState& state = *found->second;
    if (!syncDirectory && state.entryDurable && owner->unlinked.count(name) == 0) {
        std::string content(static_cast<size_t>(state.durable), '\0');
        if (!readAll(state.fd, &content[0], state.durable, 0))
            return SQLITE_IOERR_DELETE;
        owner->unlinked[name] = std::move(content);
    }
    const std::string path = name;
    owner->files.erase(found);
    const int rc = owner->real->xDelete(owner->real, name, syncDirectory);
    if (rc == SQLITE_OK && syncDirectory)
        owner->syncFolder(folderOf(path));
    return rc;
}

int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result)
{
    Impl* owner = impl(vfs);
    if (flags == SQLITE_ACCESS_EXISTS) {
        // As the unix VFS answers, an empty file does not count; the size
        // is the one the connections see.
        const auto found = owner->files.find(name);
        if (found != owner->files.end()) {
            *result = found->second->size > 0;
            return SQLITE_OK;
        }
    }
    return owner->real->xAccess(owner->real, name, flags, result);
}

int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out)
{
    return impl(vfs)->real->xFullPathname(impl(vfs)->real, name, size, out);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* name)
{
    return impl(vfs)->real->xDlOpen(impl(vfs)->real, name);
}

void vfsDlError(sqlite3_vfs* vfs, int size, char* message)
{
    impl(vfs)->real->xDlError(impl(vfs)->real, size, message);
}

void (*vfsDlSym(sqlite3_vfs* vfs, void* library, const char* symbol))(void)
{
    return impl(vfs)->real->xDlSym(impl(vfs)->real, library, symbol);
}

void vfsDlClose(sqlite3_vfs* vfs, void* library)
{
    impl(vfs)->real->xDlClose(impl(vfs)->real, library);
}

int vfsRandomness(sqlite3_vfs* vfs, int size, char* out)
{
    return impl(vfs)->real->xRandomness(impl(vfs)->real, size, out);
}

int vfsSleep(sqlite3_vfs* vfs, int microseconds)
{
    return impl(vfs)->real->xSleep(impl(vfs)->real, microseconds);
}

int vfsCurrentTime(sqlite3_vfs* vfs, double* now)
{
    return impl(vfs)->real->xCurrentTime(impl(vfs)->real, now);
}

int vfsGetLastError(sqlite3_vfs* vfs, int size, char* message)
{
    return impl(vfs)->real->xGetLastError(impl(vfs)->real, size, message);
}

int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now)
{
    return impl(vfs)->real->xCurrentTimeInt64(impl(vfs)->real, now);
}

int vfsSetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call)
{
    return impl(vfs)->real->xSetSystemCall(impl(vfs)->real, name, call);
}

sqlite3_syscall_ptr vfsGetSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return impl(vfs)->real->xGetSystemCall(impl(vfs)->real, name);
}

const char* vfsNextSystemCall(sqlite3_vfs* vfs, const char* name)
{
    return impl(vfs)->real->xNextSystemCall(impl(vfs)->real, name);
}

}  // namespace

// ---------------------------------------------------------------- Impl

int CrashVfs::Impl::event(const char* kind, const FileState& file, sqlite3_int64 offset,
                          sqlite3_int64 amount, int failure)
{
    if (crashed)
        return failure;
    ++events;
    if (std::strcmp(kind, "write") == 0)
        ++writes;
    else if (std::strcmp(kind, "sync") == 0)
        ++syncs;
    std::string line = std::string(kind) + " " + file.name;
    if (offset >= 0)
        line += " " + std::to_string(offset) + (amount > 0 ? "+" + std::to_string(amount) : "");
    log.push_back(line);
    if (events != crashAt)
        return SQLITE_OK;
    crashEvent = line;
    fail();
    return failure;
}

void CrashVfs::Impl::fail()
{
    if (crashed)
        return;
    crashed = true;
    std::mt19937 random(seed);
    // Files in path order, so that the same seed tears the same way.
    for (auto& entry : files)
        settle(*entry.second, loss == Loss::Tear, random);
    // Directory entries that were not synced: created files vanish, deleted
    // ones come back.
    for (auto& entry : files) {
        if (!entry.second->entryDurable)
            ::unlink(entry.first.c_str());
    }
    for (const auto& [path, content] : unlinked) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            writeAll(fd, content.data(), static_cast<sqlite3_int64>(content.size()), 0);
            ::close(fd);
        }
    }
    unlinked.clear();
}

void CrashVfs::Impl::syncFolder(const std::string& folder)
{
    for (auto& entry : files) {
        if (folderOf(entry.first) == folder)
            entry.second->entryDurable = true;
    }
    for (auto it = unlinked.begin(); it != unlinked.end();) {
        if (folderOf(it->first) == folder)
            it = unlinked.erase(it);
        else
            ++it;
    }
}

std::shared_ptr<FileState> CrashVfs::Impl::stateFor(const char* path, bool mainDb)
{
    auto& slot = files[path];
    if (!slot) {
        auto state = std::make_shared<FileState>();
        state->path = path;
        const auto slash = state->path.rfind('/');
        state->name = slash == std::string::npos ? state->path : state->path.substr(slash + 1);
        state->fd = ::open(path, O_RDWR | O_CLOEXEC);
        if (state->fd < 0) {
            files.erase(path);
            return nullptr;
        }
        state->size = state->durable = state->cut = realSize(state->fd);
        slot = std::move(state);
    }
    slot->mainDb = slot->mainDb || mainDb;
    return slot;
}

// ---------------------------------------------------------------- CrashVfs

CrashVfs::CrashVfs() : impl_(std::make_unique<Impl>())
{
    Impl& d = *impl_;
    d.real = sqlite3_vfs_find("unix");
    d.previousDefault = sqlite3_vfs_find(nullptr);
    d.realOffset = static_cast<int>((sizeof(ShimFile) + 15) & ~size_t(15));
    d.vfs.iVersion = std::min(d.real->iVersion, 3);
    d.vfs.szOsFile = d.realOffset + d.real->szOsFile;
    d.vfs.mxPathname = d.real->mxPathname;
    d.vfs.zName = "quillbench-crash";
    d.vfs.pAppData = &d;
    d.vfs.xOpen = vfsOpen;
    d.vfs.xDelete = vfsDelete;
    d.vfs.xAccess = vfsAccess;
    d.vfs.xFullPathname = vfsFullPathname;
    d.vfs.xDlOpen = vfsDlOpen;
    d.vfs.xDlError = vfsDlError;
    d.vfs.xDlSym = vfsDlSym;
    d.vfs.xDlClose = vfsDlClose;
    d.vfs.xRandomness = vfsRandomness;
    d.vfs.xSleep = vfsSleep;
    d.vfs.xCurrentTime = vfsCurrentTime;
    d.vfs.xGetLastError = vfsGetLastError;
    d.vfs.xCurrentTimeInt64 = vfsCurrentTimeInt64;
    d.vfs.xSetSystemCall = vfsSetSystemCall;
    d.vfs.xGetSystemCall = vfsGetSystemCall;
    d.vfs.xNextSystemCall = vfsNextSystemCall;
    sqlite3_vfs_register(&d.vfs, 1);
}

CrashVfs::~CrashVfs()
{
    sqlite3_vfs_register(impl_->previousDefault, 1);
    sqlite3_vfs_unregister(&impl_->vfs);
}

void CrashVfs::arm(std::uint64_t event, Loss loss, std::uint32_t seed)
{
    impl_->crashAt = event;
    impl_->loss = loss;
    impl_->seed = seed;
    impl_->events = impl_->writes = impl_->syncs = 0;
    impl_->log.clear();
    impl_->crashEvent.clear();
}

void CrashVfs::powerFail()
{
    impl_->fail();
}

bool CrashVfs::crashed() const
{
    return impl_->crashed;
}

bool CrashVfs::powerCycle()
{
    for (const auto& entry : impl_->files) {
        if (entry.second->handles > 0)
            return false;
    }
    impl_->fail();
    for (const auto& entry : impl_->files) {
        if (entry.second->mainDb)
            ::unlink((entry.first + "-shm").c_str());
    }
    impl_->files.clear();
    impl_->crashed = false;
    impl_->crashAt = 0;
    impl_->loss = Loss::Discard;
    return true;
}

std::uint64_t CrashVfs::events() const
{
    return impl_->events;
}

std::uint64_t CrashVfs::writes() const
{
    return impl_->writes;
}

std::uint64_t CrashVfs::syncs() const
{
    return impl_->syncs;
}

const std::vector<std::string>& CrashVfs::eventLog() const
{
    return impl_->log;
}

const std::string& CrashVfs::crashEvent() const
{
    return impl_->crashEvent;
}
