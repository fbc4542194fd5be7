#pragma once

#include <QColor>
#include <QPalette>

namespace varn::systemColor {

// The status hues of the workspace window, for symbols and marks: a
// connected dot, a running transaction, a failure.
inline QColor green() { return QColor(0x34, 0xc7, 0x59); }
inline QColor orange() { return QColor(0xff, 0x95, 0x00); }
inline QColor red() { return QColor(0xff, 0x3b, 0x30); }

// Marks in catalog tables: key columns, identity and generated columns,
// the vector extension's index methods and badge.
inline QColor yellow() { return QColor(0xff, 0xcc, 0x00); }
inline QColor purple() { return QColor(0xaf, 0x52, 0xde); }
inline QColor blue() { return QColor(0x00, 0x7a, 0xff); }

// The rest of the SQL editor's colouring (with blue, red, green and orange).
inline QColor teal() { return QColor(0x30, 0xb0, 0xc7); }
inline QColor pink() { return QColor(0xff, 0x2d, 0x55); }

// The contrast of two colours as the accessibility guidelines measure it:
// from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor &a, const QColor &b);
// The hue made darker (on a light background) or lighter (on a dark one)
// until text in it reaches 4.5:1 against the background; unchanged when it
// does already.
QColor readableOn(const QColor &hue, const QColor &background);

// Status texts in those hues, readable on the palette's window colour, light
// or dark: a success (the connection test's result), a warning (a running
// transaction), a failure.
inline QColor successText(const QPalette &palette) { return readableOn(green(), palette.color(QPalette::Window)); }
inline QColor warningText(const QPalette &palette) { return readableOn(orange(), palette.color(QPalette::Window)); }
inline QColor failureText(const QPalette &palette) { return readableOn(red(), palette.color(QPalette::Window)); }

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
