/*
 * Builds binary-format test data for a PostgreSQL value decoder: a type catalog of built-in,
 * user-defined and extension types, a type map made from it, and a table of named fixtures that
 * pair a type OID and raw cell bytes with the value the decoder should produce. Cells are put
 * together from Bytes builder chains plus local helpers for the numeric, inet, array and range
 * layouts. Expected values come from short PGValue factory wrappers. decodeExact passes bytes to a
 * PGValueDecoder in an exactly sized buffer, and describe renders a PGValue as its case label and
 * display text for test messages.
 */
#include "DecoderFixtures.h"

#include <cmath>
#include <limits>
#include <memory>

namespace varn::fixtures {

// Builds a one-dimensional array cell. The header holds a dimension count of 1, a zero word, the
// element OID, then the one dimension as its element count (taken from elements.size()) followed
// by 1. Each element follows in order: a present one through cell, an absent one through nullCell.
// For example, array1(23, {int4(1), std::nullopt, int4(3)}) writes a count of 3 and three cells
// with a NULL in the middle, which the fixtures expect to read as {1,NULL,3}.
Bytes array1(quint32 elementOID, const QList<std::optional<Bytes>> &elements)
{
    // Nothing is checked here, so the element OID in the header can differ from the array type the
    // fixture decodes as, and some fixtures rely on that.
    Bytes b;
    b.i32(1).i32(0).u32(elementOID).i32(qint32(elements.size())).i32(1);
    for (const auto &element : elements) {
        if (element)
            b.cell(*element);
        else
            b.nullCell();
    }
    return b;
}

// Returns a fresh list on every call. It holds the fixed built-in rows first, then the custom
// types added through the lambda. Every row that binaryFixtures decodes by a non-literal OID needs
// an entry here, or needs to be left out on purpose, as the orphan domain's base is.
QList<PGTypeInfo> testCatalog()
{
    // One built-in catalog row. It has no base-type field, so every built-in row goes into the
    // list with base 0, that is, with no domain base.
    struct Row
    {
        quint32 oid;
        const char *name;
        // A single-letter type category. Arrays use 'A', ranges and multiranges 'R', and strings
        // 'S'.
        char category;
        // For arrays, the element type's OID. Some geometric rows also carry a non-zero value,
        // such as point pointing at float8. 0 means none.
        quint32 element;
        // The type's kind letter: 'b' base, 'p' pseudo, 'r' range, 'm' multirange, and, in the
        // added rows, 'e' enum, 'c' composite and 'd' domain.
        char typeType;
        // The subtype OID for ranges and multiranges, such as 23 for int4range and int4multirange,
        // and 0 for all other rows.
        quint32 rangeSubtype;
    };
    // The built-in rows as PostgreSQL 15 has them.
    static const Row builtIn[] = {
        {16, "bool", 'B', 0, 'b', 0},         {17, "bytea", 'U', 0, 'b', 0},
        {18, "char", 'Z', 0, 'b', 0},         {19, "name", 'S', 18, 'b', 0},
        {20, "int8", 'N', 0, 'b', 0},         {21, "int2", 'N', 0, 'b', 0},
        {23, "int4", 'N', 0, 'b', 0},         {24, "regproc", 'N', 0, 'b', 0},
        {25, "text", 'S', 0, 'b', 0},         {26, "oid", 'N', 0, 'b', 0},
        {27, "tid", 'U', 0, 'b', 0},          {28, "xid", 'U', 0, 'b', 0},
        {29, "cid", 'U', 0, 'b', 0},          {114, "json", 'U', 0, 'b', 0},
        {142, "xml", 'U', 0, 'b', 0},         {600, "point", 'G', 701, 'b', 0},
        {601, "lseg", 'G', 600, 'b', 0},      {602, "path", 'G', 0, 'b', 0},
        {603, "box", 'G', 600, 'b', 0},       {604, "polygon", 'G', 0, 'b', 0},
        {628, "line", 'G', 701, 'b', 0},      {650, "cidr", 'I', 0, 'b', 0},
        {700, "float4", 'N', 0, 'b', 0},      {701, "float8", 'N', 0, 'b', 0},
        {705, "unknown", 'X', 0, 'p', 0},     {718, "circle", 'G', 0, 'b', 0},
        {774, "macaddr8", 'U', 0, 'b', 0},    {790, "money", 'N', 0, 'b', 0},
        {829, "macaddr", 'U', 0, 'b', 0},     {869, "inet", 'I', 0, 'b', 0},
        {1033, "aclitem", 'U', 0, 'b', 0},    {1042, "bpchar", 'S', 0, 'b', 0},
        {1043, "varchar", 'S', 0, 'b', 0},    {1082, "date", 'D', 0, 'b', 0},
        {1083, "time", 'D', 0, 'b', 0},       {1114, "timestamp", 'D', 0, 'b', 0},
        {1184, "timestamptz", 'D', 0, 'b', 0}, {1186, "interval", 'T', 0, 'b', 0},
        {1266, "timetz", 'D', 0, 'b', 0},     {1560, "bit", 'V', 0, 'b', 0},
        {1562, "varbit", 'V', 0, 'b', 0},     {1700, "numeric", 'N', 0, 'b', 0},
        {2950, "uuid", 'U', 0, 'b', 0},       {3614, "tsvector", 'U', 0, 'b', 0},
        {3615, "tsquery", 'U', 0, 'b', 0},    {3802, "jsonb", 'U', 0, 'b', 0},
        {3904, "int4range", 'R', 0, 'r', 23}, {3906, "numrange", 'R', 0, 'r', 1700},
        {3908, "tsrange", 'R', 0, 'r', 1114}, {3910, "tstzrange", 'R', 0, 'r', 1184},
        {3912, "daterange", 'R', 0, 'r', 1082}, {3926, "int8range", 'R', 0, 'r', 20},
        {int4ArrayOID, "_int4", 'A', 23, 'b', 0},   {textArrayOID, "_text", 'A', 25, 'b', 0},
        {byteaArrayOID, "_bytea", 'A', 17, 'b', 0}, {boolArrayOID, "_bool", 'A', 16, 'b', 0},
        {numericArrayOID, "_numeric", 'A', 1700, 'b', 0}, {float8ArrayOID, "_float8", 'A', 701, 'b', 0},
        {int4rangeArrayOID, "_int4range", 'A', 3904, 'b', 0}, {intervalArrayOID, "_interval", 'A', 1186, 'b', 0},
        {int4multirangeOID, "int4multirange", 'R', 0, 'm', 23},
        {pgLsnOID, "pg_lsn", 'U', 0, 'b', 0},
    };
    // Fields go into PGTypeInfo in this order: oid, name, schema, category, element, base,
    // typeType, rangeSubtype. Both the loop and the lambda below depend on that order.
    QList<PGTypeInfo> types;
    // All built-in rows share the pg_catalog schema and have a base of 0.
    for (const Row &row : builtIn)
        types.append({row.oid, QString::fromLatin1(row.name), QStringLiteral("pg_catalog"), QChar(row.category),
                      row.element, 0, QChar(row.typeType), row.rangeSubtype});

    // Appends one custom type. The schema defaults to "public", so only extension types need to
    // pass one. Unlike Row, this lambda takes an explicit base OID, which is what makes domains
    // possible.
    const auto add = [&](quint32 oid, const char *name, char category, quint32 element, quint32 base, char typeType,
                         quint32 rangeSubtype, const char *schema = "public") {
        types.append({oid, QString::fromLatin1(name), QString::fromLatin1(schema), QChar(category), element, base,
                      QChar(typeType), rangeSubtype});
    };
    // The enum and composite types are each followed by an array type whose element is that type.
    // The array fixtures use these to test decoding through the map.
    add(moodOID, "mood", 'E', 0, 0, 'e', 0);
    add(moodArrayOID, "_mood", 'A', moodOID, 0, 'b', 0);
    add(pairOID, "pair", 'C', 0, 0, 'c', 0);
    add(pairArrayOID, "_pair", 'A', pairOID, 0, 'b', 0);
    // posint is a domain over int4 (base 23). small_posint is a domain over posint, so reaching
    // int4 takes two steps of following the base.
    add(posintOID, "posint", 'N', 0, 23, 'd', 0);
    add(posintDomainOID, "small_posint", 'N', 0, posintOID, 'd', 0);
    // orphan's base is unknownOID. The "type in no map" fixture uses that same OID and expects
    // unknownBinary, so resolving this domain is expected to fail rather than fall back to some
    // other type.
    add(orphanDomainOID, "orphan", 'N', 0, unknownOID, 'd', 0);
    // A range and a multirange over text (subtype 25) that have no built-in counterparts. These
    // test bounds that need quoting.
    add(textrangeOID, "textrange", 'R', 0, 0, 'r', 25);
    add(textmultirangeOID, "textmultirange", 'R', 0, 0, 'm', 25);
    // Extension types live in whatever schema they were installed into.
    add(vectorOID, "vector", 'U', 0, 0, 'b', 0, "extensions");
    add(halfvecOID, "halfvec", 'U', 0, 0, 'b', 0, "extensions");
    add(sparsevecOID, "sparsevec", 'U', 0, 0, 'b', 0, "extensions");
    add(vectorArrayOID, "_vector", 'A', vectorOID, 0, 'b', 0, "extensions");
    // These go in the default public schema, unlike the vector types above. They are decoded by
    // type name, through the fixtures that use their OIDs.
    add(hstoreOID, "hstore", 'U', 0, 0, 'b', 0);
    add(citextOID, "citext", 'S', 0, 0, 'b', 0);
    add(ltreeOID, "ltree", 'U', 0, 0, 'b', 0);
    add(lqueryOID, "lquery", 'U', 0, 0, 'b', 0);
    // A custom base type whose only link to strings is its 'S' category. Its fixture expects it to
    // decode as a plain string.
    add(stringCategoryOID, "mystring", 'S', 0, 0, 'b', 0);
    return types;
}

// Builds a new PGTypeMap from a fresh catalog on every call. Tests that change the map do not
// affect each other.
PGTypeMap testTypeMap()
{
    return PGTypeMap(testCatalog());
}

namespace {

// Wraps UTF-8 text as a string-case PGValue. The fixture rows below use this short name for their
// expected values.
PGValue S(const char *utf8)
{
    return PGValue::string(QString::fromUtf8(utf8));
}
// Wraps UTF-8 text as typed text of the given kind. This is how most expected values that are
// rendered as text are written.
PGValue T(PGTypeKind kind, const char *utf8)
{
    return PGValue::typedText(kind, QString::fromUtf8(utf8));
}
// Wraps Latin-1 text as a decimal-case PGValue, which keeps the exact digits, scale, NaN and
// infinities as text.
PGValue D(const char *text)
{
    return PGValue::decimal(QString::fromLatin1(text));
}
// Wraps an integer as an int-case PGValue. Unsigned 32-bit types such as oid and xid also expect
// this case, widened to qint64.
PGValue I(qint64 v)
{
    return PGValue::fromInt(v);
}
// Wraps a double as a float-case PGValue. float4 fixtures pass the widened float so that the
// expectation matches bit for bit.
PGValue F(double v)
{
    return PGValue::fromFloat(v);
}
// Wraps UTF-8 text as a json-case PGValue. Both json and jsonb expect this case.
PGValue J(const char *text)
{
    return PGValue::json(QString::fromUtf8(text));
}

// One four-byte integer. It serves as the int4 and date payload, and as a bare count word in the
// empty-body fixtures.
Bytes int4(qint32 v)
{
    return Bytes().i32(v);
}
// The UTF-8 bytes of the given text. Fixtures add their own length or terminator where a layout
// needs one.
Bytes txt(const char *utf8)
{
    return Bytes().text(utf8);
}
// An interval payload: microseconds, then days, then months, in that order. The field order here
// is the reverse of the parameter names' natural reading, so pass arguments by that order.
Bytes interval(qint64 micros, qint32 days, qint32 months)
{
    return Bytes().i64(micros).i32(days).i32(months);
}
// A range payload: one flags byte, then each bound written through cell. The caller chooses how
// many bounds to pass so that they agree with the flags. The expected texts show that 0x01 gives
// empty, 0x02 gives [lo,hi), 0x04 gives (lo,hi], 0x06 gives [lo,hi], and 0x08 or 0x10 leave out
// the lower or upper bound.
Bytes range(quint8 flags, const QList<Bytes> &bounds)
{
    Bytes b;
    b.u8(flags);
    for (const Bytes &bound : bounds)
        b.cell(bound);
    return b;
}

// Short aliases that keep the long fixture rows readable.
constexpr PGTypeKind kDate = PGTypeKind::date;
constexpr PGTypeKind kTime = PGTypeKind::time;
constexpr PGTypeKind kInterval = PGTypeKind::interval;
constexpr PGTypeKind kTimestamp = PGTypeKind::timestamp;
constexpr PGTypeKind kNetwork = PGTypeKind::network;
constexpr PGTypeKind kBits = PGTypeKind::bitstring;
constexpr PGTypeKind kGeo = PGTypeKind::geometric;
constexpr PGTypeKind kArray = PGTypeKind::array;
constexpr PGTypeKind kRange = PGTypeKind::range;
constexpr PGTypeKind kVector = PGTypeKind::vector;
// Names std::nullopt so that rows read as their expected outcome. A nullopt expectation marks
// bytes the decoder should not be able to read as a value.
const std::nullopt_t unknownBinary = std::nullopt;

// Writes a numeric payload: digit-group count, weight, sign and scale, then each base-10000 group.
// The count is written as given rather than taken from digits.size(), so rows can make the two
// disagree. Example: count 2, weight 0, scale 4, digits {1, 1} puts 1 at 10000^0 and 1 at
// 10000^-1, which reads as 1.0001. Weight 1 with digits {1} reads as 10000.
QByteArray numericCell(qint16 count, qint16 weight, quint16 sign, qint16 scale, const QList<quint16> &digits)
{
    Bytes b;
    b.i16(count).i16(weight).u16(sign).i16(scale);
    for (quint16 d : digits)
        b.u16(d);
    return b.data;
}

// Writes an inet or cidr payload: family, prefix bits, the cidr flag byte, the address length,
// then the address. The length byte comes from the decoded hex, so a five-byte address carries a
// length of 5. The expected texts show family 2 as IPv4 and family 3 as IPv6.
QByteArray inetCell(quint8 family, quint8 bits, quint8 isCidr, const char *addressHex)
{
    const QByteArray address = QByteArray::fromHex(addressHex);
    return Bytes().u8(family).u8(bits).u8(isCidr).u8(quint8(address.size())).bytes(address).data;
}

// Concatenates float8 values with no count word. This is the body of the fixed-size geometric
// types, and the point list that path and polygon write after their own headers.
QByteArray doubles(const QList<double> &values)
{
    Bytes b;
    for (double v : values)
        b.f64(v);
    return b.data;
}

// Writes only an array header: the dimension count as given, a zero word, the element OID, then
// one (count, 1) pair per entry in counts. dims does not have to equal counts.size(), which is how
// the "many dimensions" row claims i32max dimensions while writing only two pairs.
QByteArray arrayHeader(qint32 dims, quint32 elementOID, const QList<qint32> &counts)
{
    Bytes b;
    b.i32(dims).i32(0).u32(elementOID);
    for (qint32 c : counts)
        b.i32(c).i32(1);
    return b.data;
}

} // namespace

// Returns a table built once, on the first call, and kept for the life of the program. Every call
// returns the same list by const reference. Each row is {name, OID, cell bytes, expected value or
// unknownBinary}, and the table is grouped by type family.
const QList<BinaryFixture> &binaryFixtures()
{
    // Used both as a float8 payload and as a point coordinate. Point text writes it as inf.
    const double inf = std::numeric_limits<double>::infinity();
    // As money, i64min hundredths read as -92233720368547758.08. As interval microseconds it reads
    // as -2562047788:00:54.775808, because 9223372036854775808 µs is 2562047788 hours plus
    // 54.775808 seconds. As a timestamp it means -infinity.
    const qint64 i64min = std::numeric_limits<qint64>::min();
    // As timestamp microseconds this means infinity. As interval microseconds it reads as
    // 2562047788:00:54.775807. It gives infinity only when days and months are at their extremes
    // too.
    const qint64 i64max = std::numeric_limits<qint64>::max();
    // As interval months, -2147483648 is -(178956970 × 12 + 8), which is why it reads as
    // "-178956970 years -8 mons". As a date it means -infinity.
    const qint32 i32min = std::numeric_limits<qint32>::min();
    // As interval months, 2147483647 is 178956970 × 12 + 7, so it reads as "178956970 years 7
    // mons". As a date it means infinity. As an array, bit or polygon count it is too large for
    // the bytes that follow, and those rows expect unknownBinary.
    const qint32 i32max = std::numeric_limits<qint32>::max();

    // Some traced rows. time 45296789000 µs is 45296.789 s, which reads as 12:34:56.789. A timetz
    // offset of -19800 reads as +05:30, because the sign is flipped and 19800 s is 5.5 hours.
    // sparsevec indices 0 and 2 are printed one-based as 1 and 3. Bit count 9 needs two bytes but
    // only one follows, so that row expects unknownBinary. "array header whose product overflows"
    // uses 65536 × 65536, which is 2^32 elements.
    static const QList<BinaryFixture> fixtures = {
        // Booleans, bytes and text.
        {"bool true", 16, Bytes().u8(1).data, PGValue::fromBool(true)},
        {"bool any non-zero byte", 16, Bytes().u8(7).data, PGValue::fromBool(true)},
        {"bool false", 16, Bytes().u8(0).data, PGValue::fromBool(false)},
        {"bool empty cell", 16, QByteArray(), unknownBinary},
        {"bytea", 17, QByteArray::fromHex("00ab"), PGValue::bytea(QByteArray::fromHex("00ab"))},
        {"bytea empty", 17, QByteArray(), PGValue::bytea(QByteArray())},
        {"text", 25, txt("café ✓").data, S("café ✓")},
        {"text with invalid UTF-8", 25, QByteArray::fromHex("61ff62"), S("a\xEF\xBF\xBD" "b")},
        {"text keeps NUL", 25, QByteArray("a\0b", 3), PGValue::string(QString::fromUtf8("a\0b", 3))},
        {"char", 18, txt("A").data, S("A")},
        {"name", 19, txt("pg_class").data, S("pg_class")},
        {"bpchar keeps padding", 1042, txt("ab  ").data, S("ab  ")},
        {"varchar", 1043, txt("v").data, S("v")},
        {"unknown", 705, txt("lit").data, S("lit")},
        {"aclitem", 1033, txt("a=r/b").data, S("a=r/b")},
        {"json", 114, txt("{\"a\": 1}").data, J("{\"a\": 1}")},
        {"jsonb skips its version byte", 3802, Bytes().u8(1).text("{\"a\": 1}").data, J("{\"a\": 1}")},
        {"jsonb empty", 3802, QByteArray(), J("")},
        {"xml", 142, txt("<a/>").data, T(PGTypeKind::xml, "<a/>")},

        // Integers.
        {"int2", 21, Bytes().i16(-2).data, I(-2)},
        {"int4 largest", 23, int4(i32max).data, I(i32max)},
        {"int8 smallest", 20, Bytes().i64(i64min).data, I(i64min)},
        {"int8 of 4 bytes", 20, int4(1).data, unknownBinary},
        {"int2 of 1 byte", 21, Bytes().u8(1).data, unknownBinary},
        {"int4 ignores trailing bytes", 23, Bytes().i32(5).u8(9).data, I(5)},
        {"oid is unsigned", 26, Bytes().u32(4294967295u).data, I(4294967295LL)},
        {"regproc", 24, Bytes().u32(1299).data, I(1299)},
        {"xid", 28, Bytes().u32(3000000000u).data, I(3000000000LL)},
        {"cid", 29, Bytes().u32(7).data, I(7)},
        {"tid has no decoder", 27, QByteArray::fromHex("000000000001"), unknownBinary},
        {"tsquery has no decoder", 3615, QByteArray::fromHex("00000001010000"), unknownBinary},

        // Floating point.
        {"float4 widened", 700, Bytes().f32(0.1f).data, F(double(0.1f))},
        {"float4 of 3 bytes", 700, QByteArray::fromHex("3dcccc"), unknownBinary},
        {"float8", 701, Bytes().f64(2.5).data, F(2.5)},
        {"float8 minus zero", 701, Bytes().f64(-0.0).data, F(-0.0)},
        {"float8 infinity", 701, Bytes().f64(-inf).data, F(-inf)},

        // numeric and money.
        {"numeric NaN", 1700, numericCell(0, 0, 0xC000, 0, {}), D("NaN")},
        {"numeric infinity", 1700, numericCell(0, 0, 0xD000, 0, {}), D("Infinity")},
        {"numeric minus infinity", 1700, numericCell(0, 0, 0xF000, 0, {}), D("-Infinity")},
        {"numeric zero, scale 2", 1700, numericCell(0, 0, 0, 2, {}), D("0.00")},
        {"numeric 0.5", 1700, numericCell(1, -1, 0, 1, {5000}), D("0.5")},
        {"numeric -0.5", 1700, numericCell(1, -1, 0x4000, 1, {5000}), D("-0.5")},
        {"numeric 10000", 1700, numericCell(1, 1, 0, 0, {1}), D("10000")},
        {"numeric 1.0001", 1700, numericCell(2, 0, 0, 4, {1, 1}), D("1.0001")},
        {"numeric many groups", 1700, numericCell(6, 2, 0, 9, {1, 2345, 6789, 1234, 5678, 9000}),
         D("123456789.123456789")},
        {"numeric 0.000001", 1700, numericCell(1, -2, 0, 6, {100}), D("0.000001")},
        {"numeric digits missing", 1700, numericCell(2, 0, 0, 0, {1}), unknownBinary},
        {"numeric negative digit count", 1700, numericCell(-1, 0, 0, 0, {1}), unknownBinary},
        {"numeric short header", 1700, QByteArray::fromHex("000100000000"), unknownBinary},
        {"money", 790, Bytes().i64(123456).data, D("1234.56")},
        {"money -0.01", 790, Bytes().i64(-1).data, D("-0.01")},
        {"money smallest amount", 790, Bytes().i64(i64min).data, D("-92233720368547758.08")},

        // UUID.
        {"uuid", 2950, QByteArray::fromHex("a0eebc999c0b4ef8bb6d6bb9bd380a11"),
         PGValue::uuid(QUuid::fromString(QStringLiteral("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")))},
        {"uuid of 15 bytes", 2950, QByteArray::fromHex("a0eebc999c0b4ef8bb6d6bb9bd380a"), unknownBinary},

        // Dates and times.
        {"date day 0", 1082, int4(0).data, T(kDate, "2000-01-01")},
        {"date day -1", 1082, int4(-1).data, T(kDate, "1999-12-31")},
        {"date before year 1", 1082, int4(-730120).data, T(kDate, "0001-12-31 BC")},
        {"date infinity", 1082, int4(i32max).data, T(kDate, "infinity")},
        {"date -infinity", 1082, int4(i32min).data, T(kDate, "-infinity")},
        {"time", 1083, Bytes().i64(45296789000LL).data, T(kTime, "12:34:56.789")},
        {"time 24:00", 1083, Bytes().i64(86400000000LL).data, T(kTime, "24:00:00")},
        {"timetz east", 1266, Bytes().i64(0).i32(-19800).data, T(kTime, "00:00:00+05:30")},
        {"timetz west", 1266, Bytes().i64(0).i32(3600).data, T(kTime, "00:00:00-01")},
        {"timetz without offset", 1266, Bytes().i64(0).data, unknownBinary},
        {"timestamptz epoch", 1184, Bytes().i64(0).data, T(kTimestamp, "2000-01-01 00:00:00+00")},
        {"timestamp -1", 1114, Bytes().i64(-1).data, T(kTimestamp, "1999-12-31 23:59:59.999999")},
        {"timestamp infinity", 1114, Bytes().i64(i64max).data, T(kTimestamp, "infinity")},
        {"timestamptz -infinity has no suffix", 1184, Bytes().i64(i64min).data, T(kTimestamp, "-infinity")},
        {"interval", 1186, Bytes().i64(3723000000LL).i32(3).i32(14).data,
         T(PGTypeKind::interval, "1 year 2 mons 3 days 01:02:03")},
        {"interval zero", 1186, Bytes().i64(0).i32(0).i32(0).data, T(PGTypeKind::interval, "00:00:00")},
        {"interval smallest micros", 1186, Bytes().i64(i64min).i32(0).i32(0).data,
         T(PGTypeKind::interval, "-2562047788:00:54.775808")},
        {"interval without months", 1186, Bytes().i64(0).i32(0).data, unknownBinary},
        // Infinite intervals (PostgreSQL 17) have all three fields at one
        // extreme. With only one or two there, an interval is an ordinary one,
        // written as the server writes those bytes.
        {"interval infinity", 1186, interval(i64max, i32max, i32max).data, T(kInterval, "infinity")},
        {"interval -infinity", 1186, interval(i64min, i32min, i32min).data, T(kInterval, "-infinity")},
        {"interval largest months", 1186, interval(0, 0, i32max).data, T(kInterval, "178956970 years 7 mons")},
        {"interval largest days", 1186, interval(0, i32max, 0).data, T(kInterval, "2147483647 days")},
        {"interval largest micros", 1186, interval(i64max, 0, 0).data, T(kInterval, "2562047788:00:54.775807")},
        {"interval largest months and days", 1186, interval(0, i32max, i32max).data,
         T(kInterval, "178956970 years 7 mons 2147483647 days")},
        {"interval largest days and micros", 1186, interval(i64max, i32max, 0).data,
         T(kInterval, "2147483647 days 2562047788:00:54.775807")},
        {"interval largest months and micros", 1186, interval(i64max, 0, i32max).data,
         T(kInterval, "178956970 years 7 mons 2562047788:00:54.775807")},
        {"interval smallest months", 1186, interval(0, 0, i32min).data, T(kInterval, "-178956970 years -8 mons")},
        {"interval smallest days", 1186, interval(0, i32min, 0).data, T(kInterval, "-2147483648 days")},
        {"interval smallest months and days", 1186, interval(0, i32min, i32min).data,
         T(kInterval, "-178956970 years -8 mons -2147483648 days")},
        {"interval smallest days and micros", 1186, interval(i64min, i32min, 0).data,
         T(kInterval, "-2147483648 days -2562047788:00:54.775808")},
        {"interval smallest months and micros", 1186, interval(i64min, 0, i32min).data,
         T(kInterval, "-178956970 years -8 mons -2562047788:00:54.775808")},
        {"interval largest and smallest fields", 1186, interval(i64min, i32max, i32max).data,
         T(kInterval, "178956970 years 7 mons 2147483647 days -2562047788:00:54.775808")},

        // Network addresses.
        {"inet host", 869, inetCell(2, 32, 0, "c0a80001"), T(kNetwork, "192.168.0.1")},
        {"inet with prefix", 869, inetCell(2, 24, 0, "c0a80001"), T(kNetwork, "192.168.0.1/24")},
        {"cidr", 650, inetCell(2, 8, 1, "0a000000"), T(kNetwork, "10.0.0.0/8")},
        {"inet IPv6 written out", 869, inetCell(3, 128, 0, "00000000000000000000000000000001"),
         T(kNetwork, "0:0:0:0:0:0:0:1")},
        {"inet IPv6 prefix", 869, inetCell(3, 64, 0, "20010db8000000000000000000000001"),
         T(kNetwork, "2001:db8:0:0:0:0:0:1/64")},
        {"inet address of 5 bytes", 869, inetCell(2, 32, 0, "0102030405"), unknownBinary},
        {"inet address cut short", 869, inetCell(2, 32, 0, "c0a80001").left(6), unknownBinary},
        {"macaddr", 829, QByteArray::fromHex("08002b010203"), T(kNetwork, "08:00:2b:01:02:03")},
        {"macaddr8", 774, QByteArray::fromHex("08002b0102030405"), T(kNetwork, "08:00:2b:01:02:03:04:05")},
        {"macaddr of 5 bytes", 829, QByteArray::fromHex("08002b0102"), unknownBinary},

        // Bit strings.
        {"bit empty", 1560, int4(0).data, T(kBits, "")},
        {"bit 101", 1560, Bytes().i32(3).u8(0xA0).data, T(kBits, "101")},
        {"varbit across bytes", 1562, Bytes().i32(10).u8(0xFF).u8(0xC0).data, T(kBits, "1111111111")},
        {"bit count beyond bytes", 1562, Bytes().i32(9).u8(0xFF).data, unknownBinary},
        {"bit count negative", 1562, Bytes().i32(-1).u8(0xFF).data, unknownBinary},
        {"bit count near 32-bit limit", 1562, Bytes().i32(i32max).u8(0xFF).data, unknownBinary},

        // Geometric values.
        {"point", 600, doubles({1, 2.5}), T(kGeo, "(1,2.5)")},
        {"point large and infinite", 600, doubles({1e20, inf}), T(kGeo, "(1e+20,inf)")},
        {"point missing y", 600, doubles({1}), unknownBinary},
        {"lseg", 601, doubles({0, 0, 1, 1}), T(kGeo, "[(0,0),(1,1)]")},
        {"box", 603, doubles({1, 1, 0, 0}), T(kGeo, "(1,1),(0,0)")},
        {"line", 628, doubles({1, -1, 0}), T(kGeo, "{1,-1,0}")},
        {"circle", 718, doubles({0, 0, 1}), T(kGeo, "<(0,0),1>")},
        {"open path", 602, Bytes().u8(0).i32(2).bytes(doubles({0, 0, 1, 1})).data, T(kGeo, "[(0,0),(1,1)]")},
        {"closed path", 602, Bytes().u8(1).i32(2).bytes(doubles({0, 0, 1, 1})).data, T(kGeo, "((0,0),(1,1))")},
        {"path without closed byte", 602, QByteArray(), unknownBinary},
        {"path count beyond points", 602, Bytes().u8(0).i32(3).bytes(doubles({0, 0, 1, 1})).data, unknownBinary},
        {"polygon", 604, Bytes().i32(3).bytes(doubles({0, 0, 1, 1, 1, 0})).data, T(kGeo, "((0,0),(1,1),(1,0))")},
        {"polygon negative count", 604, Bytes().i32(-1).data, unknownBinary},
        {"polygon count near 32-bit limit", 604, Bytes().i32(i32max).bytes(doubles({0, 0})).data, unknownBinary},

        // Text-search vectors.
        {"tsvector", 3614, Bytes().i32(2).text("cat").u8(0).u16(2).u16(1).u16(0xC003).text("dog").u8(0).u16(0).data,
         T(PGTypeKind::textsearch, "'cat':1,3A 'dog'")},
        {"tsvector weights B and C", 3614, Bytes().i32(1).text("x").u8(0).u16(2).u16(0x8001).u16(0x4002).data,
         T(PGTypeKind::textsearch, "'x':1B,2C")},
        {"tsvector quote, backslash, non-ASCII", 3614,
         Bytes().i32(3).text("it's").u8(0).u16(0).text("a\\b").u8(0).u16(0).text("café").u8(0).u16(0).data,
         T(PGTypeKind::textsearch, "'it''s' 'a\\\\b' 'café'")},
        {"tsvector no lexemes", 3614, int4(0).data, T(PGTypeKind::textsearch, "")},
        {"tsvector lexeme without terminator", 3614, Bytes().i32(1).text("cat").data, unknownBinary},
        {"tsvector positions cut short", 3614, Bytes().i32(1).text("cat").u8(0).u16(2).u16(1).data, unknownBinary},

        // Ranges.
        {"int4range", 3904, range(0x02, {int4(1), int4(10)}).data, T(kRange, "[1,10)")},
        {"range empty", 3904, range(0x01, {}).data, T(kRange, "empty")},
        {"range without lower bound", 3904, range(0x08 | 0x04, {int4(5)}).data, T(kRange, "(,5]")},
        {"range unbounded", 3926, range(0x18, {}).data, T(kRange, "(,)")},
        {"range empty cell", 3904, QByteArray(), unknownBinary},
        {"range bound beyond the cell shows empty", 3904, Bytes().u8(0x06).i32(100).data, T(kRange, "[,]")},
        {"tsrange bounds quoted", 3908, range(0x02, {Bytes().i64(0), Bytes().i64(86400000000LL)}).data,
         T(kRange, "[\"2000-01-01 00:00:00\",\"2000-01-02 00:00:00\")")},
        {"daterange", 3912, range(0x02, {int4(0), int4(31)}).data, T(kRange, "[2000-01-01,2000-02-01)")},
        {"numrange", 3906, range(0x04, {Bytes().bytes(numericCell(1, 0, 0, 1, {1})), Bytes().bytes(numericCell(1, 0, 0, 0, {2}))}).data,
         T(kRange, "(1.0,2]")},
        {"text range bound with backslash and quote", textrangeOID, range(0x06, {txt("a\\b"), txt("x\"y")}).data,
         T(kRange, "[\"a\\\\b\",\"x\\\"y\"]")},
        {"text range empty bound text", textrangeOID, range(0x02, {txt(""), txt("b")}).data, T(kRange, "[\"\",b)")},
        {"multirange", int4multirangeOID,
         Bytes().i32(2).cell(range(0x02, {int4(1), int4(3)})).cell(range(0x02, {int4(5), int4(7)})).data,
         T(PGTypeKind::multirange, "{[1,3),[5,7)}")},
        {"multirange of none", int4multirangeOID, int4(0).data, T(PGTypeKind::multirange, "{}")},
        {"multirange member beyond the cell", int4multirangeOID,
         Bytes().i32(2).cell(range(0x02, {int4(1), int4(3)})).i32(100).u8(0x02).data, unknownBinary},
        {"multirange empty member", int4multirangeOID, Bytes().i32(1).i32(0).data, unknownBinary},
        {"multirange negative count", int4multirangeOID, int4(-1).data, unknownBinary},

        // Arrays.
        {"array without dimensions", int4ArrayOID, arrayHeader(0, 23, {}), T(kArray, "{}")},
        {"array with NULL", int4ArrayOID, array1(23, {int4(1), std::nullopt, int4(3)}).data, T(kArray, "{1,NULL,3}")},
        {"array two by two", int4ArrayOID,
         Bytes().bytes(arrayHeader(2, 23, {2, 2})).cell(int4(1)).cell(int4(2)).cell(int4(3)).cell(int4(4)).data,
         T(kArray, "{{1,2},{3,4}}")},
        {"array two by one by two", int4ArrayOID,
         Bytes().bytes(arrayHeader(3, 23, {2, 1, 2})).cell(int4(1)).cell(int4(2)).cell(int4(3)).cell(int4(4)).data,
         T(kArray, "{{{1,2}},{{3,4}}}")},
        {"array of text quoting", textArrayOID,
         array1(25, {txt(""), txt("null"), txt("a,b"), txt("q\"x"), txt("plain"), txt("a\\b"), txt("tab\there"),
                     txt("line\nbreak"), txt("{")})
             .data,
         T(kArray, "{\"\",\"null\",\"a,b\",\"q\\\"x\",plain,\"a\\\\b\",\"tab\there\",\"line\nbreak\",\"{\"}")},
        {"array of bytea", byteaArrayOID, array1(17, {Bytes().hex("0102")}).data, T(kArray, "{\"\\\\x0102\"}")},
        {"array of numeric never quoted", numericArrayOID, array1(1700, {Bytes().bytes(numericCell(0, 0, 0xC000, 0, {}))}).data,
         T(kArray, "{NaN}")},
        {"array of bool", boolArrayOID, array1(16, {Bytes().u8(1), Bytes().u8(0)}).data, T(kArray, "{true,false}")},
        {"array decodes by its header's element type", int4ArrayOID, array1(25, {txt("x y")}).data,
         T(kArray, "{\"x y\"}")},
        {"array element that cannot be read", int4ArrayOID, array1(23, {Bytes().u8(1)}).data,
         T(kArray, "{\"\\\\x01\"}")},
        {"array of arrays", int4ArrayOID, array1(int4ArrayOID, {array1(23, {int4(1), int4(2)})}).data,
         T(kArray, "{\"{1,2}\"}")},
        {"array of enum", moodArrayOID, array1(moodOID, {txt("happy")}).data, T(kArray, "{happy}")},
        {"array of vectors", vectorArrayOID, array1(vectorOID, {Bytes().i16(2).u16(0).f32(0.5f).f32(3.0f)}).data,
         T(kArray, "{\"[0.5,3]\"}")},
        {"array of infinite intervals", intervalArrayOID,
         array1(1186, {interval(i64max, i32max, i32max), interval(i64min, i32min, i32min), std::nullopt,
                       interval(0, i32max, i32max)})
             .data,
         T(kArray, "{infinity,-infinity,NULL,\"178956970 years 7 mons 2147483647 days\"}")},
        {"array of ranges", int4rangeArrayOID, array1(3904, {range(0x02, {int4(1), int4(3)})}).data,
         T(kArray, "{\"[1,3)\"}")},
        {"array with an empty inner level", int4ArrayOID, arrayHeader(2, 23, {2, 0}), T(kArray, "{{},{}}")},
        {"array elements missing", int4ArrayOID, Bytes().bytes(arrayHeader(1, 23, {3})).cell(int4(1)).cell(int4(2)).data,
         unknownBinary},
        {"array element beyond the cell", int4ArrayOID, Bytes().bytes(arrayHeader(1, 23, {1})).i32(8).i32(1).data,
         unknownBinary},
        {"array dimension cut short", int4ArrayOID, arrayHeader(1, 23, {1}).left(16), unknownBinary},
        {"array negative dimension count", int4ArrayOID, arrayHeader(-1, 23, {}), unknownBinary},
        {"array negative element count", int4ArrayOID, arrayHeader(1, 23, {-1}), unknownBinary},
        {"array header of 2^31 elements", int4ArrayOID, arrayHeader(1, 23, {i32max}), unknownBinary},
        {"array header whose product overflows", int4ArrayOID, arrayHeader(2, 23, {65536, 65536}), unknownBinary},
        {"array header of endless empty levels", int4ArrayOID, arrayHeader(2, 23, {i32max, 0}), unknownBinary},
        {"array header of many dimensions", int4ArrayOID, arrayHeader(i32max, 23, {1, 1}), unknownBinary},

        // Composites.
        {"composite", pairOID,
         Bytes().i32(3).u32(23).cell(int4(1)).u32(25).nullCell().u32(25).cell(txt("a b")).data,
         T(PGTypeKind::composite, "(1,,\"a b\")")},
        {"composite empty text field", pairOID, Bytes().i32(1).u32(25).cell(txt("")).data,
         T(PGTypeKind::composite, "(\"\")")},
        {"composite quote and backslash", pairOID, Bytes().i32(1).u32(25).cell(txt("a\"b\\c")).data,
         T(PGTypeKind::composite, "(\"a\"\"b\\\\c\")")},
        {"composite of no fields", pairOID, int4(0).data, T(PGTypeKind::composite, "()")},
        {"composite field beyond the cell", pairOID, Bytes().i32(1).u32(23).i32(8).i32(1).data, unknownBinary},
        {"composite field OID missing", pairOID, Bytes().i32(2).u32(23).cell(int4(1)).data, unknownBinary},
        {"composite negative count", pairOID, int4(-5).data, unknownBinary},
        {"array of composites", pairArrayOID,
         array1(pairOID, {Bytes().i32(2).u32(int4ArrayOID).cell(array1(23, {int4(1), int4(2)})).u32(25).cell(txt("x"))}).data,
         T(kArray, "{\"(\\\"{1,2}\\\",x)\"}")},

        // Types known through the map.
        {"enum", moodOID, txt("happy").data, S("happy")},
        {"domain over int4", posintOID, int4(42).data, I(42)},
        {"domain over a domain", posintDomainOID, int4(7).data, I(7)},
        {"domain over a missing base", orphanDomainOID, int4(7).data, unknownBinary},
        {"type in no map", unknownOID, txt("x").data, unknownBinary},
        {"type without a decoder", pgLsnOID, QByteArray::fromHex("0000000016b37480"), unknownBinary},
        {"string category type", stringCategoryOID, txt("s").data, S("s")},
        {"citext", citextOID, txt("MiXed").data, S("MiXed")},
        {"ltree skips its version byte", ltreeOID, Bytes().u8(1).text("a.b").data, S("a.b")},
        {"ltree empty", ltreeOID, QByteArray(), S("")},
        {"lquery", lqueryOID, Bytes().u8(1).text("*.a").data, S("*.a")},
        {"hstore", hstoreOID, Bytes().i32(2).cell(txt("a")).cell(txt("1")).cell(txt("b")).nullCell().data,
         T(PGTypeKind::text, "\"a\"=>\"1\", \"b\"=>NULL")},
        {"hstore no pairs", hstoreOID, int4(0).data, T(PGTypeKind::text, "")},
        {"hstore quote and backslash", hstoreOID, Bytes().i32(1).cell(txt("k\\")).cell(txt("v\"")).data,
         T(PGTypeKind::text, "\"k\\\\\"=>\"v\\\"\"")},
        {"hstore NULL key", hstoreOID, Bytes().i32(1).nullCell().cell(txt("v")).data, unknownBinary},
        {"hstore value beyond the cell", hstoreOID, Bytes().i32(1).cell(txt("k")).i32(9).data, unknownBinary},
        {"hstore negative count", hstoreOID, int4(-1).data, unknownBinary},

        // pgvector layouts.
        {"vector", vectorOID, Bytes().i16(2).u16(0).f32(0.5f).f32(3.0f).data, T(kVector, "[0.5,3]")},
        // Each component in its shortest float4 text, as the server writes it.
        {"vector of float4 fractions", vectorOID,
         Bytes().i16(3).u16(0).f32(0.9764f).f32(0.4616f).f32(0.234f).data, T(kVector, "[0.9764,0.4616,0.234]")},
        {"vector of no dimensions", vectorOID, Bytes().i16(0).u16(0).data, T(kVector, "[]")},
        {"vector shorter than its dimension", vectorOID, Bytes().i16(3).u16(0).f32(0.5f).f32(3.0f).data, unknownBinary},
        {"vector without reserved word", vectorOID, Bytes().i16(0).data, unknownBinary},
        {"vector negative dimension", vectorOID, Bytes().i16(-1).u16(0).f32(1).data, unknownBinary},
        {"halfvec one and infinity", halfvecOID, Bytes().i16(2).u16(0).u16(0x3C00).u16(0x7C00).data,
         T(kVector, "[1,inf]")},
        {"halfvec subnormal, minus zero, NaN, largest", halfvecOID,
         Bytes().i16(5).u16(0).u16(0x0001).u16(0x8000).u16(0x7E00).u16(0x7BFF).u16(0xFC00).data,
         T(kVector, "[5.9604645e-08,-0,nan,65504,-inf]")},
        {"halfvec tenth", halfvecOID, Bytes().i16(1).u16(0).u16(0x2E66).data, T(kVector, "[0.099975586]")},
        {"halfvec cut short", halfvecOID, Bytes().i16(2).u16(0).u16(0x3C00).data, unknownBinary},
        {"sparsevec", sparsevecOID, Bytes().i32(5).i32(2).i32(0).i32(0).i32(2).f32(0.5f).f32(2).data,
         T(kVector, "{1:0.5,3:2}/5")},
        {"sparsevec float4 fraction", sparsevecOID, Bytes().i32(3).i32(1).i32(0).i32(1).f32(0.4616f).data,
         T(kVector, "{2:0.4616}/3")},
        {"sparsevec of no elements", sparsevecOID, Bytes().i32(5).i32(0).i32(0).data, T(kVector, "{}/5")},
        {"sparsevec largest index", sparsevecOID, Bytes().i32(5).i32(1).i32(0).i32(i32max).f32(1).data,
         T(kVector, "{2147483648:1}/5")},
        {"sparsevec values missing", sparsevecOID, Bytes().i32(5).i32(2).i32(0).i32(0).i32(2).f32(0.5f).data,
         unknownBinary},
        {"sparsevec without reserved word", sparsevecOID, Bytes().i32(5).i32(0).data, unknownBinary},
    };
    // The same static instance every time. Callers must not hold on to anything that relies on a
    // per-call copy.
    return fixtures;
}

// Copies the input into a heap buffer of exactly bytes.size() bytes before decoding. A read past
// the end then runs off the allocation itself, rather than landing on the terminating NUL that
// QByteArray keeps after its data, where such a read could go unnoticed. An empty input gives a
// zero-length allocation, and decode receives a size of 0.
PGValue decodeExact(const PGValueDecoder &decoder, const QByteArray &bytes, quint32 oid, PGCellFormat format)
{
    std::unique_ptr<char[]> copy(new char[size_t(bytes.size())]);
    std::memcpy(copy.get(), bytes.constData(), size_t(bytes.size()));
    // The buffer is released when copy goes out of scope, after decode returns. The returned
    // PGValue must therefore not point into it.
    return decoder.decode(copy.get(), bytes.size(), oid, format);
}

// Renders a value as its case label, a space, then displayText(). Test failures can then show both
// which case came back and its content. For TypedText the label also names the kind, for example
// "typedText(...)" followed by the text.
std::string describe(const PGValue &value)
{
    QString label;
    switch (value.caseOf()) {
    case PGValue::Case::Null: label = QStringLiteral("null"); break;
    case PGValue::Case::Bool: label = QStringLiteral("bool"); break;
    case PGValue::Case::Int: label = QStringLiteral("int"); break;
    case PGValue::Case::Float: label = QStringLiteral("float"); break;
    case PGValue::Case::Decimal: label = QStringLiteral("decimal"); break;
    case PGValue::Case::String: label = QStringLiteral("string"); break;
    case PGValue::Case::Uuid: label = QStringLiteral("uuid"); break;
    case PGValue::Case::Bytea: label = QStringLiteral("bytea"); break;
    case PGValue::Case::Json: label = QStringLiteral("json"); break;
    case PGValue::Case::TypedText: label = QStringLiteral("typedText(%1)").arg(toText(value.typedKind())); break;
    case PGValue::Case::UnknownBinary: label = QStringLiteral("unknownBinary"); break;
    }
    // Converted to std::string so that test frameworks that print standard strings can show the
    // result directly.
    return (label + u' ' + value.displayText()).toStdString();
}

} // namespace varn::fixtures
