#include "common/GapText.h"

#include <algorithm>
#include <cstring>

namespace varn {

namespace {

// Units a new gap makes room for beyond the edit that opens it.
constexpr qsizetype gapRoom = 4096;

} // namespace

GapText &GapText::operator=(const QString &text)
{
    m_buffer = text;
    m_gapStart = 0;
    m_gapLength = 0;
    m_read = true;
    return *this;
}

void GapText::moveGap(qsizetype position) const
{
    if (position == m_gapStart || m_gapLength == 0) {
        m_gapStart = position;
        return;
    }
    QChar *data = m_buffer.data();
    if (position < m_gapStart)
        std::memmove(data + position + m_gapLength, data + position, std::size_t(m_gapStart - position) * sizeof(QChar));
    else
        std::memmove(data + m_gapStart, data + m_gapStart + m_gapLength,
                     std::size_t(position - m_gapStart) * sizeof(QChar));
    m_gapStart = position;
}

const QString &GapText::text() const
{
    if (m_gapLength > 0) {
        const qsizetype length = size();
        moveGap(length);
        m_buffer.truncate(length);
        m_gapLength = 0;
    }
    m_read = true;
    return m_buffer;
}

QString GapText::mid(qsizetype position, qsizetype length) const
{
    if (m_gapLength == 0 || position + length <= m_gapStart)
        return m_buffer.mid(position, length);
    if (position >= m_gapStart)
        return m_buffer.mid(position + m_gapLength, length);
    QString out = m_buffer.mid(position, m_gapStart - position);
    out += QStringView(m_buffer).sliced(m_gapStart + m_gapLength, length - out.size());
    return out;
}

bool GapText::equals(QStringView other) const
{
    if (other.size() != size())
        return false;
    const QStringView buffer(m_buffer);
    return buffer.first(m_gapStart) == other.first(m_gapStart)
        && buffer.sliced(m_gapStart + m_gapLength) == other.sliced(m_gapStart);
}

void GapText::replace(qsizetype position, qsizetype removed, QStringView typed)
{
    if (typed.data() >= m_buffer.constData() && typed.data() < m_buffer.constData() + m_buffer.size()) {
        const QString copy = typed.toString();
        replace(position, removed, copy);
        return;
    }
    if (m_gapLength == 0 && m_read) {
        // Read after every edit: keep it whole.
        m_buffer.replace(position, removed, typed.data(), typed.size());
        m_read = false;
        return;
    }
    m_read = false;
    moveGap(position);
    m_gapLength += removed;
    if (typed.size() > m_gapLength) {
        const qsizetype room = typed.size() - m_gapLength + std::max(gapRoom, size() / 64);
        const qsizetype tail = m_buffer.size() - m_gapStart - m_gapLength;
        m_buffer.resize(m_buffer.size() + room);
        QChar *data = m_buffer.data();
        std::memmove(data + m_gapStart + m_gapLength + room, data + m_gapStart + m_gapLength,
                     std::size_t(tail) * sizeof(QChar));
        m_gapLength += room;
    }
    std::copy(typed.begin(), typed.end(), m_buffer.data() + m_gapStart);
    m_gapStart += typed.size();
    m_gapLength -= typed.size();
}

} // namespace varn
