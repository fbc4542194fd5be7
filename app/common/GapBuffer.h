#pragma once

#include <QtGlobal>
#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

namespace varn {

// A sequence edited keystroke after keystroke without moving everything
// behind each edit: the units after the last edit sit at the end of the
// buffer, behind a gap that the next edit nearby fills or widens. The whole
// sequence is put together again only when someone asks for it; one asked
// for after every edit is kept whole and edited in place, one move per edit.
// `Buffer` is QString or a std::vector of a trivial type.
template <typename Buffer>
class GapBuffer
{
public:
    using Unit = std::remove_cvref_t<decltype(*std::declval<Buffer &>().data())>;

    GapBuffer() = default;
    explicit GapBuffer(Buffer buffer) : m_buffer(std::move(buffer)) {}

    void assign(Buffer buffer)
    {
        m_buffer = std::move(buffer);
        m_gapStart = 0;
        m_gapLength = 0;
        m_read = true;
    }

    qsizetype size() const { return qsizetype(m_buffer.size()) - m_gapLength; }
    bool isEmpty() const { return size() == 0; }
    Unit at(qsizetype position) const
    {
        return std::as_const(m_buffer).data()[position < m_gapStart ? position : position + m_gapLength];
    }

    // The whole sequence, in one piece.
    const Buffer &whole() const
    {
        if (m_gapLength > 0) {
            const qsizetype length = size();
            moveGap(length);
            m_buffer.resize(length);
            m_gapLength = 0;
        }
        m_read = true;
        return m_buffer;
    }

    // The whole sequence, moved out without a copy; this buffer is left
    // empty.
    Buffer take()
    {
        whole();
        Buffer taken = std::move(m_buffer);
        assign(Buffer());
        return taken;
    }

    // [position, position + removed) becomes the `count` units at `typed`,
    // which lie outside this buffer; the span lies within the sequence.
    void replace(qsizetype position, qsizetype removed, const Unit *typed, qsizetype count)
    {
        if (m_gapLength == 0 && m_read) {
            // Read after every edit: keep it whole.
            const qsizetype tail = qsizetype(m_buffer.size()) - position - removed;
            if (count > removed)
                m_buffer.resize(m_buffer.size() + (count - removed));
            Unit *data = m_buffer.data();
            move(data + position + count, data + position + removed, tail);
            std::copy(typed, typed + count, data + position);
            if (count < removed)
                m_buffer.resize(m_buffer.size() - (removed - count));
            m_read = false;
            return;
        }
        m_read = false;
        moveGap(position);
        m_gapLength += removed;
        if (count > m_gapLength) {
            const qsizetype room = count - m_gapLength + std::max<qsizetype>(4096, size() / 64);
            const qsizetype tail = qsizetype(m_buffer.size()) - m_gapStart - m_gapLength;
            m_buffer.resize(m_buffer.size() + room);
            Unit *data = m_buffer.data();
            move(data + m_gapStart + m_gapLength + room, data + m_gapStart + m_gapLength, tail);
            m_gapLength += room;
        }
        std::copy(typed, typed + count, m_buffer.data() + m_gapStart);
        m_gapStart += count;
        m_gapLength -= count;
    }

    // For writing in place around `position`, where the gap is put: the
    // units before it are at first[i], the others at second[i], i counted
    // from the start of the sequence. Valid until the next edit.
    std::pair<Unit *, Unit *> split(qsizetype position)
    {
        moveGap(position);
        Unit *data = m_buffer.data();
        return {data, data + m_gapLength};
    }

protected:
    const Buffer &buffer() const { return m_buffer; }
    qsizetype gapStart() const { return m_gapStart; }
    qsizetype gapLength() const { return m_gapLength; }

    // Puts the gap (if any) at `position`, moving only the units between.
    void moveGap(qsizetype position) const
    {
        if (m_gapLength > 0 && position != m_gapStart) {
            Unit *data = m_buffer.data();
            if (position < m_gapStart)
                move(data + position + m_gapLength, data + position, m_gapStart - position);
            else
                move(data + m_gapStart, data + m_gapStart + m_gapLength, position - m_gapStart);
        }
        m_gapStart = position;
    }

private:
    static void move(Unit *to, const Unit *from, qsizetype count)
    {
        if (count > 0 && to != from)
            std::memmove(static_cast<void *>(to), static_cast<const void *>(from), std::size_t(count) * sizeof(Unit));
    }

    mutable Buffer m_buffer;
    mutable qsizetype m_gapStart = 0;
    mutable qsizetype m_gapLength = 0;
    // Whether the whole sequence was asked for since the last edit.
    mutable bool m_read = true;
};

} // namespace varn
