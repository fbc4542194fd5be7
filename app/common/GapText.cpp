/*
 * Text kept in a gap buffer and read without closing the gap. mid and equals read around the gap
 * where it stands, pieces moves the gap to a split point and hands out two pointers, and replace
 * copies typed units that lie in its own buffer before the edit.
 */
#include "common/GapText.h"

namespace varn {

QString GapText::mid(qsizetype position, qsizetype length) const
{
    const QStringView units(buffer());
    // There are three cases: the span ends before the gap, starts after it and is read shifted by
    // gapLength, or straddles it. With gapStart 5 and gapLength 3, mid(3, 4) joins buffer units
    // 3–4 with units 8–9.
    if (gapLength() == 0 || position + length <= gapStart())
        return units.sliced(position, length).toString();
    if (position >= gapStart())
        return units.sliced(position + gapLength(), length).toString();
    QString out = units.sliced(position, gapStart() - position).toString();
    out += units.sliced(gapStart() + gapLength(), length - out.size());
    return out;
}

TextPieces GapText::pieces(qsizetype position) const
{
    moveGap(position);
    const QChar *units = buffer().constData();
    return {units, units + gapLength(), position, size()};
}

bool GapText::equals(QStringView other) const
{
    if (other.size() != size())
        return false;
    const QStringView units(buffer());
    // The other text has no gap, so its second part starts at gapStart. The size check above keeps
    // both slices in range.
    return units.first(gapStart()) == other.first(gapStart())
        && units.sliced(gapStart() + gapLength()) == other.sliced(gapStart());
}

void GapText::replace(qsizetype position, qsizetype removed, QStringView typed)
{
    // Units of this very text are copied first: the edit moves them.
    const QChar *units = buffer().constData();
    if (typed.data() >= units && typed.data() < units + buffer().size()) {
        const QString copy = typed.toString();
        GapBuffer::replace(position, removed, copy.constData(), copy.size());
        return;
    }
    GapBuffer::replace(position, removed, typed.data(), typed.size());
}

} // namespace varn
