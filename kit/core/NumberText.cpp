#include "NumberText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace varn {

QString formatDouble(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (std::fabs(value) < 1e15 && std::round(value) == value)
        return QString::number(static_cast<qint64>(value)); // -0 becomes 0 here
    std::array<char, 32> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

namespace {

// Copies ASCII text into a byte buffer; false when a character is not ASCII
// or the text is longer than any number we accept.
template <size_t N>
bool toAscii(QStringView text, std::array<char, N> &buffer, size_t &length)
{
    if (size_t(text.size()) > N)
        return false;
    length = 0;
    for (QChar c : text) {
        if (c.unicode() > 0x7f)
            return false;
        buffer[length++] = char(c.unicode());
    }
    return true;
}

bool isDigits(const char *begin, const char *end)
{
    if (begin == end)
        return false;
    for (const char *p = begin; p != end; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

// Optional sign, then one or more ASCII digits; the magnitude as unsigned
// so that the smallest 64-bit value fits.
struct SignedMagnitude
{
    bool negative = false;
    quint64 magnitude = 0;
};

std::optional<SignedMagnitude> parseSignedMagnitude(QStringView text)
{
    std::array<char, 64> buffer;
    size_t length = 0;
    if (!toAscii(text, buffer, length) || length == 0)
        return std::nullopt;
    const char *begin = buffer.data();
    const char *end = begin + length;
    SignedMagnitude result;
    result.negative = *begin == '-';
    if (*begin == '+' || *begin == '-')
        ++begin;
    if (!isDigits(begin, end))
        return std::nullopt;
    const auto parsed = std::from_chars(begin, end, result.magnitude);
    if (parsed.ec != std::errc() || parsed.ptr != end)
        return std::nullopt;
    return result;
}

} // namespace

std::optional<qint64> parseInt64Strict(QStringView text)
{
    const auto parsed = parseSignedMagnitude(text);
    if (!parsed)
        return std::nullopt;
    constexpr quint64 max = quint64(std::numeric_limits<qint64>::max());
    if (parsed->negative) {
        if (parsed->magnitude > max + 1)
            return std::nullopt;
        return static_cast<qint64>(0 - parsed->magnitude);
    }
    if (parsed->magnitude > max)
        return std::nullopt;
    return static_cast<qint64>(parsed->magnitude);
}

std::optional<quint32> parseUInt32Strict(QStringView text)
{
    const auto parsed = parseSignedMagnitude(text);
    if (!parsed || parsed->negative || parsed->magnitude > std::numeric_limits<quint32>::max())
        return std::nullopt;
    return static_cast<quint32>(parsed->magnitude);
}

std::optional<double> parseDoubleStrict(QStringView text)
{
    std::array<char, 512> buffer;
    size_t length = 0;
    if (!toAscii(text, buffer, length) || length == 0)
        return std::nullopt;
    const char *begin = buffer.data();
    const char *end = begin + length;
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    if (begin == end)
        return std::nullopt;
    const QLatin1StringView rest(begin, end - begin);
    if (rest.compare(QLatin1StringView("infinity"), Qt::CaseInsensitive) == 0
        || rest.compare(QLatin1StringView("inf"), Qt::CaseInsensitive) == 0)
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (rest.compare(QLatin1StringView("nan"), Qt::CaseInsensitive) == 0)
        return std::numeric_limits<double>::quiet_NaN();
    // Only plain decimal text from here: from_chars would also take
    // "nan(...)", "infinity" spelled in other ways and further signs.
    for (const char *p = begin; p != end; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return std::nullopt;
    }
    if (*begin == '+' || *begin == '-')
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace varn
