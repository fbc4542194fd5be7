#include "PGCopyText.h"

#include <cstring>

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
    // An unescaped field is never longer than its text: reserved once, the
    // fields already read stay where they are.
    m_unescaped.resize(0);
    m_unescaped.reserve(end - begin);
    // Most lines have neither NULL nor escapes: one look at the whole line
    // then spares one at each field.
    const bool backslashes = std::memchr(begin, '\\', size_t(end - begin)) != nullptr;
    for (const char *field = begin;;) {
        const auto *tab = static_cast<const char *>(std::memchr(field, '\t', size_t(end - field)));
        const char *fieldEnd = tab ? tab : end;
        const qsizetype length = fieldEnd - field;
        if (!backslashes)
            m_fields.emplace_back(length ? field : "", length);
        else if (length == 2 && field[0] == '\\' && field[1] == 'N')
            m_fields.emplace_back();
        else if (std::memchr(field, '\\', size_t(length)))
            m_fields.push_back(unescape(field, fieldEnd));
        else
            m_fields.emplace_back(length ? field : "", length); // empty, not NULL
        if (!tab)
            break;
        field = tab + 1;
    }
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
