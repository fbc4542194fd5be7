// The server as an outside oracle: each value is fetched in binary format and
// decoded, and its display text is compared with the server's own text output
// of the same value, fetched in the same query. Where the decoder shows a
// value differently on purpose, the case states the expected text and why.

#include "DecoderFixtures.h"
#include "DecoderServerSupport.h"

#include "core/NumberText.h"
#include "core/Utf8Text.h"
#include "postgres/PGValueDecoder.h"

#include <QCoreApplication>
#include <charconv>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testserver;

namespace {

enum class Expect {
    ServerText, // the text that loads back equals the server's text
    Fixed,      // the display text is the one given
    Undecoded,  // unknownBinary holding the bytes the server sent
};

struct OracleCase
{
    const char *expression;
    Expect expect = Expect::ServerText;
    const char *expected = nullptr;
    // The server text to compare with, when not the expression's own.
    const char *textExpression = nullptr;
};

// Setup of the scratch database the cases run in.
const char *const setupStatements[] = {
    "SET client_min_messages = warning",
    "SET TimeZone = 'UTC'",
    "SET DateStyle = 'ISO, MDY'",
    "SET IntervalStyle = 'postgres'",
    "CREATE TYPE mood AS ENUM ('happy', 'sad', 'in between')",
    "CREATE TYPE pair AS (n int4, t text)",
    "CREATE TYPE arrpair AS (a int4[], t text)",
    "CREATE TYPE flagged AS (b bool, f float8)",
    "CREATE DOMAIN posint AS int4 CHECK (VALUE > 0)",
    "CREATE DOMAIN smallposint AS posint CHECK (VALUE < 100)",
    "CREATE DOMAIN label AS text",
    "CREATE TYPE textrange AS RANGE (subtype = text)",
    "CREATE SCHEMA ext",
};

// A stand-in for a pgvector type: it stores and sends its bytes as they are,
// so a value written as hex arrives in the extension's binary layout, under
// the extension's type name.
QList<QByteArray> standInTypeStatements(const QByteArray &name)
{
    const QByteArray type = "ext." + name;
    return {
        "CREATE TYPE " + type,
        "CREATE FUNCTION " + type + "_in(cstring) RETURNS " + type + " AS 'byteain' LANGUAGE internal IMMUTABLE STRICT",
        "CREATE FUNCTION " + type + "_out(" + type + ") RETURNS cstring AS 'byteaout' LANGUAGE internal IMMUTABLE STRICT",
        "CREATE FUNCTION " + type + "_recv(internal) RETURNS " + type + " AS 'bytearecv' LANGUAGE internal IMMUTABLE STRICT",
        "CREATE FUNCTION " + type + "_send(" + type + ") RETURNS bytea AS 'byteasend' LANGUAGE internal IMMUTABLE STRICT",
        "CREATE TYPE " + type + " (INPUT = " + type + "_in, OUTPUT = " + type + "_out, RECEIVE = " + type
            + "_recv, SEND = " + type + "_send, INTERNALLENGTH = VARIABLE, STORAGE = extended)",
    };
}

// Contrib extensions; when one is missing the extension cases are skipped.
const char *const extensionStatements[] = {
    "CREATE EXTENSION IF NOT EXISTS hstore",
    "CREATE EXTENSION IF NOT EXISTS citext",
    "CREATE EXTENSION IF NOT EXISTS ltree",
};

const OracleCase cases[] = {
    // Booleans, bytes, text.
    {"true"},
    {"false"},
    {R"('\x00ab'::bytea)"},
    {"''::bytea"},
    {"'a'::\"char\""},
    {"'pg_class'::name"},
    {"'café ✓ 日本'::text"},
    {"''::text"},
    {"'v'::varchar(3)"},
    // A leading U+FEFF is part of the value, wherever the text stands.
    {"E'\\uFEFFa'::text"},
    {"E'\\uFEFF'::varchar(3)"},
    {"E'\\uFEFFn'::name"},
    {"E'\\uFEFFt'::label"},
    {"ARRAY[E'\\uFEFFa', 'b']"},
    {"ROW(1, E'\\uFEFFx')::pair"},
    {"textrange(E'\\uFEFFa', E'\\uFEFFb')"},
    // Numerics whose text far outgrows their bytes (10 bytes, 131,072 digits).
    {"array_fill('1e131071'::numeric, ARRAY[12])"},
    {"numrange('1e131071', '2e131071')"},
    // Lower bounds other than 1 are shown, as the server writes them.
    {"'[0:1]={7,8}'::int4[]"},
    {"'[-1:0][2:3]={{1,2},{3,NULL}}'::int4[]"},
    {"'[0:0]={\"a b\"}'::text[]"},
    // A cast to text drops the padding that the value itself keeps.
    {"'ab'::char(4)", Expect::Fixed, "ab  "},
    {"'{\"a\": [1, 2.50, null]}'::json"},
    {"'{\"b\": 2, \"a\": [1, 2.50, null]}'::jsonb"},
    {"'<a x=\"1\">t</a>'::xml"},

    // Integers and OIDs.
    {"(-32768)::int2"},
    {"2147483647::int4"},
    {"(-9223372036854775808)::int8"},
    {"4294967295::oid"},
    {"'3000000000'::xid"},
    {"'7'::cid"},
    // regproc arrives as its OID; the server writes the function's name.
    {"'now'::regproc", Expect::ServerText, nullptr, "'now'::regproc::oid"},

    // Floating point: float8 in the shortest text; float4 widened to double.
    {"1.5::float8"},
    {"0.1::float8"},
    {"1e-5::float8"},
    {"1e300::float8"},
    {"123456789012345::float8"},
    {"'-0'::float8"},
    {"'Infinity'::float8", Expect::Fixed, "inf"},
    {"'NaN'::float8", Expect::Fixed, "nan"},
    {"0.1::float4", Expect::Fixed, "0.10000000149011612"},
    {"2.5::float4"},

    // numeric and money (money without currency sign or grouping).
    {"0.00::numeric"},
    {"0.5::numeric"},
    {"(-0.5)::numeric"},
    {"10000::numeric"},
    {"1.0001::numeric"},
    {"123456789.123456789::numeric"},
    {"0.000001::numeric"},
    {"1e-20::numeric"},
    {"12345678901234567890.12::numeric"},
    {"'NaN'::numeric"},
    {"'Infinity'::numeric"},
    {"'-Infinity'::numeric"},
    {"1234.56::money", Expect::Fixed, "1234.56"},
    {"(-0.01)::money", Expect::Fixed, "-0.01"},
    {"'-92233720368547758.08'::money", Expect::Fixed, "-92233720368547758.08"},

    {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid"},

    // Dates and times; timestamptz always in UTC with "+00".
    {"'2000-01-01'::date"},
    {"'1999-12-31'::date"},
    {"'0001-12-31 BC'::date"},
    {"'4713-01-01 BC'::date"},
    {"'5874897-12-31'::date"},
    {"'infinity'::date"},
    {"'-infinity'::date"},
    {"'12:34:56.789'::time"},
    {"'24:00:00'::time"},
    {"'00:00:00.000001'::time"},
    {"'12:00:00+05:30'::timetz"},
    {"'12:00:00-01'::timetz"},
    // Seconds of a zone offset are dropped.
    {"'12:00:00+00:19:32'::timetz", Expect::Fixed, "12:00:00+00:19"},
    {"'2000-01-01 00:00:00'::timestamp"},
    {"'1999-12-31 23:59:59.999999'::timestamp"},
    {"'294276-12-31 23:59:59.999999'::timestamp"},
    {"'infinity'::timestamp"},
    {"'2000-01-01 00:00:00+00'::timestamptz"},
    {"'2024-02-29 13:14:15.5+02'::timestamptz"},
    {"'-infinity'::timestamptz"},
    // The era follows the date, before the time.
    {"'0044-03-15 12:00:00 BC'::timestamp", Expect::Fixed, "0044-03-15 BC 12:00:00"},

    // Intervals: the server writes "mons" for -1 and a "+" on positive parts
    // after a negative one; the decoder does neither.
    {"'1 year 2 mons 3 days 01:02:03'::interval"},
    {"'0'::interval"},
    {"'-25:01:01'::interval"},
    {"'1 day -01:00:00'::interval"},
    {"'0.000001 sec'::interval"},
    {"'178000000 years'::interval"},
    {"'-1 mon'::interval", Expect::Fixed, "-1 mon"},
    {"'-13 mons -2 days'::interval", Expect::Fixed, "-1 year -1 mon -2 days"},
    {"'-1 day +01:00:00'::interval", Expect::Fixed, "-1 day 01:00:00"},

    // Network addresses; IPv6 groups are always written out.
    // inet's cast to text always adds the prefix length; its output
    // function, which format() uses, writes it only where it says something.
    {"'192.168.0.1'::inet", Expect::ServerText, nullptr, "format('%s', '192.168.0.1'::inet)"},
    {"'192.168.0.1/24'::inet"},
    {"'10.0.0.0/8'::cidr"},
    {"'192.168.0.0/16'::cidr"},
    {"'::1'::inet", Expect::Fixed, "0:0:0:0:0:0:0:1"},
    {"'2001:db8::1/64'::inet", Expect::Fixed, "2001:db8:0:0:0:0:0:1/64"},
    {"'08:00:2b:01:02:03'::macaddr"},
    {"'08:00:2b:01:02:03:04:05'::macaddr8"},

    {"B'101'::bit(3)"},
    {"B''::varbit"},
    {"B'1010101010101'::varbit"},

    // Geometric values.
    {"'(1,2.5)'::point"},
    {"'(0.1,1e20)'::point"},
    {"'[(0,0),(1,1)]'::lseg"},
    {"'(1,1),(0,0)'::box"},
    {"'{1,-1,0}'::line"},
    {"'<(0,0),1>'::circle"},
    {"'[(0,0),(1,1)]'::path"},
    {"'((0,0),(1,1),(2,0))'::path"},
    {"'((0,0),(1,1),(1,0))'::polygon"},

    // Text search.
    {"'cat:1,3A dog'::tsvector"},
    {"$$'it''s':2B 'a\\b':1C café$$::tsvector"},
    {"'cat & dog'::tsquery", Expect::Undecoded},
    {"'(0,1)'::tid", Expect::Undecoded},
    {"'0/16B3748'::pg_lsn", Expect::Undecoded},

    // Ranges and multiranges.
    {"'[1,10)'::int4range"},
    {"'empty'::int4range"},
    {"'(,5]'::int4range"},
    {"'(,)'::int8range"},
    {"'(1.5,2.50]'::numrange"},
    {"'[2000-01-01,2000-02-01)'::daterange"},
    {"'[2000-01-01 00:00:00,2000-01-02 00:00:00)'::tsrange"},
    {"'[2000-01-01 00:00:00+00,infinity)'::tstzrange"},
    {"textrange('a\\b', 'c d')"},
    {"textrange('', 'b')"},
    // The server doubles a quote inside a bound; the decoder escapes it.
    {"textrange('x\"y', 'z')", Expect::Fixed, R"(["x\"y",z))"},
    {"'{[1,3),[5,7)}'::int4multirange"},
    {"'{}'::int4multirange"},
    {"'{[2000-01-01,2000-01-05)}'::datemultirange"},
    {"textmultirange(textrange('a', 'b c'))"},

    // Arrays: booleans and floats show their own display texts, and lower
    // bounds are not shown.
    {"'{}'::int4[]"},
    {"'{1,NULL,3}'::int4[]"},
    {"'{{1,2},{3,4}}'::int8[]"},
    {"ARRAY['', 'null', 'NULL', 'a,b', 'q\"x', 'a\\b', 'tab\there', 'plain', '{']"},
    // Any white space makes the server quote an element, line breaks included,
    // or the text would read back without them.
    {"ARRAY[E'line\\nbreak', E'cr\\rx', E'\\fform', E'v\\vtab']"},
    {"textrange(E'a\\nb', 'z')"},
    {"ROW(1, E'x\\ny')::pair"},
    {"ARRAY['\\x0102'::bytea]"},
    {"ARRAY[1.50, NULL, 'NaN']::numeric[]"},
    {"ARRAY['2000-01-01 00:00:00+00'::timestamptz]"},
    {"ARRAY['2000-01-01'::date, 'infinity']"},
    {"ARRAY['{\"a\": 1}'::jsonb]"},
    {"ARRAY['a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid]"},
    {"ARRAY['[1,3)'::int4range, 'empty']"},
    {"ARRAY['happy', 'in between']::mood[]"},
    {"ARRAY[ROW(1, 'a b')::pair, NULL]"},
    {"ARRAY[ROW(ARRAY[1, 2], 'x')::arrpair]"},
    {"ARRAY[true, false]", Expect::Fixed, "{true,false}"},
    {"ARRAY[1.5, 'NaN']::float8[]", Expect::Fixed, "{1.5,nan}"},
    {"'[2:3]={1,2}'::int4[]"},

    // Enums, domains, composites.
    {"'in between'::mood"},
    {"42::posint"},
    {"7::smallposint"},
    {"'tag'::label"},
    {"ROW(1, NULL)::pair"},
    {"ROW(1, 'a b')::pair"},
    {"ROW(NULL, '')::pair"},
    {"ROW(2, 'a\"b\\c')::pair"},
    {"ROW(ARRAY[1, 2], 'x,y')::arrpair"},
    {"ROW('[0:1]={7,8}'::int4[], 'x')::arrpair"},
    {"ARRAY[ROW('[2:2]={5}'::int4[], NULL)::arrpair]"},
    // Fields show their display texts.
    {"ROW(true, 0.5)::flagged", Expect::Fixed, "(true,0.5)"},

    // The stand-in pgvector types, written as their binary layouts.
    {R"('\x000200003f00000040400000'::ext.vector)", Expect::Fixed, "[0.5,3]"},
    {R"('\x00000000'::ext.vector)", Expect::Fixed, "[]"},
    {R"('\x000200003c007c00'::ext.halfvec)", Expect::Fixed, "[1,inf]"},
    {R"('\x00000005000000020000000000000000000000023f00000040000000'::ext.sparsevec)", Expect::Fixed,
     "{1:0.5,3:2}/5"},
    {R"(ARRAY['\x000200003f00000040400000'::ext.vector])", Expect::Fixed, "{\"[0.5,3]\"}"},
    {R"('\x000300003f000000'::ext.vector)", Expect::Undecoded},
};

// Cases that need an extension.
const OracleCase extensionCases[] = {
    {"'\"a\"=>\"1\", \"b\"=>NULL'::hstore"},
    {"''::hstore"},
    {"hstore('k\\', 'v\"')"},
    {"'MiXed Case'::citext"},
    {"E'\\uFEFFc'::citext"},
    {"hstore(E'\\uFEFFk', E'\\uFEFFv')"},
    {"'a.b.c'::ltree"},
    {"'*.b'::lquery"},
    {"ARRAY['a.b'::ltree]"},
};

class DecoderOracle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        m_admin = connect(true);
        ASSERT_EQ(PQstatus(m_admin.get()), CONNECTION_OK) << PQerrorMessage(m_admin.get());
        m_database = QStringLiteral("varn_decoder_oracle_%1").arg(QCoreApplication::applicationPid());
        const QByteArray create = "CREATE DATABASE " + m_database.toUtf8();
        const Result created = exec(m_admin.get(), create.constData());
        ASSERT_TRUE(ok(created)) << PQresultErrorMessage(created.get());
        m_created = true;

