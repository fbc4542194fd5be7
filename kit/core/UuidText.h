#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace varn {

// 36 characters, groups 8-4-4-4-12, hexadecimal digits in upper case: the
// form written to the state files and used as the Keychain account prefix.
QString uuidUpperText(const QUuid &uuid);

// The same in lower case: the form shown to the user.
QString uuidLowerText(const QUuid &uuid);

// Reads exactly 36 characters 8-4-4-4-12 with hexadecimal digits in either
// case; no braces, no blanks. Any other text gives none (never a null UUID
// standing for "could not parse").
std::optional<QUuid> uuidFromText(QStringView text);

} // namespace varn
