#include "core/NumberText.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>

using namespace varn;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();
}

TEST(FormatDoubleTest, WholeNumbersAndShortestText)
{
    struct Case { double value; const char *text; };
    const Case cases[] = {
        {3.0, "3"},
        {-0.0, "0"},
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

    for (const char16_t *nanText : {u"NaN", u"nan", u"-nan"}) {
        const auto value = parseDoubleStrict(QStringView(nanText));
        ASSERT_TRUE(value.has_value());
        EXPECT_TRUE(std::isnan(*value));
    }
    EXPECT_EQ(parseDoubleStrict(u"-0"), 0.0);
    EXPECT_TRUE(std::signbit(*parseDoubleStrict(u"-0")));
}
