#pragma once

#include <QByteArrayView>
#include <QChar>
#include <QtGlobal>
#include <cstring>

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
// carriage return. Eight bytes are tested at once, and a shorter rest is
// read as words that may overlap: byte by byte this was most of the time
// spent on a row.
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
    const qsizetype size = text.size();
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

// ExportWriter::appendCsvField() on UTF-8, written at `to`, which has room
// for 2 * text.size() + 2 bytes; returns the end of what it wrote.
// `specialsLookedFor`: the caller knows whether the text holds what
// holdsCsvSpecial() looks for, and it does not.
inline char *writeCsv(char *to, QByteArrayView text, QByteArrayView nullToken, bool specialsLookedFor = false)
{
    const bool needsQuotes = text.isEmpty() || (!nullToken.isEmpty() && text == nullToken)
                             || (uchar(text.front()) >= 0x80 && QChar::isMark(firstCodePoint(text)))
                             || (!specialsLookedFor && holdsCsvSpecial(text));
    if (!needsQuotes) {
        std::memcpy(to, text.data(), size_t(text.size()));
        return to + text.size();
    }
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
