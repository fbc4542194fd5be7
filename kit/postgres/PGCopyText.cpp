#include "PGCopyText.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace varn {

namespace {

int octalDigit(char c)
{
    return c >= '0' && c <= '7' ? c - '0' : -1;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void PGCopyTextRow::read(QByteArrayView line)
{
    const char *begin = line.data();
    const char *end = begin + line.size();
    if (end != begin && end[-1] == '\n')
        --end;
    m_fields.clear();
    m_text = QByteArrayView(begin, end - begin);
    // Most rows have neither NULL nor escapes: one pass over sixteen or
    // eight bytes at a time finds their tabs and whether they have a
    // backslash or a byte above ASCII; a call per field to find its end
    // cost more than the rest.
    const char *field = begin;
    const auto fieldEndsAt = [&](const char *tab) {
        m_fields.emplace_back(tab != field ? field : "", tab - field);
        field = tab + 1;
    };
    bool backslashes = false;
    bool high = false;
    const char *at = begin;
#if defined(__SSE2__)
    const __m128i tab16 = _mm_set1_epi8('\t');
    const __m128i backslash16 = _mm_set1_epi8('\\');
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
        backslashes |= _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslash16)) != 0;
        high |= _mm_movemask_epi8(bytes) != 0;
        for (unsigned tabs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, tab16))); tabs; tabs &= tabs - 1)
            fieldEndsAt(at + std::countr_zero(tabs));
    }
#endif
    constexpr quint64 ones = 0x0101010101010101ULL;
    constexpr quint64 lows = 0x7f7f7f7f7f7f7f7fULL;
    constexpr quint64 highs = 0x8080808080808080ULL;
    // The high bit of each byte that is c, and of no other byte.
    const auto bytesEqual = [](quint64 word, char c) {
        const quint64 x = word ^ (ones * uchar(c));
        return ~(((x & lows) + lows) | x | lows);
    };
    if (end - begin < 8) {
        for (; at != end; ++at) {
            backslashes |= *at == '\\';
            high |= (uchar(*at) & 0x80) != 0;
            if (*at == '\t')
                fieldEndsAt(at);
        }
    }
    for (; at < end; at += 8) {
        // A rest shorter than a word is read as the line's last word, whose
        // bytes before the rest were read before.
        const char *wordAt = end - at >= 8 ? at : end - 8;
        const quint64 kept = ~quint64(0) << (8 * (at - wordAt));
        quint64 word;
        std::memcpy(&word, wordAt, sizeof word);
        backslashes |= (bytesEqual(word, '\\') & kept) != 0;
        high |= (word & highs & kept) != 0;
        for (quint64 tabs = bytesEqual(word, '\t') & kept; tabs; tabs &= tabs - 1)
            fieldEndsAt(wordAt + std::countr_zero(tabs) / 8);
    }
    m_fields.emplace_back(end != field ? field : "", end - field); // empty, not NULL
    const bool escapes = backslashes && readEscaped(end - begin);
    m_ascii = !high && !escapes;
}

bool PGCopyTextRow::readEscaped(qsizetype length)
{
    bool escapes = false;
    // An unescaped field is never longer than its text: reserved once, the
    // fields already unescaped stay where they are. A raw tab always ends a
    // field, so the fields found are the row's; only their text changes.
    m_unescaped.resize(0);
    m_unescaped.reserve(length);
    for (QByteArrayView &field : m_fields) {
        if (field.size() == 2 && field[0] == '\\' && field[1] == 'N') {
            field = QByteArrayView();
        } else if (std::memchr(field.data(), '\\', size_t(field.size()))) {
            escapes = true;
            field = unescape(field.data(), field.data() + field.size());
        }
    }
    return escapes;
}

QByteArrayView PGCopyTextRow::unescape(const char *begin, const char *end)
{
    const qsizetype start = m_unescaped.size();
    for (const char *p = begin; p != end; ++p) {
        if (*p != '\\' || p + 1 == end) {
            m_unescaped.append(*p);
            continue;
        }
        const char c = *++p;
        switch (c) {
        case 'b': m_unescaped.append('\b'); break;
        case 'f': m_unescaped.append('\f'); break;
        case 'n': m_unescaped.append('\n'); break;
        case 'r': m_unescaped.append('\r'); break;
        case 't': m_unescaped.append('\t'); break;
        case 'v': m_unescaped.append('\v'); break;
        case 'x':
            if (p + 1 != end && hexDigit(p[1]) >= 0) {
                int value = hexDigit(*++p);
                if (p + 1 != end && hexDigit(p[1]) >= 0)
                    value = value * 16 + hexDigit(*++p);
                m_unescaped.append(char(value));
            } else {
                m_unescaped.append('x');
            }
            break;
        default:
            if (octalDigit(c) >= 0) {
                int value = octalDigit(c);
                for (int digits = 1; digits < 3 && p + 1 != end && octalDigit(p[1]) >= 0; ++digits)
                    value = value * 8 + octalDigit(*++p);
                m_unescaped.append(char(value));
            } else {
                m_unescaped.append(c);
            }
            break;
        }
    }
    return QByteArrayView(m_unescaped.constData() + start, m_unescaped.size() - start);
}

} // namespace varn
