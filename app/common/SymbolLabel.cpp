/*
 * Shows a symbol icon followed by plain text in one row with no margins. The symbol and colour are
 * kept in fields, and updateIcon() redraws the icon from them whenever the symbol, colour, font or
 * palette changes. The colour reaches symbolIcon() as the tint, and reaches the text label through
 * that label's own WindowText palette role.
 */
#include "common/SymbolLabel.h"

#include "common/SymbolIcon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace varn {

SymbolLabel::SymbolLabel(QWidget *parent) : SymbolLabel(QString(), QString(), parent) {}

SymbolLabel::SymbolLabel(const QString &text, const QString &symbol, QWidget *parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_text(new QLabel(this)), m_symbol(symbol)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(text);
    updateIcon();
}

QString SymbolLabel::text() const
{
    return m_text->text();
}

void SymbolLabel::setText(const QString &text)
{
    m_text->setText(text);
}

void SymbolLabel::setSymbol(const QString &symbol)
{
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    updateIcon();
}

void SymbolLabel::setColor(const QColor &color)
{
    // An equal colour returns early, so repeating a colour neither rebuilds the palette nor
    // redraws the icon.
    if (color == m_color)
        return;
    m_color = color;
    QPalette palette = m_text->palette();
    // An invalid colour writes the widget's own WindowText back into the text label, so the last
    // colour set does not linger there.
    palette.setColor(QPalette::WindowText,
                     color.isValid() ? color : this->palette().color(QPalette::WindowText));
    m_text->setPalette(palette);
    updateIcon();
}

void SymbolLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The symbol follows the font's size.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        updateIcon();
}

void SymbolLabel::updateIcon()
{
    const QIcon icon = symbolIcon(m_symbol, m_color);
    // A null icon from an unknown or empty symbol hides the icon label, and the layout then gives
    // it no room.
    m_icon->setVisible(!icon.isNull());
    // A font 17 pixels high gives a 15 by 15 icon, rendered at devicePixelRatioF() so it stays
    // sharp on dense screens.
    const int side = fontMetrics().height() - 2;
    m_icon->setFixedSize(side, side);
    m_icon->setPixmap(icon.pixmap(QSize(side, side), devicePixelRatioF()));
}

} // namespace varn