        m_conn = connect(true, m_database);
        ASSERT_EQ(PQstatus(m_conn.get()), CONNECTION_OK) << PQerrorMessage(m_conn.get());
        QList<QByteArray> setup(std::begin(setupStatements), std::end(setupStatements));
        for (const char *name : {"vector", "halfvec", "sparsevec"})
            setup += standInTypeStatements(name);
        for (const QByteArray &sql : setup) {
            const Result result = exec(m_conn.get(), sql.constData());
            ASSERT_TRUE(ok(result)) << sql.constData() << ": " << PQresultErrorMessage(result.get());
        }
        m_extensions = true;
        for (const char *sql : extensionStatements)
            m_extensions = ok(exec(m_conn.get(), sql)) && m_extensions;
        m_decoder.emplace(PGTypeMap(fetchTypeCatalog(m_conn.get())));
    }

    void TearDown() override
    {
        m_conn.reset();
        if (m_created) {
            const QByteArray drop = "DROP DATABASE " + m_database.toUtf8() + " WITH (FORCE)";
            const Result dropped = exec(m_admin.get(), drop.constData());
            EXPECT_TRUE(ok(dropped)) << PQresultErrorMessage(dropped.get());
        }
    }

    void check(const OracleCase &c)
    {
        SCOPED_TRACE(c.expression);
        const QByteArray sql = QByteArray("SELECT (") + c.expression + "), ("
            + (c.textExpression ? c.textExpression : c.expression) + ")::text";
        const Result result = exec(m_conn.get(), sql.constData(), 1);
        ASSERT_TRUE(ok(result)) << PQresultErrorMessage(result.get());
        ASSERT_EQ(PQnfields(result.get()), 2);
        ASSERT_EQ(PQfformat(result.get(), 0), 1);
        const char *bytes = PQgetvalue(result.get(), 0, 0);
        const int length = PQgetlength(result.get(), 0, 0);
        const PGValue value = m_decoder->decode(bytes, length, PQftype(result.get(), 0), PGCellFormat::Binary);
        // Read so that a leading U+FEFF stays, as the decoder must keep it.
        const QString serverText = utf8Text(QByteArrayView(PQgetvalue(result.get(), 0, 1), PQgetlength(result.get(), 0, 1)));
        switch (c.expect) {
        case Expect::ServerText:
            EXPECT_NE(value.caseOf(), PGValue::Case::UnknownBinary);
            EXPECT_EQ(value.loadableText().toStdString(), serverText.toStdString());
            break;
        case Expect::Fixed:
            EXPECT_EQ(value.displayText().toStdString(), c.expected) << "server text: " << serverText.toStdString();
            break;
        case Expect::Undecoded:
            EXPECT_EQ(value.caseOf(), PGValue::Case::UnknownBinary);
            EXPECT_EQ(value.bytes(), QByteArray(bytes, length));
            break;
        }
    }

    Connection m_admin;
    Connection m_conn;
    QString m_database;
    bool m_created = false;
    bool m_extensions = false;
    std::optional<PGValueDecoder> m_decoder;
};

} // namespace

