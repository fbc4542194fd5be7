/*
 * Formats decoded binary values as their PostgreSQL text without going through printf or QString
 * arithmetic. Each public function builds its text in an AsciiWriter, a stack buffer of Latin-1
 * bytes, and converts it to a QString once at the end. Dates share civilFromDays, timestamps reuse
 * the date and time writers, and fractions of a second have their trailing zeros removed after
 * they are written. Magnitudes are taken as unsigned values, so the smallest 64-bit inputs still
 * produce text.
 */
#include "PGTextFormats.h"

#include <QVarLengthArray>
#include <limits>

namespace varn {

namespace {

// Builds ASCII text in a stack buffer; these texts are made for every cell
// of a result, so they avoid QString growth until the end.
class AsciiWriter
{
public:
    void append(char c) { m_chars.append(c); }
    void append(const char *text)
    {
        while (*text)
            m_chars.append(*text++);
    }
    void append(QLatin1StringView text) { m_chars.append(text.data(), text.size()); }

    // Like printf's "%0*lld": at least `width` characters, zeros after the
    // sign. Magnitudes are unsigned so the smallest 64-bit value fits.
    void appendNumber(qint64 value, int width = 1)
    {
        // The sign takes one place of the width. 0 - quint64(value) is the magnitude even for the
        // smallest qint64, whose negation as a signed value would overflow.
        if (value < 0) {
            append('-');
            appendMagnitude(0 - quint64(value), width - 1);
        } else {
            appendMagnitude(quint64(value), width);
        }
    }

    void appendMagnitude(quint64 value, int width = 1)
    {
        char digits[24];
        int count = 0;
        // Digits come out least significant first and are emitted in reverse below. The do-while
        // writes "0" for zero, and 24 places hold the 20 digits of any quint64. Width pads on the
        // left: appendMagnitude(7, 2) gives "07".
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        for (int i = count; i < width; ++i)
            append('0');
        while (count > 0)
            append(digits[--count]);
    }

    qsizetype size() const { return m_chars.size(); }
    void truncate(qsizetype size) { m_chars.resize(size); }
    char last() const { return m_chars.isEmpty() ? '\0' : m_chars.last(); }

