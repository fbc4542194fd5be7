#pragma once

#include <QFont>

class QWidget;

namespace varn {

// Captions, notes and status lines: the base font a size smaller.
QFont captionFont(const QFont &base);
// The fixed-pitch font at the caption size of `base`.
QFont captionMonospaceFont(const QFont &base);
// Writes a widget's text in the secondary colour of its own palette.
void makeSecondary(QWidget *widget);
// Writes a widget's text in red, for errors and refusals.
void makeError(QWidget *widget);

} // namespace varn
