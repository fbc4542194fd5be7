#include "common/ApplicationStyle.h"

#include "common/SymbolIcon.h"

#include <QApplication>
#include <qdrawutil.h>
#include <QGroupBox>
#include <QImageReader>
#include <QPainter>
#include <QStyleOption>

namespace varn {

ApplicationStyle::ApplicationStyle(QStyle *base) : QProxyStyle(base) {}

void ApplicationStyle::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QApplication::setStyle(new ApplicationStyle);
}

bool ApplicationStyle::drawsAsFusion(const QStyle *style)
{
    if (const auto *own = qobject_cast<const ApplicationStyle *>(style))
        style = own->baseStyle();
    return !qobject_cast<const QProxyStyle *>(style)
           && style->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

QIcon ApplicationStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option,
                                     const QWidget *widget) const
{
    if (standardIcon == SP_ToolBarHorizontalExtensionButton) {
        const Qt::LayoutDirection direction =
            option ? option->direction : (widget ? widget->layoutDirection() : QGuiApplication::layoutDirection());
        return symbolIcon(direction == Qt::RightToLeft ? QStringLiteral("chevron.left.2")
                                                       : QStringLiteral("chevron.right.2"));
    }
    return QProxyStyle::standardIcon(standardIcon, option, widget);
}

void ApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                     const QWidget *widget) const
{
    if (element == PE_FrameGroupBox && drawGroupBoxFrame(option, painter, widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

bool ApplicationStyle::drawGroupBoxFrame(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return false;
    if (!m_groupBoxFrameRead) {
        m_groupBoxFrameRead = true;
        // The format is named and not guessed: guessing asks every image
        // plugin, which loads them all.
        QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png"),
                            QByteArrayLiteral("png"));
        reader.setAutoDetectImageFormat(false);
        m_groupBoxFrame = QPixmap::fromImage(reader.read());
    }
    if (m_groupBoxFrame.isNull())
        return false;
    // Placed as Fusion places it: below the title, or a little down from the
    // top when there is neither title nor check box.
    constexpr int frameTopMargin = 3;
    int topMargin = frameTopMargin;
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        topMargin += std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
    // In bands: the frame's faint fill is blended in place, without
    // starting threads for it.
    const QRect frame = option->rect.adjusted(0, topMargin, 0, 0);
    constexpr int bandRows = unthreadedBandRows;
    for (int top = frame.top(); top <= frame.bottom(); top += bandRows) {
        painter->save();
        painter->setClipRect(QRect(frame.left(), top, frame.width(), std::min(bandRows, frame.bottom() + 1 - top)),
                             Qt::IntersectClip);
        qDrawBorderPixmap(painter, frame, QMargins(6, 6, 6, 6), m_groupBoxFrame);
        painter->restore();
    }
    return true;
}

} // namespace varn
