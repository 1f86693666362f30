#pragma once

// PostgreSQL's binary format of the values the store sends as parameters
// and reads from results (the server's typsend/typreceive functions:
// int8send, array_send, ...). Integers are big-endian two's complement;
// bytea is its bytes as they are; an array is a header (dimensions, a
// flag for NULL elements, the element type; per dimension its length and
// lower bound) followed by each element as a 4-byte length (-1 for NULL)
// and its bytes.
//
// Decoding never reads past the `size` bytes it is given: a value of
// another type or of a size its type cannot have decodes as nothing.

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <string_view>
#include <vector>

namespace store {
namespace pg {

// Type oids of the values we send and read (the server's pg_type.h).
namespace oid {
constexpr unsigned boolean = 16;
constexpr unsigned bytea = 17;
constexpr unsigned int8 = 20;
constexpr unsigned int2 = 21;
constexpr unsigned int4 = 23;
constexpr unsigned byteaArray = 1001;
constexpr unsigned int4Array = 1007;
}  // namespace oid

// The binary forms of a bigint, an integer[] and a bytea[] (one
// dimension, lower bound 1, no NULL elements; an empty list is the array
// of no dimension, as the server writes '{}').
QByteArray encodeInt8(qint64 value);
QByteArray encodeInt4Array(const std::vector<int>& values);
QByteArray encodeByteaArray(const std::vector<QByteArray>& values);
// The same for `count` elements that `element(i)` gives one by one (each
// read twice: once for the size, once for the bytes), with no list of
// them in between.
QByteArray encodeByteaArray(std::size_t count, const std::function<std::string_view(std::size_t)>& element);

// The value of a bigint, integer, smallint or boolean column from its
// binary form; false for any other type, or bytes that type cannot have.
bool decodeInteger(unsigned type, const char* data, int size, qint64& value);

// The elements of a one-dimensional integer[] value, NULL elements
// skipped; empty for an array of no dimension and for anything that is
// not a one-dimensional integer[] (the elements before a cut-off one are
// kept).
std::vector<int> decodeInt4Array(const char* data, int size);

}  // namespace pg
}  // namespace store
