#pragma once

#include <QColor>
#include <QPalette>

namespace varn::systemColor {

// The status colours of the workspace window: a connected dot, a running
// transaction, a failure.
inline QColor green() { return QColor(0x34, 0xc7, 0x59); }
inline QColor orange() { return QColor(0xff, 0x95, 0x00); }
inline QColor red() { return QColor(0xff, 0x3b, 0x30); }

// Text that steps back from the main text: the palette's text colour, faded.
inline QColor secondaryText(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.55f);
    return color;
}

// Text that stays in the background, such as a NULL cell: fainter still.
inline QColor tertiaryText(const QPalette &palette)
{
    QColor color = palette.color(QPalette::WindowText);
    color.setAlphaF(0.3f);
    return color;
}

} // namespace varn::systemColor
