/*
 * Divides by 1000 until the value, rounded to its unit's digits, is below 1000. It then formats
 * with those digits and trims trailing zeros. For example, 1,234,567 bytes is 1234.567 KB, which
 * moves up to 1.234567 MB and shows as "1.2 MB".
 */
#include "common/FileSizeText.h"

#include <array>
#include <cmath>

namespace varn {

QString fileSizeText(qint64 bytes)
{
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    // As a double: the magnitude of the smallest qint64 has no qint64.
    const double magnitude = std::fabs(double(bytes));
    if (magnitude < 1000) {
        // Negating is in range here, since the magnitude is under 1000.
        const qint64 count = bytes < 0 ? -bytes : bytes;
        return sign + QString::number(count) + (count == 1 ? QStringLiteral(" byte") : QStringLiteral(" bytes"));
    }

    static const std::array<const char *, 6> units{"KB", "MB", "GB", "TB", "PB", "EB"};
    std::size_t unit = 0;
    double value = magnitude / 1000;
    const auto digitsFor = [](std::size_t unit) { return unit == 0 ? 0 : unit == 1 ? 1 : 2; };
    const auto rounded = [](double value, int digits) {
        const double scale = std::pow(10.0, digits);
        return std::round(value * scale) / scale;
    };
    // 999.7 KB would read "1000 KB": such a value moves up to "1 MB".
    while (unit + 1 < units.size() && (value >= 1000 || rounded(value, digitsFor(unit)) >= 1000)) {
        value /= 1000;
        ++unit;
    }
    const int digits = digitsFor(unit);
    QString number = QString::number(rounded(value, digits), 'f', digits);
    // "1.50 GB" becomes "1.5 GB" and "2.00 GB" becomes "2 GB"; a number without a point keeps its
    // zeros.
    if (number.contains(QLatin1Char('.'))) {
        while (number.endsWith(QLatin1Char('0')))
            number.chop(1);
        if (number.endsWith(QLatin1Char('.')))
            number.chop(1);
    }
    return sign + number + QLatin1Char(' ') + QLatin1String(units[unit]);
}

} // namespace varn
