#include "core/PGValue.h"

#include <QSet>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace varn;

namespace {
const QUuid sampleUuid = QUuid::fromString(QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789"));
}

TEST(PGValueTest, DisplayTextAndKindPerCase)
{
    struct Case { const char *what; PGValue value; const char *display; PGTypeKind kind; PGValue::Case c; };
    const Case cases[] = {
        {"null", PGValue::null(), "NULL", PGTypeKind::unknown, PGValue::Case::Null},
        {"true", PGValue::fromBool(true), "true", PGTypeKind::boolean, PGValue::Case::Bool},
        {"false", PGValue::fromBool(false), "false", PGTypeKind::boolean, PGValue::Case::Bool},
        {"int", PGValue::fromInt(-42), "-42", PGTypeKind::integer, PGValue::Case::Int},
        {"int min", PGValue::fromInt(std::numeric_limits<qint64>::min()), "-9223372036854775808",
         PGTypeKind::integer, PGValue::Case::Int},
        {"float", PGValue::fromFloat(2.5), "2.5", PGTypeKind::floating, PGValue::Case::Float},
        {"float three", PGValue::fromFloat(3.0), "3", PGTypeKind::floating, PGValue::Case::Float},
        {"float minus zero keeps its sign", PGValue::fromFloat(-0.0), "-0", PGTypeKind::floating, PGValue::Case::Float},
        {"float nan", PGValue::fromFloat(std::nan("")), "nan", PGTypeKind::floating, PGValue::Case::Float},
        {"decimal", PGValue::decimal(QStringLiteral("12.500")), "12.500", PGTypeKind::decimal, PGValue::Case::Decimal},
        {"string", PGValue::string(QStringLiteral("héllo")), "héllo", PGTypeKind::text, PGValue::Case::String},
        {"empty string", PGValue::string(QString()), "", PGTypeKind::text, PGValue::Case::String},
        {"uuid", PGValue::uuid(sampleUuid), "abcdef01-2345-6789-abcd-ef0123456789", PGTypeKind::uuid,
         PGValue::Case::Uuid},
        {"bytea", PGValue::bytea(QByteArray("\x00\xab", 2)), "\\x00ab", PGTypeKind::bytea, PGValue::Case::Bytea},
        {"empty bytea", PGValue::bytea(QByteArray()), "\\x", PGTypeKind::bytea, PGValue::Case::Bytea},
        {"json", PGValue::json(QStringLiteral("{\"a\": 1}")), "{\"a\": 1}", PGTypeKind::json, PGValue::Case::Json},
        {"typed date", PGValue::typedText(PGTypeKind::date, QStringLiteral("2024-02-29")), "2024-02-29",
         PGTypeKind::date, PGValue::Case::TypedText},
        {"unknown binary", PGValue::unknownBinary(QByteArray("\x01\xff", 2)), "\\x01ff", PGTypeKind::unknown,
         PGValue::Case::UnknownBinary},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.value.displayText(), QString::fromUtf8(c.display));
        EXPECT_EQ(c.value.kind(), c.kind);
        EXPECT_EQ(c.value.caseOf(), c.c);
        EXPECT_EQ(c.value.isNull(), c.c == PGValue::Case::Null);
        if (c.c == PGValue::Case::Null)
            EXPECT_EQ(c.value.parameterText(), std::nullopt);
        else
            EXPECT_EQ(c.value.parameterText(), c.value.displayText());
    }
}

// What is shown is what loads back: an array keeps lower bounds other
// than 1 in its display text too, so a copied or retyped value is the same.
TEST(PGValueTest, ArrayBoundsStayInTheDisplayText)
{
    const struct
    {
        PGTypeKind kind;
        const char *text;
    } cases[] = {
        {PGTypeKind::array, "[0:1]={7,8}"},
        {PGTypeKind::array, "[-1:0][2:3]={{1,2},{3,4}}"},
        {PGTypeKind::array, "{1,2}"},
        {PGTypeKind::range, "[1,10)"},
        {PGTypeKind::text, "[0:1]=x"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const PGValue value = PGValue::typedText(c.kind, QString::fromUtf8(c.text));
        EXPECT_EQ(value.displayText(), QString::fromUtf8(c.text));
        EXPECT_EQ(value.loadableText(), QString::fromUtf8(c.text));
        EXPECT_EQ(value.parameterText(), QString::fromUtf8(c.text));
    }
}

TEST(PGValueTest, Getters)
{
    EXPECT_TRUE(PGValue::fromBool(true).boolValue());
    EXPECT_EQ(PGValue::fromInt(7).intValue(), 7);
    EXPECT_EQ(PGValue::fromFloat(1.25).floatValue(), 1.25);
    EXPECT_EQ(PGValue::json(QStringLiteral("[]")).text(), u"[]");
    EXPECT_EQ(PGValue::typedText(PGTypeKind::interval, QStringLiteral("1 day")).typedKind(), PGTypeKind::interval);
    EXPECT_EQ(PGValue::unknownBinary(QByteArray("ab")).bytes(), QByteArray("ab"));
    EXPECT_EQ(PGValue::uuid(sampleUuid).uuidValue(), sampleUuid);
    // Other cases give empty payloads rather than reading the wrong member.
    EXPECT_TRUE(PGValue::fromInt(1).text().isEmpty());
    EXPECT_TRUE(PGValue::string(QStringLiteral("x")).bytes().isEmpty());
    EXPECT_EQ(PGValue::string(QStringLiteral("x")).intValue(), 0);
    EXPECT_EQ(PGValue::string(QStringLiteral("x")).typedKind(), PGTypeKind::unknown);
    EXPECT_FALSE(PGValue::fromInt(1).boolValue());
}

TEST(PGValueTest, Equality)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(PGValue::fromFloat(nan), PGValue::fromFloat(nan));
    EXPECT_EQ(PGValue::fromFloat(0.0), PGValue::fromFloat(-0.0));
    EXPECT_EQ(qHash(PGValue::fromFloat(0.0)), qHash(PGValue::fromFloat(-0.0)));
    EXPECT_EQ(PGValue::null(), PGValue::null());
    EXPECT_NE(PGValue::typedText(PGTypeKind::date, QStringLiteral("x")),
              PGValue::typedText(PGTypeKind::time, QStringLiteral("x")));
    // Same payload, different case.
    EXPECT_NE(PGValue::string(QStringLiteral("1")), PGValue::decimal(QStringLiteral("1")));
    EXPECT_NE(PGValue::string(QStringLiteral("{}")), PGValue::json(QStringLiteral("{}")));
    EXPECT_NE(PGValue::bytea(QByteArray("a")), PGValue::unknownBinary(QByteArray("a")));
    EXPECT_NE(PGValue::fromInt(1), PGValue::fromFloat(1.0));
    EXPECT_NE(PGValue::fromInt(0), PGValue::fromBool(false));
    EXPECT_NE(PGValue::null(), PGValue::string(QString()));
    EXPECT_NE(PGValue::null(), PGValue::string(QStringLiteral("NULL")));
}

