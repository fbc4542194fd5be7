#pragma once

#include "common/GapBuffer.h"

#include <QString>
#include <QStringView>

namespace varn {

// A text read in two pieces: the units before `split` through `head`, the
// others through `tail`, both indexed from the start of the text and each
// readable for `size` units. A text in one piece has head == tail.
struct TextPieces
{
    const QChar *head = nullptr;
    const QChar *tail = nullptr;
    qsizetype split = 0;
    qsizetype size = 0;
};

// A text edited in place keystroke after keystroke (see GapBuffer).
class GapText : public GapBuffer<QString>
{
public:
    GapText() = default;
    explicit GapText(const QString &text) : GapBuffer(text) {}
    GapText &operator=(const QString &text)
    {
        assign(text);
        return *this;
    }

    // The whole text, in one piece.
    const QString &text() const { return whole(); }
    // The text split at `position`, valid until the next edit: only the
    // units between there and the last edit move, where text() would move
    // all the units behind it.
    TextPieces pieces(qsizetype position) const;
    // `length` units from `position` (both within the text).
    QString mid(qsizetype position, qsizetype length) const;
    bool equals(QStringView other) const;
    // [position, position + removed) becomes `typed`; the span lies within
    // the text.
    void replace(qsizetype position, qsizetype removed, QStringView typed);
};

} // namespace varn
