/*
 * Tests the number text helpers: formatDouble and formatFloat4 write the shortest text that reads
 * back as the same value, and the strict parsers accept a number only if it fills the whole text,
 * with no space around it and only ASCII digits. The round-trip tests feed each formatter's output
 * to parseDoubleStrict, so a change on either side shows there. The default double syntax is
 * pinned case by case. The cLibrary syntax is pinned by explicit cases and by comparison with
 * strtod_l in the C locale on 100000 generated texts, which serves as the reference for both
 * acceptance and value.
 */
#include "core/NumberText.h"

#include <QStringList>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <locale.h>
#include <random>
#include <string>
#include <string_view>

using namespace varn;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}

// Exponent form depends on the digit count, not only the size: 1e15 has one digit and is written
// 1e+15, while 1234567890123456 has the same exponent but sixteen digits and stays fixed. Negative
// zero keeps its sign, and a NaN of either sign is written as nan.
TEST(FormatDoubleTest, WholeNumbersAndShortestText)
{
    struct Case { double value; const char *text; };
    const Case cases[] = {
        {3.0, "3"},
        {-0.0, "-0"},
        {0.0, "0"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789012345.0, "123456789012345"},
        {-999999999999999.0, "-999999999999999"},
        {1e15, "1e+15"},
        {-1e15, "-1e+15"},
        {1e16, "1e+16"},
        {1234567890123456.0, "1234567890123456"},
        {123456789012345.5, "123456789012345.5"},
        {1e-7, "1e-07"},
        {5e-324, "5e-324"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatDouble(c.value), QLatin1String(c.text)) << c.text;
}

// Floats switch sooner than doubles: 1234567.0f becomes 1.234567e+06 although it has only seven
// digits, and 0.00001f becomes 1e-05 while 0.0001f stays fixed.
TEST(FormatFloat4Test, WritesTheServersShortestText)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float value;
        const char *text;
    };
    const Case cases[] = {
        {0.9764f, "0.9764"},
        {0.4616f, "0.4616"},
        {-0.234f, "-0.234"},
        {3.0f, "3"},
        {0.0f, "0"},
        {-0.0f, "-0"},
        {123456.0f, "123456"},
        {1234567.0f, "1.234567e+06"},
        {1e6f, "1e+06"},
        {100.5f, "100.5"},
        {0.0001f, "0.0001"},
        {0.00001f, "1e-05"},
        {1.5e-5f, "1.5e-05"},
        {3.4028235e38f, "3.4028235e+38"},
        // The shortest spelling 2.563682e+08 lies exactly halfway to the
        // next float; the server writes one digit more.
        {-256368192.0f, "-2.5636819e+08"},
        {16777216.0f, "1.6777216e+07"},
        {1e-45f, "1e-45"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(formatFloat4(c.value), QLatin1String(c.text)) << c.text;
}

// The text is parsed as a double and then narrowed to float, so it only has to name a double that
// rounds to the same float. The literal 16777217.0f is itself rounded to 16777216 because a float
// has 24 significand bits.
TEST(FormatFloat4Test, ReadsBackAsTheSameFloat)
{
    const float values[] = {0.1f, 1.0f / 3.0f, 0.9764f, 16777217.0f, 1.17549435e-38f, 6.02214076e23f, -2.5e-7f};
    for (float value : values) {
        const auto back = parseDoubleStrict(formatFloat4(value));
        ASSERT_TRUE(back.has_value()) << formatFloat4(value).toStdString();
        EXPECT_EQ(float(*back), value) << formatFloat4(value).toStdString();
    }
}

// memcmp compares the bit patterns, so even a result equal under == but different in its bits
// would fail. The list holds values at the edges of the double range and integers near the point
// where doubles stop holding every integer.
TEST(FormatDoubleTest, ReadsBackAsTheSameDouble)
{
    const double values[] = {0.1, 1.0 / 3.0, -2.2250738585072014e-308, 1.7976931348623157e308, 1e15 + 0.5,
                             4503599627370497.0, 9007199254740993.0, 6.02214076e23, -1e-300};
    for (double value : values) {
        const auto back = parseDoubleStrict(formatDouble(value));
        ASSERT_TRUE(back.has_value()) << formatDouble(value).toStdString();
        EXPECT_EQ(std::memcmp(&*back, &value, sizeof(double)), 0) << formatDouble(value).toStdString();
    }
}

// Rules shown by the cases: one optional sign, any number of leading zeros (the long run still
// reads as -42), both qint64 limits accepted, and the next value past either limit refused. There
// must be no space, no fraction or exponent, no prefix or separator, and no non-ASCII digits.
TEST(ParseInt64StrictTest, Cases)
{
    struct Case { const char16_t *text; std::optional<qint64> value; };
    const Case cases[] = {
        {u"0", 0},
        {u"42", 42},
        {u"+42", 42},
        {u"-42", -42},
        {u"007", 7},
        {u"9223372036854775807", std::numeric_limits<qint64>::max()},
        {u"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {u"-0000000000000000000000000000000000000000000000000000000000000000000000042", -42},
        {u"9223372036854775808", std::nullopt},
        {u"-9223372036854775809", std::nullopt},
        {u"99999999999999999999999", std::nullopt},
        {u"", std::nullopt},
        {u"-", std::nullopt},
        {u"+", std::nullopt},
        {u"+-1", std::nullopt},
        {u"--1", std::nullopt},
        {u" 1", std::nullopt},
        {u"1 ", std::nullopt},
        {u"1.0", std::nullopt},
        {u"1e3", std::nullopt},
        {u"0x10", std::nullopt},
        {u"1_000", std::nullopt},
        {u"١٢", std::nullopt}, // Arabic-Indic digits
        {u"１２", std::nullopt}, // full-width digits
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseInt64Strict(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

// A plus sign is accepted, but any minus sign is refused, even on "-0". This differs from the
// signed parser.
TEST(ParseUInt32StrictTest, Cases)
{
    struct Case { const char16_t *text; std::optional<quint32> value; };
    const Case cases[] = {
        {u"0", 0u},
        {u"16", 16u},
        {u"+16", 16u},
        {u"4294967295", 4294967295u},
        {u"4294967296", std::nullopt},
        {u"-1", std::nullopt},
        {u"-0", std::nullopt},
        {u"", std::nullopt},
        {u"1a", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseUInt32Strict(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
}

// The default syntax takes only decimal numbers and the words Infinity or inf. A result beyond the
// double range, such as 1e400, is refused rather than read as infinity. Hex forms and NaN payloads
// are refused too.
TEST(ParseDoubleStrictTest, Cases)
{
    struct Case { const char16_t *text; std::optional<double> value; };
    const Case cases[] = {
        {u"0", 0.0},
        {u"2.5", 2.5},
        {u"-2.5", -2.5},
        {u"+2.5", 2.5},
        {u".5", 0.5},
        {u"5.", 5.0},
        {u"1e3", 1000.0},
        {u"1E-3", 0.001},
        {u"1e+15", 1e15},
        {u"123456789012345678901234567890", 1.2345678901234568e29},
        {u"Infinity", inf},
        {u"-Infinity", -inf},
        {u"inf", inf},
        {u"-inf", -inf},
        {u"1e400", std::nullopt},
        {u"", std::nullopt},
        {u"-", std::nullopt},
        {u".", std::nullopt},
        {u"e5", std::nullopt},
        {u"1e", std::nullopt},
        {u"1.5.2", std::nullopt},
        {u"--1", std::nullopt},
        {u"+-1", std::nullopt},
        {u"1,5", std::nullopt},
        {u" 1", std::nullopt},
        {u"1 ", std::nullopt},
        {u"0x1p3", std::nullopt},
        {u"nan(123)", std::nullopt},
        {u"infinit", std::nullopt},
        {u"Infinityx", std::nullopt},
        {u"٣", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseDoubleStrict(QStringView(c.text)), c.value) << QString::fromUtf16(c.text).toStdString();
    // Six hundred leading zeros must not push the digits out of whatever buffer the parser uses.
    EXPECT_EQ(parseDoubleStrict(QString(600, u'0') + QStringLiteral("1.5")), 1.5);

    for (const char16_t *nanText : {u"NaN", u"nan", u"-nan"}) {
        const auto value = parseDoubleStrict(QStringView(nanText));
        ASSERT_TRUE(value.has_value());
        EXPECT_TRUE(std::isnan(*value));
    }
    // EXPECT_EQ passes for 0.0 against -0.0, so the sign bit is checked on its own in the next
    // line.
    EXPECT_EQ(parseDoubleStrict(u"-0"), 0.0);
    EXPECT_TRUE(std::signbit(*parseDoubleStrict(u"-0")));
}

namespace {

// A NaN never equals itself, so any two NaNs count as the same. Every other pair must match bit
// for bit, which keeps 0.0 and -0.0 apart.
bool sameDouble(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

// The cLibrary syntax also takes hex integers and hex floats, and it reads NaN payloads.
// Out-of-range text reads as strtod gives it: an overflow becomes infinity and an underflow
// becomes zero. A value just above half the smallest subnormal, as in 2.5e-324, rounds up to
// 5e-324.
TEST(ParseDoubleStrictTest, CLibrarySyntaxCases)
{
    struct Case { const char16_t *text; std::optional<double> value; };
    const Case cases[] = {
        {u"2.5", 2.5},
        {u"-.5e-3", -0.0005},
        {u"+1E3", 1000.0},
        {u"0x10", 16.0},
        {u"0X1p3", 8.0},
        {u"0x1p-2", 0.25},
        {u"-0x.8P-2", -0.125},
        {u"0x1.8", 1.5},
        {u"0xaB", 171.0},
        {u"INFINITY", inf},
        {u"-Inf", -inf},
        // Out of range reads as strtod gives it.
        {u"1e999", inf},
        {u"-1e999", -inf},
        {u"0000001e400", inf},
        {u"0.000001e315", inf},
        {u"1e99999999999999999999", inf},
        {u"0x1p2000", inf},
        {u"0x1.fffffffffffff8p1023", inf},
        {u"1e-400", 0.0},
        {u"1000000e-330", 0.0},
        {u"1e-99999999999999999999", 0.0},
        {u"0x1p-1100", 0.0},
        {u"0x100p-1090", 0.0},
        {u"2.5e-324", 5e-324},
        {u"0e99999999999999999999", 0.0},
        // Refused: strtod would stop before the end, or white space.
        {u"", std::nullopt},
        {u"+", std::nullopt},
        {u"+-1", std::nullopt},
        {u"0x", std::nullopt},
        {u"0x.", std::nullopt},
        {u"0x1p", std::nullopt},
        {u"0x1p+-2", std::nullopt},
        {u"0x1P--2", std::nullopt},
        {u"0x-1", std::nullopt},
        {u"0x+1", std::nullopt},
        {u"0xinf", std::nullopt},
        {u"0x0x1", std::nullopt},
        {u"nan(", std::nullopt},
        {u"nan(1", std::nullopt},
        {u"nan(a-b)", std::nullopt},
        {u"infinit", std::nullopt},
        {u" 1", std::nullopt},
        {u"1 ", std::nullopt},
        {u"1,5", std::nullopt},
        {u"1e", std::nullopt},
        {u"٣", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto value = parseDoubleStrict(QStringView(c.text), DoubleSyntax::cLibrary);
        // ASSERT ends the test at the first case where acceptance differs, so *c.value is
        // dereferenced only when both sides hold a value.
        ASSERT_EQ(value.has_value(), c.value.has_value()) << QString::fromUtf16(c.text).toStdString();
        if (value) {
            EXPECT_TRUE(sameDouble(*value, *c.value)) << QString::fromUtf16(c.text).toStdString() << ": " << *value;
        }
    }

    for (const char16_t *nanText : {u"nan", u"-NaN", u"nan()", u"NAN(abc_1)", u"nan(0x12)"}) {
        const auto value = parseDoubleStrict(QStringView(nanText), DoubleSyntax::cLibrary);
        ASSERT_TRUE(value.has_value()) << QString::fromUtf16(nanText).toStdString();
        EXPECT_TRUE(std::isnan(*value));
    }
    // Each hexadecimal digit counts four binary places against the binary exponent.
    const QString zeros(399, u'0');
    // 0x1 followed by 399 zeros is 16^399 = 2^1596. Times 2^-400 this gives 2^1196, past the
    // double range, so the result is infinity even though the written exponent is negative.
    EXPECT_EQ(parseDoubleStrict(QStringLiteral("0x1") + zeros + QStringLiteral("p-400"), DoubleSyntax::cLibrary), inf);
    // 399 zeros and then a 1 after the point make 16^-400 = 2^-1600. Times 2^400 this gives
    // 2^-1200, below the smallest subnormal, so the result is zero.
    EXPECT_EQ(parseDoubleStrict(QStringLiteral("0x0.") + zeros + QStringLiteral("1p400"), DoubleSyntax::cLibrary), 0.0);
    // An underflow keeps the sign of the text, so the result is -0.
    EXPECT_TRUE(std::signbit(*parseDoubleStrict(u"-1e-400", DoubleSyntax::cLibrary)));
    // The view holds an embedded NUL after the 1. strtod would stop at the NUL, so the text counts
    // as not fully consumed and is refused.
    EXPECT_EQ(parseDoubleStrict(QStringView(u"1\0", 2), DoubleSyntax::cLibrary), std::nullopt);
}

// Generated number texts, most of them well formed, some with a stray
// character, read alike by parseDoubleStrict and by the C library itself.
TEST(ParseDoubleStrictTest, CLibrarySyntaxReadsAsStrtod)
{
    // The C locale fixes the decimal point to '.' whatever the process locale is. The fixed seed
    // makes every run generate the same texts, so a reported mismatch can be reproduced.
    const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    ASSERT_NE(cLocale, locale_t(nullptr));
    std::mt19937 random(20240611);
    const auto pick = [&](std::string_view choices) { return choices[random() % choices.size()]; };
    const auto chance = [&](unsigned percent) { return random() % 100 < percent; };

    QStringList mismatches;
    for (int i = 0; i < 100000; ++i) {
        std::string text;
        if (chance(40))
            text += pick("+-");
        const bool hex = chance(30);
        if (hex)
            text += chance(50) ? "0x" : "0X";
        const std::string_view digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
        // Now and then a long run of digits, as in 0x1000...p-400.
        const auto digitCount = [&] { return random() % (chance(10) ? 400 : 25); };
        for (unsigned n = digitCount(); n > 0; --n)
            text += chance(40) ? '0' : pick(digits);
        if (chance(50)) {
            text += '.';
            for (unsigned n = digitCount(); n > 0; --n)
                text += chance(40) ? '0' : pick(digits);
        }
        if (chance(50)) {
            text += hex ? pick("pP") : pick("eE");
            if (chance(50))
                text += pick("+-");
            for (unsigned n = random() % 6; n > 0; --n)
                text += pick("0123456789");
        }
        // One text in twenty gets a stray character at any position, ends included, to test the
        // refusal side.
        if (chance(5))
            text.insert(random() % (text.size() + 1), 1, pick(" \tx.+-eEpPn(_)"));

        std::optional<double> expected;
        char *end = nullptr;
        const double value = strtod_l(text.c_str(), &end, cLocale);
        // strtod skips leading white space, which parseDoubleStrict refuses, hence the check on
        // the first character. For an empty text, end equals the start, which is also the end, so
        // emptiness needs its own check.
        if (!text.empty() && text[0] != ' ' && text[0] != '\t' && end == text.c_str() + text.size())
            expected = value;
        const auto got = parseDoubleStrict(QString::fromStdString(text), DoubleSyntax::cLibrary);
        // sameDouble lets NaN results match and still tells -0 from 0.
        if (got.has_value() != expected.has_value() || (got && !sameDouble(*got, *expected)))
            mismatches.append(QString::fromStdString(text));
    }
    // Mismatches are collected rather than asserted one by one, so a failure reports the count and
    // the first ten texts instead of up to 100000 messages.
    freelocale(cLocale);
    EXPECT_TRUE(mismatches.isEmpty()) << mismatches.size() << " texts read otherwise, first: "
                                      << mismatches.mid(0, 10).join(u"  ").toStdString();
}
