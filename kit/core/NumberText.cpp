#include "NumberText.h"

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace varn {

std::string_view formatDouble(double value, std::array<char, 32> &buffer)
{
    const auto word = [&](std::string_view text) {
        std::copy(text.begin(), text.end(), buffer.begin());
        return std::string_view(buffer.data(), text.size());
    };
    if (std::isnan(value))
        return word("nan");
    if (std::isinf(value))
        return word(value > 0 ? "inf" : "-inf");
    if (value == 0 && std::signbit(value))
        return word("-0"); // as the server writes it, and it loads back as -0
    const auto result = std::fabs(value) < 1e15 && std::round(value) == value
                            ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), static_cast<qint64>(value))
                            : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string_view(buffer.data(), size_t(result.ptr - buffer.data()));
}

QString formatDouble(double value)
{
    std::array<char, 32> buffer;
    const std::string_view text = formatDouble(value, buffer);
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

namespace {

// A decimal in scientific form ("-2.5636819e+08") as a whole number, when it
// is one.
std::optional<unsigned __int128> wholeNumberOf(std::string_view scientific)
{
    unsigned __int128 digits = 0;
    int fractionDigits = 0;
    bool afterPoint = false;
    size_t i = scientific.front() == '-' ? 1 : 0;
    for (; i < scientific.size() && scientific[i] != 'e'; ++i) {
        if (scientific[i] == '.') {
            afterPoint = true;
            continue;
        }
        digits = digits * 10 + unsigned(scientific[i] - '0');
        fractionDigits += afterPoint ? 1 : 0;
    }
    int exponent = 0;
    std::from_chars(scientific.data() + i + (scientific[i + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                    exponent);
    for (int power = exponent - fractionDigits; power < 0; ++power) {
        if (digits % 10 != 0)
            return std::nullopt;
        digits /= 10;
    }
    for (int power = exponent - fractionDigits; power > 0; --power)
        digits *= 10;
    return digits;
}

// The shortest digits that read back as the value, in scientific form, as
// the server finds them: it never takes a spelling that lies exactly halfway
// to a neighbouring float, which reads back only by the tie rule. Such a
// spelling is a whole number, so only floats from 2^24 on, whose halfway
// points are whole numbers too, can have one.
std::string_view shortestFloat4(float value, std::array<char, 32> &buffer)
{
    char *const begin = buffer.data();
    char *const end = begin + buffer.size();
    const auto shortest = std::to_chars(begin, end, value, std::chars_format::scientific);
    int binaryExponent = 0;
    const float fraction = std::frexp(std::fabs(value), &binaryExponent);
    const int shift = binaryExponent - std::numeric_limits<float>::digits;
    if (shift < 1)
        return std::string_view(begin, size_t(shortest.ptr - begin));

    using Wide = unsigned __int128;
    const auto mantissa = quint32(std::ldexp(fraction, std::numeric_limits<float>::digits));
    const Wide exact = Wide(mantissa) << shift;
    const Wide upperHalfway = exact + (Wide(1) << (shift - 1));
    // Below a power of two the neighbour is half as far.
    const bool lowestMantissa = mantissa == (quint32(1) << (std::numeric_limits<float>::digits - 1));
    // When that halfway point is no whole number, no spelling lies on it,
    // and the upper one is simply checked twice.
    const Wide lowerHalfway = !lowestMantissa ? exact - (Wide(1) << (shift - 1))
                              : shift >= 2    ? exact - (Wide(1) << (shift - 2))
                                              : upperHalfway;
    for (int precision = 0; precision < std::numeric_limits<float>::max_digits10; ++precision) {
        const auto rounded = std::to_chars(begin, end, value, std::chars_format::scientific, precision);
        float back = 0;
        std::from_chars(begin, rounded.ptr, back);
        if (back != value)
            continue;
        const std::string_view text(begin, size_t(rounded.ptr - begin));
        const std::optional<Wide> whole = wholeNumberOf(text);
        if (whole && (*whole == upperHalfway || *whole == lowerHalfway))
            continue;
        return text;
    }
    const auto fallback = std::to_chars(begin, end, value, std::chars_format::scientific);
    return std::string_view(begin, size_t(fallback.ptr - begin));
}

} // namespace

QString formatFloat4(float value)
{
    if (std::isnan(value) || std::isinf(value))
        return formatDouble(double(value));
    // Shortest round-trip digits, as "d.ddde±XX".
    std::array<char, 32> buffer;
    const std::string_view scientific = shortestFloat4(value, buffer);
    const size_t e = scientific.find('e');
    int exponent = 0;
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                    exponent);
    if (exponent < -4 || exponent >= 6)
        return QString::fromLatin1(scientific.data(), qsizetype(scientific.size()));

    const bool negative = scientific.front() == '-';
    std::string digits;
    for (char c : scientific.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
        if (c != '.')
            digits += c;
    }
    std::string text = negative ? "-" : "";
    if (exponent < 0) {
        text += "0.";
        text.append(size_t(-exponent - 1), '0');
        text += digits;
    } else {
        const size_t whole = size_t(exponent) + 1;
        if (digits.size() <= whole) {
            text += digits;
            text.append(whole - digits.size(), '0');
        } else {
            text += digits.substr(0, whole);
            text += '.';
            text += digits.substr(whole);
        }
    }
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

namespace {

// A number's text with its sign taken off, as ASCII bytes for from_chars.
struct UnsignedText
{
    bool negative = false;
    QVarLengthArray<char, 64> bytes;

    const char *begin() const { return bytes.constData(); }
    const char *end() const { return bytes.constData() + bytes.size(); }
};

char16_t codeUnit(QChar c)
{
    return c.unicode();
}

char16_t codeUnit(char c)
{
    return uchar(c);
}

// None for empty text, a lone sign, a second sign (from_chars would take
// "-" itself) or a character outside ASCII. Reads UTF-16 text and bytes alike.
template <typename View>
std::optional<UnsignedText> takeSign(View text)
{
    const auto isSign = [&] { return codeUnit(text.front()) == u'+' || codeUnit(text.front()) == u'-'; };
    UnsignedText result;
    if (!text.isEmpty() && isSign()) {
        result.negative = codeUnit(text.front()) == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty() || isSign())
        return std::nullopt;
    result.bytes.reserve(text.size());
    for (const auto c : text) {
        if (codeUnit(c) > 0x7f)
            return std::nullopt;
        result.bytes.append(char(codeUnit(c)));
    }
    return result;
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

// The magnitude as unsigned so that the smallest 64-bit value fits.
struct SignedMagnitude
{
    bool negative = false;
    quint64 magnitude = 0;
};

// Optional sign, then one or more ASCII digits.
std::optional<SignedMagnitude> parseSignedMagnitude(QStringView text)
{
    const std::optional<UnsignedText> unsignedText = takeSign(text);
    if (!unsignedText || !isDigits(unsignedText->begin(), unsignedText->end()))
        return std::nullopt;
    SignedMagnitude result;
    result.negative = unsignedText->negative;
    const auto parsed = std::from_chars(unsignedText->begin(), unsignedText->end(), result.magnitude);
    if (parsed.ec != std::errc() || parsed.ptr != unsignedText->end())
        return std::nullopt;
    return result;
}

// Plain decimal text, or one of the words for the special values.
bool isDecimalSyntax(const char *begin, const char *end)
{
    const QLatin1StringView text(begin, end - begin);
    for (const char *word : {"infinity", "inf", "nan"})
        if (text.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0)
            return true;
    for (const char *p = begin; p != end; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'))
            return false;
    }
    return true;
}

// For unsigned number text that from_chars found out of range: true when it
// overflowed rather than underflowed. The place of the first significant
// digit and the exponent tell, as the number is then far above or far below
// one. Hexadecimal digits count four binary places each; their exponent
// ("p") is binary.
bool overflows(const char *p, const char *end, bool hex)
{
    const char exponentMark = hex ? 'p' : 'e';
    qint64 order = 0;
    bool significant = false;
    bool afterPoint = false;
    for (; p != end && (*p | 0x20) != exponentMark; ++p) {
        if (*p == '.') {
            afterPoint = true;
            continue;
        }
        const bool zero = *p == '0';
        if (!afterPoint && (significant || !zero))
            ++order; // a whole digit from the first significant one on
        else if (afterPoint && !significant && zero)
            --order; // a zero between the point and the first significant digit
        significant = significant || !zero;
    }
    qint64 exponent = 0;
    if (p != end) {
        ++p;
        const bool negative = p != end && *p == '-';
        if (p != end && (*p == '+' || *p == '-'))
            ++p;
        for (; p != end; ++p)
            exponent = qMin<qint64>(exponent * 10 + (*p - '0'), qint64(1) << 40);
        if (negative)
            exponent = -exponent;
    }
    return (hex ? 4 * order : order) + exponent > 0;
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

namespace {

std::optional<double> parseUnsignedDouble(const std::optional<UnsignedText> &unsignedText, DoubleSyntax syntax)
{
    if (!unsignedText)
        return std::nullopt;
    const char *begin = unsignedText->begin();
    const char *end = unsignedText->end();
    auto format = std::chars_format::general;
    if (syntax == DoubleSyntax::decimal) {
        // from_chars alone would also take "nan(...)".
        if (!isDecimalSyntax(begin, end))
            return std::nullopt;
    } else if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        // from_chars reads hexadecimal digits without the prefix, and would
        // take a sign or the words for the special values after it.
        begin += 2;
        if (begin == end || (hexDigitValue(char16_t(*begin)) < 0 && *begin != '.'))
            return std::nullopt;
        // libstdc++ also takes a second sign in the exponent ("0x1p+-2").
        const char *exponent = std::find_if(begin, end, [](char c) { return c == 'p' || c == 'P'; });
        if (exponent != end) {
            ++exponent;
            if (exponent != end && (*exponent == '+' || *exponent == '-'))
                ++exponent;
            if (!isDigits(exponent, end))
                return std::nullopt;
        }
        format = std::chars_format::hex;
    }
    double value = 0;
    const auto result = std::from_chars(begin, end, value, format);
    if (result.ptr != end)
        return std::nullopt;
    if (result.ec == std::errc::result_out_of_range && syntax == DoubleSyntax::cLibrary)
        value = overflows(begin, end, format == std::chars_format::hex) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (result.ec != std::errc())
        return std::nullopt;
    return unsignedText->negative ? -value : value;
}

} // namespace

std::optional<double> parseDoubleStrict(QStringView text, DoubleSyntax syntax)
{
    return parseUnsignedDouble(takeSign(text), syntax);
}

std::optional<double> parseDoubleStrict(QByteArrayView text, DoubleSyntax syntax)
{
    return parseUnsignedDouble(takeSign(text), syntax);
}

} // namespace varn
