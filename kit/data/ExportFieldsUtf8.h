#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QtGlobal>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The CSV and TSV fields of an export written in UTF-8 in place. Inline:
// a row of a large export calls them once per cell.
namespace varn::ExportFieldsUtf8 {

// The first code point of valid UTF-8.
inline char32_t firstCodePoint(QByteArrayView text)
{
    const auto byte = [&](qsizetype i) { return char32_t(uchar(text[i])); };
    const char32_t lead = byte(0);
    if (lead < 0x80)
        return lead;
    if (lead < 0xe0)
        return ((lead & 0x1f) << 6) | (byte(1) & 0x3f);
    if (lead < 0xf0)
        return ((lead & 0x0f) << 12) | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    return ((lead & 0x07) << 18) | ((byte(1) & 0x3f) << 12) | ((byte(2) & 0x3f) << 6) | (byte(3) & 0x3f);
}

// Whether the text holds a comma, a double quote, a line feed or a
// carriage return. Sixteen or eight bytes are tested at once, and a shorter
// rest is read as words that may overlap what was read before: byte by
// byte this was most of the time spent on a row.
inline bool holdsCsvSpecial(QByteArrayView text)
{
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    // Nonzero when a byte of the word is c (exact for whether, not for
    // where); a zero byte is none of them.
    const auto holdsAny = [](quint64 word) {
        const auto holds = [word](char c) {
            const quint64 x = word ^ (ones * uchar(c));
            return (x - ones) & ~x & highs;
        };
        return (holds(',') | holds('"') | holds('\n') | holds('\r')) != 0;
    };
    const auto load = [](const char *at, size_t size) {
        quint64 word = 0;
        std::memcpy(&word, at, size);
        return word;
    };
    const char *at = text.data();
    qsizetype size = text.size();
#if defined(__SSE2__)
    for (; size >= 16; at += 16, size -= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        const __m128i found = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))));
        if (_mm_movemask_epi8(found) != 0)
            return true;
    }
#endif
    if (size > 0 && size < 8 && text.size() >= 8)
        return holdsAny(load(text.data() + text.size() - 8, 8));
    if (size >= 8) {
        const char *const last = at + size - 8;
        for (; at < last; at += 8) {
            if (holdsAny(load(at, 8)))
                return true;
        }
        return holdsAny(load(last, 8));
    }
    // Two loads that together cover the text, overlapping where they meet.
    if (size >= 4)
        return holdsAny(load(at, 4) | load(at + size - 4, 4) << 32);
    if (size >= 2)
        return holdsAny(load(at, 2) | load(at + size - 2, 2) << 16);
    return size == 1 && holdsAny(uchar(*at));
}

// The text copied to `to`; returns the end of the copy. Most cells are
// short: copied in place, without a call.
inline char *copy(char *to, QByteArrayView text)
{
    const char *from = text.data();
    const qsizetype size = text.size();
    if (size > 16) {
        std::memcpy(to, from, size_t(size));
    } else if (size >= 8) {
        // Two words that overlap where they meet, as for the shorter ones.
        std::memcpy(to, from, 8);
        std::memcpy(to + size - 8, from + size - 8, 8);
    } else if (size >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + size - 4, from + size - 4, 4);
    } else if (size > 0) {
        to[0] = from[0];
        to[size / 2] = from[size / 2];
        to[size - 1] = from[size - 1];
    }
    return to + size;
}

// ExportWriter::appendCsvField() on UTF-8, written at `to`, which has room
// for 2 * text.size() + 2 bytes; returns the end of what it wrote.
// `specialsLookedFor`: the caller knows whether the text holds what
// holdsCsvSpecial() looks for, and it does not.
inline char *writeCsv(char *to, QByteArrayView text, QByteArrayView nullToken, bool specialsLookedFor = false)
{
    const bool needsQuotes = text.isEmpty() || (!nullToken.isEmpty() && text == nullToken)
                             || (uchar(text.front()) >= 0x80 && QChar::isMark(firstCodePoint(text)))
                             || (!specialsLookedFor && holdsCsvSpecial(text));
    if (!needsQuotes)
        return copy(to, text);
    *to++ = '"';
    for (const char c : text) {
        *to++ = c;
        if (c == '"')
            *to++ = '"';
    }
    *to++ = '"';
    return to;
}

// ExportWriter::appendTsvField() on UTF-8, written at `to`, which has room
// for 2 * text.size() bytes; returns the end of what it wrote.
inline char *writeTsv(char *to, QByteArrayView text)
{
    for (const char c : text) {
        const char escaped = c == '\\' ? '\\' : c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : 0;
        if (escaped) {
            *to++ = '\\';
            *to++ = escaped;
        } else {
            *to++ = c;
        }
    }
    return to;
}

} // namespace varn::ExportFieldsUtf8
