/*
 * Checks PGValueDecoder by decoding PostgreSQL cells into PGValue results and comparing them,
 * mostly through the describe() text from the fixtures. Binary cells go through decodeExact or
 * decodeBinary on a PGCellBuffer, and text cells through decodeText or decodeExact with
 * PGCellFormat::Text. Most cases share testTypeMap(). Beyond plain decoding, the tests pin where a
 * PGCellBuffer is left after success or failure, the nesting depth limit, and the size of the text
 * made from deeply nested input. They also check that the static loadableUtf8 shortcut agrees with
 * a full decode, and how quoteArrayElement writes elements.
 */
#include "DecoderFixtures.h"

#include "core/Utf8Text.h"
#include "postgres/PGValueDecoder.h"

#include <gtest/gtest.h>
#include <cmath>

using namespace varn;
using namespace varn::fixtures;

// Every shared binary fixture is decoded against the test type map, and the label in SCOPED_TRACE
// names the fixture in any failure.
TEST(PGValueDecoder, BinaryFixtures)
{
    const PGValueDecoder decoder(testTypeMap());
    for (const BinaryFixture &f : binaryFixtures()) {
        SCOPED_TRACE(f.label);
        // A fixture with no expected value is one the decoder must not understand, so the result
        // has to be the cell's own bytes wrapped as unknownBinary.
        const PGValue expected = f.expected ? *f.expected : PGValue::unknownBinary(f.bytes);
        EXPECT_EQ(describe(decodeExact(decoder, f.bytes, f.oid)), describe(expected));
    }
}

// With an empty PGTypeMap only the decoder's own handling applies. Oid 23 with the word -7 gives
// "int -7", and 1082 with day 0 gives 2000-01-01. The other cells come back as unknownBinary in
// hex: an empty cell as a bare \x, and the 12-byte array cell as 24 hex digits.
TEST(PGValueDecoder, BuiltInTypesDecodeWithAnEmptyMap)
{
    const PGValueDecoder decoder{PGTypeMap()};
    struct Case
    {
        quint32 oid;
        QByteArray bytes;
        std::string expected;
    };
    const Case cases[] = {
        {23, Bytes().i32(-7).data, "int -7"},
        {1082, Bytes().i32(0).data, "typedText(date) 2000-01-01"},
        {3904, Bytes().u8(0x01).data, "typedText(range) empty"},
        // Nothing in the map to fall back on: the raw bytes.
        {16, QByteArray(), "unknownBinary \\x"},
        {20, QByteArray::fromHex("0102"), "unknownBinary \\x0102"},
        {fixtures::int4ArrayOID, Bytes().i32(0).i32(0).u32(23).data, "unknownBinary \\x000000000000000000000017"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.oid);
        EXPECT_EQ(describe(decodeExact(decoder, c.bytes, c.oid)), c.expected);
    }
}

// A null data pointer means SQL NULL whatever oid or format comes with it, and a non-zero length
// such as 4 does not change that.
TEST(PGValueDecoder, NullCellsAreNullInEitherFormat)
{
    const PGValueDecoder decoder(testTypeMap());
    for (PGCellFormat format : {PGCellFormat::Text, PGCellFormat::Binary}) {
        EXPECT_TRUE(decoder.decode(nullptr, 0, 23, format).isNull());
        EXPECT_TRUE(decoder.decode(nullptr, 4, 25, format).isNull());
    }
}

