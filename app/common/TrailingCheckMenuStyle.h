#pragma once

#include <QProxyStyle>

class QMenu;
class QStyleOptionMenuItem;

namespace varn {

// A menu style that puts the check mark of a checked item after its text,
// at the right edge, instead of in a column before it; unchecked items show
// no mark at all. The items stay checkable actions, so screen readers still
// say which one is checked.
class TrailingCheckMenuStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Sets itself as the menu's style; the menu owns it.
    static void applyTo(QMenu *menu);

    // Where the mark of the item goes: right-aligned and vertically centred
    // in the item.
    QRect markRect(const QStyleOptionMenuItem &item, const QWidget *widget) const;

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget = nullptr) const override;

private:
    int markSize(const QStyleOption *option, const QWidget *widget) const;
    int markMargin(const QStyleOption *option, const QWidget *widget) const;
};

} // namespace varn
