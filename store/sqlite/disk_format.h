#pragma once

// SQLite's files as the store reads them without SQLite (SQLite's "Database
// File Format" document): the database header, the b-tree page header and
// record encoding, the rollback journal's header, and the write-ahead log.
// The store must judge a file and the log beside it before SQLite reads
// either, since SQLite replays a log as soon as it opens the file.
//
// Every multi-byte integer of these formats is big-endian (store/
// big_endian.h); the log's checksums alone are computed over 32-bit words
// in the byte order its magic names.

#include <QString>
#include <QtGlobal>

#include <cstddef>
#include <vector>

namespace store {
namespace disk {

// ------------------------------------------------------------ database header

// The first 100 bytes of the file (page 1): offsets of the fields read.
namespace dbHeader {
constexpr int magic = 0;             // "SQLite format 3" and a NUL
constexpr int magicSize = 16;
constexpr int pageSize = 16;         // 2 bytes; 1 stands for 65536
constexpr int changeCounter = 24;    // advanced by every write in rollback mode
constexpr int pageCount = 28;        // the file's size in pages
constexpr int schemaCookie = 40;
constexpr int userVersion = 60;      // PRAGMA user_version
constexpr int applicationId = 68;    // PRAGMA application_id
constexpr int size = 100;
}  // namespace dbHeader

// The file's first bytes: "SQLite format 3\0".
extern const unsigned char sqliteMagic[dbHeader::magicSize];

// The header of a b-tree page: at the start of every page, except on page
// 1, where it follows the database header.
namespace btree {
constexpr int pageType = 0;
constexpr int firstFreeblock = 1;   // 2 bytes
constexpr int cellCount = 3;        // 2 bytes
constexpr int cellContent = 5;      // 2 bytes
constexpr int fragmentedBytes = 7;
constexpr int rightChild = 8;       // 4 bytes, interior pages only
constexpr int leafHeaderSize = 8;   // the cell pointers (2 bytes each) follow
constexpr int interiorHeaderSize = 12;
constexpr unsigned char tableLeaf = 0x0d;
constexpr unsigned char tableInterior = 0x05;
}  // namespace btree

// What the first bytes of a main file say.
struct DatabaseHeader {
    enum class Kind {
        Empty,      // no bytes
        NotSqlite,  // they do not begin with the magic
        Short,      // the magic, or the start of it, but less than the header and
                    // page 1's b-tree header
        Whole,      // the header and page 1's b-tree header
    };
    Kind kind = Kind::Empty;
    // Read when the kind is Whole.
    quint32 pageSize = 0;  // as stored: 65536 for 1, and not checked further
    quint32 changeCounter = 0;
    quint32 pageCount = 0;
    qint32 userVersion = 0;
    qint32 applicationId = 0;
    // Whether the schema table (page 1's b-tree) holds anything: an
    // interior page, or a leaf with cells.
    bool hasSchema = false;
};

// How many bytes of a file readDatabaseHeader needs to tell it whole.
constexpr int databaseHeaderNeeds = dbHeader::size + btree::leafHeaderSize;

// Reads the first `size` bytes of a main file (any number; more than
// databaseHeaderNeeds are not looked at).
DatabaseHeader readDatabaseHeader(const unsigned char* bytes, std::size_t size);

// The user version and application id of a page-1 image of at least
// dbHeader::size bytes, as they stand (no other field checked).
qint32 userVersionOf(const unsigned char* page1);
qint32 applicationIdOf(const unsigned char* page1);

// ------------------------------------------------------------ records

// A SQLite varint at p (at most 9 bytes, none at or beyond end): its
// length, or 0 when it runs past end.
int readVarint(const unsigned char* p, const unsigned char* end, quint64& value);

// An integer of a record by its serial type (1 to 6 are two's-complement
// integers of 1, 2, 3, 4, 6 and 8 bytes, 8 and 9 the constants 0 and 1),
// advancing p past it; false for any other type or when it runs past end.
bool readRecordInteger(quint64 serialType, const unsigned char*& p, const unsigned char* end, qint64& value);

// ------------------------------------------------------------ rollback journal

// The "-journal" file's header (the first sector).
namespace journalHeader {
constexpr int magic = 0;            // 8 bytes
constexpr int magicSize = 8;
constexpr int recordCount = 8;
constexpr int nonce = 12;           // the checksum's seed
constexpr int initialPages = 16;    // the file's size in pages when the transaction began
constexpr int sectorSize = 20;
constexpr int pageSize = 24;
constexpr int size = 28;
}  // namespace journalHeader

extern const unsigned char journalMagic[journalHeader::magicSize];

struct JournalHeader {
    quint32 recordCount = 0;
    quint32 nonce = 0;
    quint32 initialPages = 0;
    quint32 sectorSize = 0;
    quint32 pageSize = 0;
};

// False when the `size` bytes are too few or do not begin with the magic.
bool readJournalHeader(const unsigned char* bytes, std::size_t size, JournalHeader& header);

// ------------------------------------------------------------ write-ahead log

// The log ("-wal"): a header, then frames of a frame header and one page.
// A frame is valid when its salts are the header's and its checksum
// continues the running checksum of the header and every frame before it;
// a frame whose commit size is not 0 ends a transaction. SQLite replays the
// valid frames up to the last commit frame and ignores everything after
// the first frame that is not valid.
namespace walHeader {
constexpr int magic = 0;
constexpr int formatVersion = 4;
constexpr int pageSize = 8;             // 65536 is written as 1
constexpr int checkpointSequence = 12;
constexpr int salt1 = 16;
constexpr int salt2 = 20;
constexpr int checksum1 = 24;
constexpr int checksum2 = 28;
constexpr int checksummed = 24;         // the bytes the header's checksum covers
constexpr int size = 32;
}  // namespace walHeader

namespace walFrame {
constexpr int pageNumber = 0;
constexpr int commitSize = 4;           // the file's size in pages after a commit; 0 otherwise
constexpr int salt1 = 8;
constexpr int salt2 = 12;
constexpr int checksum1 = 16;
constexpr int checksum2 = 20;
constexpr int checksummed = 8;          // the frame header's bytes the checksum covers (then the page)
constexpr int size = 24;
}  // namespace walFrame

// The magic names the order of the checksum's words: SQLite writes the one
// of the machine that made the log (little-endian on x86 and ARM).
constexpr quint32 walMagicLittleEndian = 0x377f0682;
constexpr quint32 walMagicBigEndian = 0x377f0683;
constexpr quint32 walFormatVersion = 3007000;

// SQLite's log checksum over `size` bytes (a multiple of 8) taken as 32-bit
// words of the given order, continuing from sum[0], sum[1].
void walChecksum(const unsigned char* data, std::size_t size, bool bigEndianWords, quint32 sum[2]);

// One valid frame of a log.
struct WalFrameInfo {
    quint32 pageNumber = 0;
    quint32 commitSize = 0;  // not 0: the frame ends a transaction
    // The page's bytes (pageSize of them), valid until the next call to
    // WalReader::next.
    const unsigned char* page = nullptr;
};

// Reads a log's valid frames in order, without SQLite.
class WalReader {
public:
    // Why the valid frames ended.
    enum class End {
        None,               // not yet
        EndOfFile,          // after the last whole frame, or a missing or empty file
        ShortHeader,        // the file is shorter than a header
        BadMagic,
        BadFormatVersion,
        BadPageSize,
        BadHeaderChecksum,
        TornFrame,          // a frame cut short by the end of the file
        OldSalt,            // a frame of an earlier use of the file
        BadFrameChecksum,
        ReadFailed,         // see error()
    };

