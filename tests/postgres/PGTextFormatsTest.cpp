/*
 * Checks the text formatters for PostgreSQL dates, times, zones, timestamps, intervals, numerics
 * and money against hand-written expected strings. Day counts are relative to 2000-01-01, and the
 * calendar conversion is checked against QDate over a wide spread of days. Both extremes of each
 * integer range are covered: they mean infinity where the type has it, and otherwise must format
 * without overflow.
 */
#include "postgres/PGTextFormats.h"

#include <QDate>
#include <gtest/gtest.h>
#include <limits>

using namespace varn;

namespace {

constexpr qint32 i32max = std::numeric_limits<qint32>::max();
constexpr qint32 i32min = std::numeric_limits<qint32>::min();
constexpr qint64 i64max = std::numeric_limits<qint64>::max();
constexpr qint64 i64min = std::numeric_limits<qint64>::min();
// One hour in microseconds, 3600 × 1,000,000, the unit of the time and interval cases.
constexpr qint64 hour = 3600000000LL;

// Uses QDate to give a day offset from 2000-01-01, the epoch of the formatters. A negative QDate
// year is that many years BC.
qint64 daysSince2000(int year, int month, int day)
{
    return QDate(2000, 1, 1).daysTo(QDate(year, month, day));
}

} // namespace

// QDate counts proleptic Gregorian days independently of our conversion; it
// has no year 0, so its year -1 is our year 0.
TEST(PGTextFormats, CivilFromDaysAgreesWithQDate)
{
    const QDate epoch(2000, 1, 1);
    std::vector<qint64> days;
    // Stepping by 997 reaches days spread far apart in the cycle. The extra days add the qint32
    // limits, 59 and 60 (2000-02-29 and 2000-03-01), and ±146097, one 400-year Gregorian cycle.
    for (qint64 d = -800000; d <= 800000; d += 997)
        days.push_back(d);
    for (qint64 d : {qint64(i32max) - 1, qint64(i32min) + 1, qint64(0), qint64(-1), qint64(59), qint64(60),
                     qint64(-730120), qint64(-146097), qint64(146097)})
        days.push_back(d);
    for (qint64 d : days) {
        const QDate q = epoch.addDays(d);
        const CivilDate c = civilFromDays(d);
        SCOPED_TRACE(d);
        // QDate skips year 0, so its year −1 compares to 0 and −2 to −1.
        EXPECT_EQ(c.year, q.year() < 0 ? q.year() + 1 : q.year());
        EXPECT_EQ(c.month, q.month());
        EXPECT_EQ(c.day, q.day());
    }
}

