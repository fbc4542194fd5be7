#pragma once

// Byte fixtures for the value decoder: a builder for binary cells in the
// server's big-endian layouts, a type map shaped like a real catalog, and the
// table of binary cells with the value each must decode to. The fixture
// tests, the fuzz loop and the benchmark share them.

#include "core/PGType.h"
#include "core/PGValue.h"
#include "postgres/PGValueDecoder.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstring>
#include <optional>
#include <string>

namespace varn::fixtures {

class Bytes
{
public:
    Bytes &u8(quint8 v) { return raw(&v, 1); }
    Bytes &i16(qint16 v) { return big(quint16(v)); }
    Bytes &u16(quint16 v) { return big(v); }
    Bytes &i32(qint32 v) { return big(quint32(v)); }
    Bytes &u32(quint32 v) { return big(v); }
    Bytes &i64(qint64 v) { return big(quint64(v)); }
    Bytes &f32(float v)
    {
        quint32 bits;
        std::memcpy(&bits, &v, 4);
        return big(bits);
    }
    Bytes &f64(double v)
    {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        return big(bits);
    }
    // UTF-8 text, no terminator.
    Bytes &text(const char *utf8) { return raw(utf8, qsizetype(std::strlen(utf8))); }
    Bytes &bytes(const QByteArray &b) { return raw(b.constData(), b.size()); }
    Bytes &hex(const char *digits) { return bytes(QByteArray::fromHex(digits)); }
    // A length word and the nested value's bytes; nullCell() is length -1.
    Bytes &cell(const Bytes &nested) { return i32(qint32(nested.data.size())).bytes(nested.data); }
    Bytes &nullCell() { return i32(-1); }

    QByteArray data;

private:
    Bytes &raw(const void *p, qsizetype n)
    {
        data.append(static_cast<const char *>(p), n);
        return *this;
    }
    template <typename T>
    Bytes &big(T v)
    {
        for (int shift = int(sizeof(T)) * 8 - 8; shift >= 0; shift -= 8)
            data.append(char((v >> shift) & 0xff));
        return *this;
    }
};

// Binary array of one dimension (lower bound 1) of already built cells.
Bytes array1(quint32 elementOID, const QList<std::optional<Bytes>> &elements);

// OIDs of the non-built-in types of testTypeMap(); the built-in ones keep
// their PostgreSQL numbers (int4 array 1007, int4multirange 4451, ...).
enum TestOID : quint32 {
    int4ArrayOID = 1007,
    textArrayOID = 1009,
    byteaArrayOID = 1001,
    boolArrayOID = 1000,
    numericArrayOID = 1231,
    float8ArrayOID = 1022,
    int4rangeArrayOID = 3905,
    intervalArrayOID = 1187,
    int4multirangeOID = 4451,
    pgLsnOID = 3220,
    moodOID = 16400,
    moodArrayOID = 16401,
    pairOID = 16410, // composite (int4, text)
    pairArrayOID = 16411,
    posintOID = 16420, // domain over int4
    posintDomainOID = 16421, // domain over posint
    orphanDomainOID = 16422, // domain over a type the map lacks
    textrangeOID = 16430,
    textmultirangeOID = 16431,
    vectorOID = 16440,
    halfvecOID = 16441,
    sparsevecOID = 16442,
    vectorArrayOID = 16443,
    hstoreOID = 16450,
    citextOID = 16451,
    ltreeOID = 16452,
    lqueryOID = 16453,
    stringCategoryOID = 16460, // a base type of category S without a decoder
    unknownOID = 99999, // in no map
};

// The 52 built-in types with their catalog rows, plus the types above.
QList<PGTypeInfo> testCatalog();
PGTypeMap testTypeMap();

// One binary cell and the value it must decode to; no value means
// unknownBinary holding every byte of the cell.
struct BinaryFixture
{
    const char *label;
    quint32 oid;
    QByteArray bytes;
    std::optional<PGValue> expected;
};

const QList<BinaryFixture> &binaryFixtures();

// Decodes from an allocation of exactly the cell's size, so that a read past
// the end is a read past the allocation (seen by AddressSanitizer).
PGValue decodeExact(const PGValueDecoder &decoder, const QByteArray &bytes, quint32 oid,
                    PGCellFormat format = PGCellFormat::Binary);

// "typedText(date) 2000-01-01", "int 42", "unknownBinary \x01": the case, the
// kind where it has one, and the display text, for readable comparisons.
std::string describe(const PGValue &value);

} // namespace varn::fixtures
