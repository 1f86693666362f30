#include "store/sqlite/disk_format.h"

#include "store/big_endian.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace store {
namespace disk {

const unsigned char sqliteMagic[dbHeader::magicSize] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                        'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

const unsigned char journalMagic[journalHeader::magicSize] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// ------------------------------------------------------------ database header

DatabaseHeader readDatabaseHeader(const unsigned char* bytes, std::size_t size)
{
    DatabaseHeader header;
    if (size == 0)
        return header;
    // A file shorter than the magic that is a beginning of it is no other
    // format's: it is judged by what follows (a log, or SQLite itself).
    if (std::memcmp(bytes, sqliteMagic, std::min<std::size_t>(size, sizeof sqliteMagic)) != 0) {
        header.kind = DatabaseHeader::Kind::NotSqlite;
        return header;
    }
    if (size < std::size_t(databaseHeaderNeeds)) {
        header.kind = DatabaseHeader::Kind::Short;
        return header;
    }
    header.kind = DatabaseHeader::Kind::Whole;
    const quint32 pageSize = readBigEndian16(bytes + dbHeader::pageSize);
    header.pageSize = pageSize == 1 ? 65536 : pageSize;
    header.changeCounter = readBigEndian32(bytes + dbHeader::changeCounter);
    header.pageCount = readBigEndian32(bytes + dbHeader::pageCount);
    header.userVersion = userVersionOf(bytes);
    header.applicationId = applicationIdOf(bytes);
    const unsigned char* schemaPage = bytes + dbHeader::size;
    header.hasSchema = schemaPage[btree::pageType] != btree::tableLeaf
                       || readBigEndian16(schemaPage + btree::cellCount) != 0;
    return header;
}

qint32 userVersionOf(const unsigned char* page1)
{
    return qint32(readBigEndian32(page1 + dbHeader::userVersion));
}

qint32 applicationIdOf(const unsigned char* page1)
{
    return qint32(readBigEndian32(page1 + dbHeader::applicationId));
}

// ------------------------------------------------------------ records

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

bool readRecordInteger(quint64 serialType, const unsigned char*& p, const unsigned char* end, qint64& value)
{
    static const int widths[] = {0, 1, 2, 3, 4, 6, 8};
    if (serialType == 8 || serialType == 9) {
        value = serialType == 9 ? 1 : 0;
        return true;
    }
    if (serialType < 1 || serialType > 6)
        return false;
    const int width = widths[serialType];
    if (end - p < width)
        return false;
    value = readBigEndianSigned(p, width);
    p += width;
    return true;
}

// ------------------------------------------------------------ rollback journal

bool readJournalHeader(const unsigned char* bytes, std::size_t size, JournalHeader& header)
{
    header = JournalHeader();
    if (size < std::size_t(journalHeader::size) || std::memcmp(bytes, journalMagic, sizeof journalMagic) != 0)
        return false;
    header.recordCount = readBigEndian32(bytes + journalHeader::recordCount);
    header.nonce = readBigEndian32(bytes + journalHeader::nonce);
    header.initialPages = readBigEndian32(bytes + journalHeader::initialPages);
    header.sectorSize = readBigEndian32(bytes + journalHeader::sectorSize);
    header.pageSize = readBigEndian32(bytes + journalHeader::pageSize);
    return true;
}

// ------------------------------------------------------------ write-ahead log

namespace {

quint32 littleEndian32(const unsigned char* p)
{
    return (quint32(p[3]) << 24) | (quint32(p[2]) << 16) | (quint32(p[1]) << 8) | quint32(p[0]);
}

}  // namespace

void walChecksum(const unsigned char* data, std::size_t size, bool bigEndianWords, quint32 sum[2])
{
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const quint32 x0 = bigEndianWords ? readBigEndian32(data + i) : littleEndian32(data + i);
        const quint32 x1 = bigEndianWords ? readBigEndian32(data + i + 4) : littleEndian32(data + i + 4);
        sum[0] += x0 + sum[1];
        sum[1] += x1 + sum[0];
    }
}

WalReader::~WalReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool WalReader::stop(End why)
{
    end_ = why;
    frame_.clear();
    return false;
}

WalReader::Read WalReader::readAt(unsigned char* buffer, std::size_t size, qint64 offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset) + off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error_ = QString::fromLocal8Bit(std::strerror(errno));
            return Read::Failed;
        }
        if (got == 0)
            return done == 0 ? Read::Nothing : Read::Part;
        done += static_cast<std::size_t>(got);
    }
    return Read::Whole;
}

bool WalReader::open(const QString& path)
{
    if (fd_ >= 0)
        ::close(fd_);
    end_ = End::None;
    error_.clear();
    pageSize_ = 0;
    bigEndian_ = false;
    sum_[0] = sum_[1] = 0;
    offset_ = 0;
    frame_.clear();
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
        if (errno == ENOENT) {
            end_ = End::EndOfFile;
            return true;
        }
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        end_ = End::ReadFailed;
        return false;
    }
    switch (readAt(header_, sizeof header_, 0)) {
    case Read::Whole:
        break;
    case Read::Nothing:  // an empty file: a log without frames
        end_ = End::EndOfFile;
        return true;
    case Read::Part:
        end_ = End::ShortHeader;
        return true;
    case Read::Failed:
        end_ = End::ReadFailed;
        return false;
    }
    const quint32 magic = readBigEndian32(header_ + walHeader::magic);
    quint32 pageSize = readBigEndian32(header_ + walHeader::pageSize);
    if (pageSize == 1)
        pageSize = 65536;
    bigEndian_ = magic == walMagicBigEndian;
    walChecksum(header_, walHeader::checksummed, bigEndian_, sum_);
    if (magic != walMagicLittleEndian && magic != walMagicBigEndian)
        end_ = End::BadMagic;
    else if (readBigEndian32(header_ + walHeader::formatVersion) != walFormatVersion)
        end_ = End::BadFormatVersion;
    else if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        end_ = End::BadPageSize;
    else if (sum_[0] != readBigEndian32(header_ + walHeader::checksum1)
             || sum_[1] != readBigEndian32(header_ + walHeader::checksum2))
        end_ = End::BadHeaderChecksum;
    if (end_ != End::None)
        return true;
    pageSize_ = pageSize;
    frame_.resize(walFrame::size + std::size_t(pageSize));
    offset_ = walHeader::size;
    return true;
}

bool WalReader::next(WalFrameInfo& frame)
{
    if (end_ != End::None || fd_ < 0)
        return false;
    switch (readAt(frame_.data(), frame_.size(), offset_)) {
    case Read::Whole:
        break;
    case Read::Nothing:
        return stop(End::EndOfFile);
    case Read::Part:
        return stop(End::TornFrame);
    case Read::Failed:
        return stop(End::ReadFailed);
    }
    offset_ += qint64(frame_.size());
    const unsigned char* head = frame_.data();
    const unsigned char* page = head + walFrame::size;
    if (std::memcmp(head + walFrame::salt1, header_ + walHeader::salt1, 8) != 0)
        return stop(End::OldSalt);
    walChecksum(head, walFrame::checksummed, bigEndian_, sum_);
    walChecksum(page, pageSize_, bigEndian_, sum_);
    if (sum_[0] != readBigEndian32(head + walFrame::checksum1) || sum_[1] != readBigEndian32(head + walFrame::checksum2))
        return stop(End::BadFrameChecksum);
    frame.pageNumber = readBigEndian32(head + walFrame::pageNumber);
    frame.commitSize = readBigEndian32(head + walFrame::commitSize);
    frame.page = page;
    return true;
}

}  // namespace disk
}  // namespace store