TEST_F(DecoderOracle, BinaryValuesShowTheServersText)
{
    for (const OracleCase &c : cases)
        check(c);
}

// The infinite intervals of PostgreSQL 17, which older servers refuse.
TEST_F(DecoderOracle, InfiniteIntervals)
{
    if (PQserverVersion(m_conn.get()) < 170000)
        GTEST_SKIP() << "infinite intervals came with PostgreSQL 17";
    for (const OracleCase &c : {OracleCase{"'infinity'::interval"}, OracleCase{"'-infinity'::interval"},
                                OracleCase{"ARRAY['infinity'::interval, '-infinity', NULL, '1 day']"}})
        check(c);
}

TEST_F(DecoderOracle, ExtensionTypes)
{
    if (!m_extensions)
        GTEST_SKIP() << "hstore, citext or ltree is not installed in the test cluster";
    for (const OracleCase &c : extensionCases)
        check(c);
}

// The same numbers on every run.
class XorShift
{
public:
    quint64 operator()()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }

private:
    quint64 m_state = 0x9E3779B97F4A7C15ull;
};

// The server's text of each value (the shortest that reads back the same),
// each sent as `type` in scientific notation of `digits` digits.
template <typename Float>
QList<QByteArray> serverTexts(PGconn *conn, const QList<Float> &values, const char *type, int digits)
{
    QByteArray list;
    for (Float value : values) {
        char text[32];
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, digits);
        list += (list.isEmpty() ? "" : ",") + QByteArray(text, int(end.ptr - text));
    }
    QList<QByteArray> texts;
    if (!ok(exec(conn, "SET extra_float_digits = 1"))) {
        ADD_FAILURE() << "SET extra_float_digits failed";
        return texts;
    }
    const QByteArray sql = "SELECT f::text FROM unnest('{" + list + "}'::" + type
                           + "[]) WITH ORDINALITY AS t(f, i) ORDER BY i";
    const Result result = exec(conn, sql.constData());
    if (!ok(result)) {
        ADD_FAILURE() << PQresultErrorMessage(result.get());
        return texts;
    }
    for (int row = 0; row < PQntuples(result.get()); ++row)
        texts.append(QByteArray(PQgetvalue(result.get(), row, 0)));
    return texts;
}

