#include "store/sqlite/wal_file.h"

#include "store/big_endian.h"
#include "store/sqlite/disk_format.h"

#include <algorithm>
#include <cstring>
#include <vector>

// The log's layout and its checksums are store/sqlite/disk_format.h's; this
// file reads what the store's own rows in it say.

namespace store {

bool readStateRow(const unsigned char* page, quint32 pageSize, StoreState& state)
{
    state = StoreState();
    using disk::readRecordInteger;
    using disk::readVarint;
    const unsigned char* end = page + pageSize;
    if (pageSize < 16 || page[disk::btree::pageType] != disk::btree::tableLeaf)
        return false;
    if (readBigEndian16(page + disk::btree::cellCount) != 1)  // exactly one row
        return false;
    // The first (and only) cell pointer follows the leaf's header.
    const unsigned cellOffset = readBigEndian16(page + disk::btree::leafHeaderSize);
    if (cellOffset < disk::btree::leafHeaderSize + 2 || cellOffset >= pageSize)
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
    disk::WalReader reader;
    if (!reader.open(path)) {
        error = reader.error();
        return false;
    }
    WalSummary current;
    WalSummary committed;  // as of the last commit frame, its lists' lengths aside
    std::size_t committedStates = 0;
    const quint32 pageSize = reader.pageSize();
    disk::WalFrameInfo frame;
    while (reader.next(frame)) {
        const unsigned char* page = frame.page;
        if (frame.pageNumber == 1) {
            current.hasPage1 = true;
            current.page1Version = disk::userVersionOf(page);
            current.page1ApplicationId = disk::applicationIdOf(page);
        }
        StoreState state;
        if (frame.pageNumber != 1 && readStateRow(page, pageSize, state)) {
            if (current.states.empty()) {
                current.statePage = frame.pageNumber;
            } else if (frame.pageNumber != current.statePage
                       || !(sameState(current.states.back(), state) || follows(current.states.back(), state))) {
                current.stateReadable = false;
            }
            if (current.states.empty() || !sameState(current.states.back(), state)) {
                current.states.push_back(state);
                current.stateImages.push_back(QByteArray(reinterpret_cast<const char*>(page), int(pageSize)));
            }
        }
        if (frame.commitSize != 0) {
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
    if (reader.end() == disk::WalReader::End::ReadFailed) {
        error = reader.error();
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