    WalReader() = default;
    ~WalReader();
    WalReader(const WalReader&) = delete;
    WalReader& operator=(const WalReader&) = delete;

    // Opens the log at `path` (never through a symbolic link) and reads its
    // header, closing any log opened before. A missing file is a log
    // without frames. False, with error()
    // set, when the file cannot be opened or read.
    bool open(const QString& path);

    // The next valid frame; false once there is none (see end()).
    bool next(WalFrameInfo& frame);

    End end() const { return end_; }
    // The system's reason when end() is ReadFailed.
    const QString& error() const { return error_; }
    // The header's page size (valid header only; 0 otherwise).
    quint32 pageSize() const { return pageSize_; }
    bool bigEndianChecksums() const { return bigEndian_; }

private:
    bool stop(End why);
    enum class Read { Whole, Nothing, Part, Failed };
    // Reads `size` bytes at `offset`: all of them, none (the end of the
    // file), part of them (then the end), or a failure (error_ set).
    Read readAt(unsigned char* buffer, std::size_t size, qint64 offset);

    int fd_ = -1;
    End end_ = End::None;
    QString error_;
    unsigned char header_[walHeader::size] = {};
    quint32 pageSize_ = 0;
    bool bigEndian_ = false;
    quint32 sum_[2] = {0, 0};
    qint64 offset_ = 0;
    std::vector<unsigned char> frame_;
};

}  // namespace disk
}  // namespace store
