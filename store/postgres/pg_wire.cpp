/*
 * Encodes integers and one-dimensional integer and bytea arrays into PostgreSQL's binary parameter
 * format, and decodes integer columns and integer arrays from results. Both array encoders start
 * from arrayHeader and then append each element as a 4-byte length and its bytes; the vector form
 * of encodeByteaArray forwards to the callback form. The decoders check the type and the size
 * before they read any bytes.
 */
#include "store/postgres/pg_wire.h"

#include "store/big_endian.h"

#include <algorithm>
#include <limits>

namespace store {
namespace pg {

namespace {

// The header of a one-dimensional array of `count` elements of
// `elementType`: dimensions, the NULL-elements flag, the element type,
// then the length and lower bound of its one dimension (none when it is
// empty).
QByteArray arrayHeader(unsigned elementType, std::size_t count)
{
    QByteArray bytes;
    // An empty list writes zero dimensions and no dimension block, so its header is 12 bytes; a
    // list of three elements gets a 20-byte header.
    appendBigEndian(bytes, count ? 1 : 0, 4);
    // The NULL flag is always 0, since no encoder here writes NULL elements.
    appendBigEndian(bytes, 0, 4);
    appendBigEndian(bytes, elementType, 4);
    if (count) {
        appendBigEndian(bytes, count, 4);
        appendBigEndian(bytes, 1, 4);
    }
    return bytes;
}

// The count sits at offset 12 and the first element at offset 20, which is how decodeInt4Array
// finds them.
constexpr int arrayHeaderSize = 12;    // dimensions, NULL flag, element type
constexpr int dimensionSize = 8;       // length, lower bound

}  // namespace

QByteArray encodeInt8(qint64 value)
{
    QByteArray bytes;
    // The cast to unsigned keeps the two's complement bits of a negative value as they are.
    appendBigEndian(bytes, static_cast<quint64>(value), 8);
    return bytes;
}

QByteArray encodeInt4Array(const std::vector<int>& values)
{
    QByteArray bytes = arrayHeader(oid::int4, values.size());
    // Each element takes 8 bytes, its length word and its value, so the whole array is reserved
    // before the loop.
    bytes.reserve(bytes.size() + static_cast<int>(values.size()) * 8);
    for (const int value : values) {
        appendBigEndian(bytes, 4, 4);
        appendBigEndian(bytes, static_cast<quint32>(value), 4);
    }
    return bytes;
}

QByteArray encodeByteaArray(const std::vector<QByteArray>& values)
{
    // The lambda only views each QByteArray's bytes, so `values` must stay alive until the call
    // returns.
    return encodeByteaArray(values.size(), [&values](std::size_t i) {
        return std::string_view(values[i].constData(), static_cast<std::size_t>(values[i].size()));
    });
}

QByteArray encodeByteaArray(std::size_t count, const std::function<std::string_view(std::size_t)>& element)
{
    QByteArray bytes = arrayHeader(oid::bytea, count);
    // The first pass adds up the header, a 4-byte length per element and the element bytes, so the
    // second pass appends without regrowing. The reserve is clamped because QByteArray sizes are
    // int.
    std::size_t total = static_cast<std::size_t>(bytes.size());
    for (std::size_t i = 0; i < count; ++i)
        total += 4 + element(i).size();
    bytes.reserve(static_cast<int>(std::min<std::size_t>(total, std::numeric_limits<int>::max())));
    for (std::size_t i = 0; i < count; ++i) {
        // element(i) is called a second time here, so it must give the same bytes as in the first
        // pass.
        const std::string_view value = element(i);
        appendBigEndian(bytes, static_cast<quint32>(value.size()), 4);
        bytes.append(value.data(), static_cast<int>(value.size()));
    }
    return bytes;
}

bool decodeInteger(unsigned type, const char* data, int size, qint64& value)
{
    int width = 0;
    switch (type) {
    case oid::int8:
        width = 8;
        break;
    case oid::int4:
        width = 4;
        break;
    case oid::int2:
        width = 2;
        break;
    // A boolean is one byte, and any nonzero byte reads as 1.
    case oid::boolean:
        if (size != 1)
            return false;
        value = data[0] != 0;
        return true;
    default:
        return false;
    }
    // A size that does not match the width is refused rather than read, for example 8 bytes under
    // the int4 oid.
    if (size != width)
        return false;
    value = readBigEndianSigned(data, width);
    return true;
}

std::vector<int> decodeInt4Array(const char* data, int size)
{
    std::vector<int> values;
    // The value needs at least 20 bytes, exactly one dimension and the int4 element oid at offset
    // 8; anything else gives an empty list.
    if (size < arrayHeaderSize + dimensionSize || readBigEndianSigned(data, 4) != 1
        || static_cast<unsigned>(readBigEndian32(reinterpret_cast<const unsigned char*>(data) + 8)) != oid::int4)
        return values;  // no dimension (an empty array), or not ours
    const qint64 count = readBigEndianSigned(data + arrayHeaderSize, 4);
    const int elementsStart = arrayHeaderSize + dimensionSize;
    // No more than the bytes can hold, whatever the count says.
    values.reserve(static_cast<std::size_t>(std::clamp<qint64>(count, 0, (size - elementsStart) / 8)));
    for (int at = elementsStart; at + 4 <= size;) {
        const qint64 length = readBigEndianSigned(data + at, 4);
        at += 4;
        // Only elements of length 4 whose bytes are all present are kept; a NULL element (length
        // -1) is skipped.
        if (length == 4 && at + 4 <= size)
            values.push_back(static_cast<int>(readBigEndianSigned(data + at, 4)));
        // A length that reaches past the end stops the walk, and the elements already read are
        // kept.
        if (length > size - at)
            break;
        at += length > 0 ? static_cast<int>(length) : 0;
    }
    return values;
}

}  // namespace pg
}  // namespace store
