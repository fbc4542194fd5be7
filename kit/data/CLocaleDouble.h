#pragma once

#include <QStringView>
#include <optional>

namespace varn {

// Reads the whole text as the C library's strtod does in the C locale,
// whatever locale the process runs in: optional sign, decimal digits with a
// point and exponent, hexadecimal forms ("0x1p3"), and the words for
// infinity and not-a-number in any letter case ("inf", "Infinity", "nan",
// "nan(...)"). A number beyond the double range reads as an infinity, as
// strtod gives it. None when the text is empty, starts with white space or
// has anything left after the number.
std::optional<double> readCLocaleDouble(QStringView text);

} // namespace varn