    QString text() const { return QString::fromLatin1(m_chars.constData(), m_chars.size()); }

private:
    QVarLengthArray<char, 64> m_chars;
};

constexpr qint64 microsPerSecond = 1000000;
constexpr qint64 microsPerMinute = 60 * microsPerSecond;
constexpr qint64 microsPerHour = 60 * microsPerMinute;
constexpr qint64 microsPerDay = 24 * microsPerHour;

// "." and the sub-second digits without trailing zeros.
void appendFraction(AsciiWriter &out, qint64 fraction)
{
    out.append('.');
    const qsizetype start = out.size();
    // The fraction is padded to six digits and then cut back: 500000 gives ".5" and 1200 gives
    // "0.0012" without its leading zero, that is ".0012".
    out.appendNumber(fraction, 6);
    qsizetype end = out.size();
    while (end > start && out.last() == '0')
        out.truncate(--end);
}

void appendTime(AsciiWriter &out, qint64 micros)
{
    const qint64 seconds = micros / microsPerSecond;
    // Hours come from the whole count and are not reduced modulo 24, so a full day prints as
    // "24:00:00".
    out.appendNumber(micros / microsPerHour, 2);
    out.append(':');
    out.appendNumber(seconds % 3600 / 60, 2);
    out.append(':');
    out.appendNumber(seconds % 60, 2);
    if (const qint64 fraction = micros % microsPerSecond; fraction != 0)
        appendFraction(out, fraction);
}

void appendDate(AsciiWriter &out, qint32 daysSince2000)
{
    if (daysSince2000 == std::numeric_limits<qint32>::max()) {
        out.append("infinity");
        return;
    }
    if (daysSince2000 == std::numeric_limits<qint32>::min()) {
        out.append("-infinity");
        return;
    }
    const CivilDate date = civilFromDays(daysSince2000);
    // Year 0 and earlier print as BC with the year counted from 1: year 0 gives "0001 BC" and year
    // -1 gives "0002 BC".
    out.appendNumber(date.year > 0 ? date.year : 1 - date.year, 4);
    out.append('-');
    out.appendNumber(date.month, 2);
    out.append('-');
    out.appendNumber(date.day, 2);
    if (date.year <= 0)
        out.append(" BC");
}

// One interval part: "3 days", "-1 mon", "1 year".
void appendIntervalPart(AsciiWriter &out, qint64 value, const char *unit)
{
    if (out.size() > 0)
        out.append(' ');
    out.appendNumber(value);
    out.append(' ');
    out.append(unit);
    // Only ±1 stays singular: "1 day", "-1 mon", "2 mons".
    if (value != 1 && value != -1)
        out.append('s');
}

} // namespace

CivilDate civilFromDays(qint64 days)
{
    // Eras of 400 years counted from 0000-03-01, so leap days fall at the end
    // of each year. 64-bit throughout: days near the 32-bit limits overflow
    // the intermediate sums otherwise.
    const qint64 z = days + 730425;
    // Floors the division for negative z, where the division operator alone would round toward
    // zero.
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    // Traced for days = 0: z = 730425, era = 4, doe = 146037, yoe = 399, doy = 306 and mp = 10.
    // That gives day 1, month 1 and year 399 + 1600 + 1 = 2000, which is 2000-01-01.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = int(doy - (153 * mp + 2) / 5 + 1);
    date.month = int(mp < 10 ? mp + 3 : mp - 9);
    date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

QString dateText(qint32 daysSince2000)
{
    AsciiWriter out;
    appendDate(out, daysSince2000);
    return out.text();
}

QString timeText(qint64 micros)
{
    AsciiWriter out;
    appendTime(out, micros);
    return out.text();
}

QString zoneText(qint32 secondsWest)
{
    AsciiWriter out;
    // A positive count is west of UTC and gets "-". -19800 gives "+05:30" and 3600 gives "-01";
    // minutes are written only when there are any.
    out.append(secondsWest <= 0 ? '+' : '-');
    const qint64 magnitude = secondsWest < 0 ? -qint64(secondsWest) : qint64(secondsWest);
    const qint64 rest = magnitude % 3600;
    out.appendNumber(magnitude / 3600, 2);
    if (rest >= 60) {
        out.append(':');
        out.appendNumber(rest / 60, 2);
    }
    return out.text();
}

QString timestampText(qint64 micros, QLatin1StringView suffix)
{
    if (micros == std::numeric_limits<qint64>::max())
        return QStringLiteral("infinity");
    if (micros == std::numeric_limits<qint64>::min())
        return QStringLiteral("-infinity");
    qint64 days = micros / microsPerDay;
    qint64 rest = micros % microsPerDay;
    // Moves to the previous day so that the time of day stays non-negative: micros = -1 gives
    // 1999-12-31 23:59:59.999999.
    if (rest < 0) {
        --days;
        rest += microsPerDay;
    }
    AsciiWriter out;
    // |days| stays below 2^27 for any 64-bit microsecond count.
    appendDate(out, qint32(days));
    out.append(' ');
    appendTime(out, rest);
    out.append(suffix);
    return out.text();
}

QString intervalText(qint64 micros, qint32 days, qint32 months)
{
    // PostgreSQL 17's infinite intervals: all three fields at the same
    // extreme. One or two of them there is an ordinary interval.
    if (micros == std::numeric_limits<qint64>::max() && days == std::numeric_limits<qint32>::max()
        && months == std::numeric_limits<qint32>::max())
        return QStringLiteral("infinity");
    if (micros == std::numeric_limits<qint64>::min() && days == std::numeric_limits<qint32>::min()
        && months == std::numeric_limits<qint32>::min())
        return QStringLiteral("-infinity");
    AsciiWriter out;
    // Division and remainder both round toward zero, so years and months share the sign of the
    // total: -14 months gives "-1 year -2 mons".
    if (months <= -12 || months >= 12)
        appendIntervalPart(out, months / 12, "year");
    if (const qint32 rest = months % 12; rest != 0)
        appendIntervalPart(out, rest, "mon");
    if (days != 0)
        appendIntervalPart(out, days, "day");
    // The time part is also written when no other part was, so an all-zero interval reads
    // "00:00:00".
    if (micros != 0 || out.size() == 0) {
        if (out.size() > 0)
            out.append(' ');
        // The sign is written once before the whole time: -90 seconds gives "-00:01:30".
        if (micros < 0)
            out.append('-');
        // Unsigned, so that the smallest 64-bit count has a magnitude.
        const quint64 magnitude = micros < 0 ? 0 - quint64(micros) : quint64(micros);
        out.appendMagnitude(magnitude / quint64(microsPerHour), 2);
        out.append(':');
        out.appendMagnitude(magnitude % quint64(microsPerHour) / quint64(microsPerMinute), 2);
        out.append(':');
        out.appendMagnitude(magnitude % quint64(microsPerMinute) / quint64(microsPerSecond), 2);
        if (const quint64 fraction = magnitude % quint64(microsPerSecond); fraction != 0)
            appendFraction(out, qint64(fraction));
    }
    return out.text();
}

QString trimmingTrailingZeros(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == u'0')
        --end;
    text.truncate(end);
    return text;
}

QString numericText(quint16 sign, qint16 weight, qint16 displayScale, const quint16 *digits, qsizetype digitCount)
{
    switch (sign) {
    case numericNaN:
        return QStringLiteral("NaN");
    case numericPositiveInfinity:
        return QStringLiteral("Infinity");
    case numericNegativeInfinity:
        return QStringLiteral("-Infinity");
    default:
        break;
    }
    // Positions outside the digits given read as zero. This pads an integer part longer than the
    // digit count and fractions that start after a gap.
    const auto digitAt = [&](qint64 position) -> quint16 {
        return position >= 0 && position < digitCount ? digits[position] : 0;
    };

    AsciiWriter out;
    if (sign == numericNegative)
        out.append('-');
    if (weight < 0) {
        out.append('0');
    } else {
        // Only the leading base-10000 digit goes unpadded. digits {12, 34} with weight 1 give "12"
        // then "0034", which is "120034".
        out.appendMagnitude(digitAt(0));
        for (qint64 position = 1; position <= weight; ++position)
            out.appendMagnitude(digitAt(position), 4);
    }
    if (displayScale > 0) {
        out.append('.');
        const qsizetype fractionStart = out.size();
        // Position weight + 1 is the first digit below one, so a weight of -2 first writes "0000"
        // for position -1. Whole groups of four are written and then cut to the scale: digits {1,
        // 5000}, weight 0 and scale 2 give "1.5000" and then "1.50".
        for (qint64 position = qint64(weight) + 1; out.size() - fractionStart < displayScale; ++position)
            out.appendMagnitude(digitAt(position), 4);
        out.truncate(fractionStart + displayScale);
    }
    return out.text();
}

QString moneyText(qint64 amount)
{
    AsciiWriter out;
    if (amount < 0)
        out.append('-');
    const quint64 magnitude = amount < 0 ? 0 - quint64(amount) : quint64(amount);
    out.appendMagnitude(magnitude / 100);
    out.append('.');
    // Cents are padded to two digits: -1 gives "-0.01".
    out.appendMagnitude(magnitude % 100, 2);
    return out.text();
}

} // namespace varn
