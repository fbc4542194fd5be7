#pragma once

#include <QString>
#include <QStringView>

namespace varn {

// A text edited keystroke after keystroke without moving everything behind
// each edit: the units after the last edit sit at the end of the buffer,
// behind a gap that the next edit nearby fills or widens. The whole text is
// put together again only when someone asks for it; a text asked for after
// every edit is kept whole and edited as a QString is.
class GapText
{
public:
    GapText() = default;
    explicit GapText(const QString &text) : m_buffer(text) {}
    GapText &operator=(const QString &text);

    qsizetype size() const { return m_buffer.size() - m_gapLength; }
    bool isEmpty() const { return size() == 0; }
    // The whole text, in one piece.
    const QString &text() const;
    // `length` units from `position` (both within the text).
    QString mid(qsizetype position, qsizetype length) const;
    bool equals(QStringView other) const;
    // [position, position + removed) becomes `typed`; the span lies within
    // the text.
    void replace(qsizetype position, qsizetype removed, QStringView typed);

private:
    void moveGap(qsizetype position) const;

    mutable QString m_buffer;
    mutable qsizetype m_gapStart = 0;
    mutable qsizetype m_gapLength = 0;
    // Whether the whole text was asked for since the last edit.
    mutable bool m_read = true;
};

} // namespace varn