// Vector components are float4: each shown in the server's own float4 text,
// also for the whole numbers from 2^24 on whose shortest spelling lies
// exactly halfway to the next float, which the server never writes.
TEST_F(DecoderOracle, Float4TextIsTheServers)
{
    QList<float> values{-256368192.0f, 256368192.0f, 16777216.0f, 16777218.0f, 33554432.0f, 3.4028235e38f,
                        1.17549435e-38f, 1e-45f, 0.1f};
    // Whole numbers where the halfway spellings are, then any bit pattern.
    XorShift next;
    for (int i = 0; i < 20000; ++i) {
        const int shift = 1 + int(next() % 40);
        values.append(std::ldexp(float((next() % (1u << 23)) + (1u << 23)), shift));
    }
    for (int i = 0; i < 20000; ++i) {
        const quint32 bits = quint32(next());
        float value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            values.append(value);
    }
    const QList<QByteArray> texts = serverTexts(m_conn.get(), values, "float4", 8);
    ASSERT_EQ(texts.size(), values.size());
    int differences = 0;
    for (int row = 0; row < values.size() && differences < 10; ++row) {
        const QString server = QString::fromLatin1(texts[row]);
        const QString ours = formatFloat4(values[row]);
        if (ours != server) {
            ++differences;
            ADD_FAILURE() << "float4 " << server.toStdString() << " shown as " << ours.toStdString();
        }
    }
}

