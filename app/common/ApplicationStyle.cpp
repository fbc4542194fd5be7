#include "common/ApplicationStyle.h"

#include "common/SymbolIcon.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmapCache>
#include <qdrawutil.h>
#include <QGroupBox>
#include <QPainter>
#include <QStyleOption>
#include <cmath>

namespace varn {

namespace {

// The frame picture's border width and the colour of everything inside it.
constexpr int groupBoxFrameBorder = 6;
constexpr QRgb groupBoxFrameFill = 0x03000000;

// Fusion's group box frame as Qt ships it (fusion_groupbox.png), pixel for
// pixel: made here, as decoding the file meant listing every image plugin
// and starting the PNG decoder while the first window painted.
QPixmap fusionGroupBoxFrame()
{
    constexpr int width = 98;
    constexpr int height = 38;
    constexpr QRgb clear = 0x00ffffff;
    constexpr QRgb fill = groupBoxFrameFill;
    constexpr QRgb line = 0x32757575;
    constexpr QRgb shade = 0x07000000;
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    for (int x = 0; x < width; ++x)
        image.setPixel(x, 0, clear);
    for (int y = 0; y < height; ++y)
        image.setPixel(0, y, clear);
    for (int x = 1; x < width; ++x) {
        image.setPixel(x, 1, line);
        image.setPixel(x, height - 1, line);
    }
    for (int y = 1; y < height; ++y) {
        image.setPixel(1, y, line);
        image.setPixel(width - 1, y, line);
    }
    for (int x = 2; x < width - 1; ++x) {
        image.setPixel(x, 2, shade);
        image.setPixel(x, height - 2, shade);
    }
    for (int y = 2; y < height - 1; ++y) {
        image.setPixel(2, y, shade);
        image.setPixel(width - 2, y, shade);
    }
    // The top corners; the bottom ones are the same turned half round.
    struct Pixel
    {
        int x;
        int y;
        QRgb argb;
    };
    constexpr Pixel corners[] = {
        {1, 1, 0x0d272727}, {2, 1, 0x345d5d5d}, {3, 1, 0x346c6c6c}, {1, 2, 0x39626262}, {2, 2, 0x1f5a5a5a},
        {3, 2, 0x0a000000}, {4, 2, 0x08000000}, {1, 3, 0x346c6c6c}, {2, 3, 0x09000000}, {2, 4, 0x08000000},
        {95, 1, 0x346c6c6c}, {96, 1, 0x37666666}, {97, 1, 0x0c151515}, {94, 2, 0x08000000}, {95, 2, 0x0a000000},
        {96, 2, 0x1e5e5e5e}, {97, 2, 0x355b5b5b}, {96, 3, 0x09000000}, {97, 3, 0x346c6c6c}, {96, 4, 0x08000000},
    };
    for (const Pixel &pixel : corners) {
        image.setPixel(pixel.x, pixel.y, pixel.argb);
        image.setPixel(width - pixel.x, height - pixel.y, pixel.argb);
    }
    return QPixmap::fromImage(image);
}

} // namespace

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
    if (element == PE_PanelLineEdit && drawLineEditPanel(option, painter, widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

bool ApplicationStyle::drawLineEditPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // Fusion strokes each field's rounded frame afresh, which costs far more
    // than the field's text; fields of one size and look are drawn once into
    // a picture here and that is copied. The rounded corners are the only
    // pixels the frame covers in part, and a copy blends those a shade off:
    // they are drawn by Fusion, as the corners of a small field in the same
    // place. The focused field has a second frame and is left to Fusion.
    constexpr int corner = 4;
    constexpr int smallField = 10;
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    if (!frame || !qobject_cast<const QLineEdit *>(widget) || (option->state & State_HasFocus)
        || option->rect.width() < 2 * smallField || option->rect.height() < 2 * smallField
        || baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return false;
    // A field inside a combo or spin box gets its panel from its owner.
    if (qobject_cast<const QComboBox *>(widget->parentWidget())
        || qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()))
        return false;
    const QTransform &transform = painter->deviceTransform();
    const qreal ratio = painter->device()->devicePixelRatio();
    if (transform.type() > QTransform::TxTranslate || transform.dx() != std::floor(transform.dx())
        || transform.dy() != std::floor(transform.dy()) || ratio != std::floor(ratio) || painter->opacity() != 1.0
        || painter->compositionMode() != QPainter::CompositionMode_SourceOver
        || option->palette.base().style() != Qt::SolidPattern)
        return false;

    const QString key = QStringLiteral("varn-lineedit-%1x%2@%3-%4-%5-%6-%7-%8-%9")
                            .arg(option->rect.width())
                            .arg(option->rect.height())
                            .arg(ratio)
                            .arg(uint(option->state))
                            .arg(frame->lineWidth)
                            .arg(uint(frame->features))
                            .arg(option->palette.cacheKey())
                            .arg(int(option->palette.currentColorGroup()))
                            .arg(uint(painter->renderHints()));
    QPixmap panel;
    if (!QPixmapCache::find(key, &panel)) {
        panel = QPixmap(option->rect.size() * ratio);
        panel.setDevicePixelRatio(ratio);
        panel.fill(Qt::transparent);
        QPainter panelPainter(&panel);
        panelPainter.setRenderHints(painter->renderHints());
        QStyleOptionFrame placed(*frame);
        placed.rect.moveTo(0, 0);
        QProxyStyle::drawPrimitive(PE_PanelLineEdit, &placed, &panelPainter, widget);
        panelPainter.end();
        QPixmapCache::insert(key, panel);
    }
    const QRect &rect = option->rect;
    const QRect corners[] = {QRect(rect.topLeft(), QSize(corner, corner)),
                             QRect(rect.right() - corner + 1, rect.top(), corner, corner),
                             QRect(rect.left(), rect.bottom() - corner + 1, corner, corner),
                             QRect(rect.right() - corner + 1, rect.bottom() - corner + 1, corner, corner)};
    QRegion copied(rect);
    for (const QRect &square : corners)
        copied -= square;
    painter->save();
    painter->setClipRegion(copied, Qt::IntersectClip);
    painter->drawPixmap(rect.topLeft(), panel);
    painter->restore();
    for (const QRect &square : corners) {
        QStyleOptionFrame small(*frame);
        small.rect = QRect(square.left() == rect.left() ? rect.left() : rect.right() - smallField + 1,
                           square.top() == rect.top() ? rect.top() : rect.bottom() - smallField + 1, smallField,
                           smallField);
        painter->save();
        painter->setClipRect(square, Qt::IntersectClip);
        QProxyStyle::drawPrimitive(PE_PanelLineEdit, &small, painter, widget);
        painter->restore();
    }
    return true;
}

bool ApplicationStyle::drawGroupBoxFrame(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return false;
    if (m_groupBoxFrame.isNull())
        m_groupBoxFrame = fusionGroupBoxFrame();
    // Placed as Fusion places it: below the title, or a little down from the
    // top when there is neither title nor check box.
    constexpr int frameTopMargin = 3;
    int topMargin = frameTopMargin;
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        topMargin += std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
    // In bands: the frame's faint fill is blended in place, without
    // starting threads for it. The picture's middle is one colour, so the
    // inside is filled with it instead of scaled from the picture.
    const QRect frame = option->rect.adjusted(0, topMargin, 0, 0);
    const QMargins border(groupBoxFrameBorder, groupBoxFrameBorder, groupBoxFrameBorder, groupBoxFrameBorder);
    const QRect inside = frame - border;
    constexpr int bandRows = unthreadedBandRows;
    for (int top = frame.top(); top <= frame.bottom(); top += bandRows) {
        const QRect band(frame.left(), top, frame.width(), std::min(bandRows, frame.bottom() + 1 - top));
        painter->save();
        painter->setClipRegion(QRegion(band).subtracted(inside), Qt::IntersectClip);
        qDrawBorderPixmap(painter, frame, border, m_groupBoxFrame);
        painter->restore();
        painter->fillRect(band & inside, QColor::fromRgba(groupBoxFrameFill));
    }
    return true;
}

} // namespace varn
