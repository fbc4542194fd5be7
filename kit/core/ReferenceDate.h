#pragma once

#include <QDateTime>
#include <QHashFunctions>

namespace varn {

// A point in time as seconds since 2001-01-01 00:00:00 UTC (negative
// before it). The files store this number as it is, so keeping the double
// lets a value read back bit for bit; QDateTime is only for display.
struct ReferenceDate
{
    double seconds = 0.0;

    static ReferenceDate now();
    static ReferenceDate fromDateTime(const QDateTime &dateTime);
    // 2001-01-01 00:00:00 UTC as a QDateTime.
    static QDateTime referenceEpoch();
    // Millisecond precision; for display only.
    QDateTime toDateTime() const;

    bool operator==(const ReferenceDate &) const = default;
};

size_t qHash(const ReferenceDate &date, size_t seed = 0);

} // namespace varn
