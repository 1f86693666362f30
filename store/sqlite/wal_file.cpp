#include "store/sqlite/wal_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

// The log's layout (SQLite's file format, "the write-ahead log"): a 32-byte
// header (magic, format version, page size, checkpoint sequence, two salts,
// a checksum of the first 24 bytes), then frames of a 24-byte frame header
// (page number, database size after commit or 0, the two salts, a running
// checksum) and one page. A frame is valid when its salts are the header's
// and its checksum continues the one before; a frame with a database size
// ends a transaction.

namespace store {

namespace {

constexpr quint32 walMagicLittle = 0x377f0682;  // checksum words little-endian
constexpr quint32 walMagicBig = 0x377f0683;     // checksum words big-endian
constexpr quint32 walFormat = 3007000;
constexpr int walHeaderSize = 32;
constexpr int frameHeaderSize = 24;

quint32 bigEndian32(const unsigned char* p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint32 littleEndian32(const unsigned char* p)
{
    return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

// SQLite's log checksum over `size` bytes (a multiple of 8), continuing
// from s[0], s[1].
void checksum(const unsigned char* data, std::size_t size, bool bigEndianWords, quint32 s[2])
{
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const quint32 x0 = bigEndianWords ? bigEndian32(data + i) : littleEndian32(data + i);
        const quint32 x1 = bigEndianWords ? bigEndian32(data + i + 4) : littleEndian32(data + i + 4);
        s[0] += x0 + s[1];
        s[1] += x1 + s[0];
    }
}

// False at the end of the file, or on an error (its errno in `failure`).
bool readFully(int fd, unsigned char* buffer, std::size_t size, off_t offset, int& failure)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failure = errno;
            return false;
        }
        if (got == 0)
            return false;  // the end of the file
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A SQLite varint at p (at most 9 bytes, none beyond end); 0 on overrun.
int readVarint(const unsigned char* p, const unsigned char* end, quint64& value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end)
            return 0;
        if (i == 8) {
            value = (value << 8) | p[i];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80))
            return i + 1;
    }
    return 0;
}

// An integer of a record by its serial type; false for other types.
bool readRecordInteger(quint64 type, const unsigned char*& p, const unsigned char* end, qint64& value)
{
    static const int widths[] = {0, 1, 2, 3, 4, 6, 8};
    if (type == 8 || type == 9) {
        value = type == 9 ? 1 : 0;
        return true;
    }
    if (type < 1 || type > 6)
        return false;
    const int width = widths[type];
    if (end - p < width)
        return false;
    quint64 bits = (p[0] & 0x80) ? ~quint64(0) : 0;  // sign extension
    for (int i = 0; i < width; ++i)
        bits = (bits << 8) | p[i];
    value = static_cast<qint64>(bits);
    p += width;
    return true;
}

}  // namespace

bool readStateRow(const unsigned char* page, quint32 pageSize, StoreState& state)
{
    state = StoreState();
    const unsigned char* end = page + pageSize;
    if (pageSize < 16 || page[0] != 0x0d)  // a table b-tree leaf
        return false;
    if (((unsigned(page[3]) << 8) | page[4]) != 1)  // exactly one row
        return false;
    const unsigned cellOffset = (unsigned(page[8]) << 8) | page[9];
    if (cellOffset < 10 || cellOffset >= pageSize)
        return false;
    const unsigned char* p = page + cellOffset;
    quint64 payloadSize = 0;
    quint64 rowId = 0;
    int n = readVarint(p, end, payloadSize);
    if (!n)
        return false;
    p += n;
    if (!(n = readVarint(p, end, rowId)) || rowId != 1)
        return false;
    p += n;
    if (payloadSize > quint64(end - p))
        return false;  // an overflowing row is not ours
    const unsigned char* recordEnd = p + payloadSize;

    // The record: its header size, the serial types, then the values of
    // (id, storeId, generation, tokenizerVersion[, nonce, previousNonce]);
    // id is the rowid and stored as NULL. No other table of the store has a
    // row of that shape.
    quint64 headerSize = 0;
    if (!(n = readVarint(p, recordEnd, headerSize)) || headerSize > payloadSize)
        return false;
    const unsigned char* types = p + n;
    const unsigned char* typesEnd = p + headerSize;
    const unsigned char* values = typesEnd;
    quint64 type[6];
    int columns = 0;
    while (types < typesEnd && columns < 6) {
        if (!(n = readVarint(types, typesEnd, type[columns])))
            return false;
        types += n;
        ++columns;
    }
    if (types != typesEnd || (columns != 4 && columns != 6) || type[0] != 0)
        return false;
    qint64 tokenizerVersion = 0;
    if (!readRecordInteger(type[1], values, recordEnd, state.storeId)
        || !readRecordInteger(type[2], values, recordEnd, state.generation)
        || !readRecordInteger(type[3], values, recordEnd, tokenizerVersion))
        return false;
    state.chained = columns == 6;
    return !state.chained
           || (readRecordInteger(type[4], values, recordEnd, state.nonce)
               && readRecordInteger(type[5], values, recordEnd, state.previousNonce));
}