// Only "t" and "true" are true, so "TRUE" and the empty text are false. An integer may carry "+"
// and reach the int8 minimum, but one past the maximum, a leading space, a lone "-" or nothing at
// all stays a string. A float text with a comma, surrounding spaces, overflow or underflow to zero
// keeps its text as typedText(floating), while 5e-324 still decodes. An upper-case hyphenated uuid
// is lowered, and an unhyphenated one stays a string.
TEST(PGValueDecoder, TextCells)
{
    const PGValueDecoder decoder(testTypeMap());
    struct Case
    {
        quint32 oid;
        const char *text;
        std::string expected;
    };
    const Case cases[] = {
        {16, "t", "bool true"},
        {16, "true", "bool true"},
        {16, "TRUE", "bool false"},
        {16, "f", "bool false"},
        {16, "", "bool false"},
        {23, "+42", "int 42"},
        {20, "-9223372036854775808", "int -9223372036854775808"},
        {20, "9223372036854775808", "string 9223372036854775808"},
        {23, " 1", "string  1"},
        {23, "-", "string -"},
        {23, "", "string "},
        {26, "4294967295", "int 4294967295"},
        {701, "NaN", "float nan"},
        {701, "-Infinity", "float -inf"},
        {701, "1.5e3", "float 1500"},
        {700, "1,5", "typedText(floating) 1,5"},
        {701, " 1", "typedText(floating)  1"},
        {701, "1 ", "typedText(floating) 1 "},
        {701, "1e400", "typedText(floating) 1e400"},
        {701, "1e-400", "typedText(floating) 1e-400"}, // underflows to zero
        {701, "5e-324", "float 5e-324"},               // the smallest subnormal is a value
        {701, "", "typedText(floating) "},
        {1700, "1.50", "decimal 1.50"},
        {790, "$1.00", "decimal $1.00"},
        {25, "hello", "string hello"},
        {moodOID, "happy", "string happy"},
        {2950, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", "uuid a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
        {2950, "a0eebc999c0b4ef8bb6d6bb9bd380a11", "string a0eebc999c0b4ef8bb6d6bb9bd380a11"},
        {17, "\\x0a", "bytea \\x0a"},
        {17, "\\xzz", "string \\xzz"},
        {114, "{}", "json {}"},
        {3802, "[1]", "json [1]"},
        {1082, "2000-01-01", "typedText(date) 2000-01-01"},
        {1186, "1 day", "typedText(interval) 1 day"},
        {int4ArrayOID, "{1,2}", "typedText(array) {1,2}"},
        {vectorOID, "[1,2]", "typedText(vector) [1,2]"},
        {hstoreOID, "\"a\"=>\"b\"", "string \"a\"=>\"b\""},
        {posintOID, "5", "int 5"},
        {unknownOID, "x", "typedText(unknown) x"},
    };
    // Both entry points must give the same value: decodeText on a QString, and decodeExact on the
    // raw bytes in text format.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(decoder.decodeText(QString::fromUtf8(c.text), c.oid)), c.expected);
        EXPECT_EQ(describe(decodeExact(decoder, QByteArray(c.text), c.oid, PGCellFormat::Text)), c.expected);
    }
}

// Invalid UTF-8 in a text cell is replaced, not rejected. The lone 0xff becomes U+FFFD (EF BF BD),
// and the NUL and the b after it stay, so 4 input bytes give 6 bytes of UTF-8.
TEST(PGValueDecoder, TextCellBytesAreRepairedUtf8)
{
    const PGValueDecoder decoder(testTypeMap());
    // The explicit size 4 keeps the embedded NUL and the b after it, which the char* constructor
    // alone would drop.
    const PGValue value = decodeExact(decoder, QByteArray("a\xff\0b", 4), 25, PGCellFormat::Text);
    EXPECT_EQ(value.text(), QString::fromUtf8("a\xEF\xBF\xBD\0b", 6));
}

