// PostgreSQL's binary format as store/postgres/pg_wire.h writes and reads
// it: every kind of value the store sends, round trip and at its edges;
// then, on the tests' shared server, what the server itself sends decoded,
// and what we send printed back by the server as text.

#include "store/postgres/pg_wire.h"
#include "support/postgres_server.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace oid = store::pg::oid;

constexpr qint64 int64Min = std::numeric_limits<qint64>::min();
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
constexpr int int32Min = std::numeric_limits<int>::min();
constexpr int int32Max = std::numeric_limits<int>::max();

// The edges sit at byte, 32-bit and 64-bit boundaries. The value 0x0102030405060708 has eight
// distinct bytes, so any reordering of bytes in encoding or decoding changes it.
const std::vector<qint64> edgeInt8s = {0, 1, -1, 255, 256, -256, int32Max, qint64(int32Max) + 1, int32Min,
                                       qint64(int32Min) - 1, 0x0102030405060708, int64Max, int64Min};

// The vectors are: empty, one element, both 32-bit extremes, a distinct-byte element, and 1000
// elements. The long one is too big for the cut loop below and is only round-tripped.
const std::vector<std::vector<int>> edgeInt4Arrays = {
    {}, {0}, {-1}, {int32Min, int32Max}, {1, -2, 3, -4, 5, 0x01020304}, std::vector<int>(1000, 7)};

TEST(PgWire, BigintsRoundTripAtTheirEdges)
{
    for (const qint64 value : edgeInt8s) {
        // Each value is named in the failure output, so a failing edge is identified without a
        // debugger.
        SCOPED_TRACE(value);
        const QByteArray bytes = store::pg::encodeInt8(value);
        // A bigint is always eight bytes on the wire; a wrong size stops the test before the
        // decoder reads those bytes.
        ASSERT_EQ(bytes.size(), 8);
        // The output is preset to 42, a value not in edgeInt8s, so a decode that reports success
        // without writing its output still fails the equality check.
        qint64 decoded = 42;
        EXPECT_TRUE(store::pg::decodeInteger(oid::int8, bytes.constData(), bytes.size(), decoded));
        EXPECT_EQ(decoded, value);
    }
}

TEST(PgWire, IntegerArraysRoundTripAndACutOneKeepsOnlyWholeElements)
{
    for (const auto& values : edgeInt4Arrays) {
        SCOPED_TRACE(values.size());
        const QByteArray bytes = store::pg::encodeInt4Array(values);
        EXPECT_EQ(store::pg::decodeInt4Array(bytes.constData(), bytes.size()), values);
        // Arrays of more than eight elements skip the cut loop. For 1000 elements it would decode
        // thousands of prefixes.
        if (values.size() > 8)
            continue;
        // Cut anywhere: never a read past the end, and the elements
        // decoded are the whole ones before the cut.
        for (int cut = 0; cut < bytes.size(); ++cut) {
            const QByteArray piece = bytes.left(cut);
            const std::vector<int> decoded = store::pg::decodeInt4Array(piece.constData(), piece.size());
            // This must hold before the prefix comparison, because values.begin() + decoded.size()
            // would step past values.end() if the decoder made up extra elements.
            ASSERT_LE(decoded.size(), values.size());
            // In PostgreSQL's one-dimensional layout there are 20 header bytes, then 8 bytes per
            // element: a length and the value. For {1, -2, 3, -4, 5, ...}, a cut at 30 holds one
            // whole element, so the expected result is {1}. Any cut inside the header expects an
            // empty vector.
            EXPECT_EQ(decoded, std::vector<int>(values.begin(), values.begin() + decoded.size())) << "cut " << cut;
        }
    }
}

TEST(PgWire, RefusesValuesOfOtherTypesOrSizes)
{
    const QByteArray eight = store::pg::encodeInt8(5);
    const struct {
        const char* name;
        unsigned type;
        QByteArray bytes;
    } cases[] = {
        {"a bigint one byte short", oid::int8, eight.left(7)},
        {"an integer of eight bytes", oid::int4, eight},
        {"a smallint of three bytes", oid::int2, QByteArray(3, '\0')},
        {"a boolean of two bytes", oid::boolean, QByteArray(2, '\1')},
        {"a bytea", oid::bytea, eight},
        {"an integer array", oid::int4Array, store::pg::encodeInt4Array({1})},
    };
    // Each case must be refused: either the size differs from what its type requires, or the type
    // is not one decodeInteger reads as an integer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 value = 0;
        EXPECT_FALSE(store::pg::decodeInteger(c.type, c.bytes.constData(), c.bytes.size(), value));
    }
    // An array whose count claims more than its bytes hold.
    QByteArray lying = store::pg::encodeInt4Array({1, 2});
    // Byte 12 is the high byte of the big-endian dimension length, so the claimed count becomes at
    // least 0x7f000000 while only two elements follow.
    lying[12] = char(0x7f);
    // The decoder keeps the whole elements the bytes actually hold, not the count the header
    // claims.
    EXPECT_EQ(store::pg::decodeInt4Array(lying.constData(), lying.size()), (std::vector<int>{1, 2}));
}

