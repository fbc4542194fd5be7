#include "common/TextStyle.h"

#include "common/SystemColor.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>

namespace varn {

namespace {
constexpr double kCaptionScale = 0.85;
}

QFont captionFont(const QFont &base)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * kCaptionScale);
    return font;
}

QFont captionMonospaceFont(const QFont &base)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * kCaptionScale);
    return font;
}

void makeSecondary(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, systemColor::secondaryText(palette));
    widget->setPalette(palette);
}

void makeError(QWidget *widget)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, systemColor::red());
    widget->setPalette(palette);
}

} // namespace varn