// The loadable text made from a server text without the value is the
// value's own, and of the same case; the common texts of every kind take
// that way, and what it cannot tell is left to the value.
TEST(PGValueDecoder, LoadableUtf8IsTheLoadableTextOfTheDecodedValue)
{
    // loadableUtf8 answers without building a PGValue, and nullopt means a full decode is needed.
    // It must give nullopt for integer texts that are not in canonical form (-0, 007, +5), at or
    // past the int8 limits, empty or malformed. It must also give nullopt for invalid UTF-8
    // including the encoded surrogate ED A0 80, for an upper-case or unhyphenated uuid, and for
    // bytea hex that is upper-case or of odd length.
    const PGValueDecoder decoder(testTypeMap());
    struct Case
    {
        PGTypeKind kind;
        QByteArray text;
        bool withoutValue;
    };
    using K = PGTypeKind;
    const Case cases[] = {
        {K::boolean, "t", true},
        {K::boolean, "f", true},
        {K::boolean, "true", true},
        {K::boolean, "yes", true},
        {K::integer, "0", true},
        {K::integer, "-42", true},
        {K::integer, "999999999999999999", true},
        {K::integer, "-9223372036854775808", false},
        {K::integer, "9223372036854775808", false},
        {K::integer, "-0", false},
        {K::integer, "007", false},
        {K::integer, "+5", false},
        {K::integer, "", false},
        {K::integer, "12a", false},
        {K::floating, "0.1", true},
        {K::floating, "3", true},
        {K::floating, "-0", true},
        {K::floating, "1e+20", true},
        {K::floating, "1e-45", true},
        {K::floating, "5e-324", true},
        {K::floating, "1.7976931348623157e+308", true},
        {K::floating, "123456789012345.6", true},
        // Plain text the server writes, kept as it is or, where the
        // exponent form is shorter, written again.
        {K::floating, "0.0001", true},
        {K::floating, "-0.0003", true},
        {K::floating, "0.00012", true},
        {K::floating, "0.001", true},
        {K::floating, "0.30000000000000004", true},
        {K::floating, "142857.14285714287", true},
        {K::floating, "999999999999999", true},
        {K::floating, "1000000000000000", true},
        {K::floating, "1.50", true},
        {K::floating, "00.5", true},
        {K::floating, "-", true},
        {K::floating, ".5", true},
        {K::floating, "NaN", true},
        {K::floating, "Infinity", true},
        {K::floating, "-Infinity", true},
        {K::floating, "1,5", true},
        {K::floating, "\xc3\xa9", true},
        {K::floating, "a\xff", false},
        {K::decimal, "12.50", true},
        {K::decimal, "NaN", true},
        {K::text, "", true},
        {K::text, "a,\"b\"\n", true},
        {K::text, "\xef\xbb\xbfx", true},
        {K::text, "Gr\xc3\xbc\xc3\x9f" "e \xf0\x9f\x98\x80", true},
        {K::text, "a\xff", false},
        {K::text, "\xed\xa0\x80", false},
        {K::enumerated, "in between", true},
        {K::uuid, "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11", true},
        {K::uuid, "A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11", false},
        {K::uuid, "a0eebc999c0b4ef8bb6d6bb9bd380a11", false},
        {K::bytea, "\\x00ff0a", true},
        {K::bytea, "\\x", true},
        {K::bytea, "\\x00FF", false},
        {K::bytea, "\\x0", false},
        {K::json, "{\"a\":1,\"a\":2}", true},
        {K::date, "2024-02-29", true},
        {K::timestamp, "2024-01-01 00:00:01+00", true},
        {K::array, "{1,NULL,3}", true},
        {K::unknown, "x", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toText(c.kind).toStdString() + " " + c.text.toStdString());
        // Each case gets its own 32-byte scratch area for loadableUtf8, and the result is only
        // read within this iteration.
        std::array<char, 32> scratch;
        const std::optional<LoadableUtf8> loadable = PGValueDecoder::loadableUtf8(c.text, c.kind, scratch);
        EXPECT_EQ(loadable.has_value(), c.withoutValue);
        if (!loadable)
            continue;
        // When the shortcut answered, a full decode of the same text by kind must agree with it on
        // the case and on the loadable text, byte for byte.
        const PGValue value = decoder.decodeText(utf8Text(c.text), c.kind);
        EXPECT_EQ(int(loadable->valueCase), int(value.caseOf()));
        EXPECT_EQ(loadable->text.toByteArray(), value.loadableText().toUtf8());
    }
}

// The 17 bytes are two already skipped, then 15 of a uuid cell, one short of the 16 a binary uuid
// needs. The failed decode must return those 15 bytes, not the skipped two, as unknownBinary, and
// must leave the buffer at its end.
TEST(PGValueDecoder, FailedDecoderLeavesEveryByteFromTheStartPosition)
{
    const PGValueDecoder decoder(testTypeMap());
    // Two bytes already consumed by the caller, then a uuid cut short.
    const QByteArray bytes = QByteArray::fromHex("ffff") + QByteArray(15, '\x11');
    PGCellBuffer buffer(bytes.constData(), bytes.size());
    ASSERT_TRUE(buffer.skip(2));
    const PGValue value = decoder.decodeBinary(buffer, 2950);
    EXPECT_EQ(value.caseOf(), PGValue::Case::UnknownBinary);
    EXPECT_EQ(value.bytes(), QByteArray(15, '\x11'));
    EXPECT_TRUE(buffer.atEnd());
}

// Two int4 cells lie back to back, so a successful decode consumes exactly 4 bytes and the next
// one reads 2.
TEST(PGValueDecoder, SuccessfulDecoderStopsAfterItsValue)
{
    const PGValueDecoder decoder(testTypeMap());
    const QByteArray bytes = Bytes().i32(1).i32(2).data;
    PGCellBuffer buffer(bytes.constData(), bytes.size());
    EXPECT_EQ(decoder.decodeBinary(buffer, 23).intValue(), 1);
    EXPECT_EQ(buffer.position(), 4);
    EXPECT_EQ(decoder.decodeBinary(buffer, 23).intValue(), 2);
}

