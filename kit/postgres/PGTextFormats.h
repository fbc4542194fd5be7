#pragma once

#include <QString>
#include <QLatin1StringView>
#include <QtGlobal>

namespace varn {

// Text forms of PostgreSQL's numeric, money, date, time and interval values
// as the value decoder writes them. All of them are total: any input gives a
// text, even values no server sends, and none of them overflows.

// Proleptic Gregorian date; year 0 is the year before year 1.
struct CivilDate
{
    qint64 year = 0;
    int month = 0;
    int day = 0;

    bool operator==(const CivilDate &) const = default;
};

// Day 0 is 2000-01-01.
CivilDate civilFromDays(qint64 days);

// "2000-01-01", "0001-12-31 BC", "infinity", "-infinity".
QString dateText(qint32 daysSince2000);

// "12:34:56.789"; hours are not wrapped ("24:00:00").
QString timeText(qint64 micros);

// Zone offset as "+05:30" or "-01"; seconds of the offset are dropped.
QString zoneText(qint32 secondsWest);

// Date and time of day, then the suffix (empty for none). Microseconds are
// counted from 2000-01-01 00:00:00.
QString timestampText(qint64 micros, QLatin1StringView suffix = {});

// "1 year 2 mons 3 days 01:02:03", "-1 mon", "00:00:00", "infinity", "-infinity".
QString intervalText(qint64 micros, qint32 days, qint32 months);

// Drops every "0" at the end of the text.
QString trimmingTrailingZeros(QString text);

// Sign words of the numeric binary form.
enum : quint16 {
    numericPositive = 0x0000,
    numericNegative = 0x4000,
    numericNaN = 0xC000,
    numericPositiveInfinity = 0xD000,
    numericNegativeInfinity = 0xF000,
};

// Decimal text of a numeric given as base-10000 digits, most significant
// first, where digit i weighs 10000^(weight - i).
QString numericText(quint16 sign, qint16 weight, qint16 displayScale, const quint16 *digits, qsizetype digitCount);

// An amount in hundredths: "1234.56", "-0.01".
QString moneyText(qint64 amount);

} // namespace varn