TEST(PGValueTest, HashFollowsEqualityAndCase)
{
    QSet<PGValue> set;
    const PGValue values[] = {
        PGValue::null(), PGValue::fromBool(false), PGValue::fromInt(0), PGValue::fromFloat(0.0),
        PGValue::decimal(QStringLiteral("0")), PGValue::string(QStringLiteral("0")),
        PGValue::uuid(QUuid()), PGValue::bytea(QByteArray()), PGValue::json(QStringLiteral("0")),
        PGValue::typedText(PGTypeKind::text, QStringLiteral("0")),
        PGValue::typedText(PGTypeKind::xml, QStringLiteral("0")), PGValue::unknownBinary(QByteArray()),
    };
    for (const PGValue &v : values) {
        set.insert(v);
        set.insert(PGValue(v));
    }
    EXPECT_EQ(set.size(), qsizetype(std::size(values)));
    EXPECT_TRUE(set.contains(PGValue::fromFloat(-0.0)));
    // Unequal cases with the same payload should not share a hash.
    QSet<size_t> hashes;
    for (const PGValue &v : values)
        hashes.insert(qHash(v));
    EXPECT_EQ(hashes.size(), qsizetype(std::size(values)));
}

TEST(PGValueTest, CopyMoveAndAssignKeepPayloads)
{
    const PGValue text = PGValue::string(QStringLiteral("payload"));
    const PGValue bytes = PGValue::bytea(QByteArray("\x01\x02", 2));
    const PGValue uuid = PGValue::uuid(sampleUuid);
    const PGValue number = PGValue::fromInt(99);
    const PGValue all[] = {text, bytes, uuid, number, PGValue::null()};

    // Every assignment from every case to every case, copying and moving.
    for (const PGValue &from : all) {
        for (const PGValue &to : all) {
            PGValue copied = to;
            copied = from;
            EXPECT_EQ(copied, from);
            PGValue moved = to;
            PGValue source = from;
            moved = std::move(source);
            EXPECT_EQ(moved, from);
        }
    }
    PGValue self = text;
    self = *&self;
    EXPECT_EQ(self, text);
    QList<PGValue> row{text, bytes, uuid};
    row.append(row); // grows and copies within one list
    EXPECT_EQ(row[4], bytes);
    EXPECT_EQ(sizeof(PGValue), 32u);
}

TEST(HexTextTest, HexString)
{
    EXPECT_EQ(hexString(QByteArray()), QString());
    EXPECT_EQ(hexString(QByteArray("\x00\xab\x10\xff", 4)), u"00ab10ff");
}

TEST(HexTextTest, BytesFromPGHex)
{
    const QByteArray deadbeef("\xde\xad\xbe\xef", 4);
    struct Case { const char16_t *text; std::optional<QByteArray> bytes; };
    const Case cases[] = {
        {u"\\xDEADbeef", deadbeef},
        {u"DEADbeef", deadbeef},
        {u"\\x", QByteArray()},
        {u"", QByteArray()},
        {u"\\x00", QByteArray(1, '\0')},
        {u"abc", std::nullopt},
        {u"\\xabc", std::nullopt},
        {u"\\xag", std::nullopt},
        {u"\\XDEAD", std::nullopt},
        {u"de ad", std::nullopt},
        {u"\\x\\xdead", std::nullopt},
        {u"dé", std::nullopt},
        {u"\\", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto bytes = bytesFromPGHex(QStringView(c.text));
        EXPECT_EQ(bytes, c.bytes) << QString::fromUtf16(c.text).toStdString();
    }
}