// The third PGCellBuffer argument gives the buffer a nesting depth. At maxNestingDepth an int
// still decodes, but one level deeper even a plain int4 is shown as its bytes, \x00000005.
TEST(PGValueDecoder, ValuesNestedBeyondTheLimitAreLeftUndecoded)
{
    const PGValueDecoder decoder(testTypeMap());
    const QByteArray bytes = Bytes().i32(5).data;
    PGCellBuffer deepest(bytes.constData(), bytes.size(), PGValueDecoder::maxNestingDepth);
    EXPECT_EQ(describe(decoder.decodeBinary(deepest, 23)), "int 5");
    PGCellBuffer tooDeep(bytes.constData(), bytes.size(), PGValueDecoder::maxNestingDepth + 1);
    EXPECT_EQ(describe(decoder.decodeBinary(tooDeep, 23)), "unknownBinary \\x00000005");
}

// The first cell is a text array of one 1000-backslash element, wrapped in 300 more text-array
// levels. The second is an int 9 in a one-field record, wrapped in 300 pairOID composites. The
// third is the backslash array under only 25 levels. Doubling 1000 backslashes at each of 25
// levels would give about 3.4e10 characters.
TEST(PGValueDecoder, HostileNestingNeitherExhaustsTheStackNorMemory)
{
    const PGValueDecoder decoder(testTypeMap());
    struct Case
    {
        const char *label;
        Bytes cell;
        quint32 oid;
        PGTypeKind kind;
    };
    // Arrays in arrays, composites in composites: nesting far beyond the
    // limit, and quoting that would double the text at every level.
    Bytes arrays = array1(25, {Bytes().bytes(QByteArray(1000, '\\'))});
    for (int i = 0; i < 300; ++i)
        arrays = array1(textArrayOID, {arrays});
    Bytes composites = Bytes().i32(1).u32(23).cell(Bytes().i32(9));
    for (int i = 0; i < 300; ++i)
        composites = Bytes().i32(1).u32(pairOID).cell(composites);
    Bytes shallow = array1(25, {Bytes().bytes(QByteArray(1000, '\\'))});
    for (int i = 0; i < 25; ++i)
        shallow = array1(textArrayOID, {shallow});
    const Case cases[] = {
        {"arrays", arrays, textArrayOID, PGTypeKind::array},
        {"composites", composites, pairOID, PGTypeKind::composite},
        {"25 arrays around backslashes", shallow, textArrayOID, PGTypeKind::array},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const PGValue value = decodeExact(decoder, c.cell.data, c.oid);
        EXPECT_EQ(value.typedKind(), c.kind);
        // Somewhere inside, a level was given up and shown as its bytes.
        EXPECT_TRUE(value.text().contains(u"x0000000"));
        // The decoded text must stay under 64 characters per input byte plus 1 << 20 (1,048,576).
        EXPECT_LT(value.text().size(), 64 * c.cell.data.size() + (1 << 20));
    }
}

// Integers, decimals (even "1,5"), booleans, floats and dates go out bare. A string is quoted when
// it is spelled Null, or when it holds white space such as \r or a brace. The json text is quoted
// with a backslash before each quote and backslash, so {"k":"v\n"} becomes "{\"k\":\"v\\n\"}".
TEST(PGValueDecoder, QuoteArrayElement)
{
    struct Case
    {
        PGValue value;
        const char *expected;
    };
    const Case cases[] = {
        {PGValue::fromInt(-3), "-3"},
        {PGValue::decimal(QStringLiteral("1,5")), "1,5"}, // numbers are never quoted
        {PGValue::fromBool(true), "true"},
        {PGValue::fromFloat(std::nan("")), "nan"},
        {PGValue::string(QStringLiteral("Null")), "\"Null\""},
        {PGValue::string(QStringLiteral("a b")), "\"a b\""},
        {PGValue::string(QStringLiteral("a}")), "\"a}\""},
        {PGValue::typedText(PGTypeKind::date, QStringLiteral("2000-01-01")), "2000-01-01"},
        {PGValue::json(QStringLiteral("{\"k\":\"v\\n\"}")), "\"{\\\"k\\\":\\\"v\\\\n\\\"}\""},
        {PGValue::string(QStringLiteral("a\rb")), "\"a\rb\""}, // any white space is quoted
    };
    for (const Case &c : cases)
        EXPECT_EQ(PGValueDecoder::quoteArrayElement(c.value).toStdString(), c.expected);
}
