#include "CLocaleDouble.h"

#include <array>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <vector>
#if defined(__APPLE__)
#include <xlocale.h>
#endif

namespace varn {

namespace {

locale_t cLocale()
{
    // Made once and never freed: strtod_l needs it for the process's life.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    return locale;
}

bool isCSpace(char16_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::optional<double> readCLocaleDouble(QStringView text)
{
    if (text.isEmpty() || isCSpace(text.front().unicode()))
        return std::nullopt;

    // Every form strtod accepts is ASCII; a NUL would end the C string early.
    std::array<char, 128> small;
    std::vector<char> large;
    char *buffer = small.data();
    if (size_t(text.size()) + 1 > small.size()) {
        large.resize(size_t(text.size()) + 1);
        buffer = large.data();
    }
    qsizetype length = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == 0 || u > 0x7f)
            return std::nullopt;
        buffer[length++] = char(u);
    }
    buffer[length] = '\0';

    char *end = nullptr;
    const double value = strtod_l(buffer, &end, cLocale());
    if (end != buffer + length)
        return std::nullopt;
    return value;
}

} // namespace varn