namespace {

// Whether `later` may follow `earlier` in one log (see the top of the
// header).
bool follows(const StoreState& earlier, const StoreState& later)
{
    if (later.storeId != earlier.storeId || later.chained != earlier.chained
        || later.generation < earlier.generation)
        return false;
    return !later.chained || later.previousNonce == earlier.nonce;
}

bool sameState(const StoreState& a, const StoreState& b)
{
    return a.storeId == b.storeId && a.generation == b.generation && a.chained == b.chained
           && a.nonce == b.nonce && a.previousNonce == b.previousNonce;
}

// A checkpoint cut off while writing the page: a whole sector of it, not
// blank, is that sector of an image the log holds.
bool partlyWrittenFromLog(const WalSummary& wal, const unsigned char* mainPage)
{
    constexpr quint32 sector = 512;
    for (const QByteArray& image : wal.stateImages) {
        for (quint32 at = 0; at + sector <= wal.pageSize && at + sector <= quint32(image.size()); at += sector) {
            const unsigned char* mine = mainPage + at;
            const bool blank = std::all_of(mine, mine + sector, [](unsigned char b) { return b == 0; });
            if (!blank && std::memcmp(mine, image.constData() + at, sector) == 0)
                return true;
        }
    }
    return false;
}

}  // namespace

bool logPairsWith(const WalSummary& wal, const unsigned char* mainPage)
{
    if (!wal.committed || wal.states.empty())
        return true;  // nothing replayed, or nothing of ours to tell by
    if (!wal.stateReadable || !mainPage)
        return false;
    StoreState main;
    if (!readStateRow(mainPage, wal.pageSize, main))
        return partlyWrittenFromLog(wal, mainPage);
    const StoreState& first = wal.states.front();
    if (main.storeId != first.storeId || main.chained != first.chained)
        return false;
    if (!main.chained)
        return first.generation - 1 <= main.generation && main.generation <= wal.states.back().generation;
    if (main.nonce == first.previousNonce && main.generation == first.generation - 1)
        return true;
    return std::any_of(wal.states.begin(), wal.states.end(),
                       [&](const StoreState& state) { return sameState(state, main); });
}

bool readWal(const QString& path, WalSummary& summary, QString& error)
{
    summary = WalSummary();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    int failure = 0;
    unsigned char header[walHeaderSize];
    WalSummary current;
    WalSummary committed;  // as of the last commit frame, its lists' lengths aside
    std::size_t committedStates = 0;
    if (readFully(fd, header, sizeof header, 0, failure)) {
        const quint32 magic = bigEndian32(header);
        quint32 pageSize = bigEndian32(header + 8);
        if (pageSize == 1)
            pageSize = 65536;
        const bool bigEndianWords = magic == walMagicBig;
        quint32 sum[2] = {0, 0};
        checksum(header, 24, bigEndianWords, sum);
        const bool headerValid = (magic == walMagicLittle || magic == walMagicBig)
                                 && bigEndian32(header + 4) == walFormat && pageSize >= 512
                                 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0
                                 && sum[0] == bigEndian32(header + 24) && sum[1] == bigEndian32(header + 28);
        std::vector<unsigned char> frame(headerValid ? frameHeaderSize + pageSize : 0);
        off_t offset = walHeaderSize;
        while (headerValid && readFully(fd, frame.data(), frame.size(), offset, failure)) {
            offset += static_cast<off_t>(frame.size());
            const unsigned char* page = frame.data() + frameHeaderSize;
            if (std::memcmp(frame.data() + 8, header + 16, 8) != 0)
                break;  // left from an earlier use of the file
            checksum(frame.data(), 8, bigEndianWords, sum);
            checksum(page, pageSize, bigEndianWords, sum);
            if (sum[0] != bigEndian32(frame.data() + 16) || sum[1] != bigEndian32(frame.data() + 20))
                break;
            const quint32 pageNumber = bigEndian32(frame.data());
            if (pageNumber == 1) {
                current.hasPage1 = true;
                current.page1Version = qint32(bigEndian32(page + 60));
                current.page1ApplicationId = qint32(bigEndian32(page + 68));
            }
            StoreState state;
            if (pageNumber != 1 && readStateRow(page, pageSize, state)) {
                if (current.states.empty()) {
                    current.statePage = pageNumber;
                } else if (pageNumber != current.statePage || !(sameState(current.states.back(), state)
                                                                || follows(current.states.back(), state))) {
                    current.stateReadable = false;
                }
                if (current.states.empty() || !sameState(current.states.back(), state)) {
                    current.states.push_back(state);
                    current.stateImages.push_back(
                        QByteArray(reinterpret_cast<const char*>(page), int(pageSize)));
                }
            }
            if (bigEndian32(frame.data() + 4) != 0) {  // a commit frame
                current.committed = true;
                current.pageSize = pageSize;
                committedStates = current.states.size();
                committed.committed = true;
                committed.pageSize = pageSize;
                committed.hasPage1 = current.hasPage1;
                committed.page1Version = current.page1Version;
                committed.page1ApplicationId = current.page1ApplicationId;
                committed.statePage = current.statePage;
                committed.stateReadable = current.stateReadable;
            }
        }
    }
    ::close(fd);
    if (failure != 0) {
        error = QString::fromLocal8Bit(std::strerror(failure));
        return false;
    }
    current.states.resize(committedStates);
    current.stateImages.resize(committedStates);
    committed.states = std::move(current.states);
    committed.stateImages = std::move(current.stateImages);
    summary = std::move(committed);
    return true;
}

}  // namespace store
