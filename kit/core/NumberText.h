#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>
#include <array>
#include <optional>
#include <string_view>

namespace varn {

// The one text form of a double: a whole number of magnitude below 1e15 is
// written without a fraction ("3", "-0" gives "0"); anything else in the
// shortest text that reads back as the same double ("2.5", "1e+15"), and
// "inf", "-inf", "nan" for the special values.
QString formatDouble(double value);
// The same text, ASCII, in `buffer`.
std::string_view formatDouble(double value, std::array<char, 32> &buffer);

// A real (float4) as the server writes it: the shortest digits that read
// back as the same float, in fixed notation for decimal exponents from -4 to
// 5 ("0.9764", "123456", "-0") and in exponent notation otherwise ("1e+06",
// "1.5e-05"); "inf", "-inf" and "nan" as formatDouble() writes them.
QString formatFloat4(float value);

// Locale-free parsers for numbers in outside text (server output, files,
// user input). They accept the whole text or nothing: no blanks, no
// thousands separators, no trailing garbage.

// Optional single "+" or "-", then one or more ASCII digits, within range.
std::optional<qint64> parseInt64Strict(QStringView text);

// One or more ASCII digits (an optional "+" first), within 0..4294967295.
std::optional<quint32> parseUInt32Strict(QStringView text);

// Which texts parseDoubleStrict() reads as a number.
enum class DoubleSyntax {
    // Decimal floating-point text in the C locale: optional "+" or "-",
    // digits with an optional "." fraction and optional exponent ("1.5e-3",
    // ".5", "5."). Also the special values as PostgreSQL prints them
    // ("Infinity", "-Infinity", "NaN") and as formatDouble() writes them
    // ("inf", "-inf", "nan"), letter case ignored for these words. Values out
    // of the double range are refused.
    decimal,
    // All that the C library's strtod reads in the C locale: the decimal
    // forms, hexadecimal floats ("0x1p3", "-0X.8P-2") and "nan(...)" as well.
    // Out-of-range text reads as strtod gives it: an infinity on overflow,
    // zero on underflow.
    cLibrary,
};

// Floating-point text in the chosen syntax, the whole text or nothing (no
// white space before or after it).
std::optional<double> parseDoubleStrict(QStringView text, DoubleSyntax syntax = DoubleSyntax::decimal);
// The same for text in bytes; a byte outside ASCII is never part of a number.
std::optional<double> parseDoubleStrict(QByteArrayView text, DoubleSyntax syntax = DoubleSyntax::decimal);

// Value of one hexadecimal digit in either case, or -1 for any other character.
constexpr int hexDigitValue(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace varn