// A float8 column's text as an export writes it: where the server's own
// text is kept, it is the very text the value is written in otherwise.
TEST_F(DecoderOracle, Float8TextKeptAsTheServerWritesItIsTheWrittenText)
{
    QList<double> values{0.0001, -0.0003, 0.00012, 1e15, 999999999999999.0, 0.1 + 0.2, 1.0 / 7, -0.0, 5e-324,
                         1.7976931348623157e308};
    // Values of few and of many digits around every decimal exponent the
    // server writes in plain notation, then any bit pattern.
    XorShift next;
    for (int i = 0; i < 40000; ++i) {
        const int exponent = -7 + int(next() % 24);
        const int digits = 1 + int(next() % 17);
        const double mantissa = double(next() % quint64(std::pow(10.0, digits)));
        values.append((next() % 2 ? -1 : 1) * mantissa * std::pow(10.0, exponent - digits + 1));
    }
    for (int i = 0; i < 20000; ++i) {
        const quint64 bits = next();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            values.append(value);
    }
    const QList<QByteArray> texts = serverTexts(m_conn.get(), values, "float8", 17);
    ASSERT_EQ(texts.size(), values.size());
    int kept = 0;
    int differences = 0;
    for (const QByteArray &server : texts) {
        std::array<char, 32> scratch;
        const std::optional<LoadableUtf8> written = PGValueDecoder::loadableUtf8(server, PGTypeKind::floating, scratch);
        const std::optional<double> parsed = parseDoubleStrict(QByteArrayView(server));
        ASSERT_TRUE(written && parsed) << server.constData();
        std::array<char, 32> again;
        const std::string_view formatted = formatDouble(*parsed, again);
        kept += written->text.data() == server.constData();
        if (written->text != QByteArrayView(formatted.data(), qsizetype(formatted.size())) && ++differences <= 10)
            ADD_FAILURE() << "float8 " << server.constData() << " written as "
                          << written->text.toByteArray().constData() << ", not " << formatted;
    }
    EXPECT_GT(kept, texts.size() / 3) << "most plain texts are kept as they came";
}
