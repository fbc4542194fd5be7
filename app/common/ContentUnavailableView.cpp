/*
 * Builds a centred column of three labels: a symbol picture, a bold, larger title and a wrapped,
 * faint description. They sit between two equal stretches, so the group stays in the vertical
 * middle of whatever height the widget gets. title() and description() read the texts back from
 * the labels themselves.
 */
#include "common/ContentUnavailableView.h"

#include "common/SymbolIcon.h"
#include "common/SystemColor.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varn {

ContentUnavailableView::ContentUnavailableView(const QString &title, const QString &symbol,
                                               const QString &description, QWidget *parent)
    : QWidget(parent), m_icon(new QLabel(this)), m_title(new QLabel(title, this)),
      m_description(new QLabel(description, this)), m_symbol(symbol)
{
    // One faint colour for both the symbol and the description, read from the palette at
    // construction.
    const QColor faint = systemColor::secondaryText(palette());
    const int side = 48;
    // The pixmap is rendered once, here: 48 by 48 logical pixels at the widget's current ratio, so
    // at ratio 2 it is 96 by 96 device pixels; nothing in this file renders it again.
    m_icon->setPixmap(symbolIcon(symbol, faint).pixmap(QSize(side, side), devicePixelRatioF()));
    m_icon->setAlignment(Qt::AlignCenter);

    // Plain text, so a title holding "<" or "&" shows as typed and is not read as markup.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    // The title's point size is scaled by 1.4, so a 13 pt font becomes 18.2 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    m_title->setFont(titleFont);

    m_description->setTextFormat(Qt::PlainText);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setWordWrap(true);
    m_description->setVisible(!description.isEmpty());
    QPalette faded = m_description->palette();
    faded.setColor(QPalette::WindowText, faint);
    m_description->setPalette(faded);
    // A placeholder without a description shows only its symbol and title.
    m_description->setVisible(!description.isEmpty());

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    // The stretch here and the one after the labels are equal, so the leftover height splits
    // evenly above and below.
    layout->addStretch(1);
    layout->addWidget(m_icon);
    layout->addWidget(m_title);
    layout->addWidget(m_description);
    layout->addStretch(1);
}

QString ContentUnavailableView::title() const
{
    return m_title->text();
}

QString ContentUnavailableView::description() const
{
    return m_description->text();
}

} // namespace varn
