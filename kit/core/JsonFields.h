#pragma once

#include "ReferenceDate.h"

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace varn {

// Strict readers for the keys of the JSON entries in the state files. Each
// gives none when the key is missing or holds the wrong JSON type; a caller
// reading an optional key first asks jsonKeyAbsent().

// The key is missing or null: an optional key then reads as absent.
bool jsonKeyAbsent(const QJsonObject &object, QStringView key);

std::optional<QString> jsonReadString(const QJsonObject &object, QStringView key);
std::optional<bool> jsonReadBool(const QJsonObject &object, QStringView key);
// A whole number within the 64-bit range; a fraction or a string fails.
std::optional<qint64> jsonReadInt64(const QJsonObject &object, QStringView key);
// Any JSON number.
std::optional<double> jsonReadDouble(const QJsonObject &object, QStringView key);
// A UUID text as uuidFromText() reads it.
std::optional<QUuid> jsonReadUuid(const QJsonObject &object, QStringView key);
// Seconds since the reference date, any JSON number.
std::optional<ReferenceDate> jsonReadDate(const QJsonObject &object, QStringView key);

} // namespace varn
