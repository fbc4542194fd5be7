/*
 * Strict JSON readers: each looks up a key, checks the exact JSON type and returns none on a
 * mismatch rather than converting. jsonReadInt64 also rejects fractions, non-finite numbers and
 * numbers outside the 64-bit range. jsonReadDate reuses jsonReadDouble, so a date is any JSON
 * number.
 */
#include "JsonFields.h"

#include "UuidText.h"

#include <QJsonValue>
#include <cmath>

namespace varn {

bool jsonKeyAbsent(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    // An explicit null counts as absent, so an optional key written as null reads like an omitted
    // one.
    return value.isUndefined() || value.isNull();
}

std::optional<QString> jsonReadString(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> jsonReadBool(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<qint64> jsonReadInt64(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // A fraction such as 3.5 fails here instead of being truncated to 3.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // 2^63 itself is out of range; below it toInteger is exact for numbers
    // stored as integers and for whole doubles alike.
    if (number >= 9223372036854775808.0 || number < -9223372036854775808.0)
        return std::nullopt;
    return value.toInteger();
}

std::optional<double> jsonReadDouble(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    return value.toDouble();
}

std::optional<QUuid> jsonReadUuid(const QJsonObject &object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return uuidFromText(value.toString());
}

std::optional<ReferenceDate> jsonReadDate(const QJsonObject &object, QStringView key)
{
    // A missing key or a string fails here, so a date never defaults to the reference date.
    const auto seconds = jsonReadDouble(object, key);
    if (!seconds)
        return std::nullopt;
    return ReferenceDate{*seconds};
}

} // namespace varn
