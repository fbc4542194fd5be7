#pragma once

#include "common/GapBuffer.h"

#include <QString>
#include <QStringView>

namespace varn {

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
    // `length` units from `position` (both within the text).
    QString mid(qsizetype position, qsizetype length) const;
    bool equals(QStringView other) const;
    // [position, position + removed) becomes `typed`; the span lies within
    // the text.
    void replace(qsizetype position, qsizetype removed, QStringView typed);
};

} // namespace varn
