/*
 * Converts between seconds since 2001-01-01 UTC and QDateTime, going through millisecond counts
 * since the Unix epoch.
 */
#include "ReferenceDate.h"

#include "HashCombine.h"

#include <QTimeZone>
#include <cmath>

namespace varn {

QDateTime ReferenceDate::referenceEpoch()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

ReferenceDate ReferenceDate::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

ReferenceDate ReferenceDate::fromDateTime(const QDateTime &dateTime)
{
    // For 2001-01-01 00:00:01.5 UTC the difference is 1500 ms, which gives 1.5 seconds.
    const qint64 ms = dateTime.toMSecsSinceEpoch() - referenceEpoch().toMSecsSinceEpoch();
    return ReferenceDate{double(ms) / 1000.0};
}

QDateTime ReferenceDate::toDateTime() const
{
    // Rounds to the nearest millisecond, so 1.4996 seconds reads as 1500 ms.
    return referenceEpoch().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

size_t qHash(const ReferenceDate &date, size_t seed)
{
    return hashing::hashFields(seed, date.seconds);
}

} // namespace varn
