/*
 * Draws checkable menu items as plain ones and paints a checkmark symbol at the right edge of
 * checked items. Every item is widened to make room for the mark. markSize() and markMargin() feed
 * both markRect() for painting and sizeFromContents() for width, so the reserved space and the
 * drawn mark stay in step. applyTo() creates one instance for each menu.
 */
#include "common/TrailingCheckMenuStyle.h"

#include "common/SymbolIcon.h"

#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>

namespace varn {

void TrailingCheckMenuStyle::applyTo(QMenu *menu)
{
    auto *style = new TrailingCheckMenuStyle;
    // QWidget::setStyle does not take ownership, so parenting the style to the menu ties its
    // lifetime to the menu's.
    style->setParent(menu);
    menu->setStyle(style);
}

int TrailingCheckMenuStyle::markSize(const QStyleOption *option, const QWidget *widget) const
{
    return pixelMetric(PM_SmallIconSize, option, widget);
}

int TrailingCheckMenuStyle::markMargin(const QStyleOption *option, const QWidget *widget) const
{
    // A horizontal menu margin of 4 puts the mark 10 pixels in from the item's right edge.
    return pixelMetric(PM_MenuHMargin, option, widget) + 6;
}

QRect TrailingCheckMenuStyle::markRect(const QStyleOptionMenuItem &item, const QWidget *widget) const
{
    const int size = markSize(&item, widget);
    QRect mark(0, 0, size, size);
    mark.moveCenter(item.rect.center());
    mark.moveRight(item.rect.right() - markMargin(&item, widget));
    return mark;
}

void TrailingCheckMenuStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                         const QWidget *widget) const
{
    const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    // Other elements, non-menu options and non-checkable items go straight to the base style
    // unchanged.
    if (element != CE_MenuItem || !item || item->checkType == QStyleOptionMenuItem::NotCheckable) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The item as a plain one: no check column, no box for the unchecked.
    QStyleOptionMenuItem plain(*item);
    plain.checkType = QStyleOptionMenuItem::NotCheckable;
    plain.checked = false;
    plain.menuHasCheckableItems = false;
    plain.state &= ~(State_On | State_Off);
    QProxyStyle::drawControl(element, &plain, painter, widget);
    if (!item->checked)
        return;
    const bool highlighted = item->state & State_Selected;
    // Following the highlight keeps the mark visible on a selected row.
    const QColor tint = item->palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text);
    symbolIcon(QStringLiteral("checkmark"), tint).paint(painter, markRect(*item, widget));
}

QSize TrailingCheckMenuStyle::sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                                               const QWidget *widget) const
{
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_MenuItem)
        result.rwidth() += markSize(option, widget) + markMargin(option, widget);
    return result;
}

} // namespace varn