// ------------------------------------------------------------ against the server

class PgWirePostgres : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        const pgtest::Server* server = pgtest::sharedServer(&whyNot);
        if (!server)
            PG_UNAVAILABLE(whyNot);
        // Each test gets its own ScratchDatabase built from the shared server, and the connection
        // below is made to its uri.
        database_ = std::make_unique<pgtest::ScratchDatabase>(*server);
        connection_ = std::make_unique<pgtest::Connection>(database_->uri());
        ASSERT_TRUE(connection_->ok());
    }

    // Runs `sql` with one binary parameter of `type` (none when type is 0)
    // and returns its one value, binary or text.
    QByteArray value(const char* sql, unsigned type, const QByteArray& parameter, bool binaryResult)
    {
        // These are one-slot parameter arrays. When type is 0 the parameter count passed is 0, so
        // libpq does not read them.
        const Oid types[] = {type};
        const char* values[] = {parameter.constData()};
        const int lengths[] = {int(parameter.size())};
        // The parameter is always sent in binary format, as the encoders produce it.
        const int formats[] = {1};
        PGresult* result = PQexecParams(connection_->handle(), sql, type ? 1 : 0, types, values, lengths, formats,
                                        binaryResult ? 1 : 0);
        QByteArray bytes;
        // The type is reset here so that a failed query leaves 0, which then fails the callers'
        // type check.
        resultType_ = 0;
        // Only exactly one row is accepted. Anything else records a failure and returns empty
        // bytes.
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1) {
            // The copy is made by length because binary values may hold NUL bytes.
            bytes = QByteArray(PQgetvalue(result, 0, 0), PQgetlength(result, 0, 0));
            resultType_ = PQftype(result, 0);
        } else {
            ADD_FAILURE() << sql << ": " << PQresultErrorMessage(result);
        }
        // PQclear comes only after the copy, since PQgetvalue points into the result.
        PQclear(result);
        return bytes;
    }

    std::unique_ptr<pgtest::ScratchDatabase> database_;
    std::unique_ptr<pgtest::Connection> connection_;
    // This is the type OID of the last value() result, or 0 after a failure.
    Oid resultType_ = 0;
};