TEST(PGTextFormats, DateText)
{
    // The qint32 limits mean ±infinity, and one step inside them is a real date. Years get four
    // digits at least, and BC dates carry a suffix.
    const struct {
        qint32 days;
        const char *text;
    } cases[] = {
        {0, "2000-01-01"},
        {-1, "1999-12-31"},
        {60, "2000-03-01"},
        {qint32(daysSince2000(1, 1, 1)), "0001-01-01"},
        {qint32(daysSince2000(1, 1, 1) - 1), "0001-12-31 BC"},
        {qint32(daysSince2000(-4713, 11, 24)), "4713-11-24 BC"},
        {qint32(daysSince2000(5874897, 12, 31)), "5874897-12-31"},
        {i32max, "infinity"},
        {i32min, "-infinity"},
        {i32max - 1, "5881610-07-10"},
        {i32min + 1, "5877612-06-23 BC"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dateText(c.days).toStdString(), c.text) << c.days;
}

TEST(PGTextFormats, TimeText)
{
    // Fractions lose trailing zeros, and hours do not wrap at 24. For example, 45296789000 = 12 h
    // + 34 min + 56.789 s.
    const struct {
        qint64 micros;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},
        {1, "00:00:00.000001"},
        {45296789000LL, "12:34:56.789"},
        {86400000000LL, "24:00:00"},
        {100 * hour + 500000, "100:00:00.5"},
        {i64max, "2562047788:00:54.775807"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(timeText(c.micros).toStdString(), c.text) << c.micros;
}

TEST(PGTextFormats, ZoneText)
{
    // Positive seconds west print with "−". Seconds of the offset are dropped, so 59 gives "-00"
    // and −1172 (19 min 32 s east) gives "+00:19". Minutes show only when nonzero.
    const struct {
        qint32 secondsWest;
        const char *text;
    } cases[] = {
        {0, "+00"},
        {-19800, "+05:30"},
        {3600, "-01"},
        {-1172, "+00:19"},
        {59, "-00"},
        {-50400, "+14"},
        {i32min, "+596523:14"},
        {i32max, "-596523:14"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zoneText(c.secondsWest).toStdString(), c.text) << c.secondsWest;
}

TEST(PGTextFormats, TimestampText)
{
    // Noon on 15 March 44 BC, in microseconds from the epoch.
    const qint64 ides = daysSince2000(-44, 3, 15) * 24 * hour + 12 * hour;
    // The suffix follows the time only when given. The qint64 limits mean ±infinity, and the era
    // sits between date and time.
    const struct {
        qint64 micros;
        QLatin1StringView suffix;
        const char *text;
    } cases[] = {
        {0, QLatin1StringView("+00"), "2000-01-01 00:00:00+00"},
        {-1, {}, "1999-12-31 23:59:59.999999"},
        {-24 * hour, {}, "1999-12-31 00:00:00"},
        {ides, {}, "0044-03-15 BC 12:00:00"},
        {i64max, QLatin1StringView("+00"), "infinity"},
        {i64min, QLatin1StringView("+00"), "-infinity"},
        {i64max - 1, {}, "294277-01-09 04:00:54.775806"},
        {i64min + 1, {}, "290279-12-22 BC 19:59:05.224193"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(timestampText(c.micros, c.suffix).toStdString(), c.text) << c.micros;
}

TEST(PGTextFormats, IntervalText)
{
    // Months split into years and months, so 14 gives "1 year 2 mons" and −13 gives "-1 year -1
    // mon". Zero parts are left out, and "00:00:00" appears only when everything is zero. All
    // three fields at one extreme means infinity, while one field off prints every part literally.
    const struct {
        qint64 micros;
        qint32 days;
        qint32 months;
        const char *text;
    } cases[] = {
        {hour + 2 * 60000000LL + 3000000, 3, 14, "1 year 2 mons 3 days 01:02:03"},
        {0, 0, 0, "00:00:00"},
        {0, 0, -1, "-1 mon"},
        {0, 0, 1, "1 mon"},
        {0, 0, 24, "2 years"},
        {0, 0, -12, "-1 year"},
        {-(25 * hour + 61000000LL), 0, 0, "-25:01:01"},
        {0, -2, -13, "-1 year -1 mon -2 days"},
        {0, 1, 0, "1 day"},
        {0, -1, 0, "-1 day"},
        {-hour, 1, 0, "1 day -01:00:00"},
        {1, 0, 0, "00:00:00.000001"},
        {-1500000, 0, 0, "-00:00:01.5"},
        // Every field at one extreme: PostgreSQL 17's infinite intervals.
        {i64min, i32min, i32min, "-infinity"},
        {i64max, i32max, i32max, "infinity"},
        {i64min + 1, i32min, i32min, "-178956970 years -8 mons -2147483648 days -2562047788:00:54.775807"},
        {i64max, i32max, i32max - 1, "178956970 years 6 mons 2147483647 days 2562047788:00:54.775807"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(intervalText(c.micros, c.days, c.months).toStdString(), c.text) << c.text;
}

TEST(PGTextFormats, TrimmingTrailingZeros)
{
    // Only trailing zeros go, and an all-zero string becomes empty.
    EXPECT_EQ(trimmingTrailingZeros(QStringLiteral("789000")), QStringLiteral("789"));
    EXPECT_EQ(trimmingTrailingZeros(QStringLiteral("000")), QString());
    EXPECT_EQ(trimmingTrailingZeros(QStringLiteral("0102")), QStringLiteral("0102"));
    EXPECT_EQ(trimmingTrailingZeros(QString()), QString());
}

TEST(PGTextFormats, NumericText)
{
    // Digits are base-10000 groups, and weight is the group position of the first one, so weight 1
    // with {1} gives 10000. The scale fixes the decimals: extra groups are cut without rounding
    // ({3,1400,9999} gives 3.14), and missing ones are filled with zeros.
    const struct {
        quint16 sign;
        qint16 weight;
        qint16 scale;
        std::vector<quint16> digits;
        const char *text;
    } cases[] = {
        {numericNaN, 0, 0, {}, "NaN"},
        {numericPositiveInfinity, 0, 0, {}, "Infinity"},
        {numericNegativeInfinity, 0, 0, {}, "-Infinity"},
        {numericPositive, 0, 2, {}, "0.00"},
        {numericPositive, -1, 1, {5000}, "0.5"},
        {numericNegative, -1, 1, {5000}, "-0.5"},
        {numericPositive, 1, 0, {1}, "10000"},
        {numericPositive, 0, 4, {1, 1}, "1.0001"},
        {numericPositive, 2, 0, {12, 3456, 7890}, "1234567890"},
        {numericPositive, 0, 2, {3, 1400, 9999}, "3.14"},      // cut to the scale
        {numericPositive, -3, 10, {12}, "0.0000000000"},      // digits beyond the scale
        {numericPositive, -2, 9, {12}, "0.000000120"},
        {numericPositive, 0, 0, {7, 5000}, "7"},               // scale 0 shows no fraction
        {numericPositive, 0, -3, {7}, "7"},
        {0x1234, 0, 0, {7}, "7"},                              // unknown sign words show no sign
        {numericPositive, 0, 0, {65535}, "65535"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(numericText(c.sign, c.weight, c.scale, c.digits.data(), qsizetype(c.digits.size())).toStdString(),
                  c.text)
            << c.text;
    // The largest weight writes every group.
    const QString huge = numericText(numericPositive, std::numeric_limits<qint16>::max(), 0, nullptr, 0);
    // Weight 32767 means 32768 integer groups: a leading "0" and then 32767 four-digit zero
    // groups.
    EXPECT_EQ(huge.size(), 1 + 4 * 32767);
}

TEST(PGTextFormats, MoneyText)
{
    // The amount counts hundredths, always shown with two decimals: 123456 gives 1234.56 and −1
    // gives −0.01.
    const struct {
        qint64 amount;
        const char *text;
    } cases[] = {
        {123456, "1234.56"}, {-1, "-0.01"}, {0, "0.00"}, {5, "0.05"}, {-100, "-1.00"},
        {i64min, "-92233720368547758.08"}, {i64max, "92233720368547758.07"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(moneyText(c.amount).toStdString(), c.text) << c.amount;
}
