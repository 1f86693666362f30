#pragma once

// Integers stored most significant byte first, as SQLite's file formats
// and PostgreSQL's binary wire format both keep them. Every reader and
// writer of such bytes in the store goes through these.

#include <QByteArray>
#include <QtGlobal>

namespace store {

// The unsigned integer in the `size` bytes at `bytes` (1 to 8).
inline quint64 readBigEndian(const unsigned char* bytes, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

inline quint16 readBigEndian16(const unsigned char* bytes)
{
    return static_cast<quint16>(readBigEndian(bytes, 2));
}

inline quint32 readBigEndian32(const unsigned char* bytes)
{
    return static_cast<quint32>(readBigEndian(bytes, 4));
}

// The two's-complement integer in the `size` bytes at `bytes` (1 to 8),
// its sign extended.
inline qint64 readBigEndianSigned(const unsigned char* bytes, int size)
{
    quint64 value = (bytes[0] & 0x80) ? ~quint64(0) : 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return static_cast<qint64>(value);
}

inline qint64 readBigEndianSigned(const char* bytes, int size)
{
    return readBigEndianSigned(reinterpret_cast<const unsigned char*>(bytes), size);
}

// Writes the low `size` bytes of `value` (1 to 8) at `bytes`.
inline void writeBigEndian(unsigned char* bytes, quint64 value, int size)
{
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[i] = static_cast<unsigned char>(value & 0xff);
}

// Appends the low `size` bytes of `value` (1 to 8).
inline void appendBigEndian(QByteArray& bytes, quint64 value, int size)
{
    for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
        bytes.append(static_cast<char>((value >> shift) & 0xff));
}

}  // namespace store