TEST_F(PgWirePostgres, DecodesTheIntegersTheServerSends)
{
    // The cases cover each integer type's extremes and a small negative whose sign fills the high
    // bytes (-129 as int4 is 0xFFFFFF7F). Booleans are expected to decode as 1 and 0.
    const struct {
        const char* expression;  // what the server computes and sends
        unsigned oid;
        qint64 expected;
    } cases[] = {
        {"0::pg_catalog.int8", oid::int8, 0},
        {"(-1)::pg_catalog.int8", oid::int8, -1},
        {"'9223372036854775807'::pg_catalog.int8", oid::int8, int64Max},
        {"'-9223372036854775808'::pg_catalog.int8", oid::int8, int64Min},
        {"'x0102030405060708'::pg_catalog.bit(64)::pg_catalog.int8", oid::int8, 0x0102030405060708},
        {"2147483647::pg_catalog.int4", oid::int4, int32Max},
        {"'-2147483648'::pg_catalog.int4", oid::int4, int32Min},
        {"(-129)::pg_catalog.int4", oid::int4, -129},
        {"32767::pg_catalog.int2", oid::int2, 32767},
        {"'-32768'::pg_catalog.int2", oid::int2, -32768},
        {"(-2)::pg_catalog.int2", oid::int2, -2},
        {"true", oid::boolean, 1},
        {"false", oid::boolean, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        const std::string sql = std::string("SELECT ") + c.expression;
        const QByteArray bytes = value(sql.c_str(), 0, QByteArray(), true);
        // This confirms the server sent the type the case names, so decodeInteger is given the
        // real OID.
        ASSERT_EQ(resultType_, c.oid);
        qint64 decoded = 42;
        ASSERT_TRUE(store::pg::decodeInteger(c.oid, bytes.constData(), bytes.size(), decoded));
        EXPECT_EQ(decoded, c.expected);
    }
}

TEST_F(PgWirePostgres, DecodesTheIntegerArraysTheServerSends)
{
    // NULL elements are dropped, and a lower bound other than 1 is ignored ([0:2] still gives 7,
    // 8, 9). A two-dimensional array and an int8[] must both decode to nothing.
    const struct {
        const char* literal;
        std::vector<int> elements;
    } cases[] = {
        {"'{}'::pg_catalog.int4[]", {}},
        {"'{5}'::pg_catalog.int4[]", {5}},
        {"'{1,-2,2147483647,-2147483648,0}'::pg_catalog.int4[]", {1, -2, int32Max, int32Min, 0}},
        {"'{1,NULL,3}'::pg_catalog.int4[]", {1, 3}},
        {"'{NULL}'::pg_catalog.int4[]", {}},
        {"'[0:2]={7,8,9}'::pg_catalog.int4[]", {7, 8, 9}},
        {"pg_catalog.array_agg(g) FROM pg_catalog.generate_series(1, 3000) g", [] {
             // This builds the expected 1 to 3000 for a server-built array three times longer than
             // the largest encoded here.
             std::vector<int> all;
             for (int i = 1; i <= 3000; ++i)
                 all.push_back(i);
             return all;
         }()},
        // Not a one-dimensional integer[]: nothing.
        {"'{{1,2},{3,4}}'::pg_catalog.int4[]", {}},
        {"'{1,2}'::pg_catalog.int8[]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.literal);
        const std::string sql = std::string("SELECT ") + c.literal;
        const QByteArray bytes = value(sql.c_str(), 0, QByteArray(), true);
        // resultType_ is not checked here: decodeInt4Array sees only bytes, so it must refuse the
        // int8[] case from the array's own header.
        EXPECT_EQ(store::pg::decodeInt4Array(bytes.constData(), bytes.size()), c.elements);
    }
}

TEST_F(PgWirePostgres, TheServerReadsEveryValueWeSend)
{
    for (const qint64 number : edgeInt8s) {
        SCOPED_TRACE(number);
        // The binary bigint parameter comes back as text, which must match Qt's decimal form of
        // the same number.
        EXPECT_EQ(value("SELECT $1::pg_catalog.text", oid::int8, store::pg::encodeInt8(number), false),
                  QByteArray::number(number));
    }
    for (const auto& values : edgeInt4Arrays) {
        SCOPED_TRACE(values.size());
        QStringList numbers;
        for (const int number : values)
            numbers << QString::number(number);
        const QByteArray bytes = store::pg::encodeInt4Array(values);
        // The expected text is PostgreSQL's array form, e.g. {1,-2,3}, or {} for the empty vector.
        EXPECT_EQ(value("SELECT $1::pg_catalog.text", oid::int4Array, bytes, false),
                  (QStringLiteral("{") + numbers.join(QLatin1Char(',')) + QStringLiteral("}")).toUtf8());
        // The server's own element count, with a NULL cardinality read as 0, must equal the
        // vector's size.
        EXPECT_EQ(value("SELECT COALESCE(pg_catalog.cardinality($1), 0)::pg_catalog.text", oid::int4Array,
                        bytes, false),
                  QByteArray::number(qulonglong(values.size())));
    }
    // The lists are: none; one empty element; NULs and high bytes; and a 70000-byte element next
    // to an empty one.
    const std::vector<std::vector<QByteArray>> byteLists = {
        {},
        {QByteArray()},
        {QByteArray("plain"), QByteArray("\0with\0NULs\0", 11), QByteArray("\xff\xfe\x80\x7f", 4)},
        {QByteArray(70000, 'x'), QByteArray(), QByteArray("\xe4\xb8\xad\xe6\x96\x87")},
    };
    for (const auto& list : byteLists) {
        SCOPED_TRACE(list.size());
        QByteArrayList hex;
        for (const QByteArray& element : list)
            hex << element.toHex();
        // WITH ORDINALITY and ORDER BY n keep the elements in order. The output is
        // "count:hex,hex". An empty list prints "0:" and a list of one empty element prints "1:",
        // so those two are told apart.
        const QByteArray printed =
            value("SELECT pg_catalog.count(*)::pg_catalog.text || ':' || COALESCE("
                  "pg_catalog.string_agg(pg_catalog.encode(e, 'hex'), ',' ORDER BY n), '') "
                  "FROM pg_catalog.unnest($1::pg_catalog.bytea[]) WITH ORDINALITY AS u(e, n)",
                  oid::byteaArray, store::pg::encodeByteaArray(list), false);
        const QByteArray expected = QByteArray::number(qulonglong(list.size())) + ':' + hex.join(',');
        // EXPECT_TRUE with left(200) is used instead of EXPECT_EQ to keep the 140000-character hex
        // out of the failure message.
        EXPECT_TRUE(printed == expected) << printed.left(200).toStdString() << " (" << printed.size()
                                         << " bytes), not " << expected.left(200).toStdString() << " ("
                                         << expected.size() << " bytes)";
    }
}

}  // namespace
