/*
 * Derives caption-sized fonts from a base font and recolours widgets through their palettes.
 * errorCaption() combines both into a wrapped, plain-text, red label.
 */
#include "common/TextStyle.h"

#include "common/SystemColor.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace varn {

namespace {
constexpr double kCaptionScale = 0.85;
}

QFont captionFont(const QFont &base)
{
    QFont font = base;
    // A 12-point base gives 10.2 points.
    font.setPointSizeF(base.pointSizeF() * kCaptionScale);
    return font;
}

QFont captionMonospaceFont(const QFont &base)
{
    // Only the family comes from the system fixed font; the size comes from base.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * kCaptionScale);
    return font;
}

void makeSecondary(QWidget *widget)
{
    QPalette palette = widget->palette();
    // setAlphaF sets the alpha rather than multiplying it, so a second call leaves the text at
    // 0.55 and does not fade it further.
    palette.setColor(QPalette::WindowText, systemColor::secondaryText(palette));
    widget->setPalette(palette);
}

void makeError(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, systemColor::red());
    widget->setPalette(palette);
}

QLabel *errorCaption(QWidget *parent, const QString &objectName)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    // parent must not be null, since the caption size is taken from its font.
    label->setFont(captionFont(parent->font()));
    makeError(label);
    return label;
}

} // namespace varn
