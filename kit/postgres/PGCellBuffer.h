#pragma once

#include "core/Utf8Text.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <QtGlobal>
#include <cstring>
#include <type_traits>

namespace varn {

// The bytes of one binary cell (exactly the value, without its length word)
// and a read position. Every read is checked against the end and reads
// big-endian; a read that does not fit fails and moves nothing. Nested
// values get a buffer of their own over exactly their bytes, one level
// deeper, so the decoder can stop nesting that the bytes drive.
//
// The buffer does not own its bytes: they must outlive it.
class PGCellBuffer
{
public:
    PGCellBuffer(const char *data, qsizetype size, int depth = 0)
        : m_data(data), m_size(data && size > 0 ? size : 0), m_depth(depth)
    {
    }

    qsizetype position() const { return m_position; }
    // Back to a position this buffer was at before.
    void setPosition(qsizetype position) { m_position = qBound(qsizetype(0), position, m_size); }
    qsizetype size() const { return m_size; }
    qsizetype readable() const { return m_size - m_position; }
    bool atEnd() const { return m_position == m_size; }
    // How many nested values this buffer lies inside.
    int depth() const { return m_depth; }
    const char *current() const { return m_data + m_position; }

    // Reads a big-endian integer or IEEE float of the type's size.
    template <typename T>
    bool read(T &value)
    {
        static_assert(std::is_arithmetic_v<T>);
        if (readable() < qsizetype(sizeof(T)))
            return false;
        if constexpr (std::is_floating_point_v<T>) {
            using Bits = std::conditional_t<sizeof(T) == 4, quint32, quint64>;
            const Bits bits = qFromBigEndian<Bits>(current());
            std::memcpy(&value, &bits, sizeof(T));
        } else {
            value = qFromBigEndian<T>(current());
        }
        m_position += sizeof(T);
        return true;
    }

    bool skip(qsizetype count)
    {
        if (count < 0 || readable() < count)
            return false;
        m_position += count;
        return true;
    }

    // The next `count` bytes as a buffer of their own, one level deeper.
    bool take(qsizetype count, PGCellBuffer &nested)
    {
        if (count < 0 || readable() < count)
            return false;
        nested = PGCellBuffer(current(), count, m_depth + 1);
        m_position += count;
        return true;
    }

    // Copies of the bytes from `from` to the end, and of the readable ones.
    QByteArray bytesFrom(qsizetype from) const
    {
        from = qBound(qsizetype(0), from, m_size);
        return QByteArray(m_data + from, m_size - from);
    }

    // Consumes the readable bytes as UTF-8; invalid sequences become U+FFFD.
    QString takeRestAsText()
    {
        const QString text = utf8Text(QByteArrayView(current(), readable()));
        m_position = m_size;
        return text;
    }

    QByteArray takeRestAsBytes()
    {
        QByteArray bytes(current(), readable());
        m_position = m_size;
        return bytes;
    }

private:
    const char *m_data = nullptr;
    qsizetype m_size = 0;
    qsizetype m_position = 0;
    int m_depth = 0;
};

} // namespace varn
