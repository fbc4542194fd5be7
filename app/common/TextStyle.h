#pragma once

#include <QFont>

class QLabel;
class QString;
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
// A label for an error or refusal: plain text, wrapped, a red caption.
QLabel *errorCaption(QWidget *parent, const QString &objectName);

} // namespace varn
