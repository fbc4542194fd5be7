#include "common/ApplicationStyle.h"

#include "common/SymbolIcon.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <qdrawutil.h>
#include <QGroupBox>
#include <QPaintEngine>
#include <QPainter>
#include <QStyleOption>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

namespace {

// A field has all its corners and ends within this many pixels of its
// sides; and how many looks of field corners are kept.
constexpr int lineEditSmallField = 10;
constexpr qsizetype keptCornerLooks = 32;

// Buttons and combo boxes have their rounded ends within this many pixels of
// their sides, and a combo box its arrow within this many of its right side.
constexpr int buttonPanelSide = 10;
constexpr int comboBoxArrowSide = 32;

// The width in which a narrow picture's middle column is kept, and how many
// narrow pictures are kept.
constexpr int narrowMiddleTile = 32;
constexpr qsizetype keptNarrowPictures = 64;

// The frame picture's border width and the colour of everything inside it.
constexpr int groupBoxFrameBorder = 6;
constexpr QRgb groupBoxFrameFill = 0x03000000;
// How long a run of each side, and of the inside, a frame kept on a plain
// colour holds: one band of rows, as its tall pieces are copied a band at a
// time.
constexpr int groupBoxKeptRun = ApplicationStyle::unthreadedBandRows;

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

// The small field whose corner, drawn in place, is the given corner square
// of `field`.
QRect smallFieldAt(const QRect &field, const QRect &square)
{
    return QRect(square.left() == field.left() ? field.left() : field.right() - lineEditSmallField + 1,
                 square.top() == field.top() ? field.top() : field.bottom() - lineEditSmallField + 1,
                 lineEditSmallField, lineEditSmallField);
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
    if (element == PE_PanelButtonCommand && drawButtonPanel(option, painter, widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ApplicationStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                          QPainter *painter, const QWidget *widget) const
{
    if (control == CC_ComboBox && drawComboBoxFrame(option, painter, widget))
        return;
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

bool ApplicationStyle::drawLineEditPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // Fusion strokes each field's rounded frame afresh, which costs far more
    // than the field's text. Between its corners the frame is the same in
    // every column, so a narrow field of the same height and look is drawn
    // once and kept: its two ends are copied, and its middle column repeated
    // as far as the field is wide. The rounded corners are the only pixels
    // the frame covers in part, and a copy blends those a shade off: they
    // are drawn on what lies under them (drawKeptCorners), or by Fusion.
    constexpr int corner = 4;
    constexpr int side = lineEditSmallField;
    const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
    if (!frame || !qobject_cast<const QLineEdit *>(widget)
        || option->rect.width() <= 2 * side + 1 || option->rect.height() < 2 * side || !drawsAsFusion(baseStyle()))
        return false;
    // A field inside a combo or spin box gets its panel from its owner.
    if (qobject_cast<const QComboBox *>(widget->parentWidget())
        || qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()))
        return false;
    const qreal ratio = painter->device()->devicePixelRatio();
    if (ratio != std::floor(ratio) || !copiesUnchanged(painter) || option->palette.base().style() != Qt::SolidPattern)
        return false;

    const QRect &rect = option->rect;
    const QString key = QStringLiteral("field-%1-%2-%3-%4-%5")
                            .arg(lookKey(option, painter, ratio))
                            .arg(rect.height())
                            .arg(frame->lineWidth)
                            .arg(uint(frame->features))
                            .arg(frame->midLineWidth);
    const NarrowPicture &picture =
        narrowPicture(key, rect.height(), ratio, side, side, [&](QPainter &narrowPainter, const QRect &narrowRect) {
            narrowPainter.setRenderHints(painter->renderHints());
            QStyleOptionFrame placed(*frame);
            placed.rect = narrowRect;
            QProxyStyle::drawPrimitive(PE_PanelLineEdit, &placed, &narrowPainter, widget);
        });
    drawWidened(painter, rect, picture, corner);

    const QRect corners[] = {QRect(rect.topLeft(), QSize(corner, corner)),
                             QRect(rect.right() - corner + 1, rect.top(), corner, corner),
                             QRect(rect.left(), rect.bottom() - corner + 1, corner, corner),
                             QRect(rect.right() - corner + 1, rect.bottom() - corner + 1, corner, corner)};
    if (drawKeptCorners(key, *frame, corners, painter, widget))
        return true;
    for (const QRect &square : corners) {
        QStyleOptionFrame small(*frame);
        small.rect = smallFieldAt(rect, square);
        painter->save();
        painter->setClipRect(square, Qt::IntersectClip);
        QProxyStyle::drawPrimitive(PE_PanelLineEdit, &small, painter, widget);
        painter->restore();
    }
    return true;
}

QString ApplicationStyle::lookKey(const QStyleOption *option, const QPainter *painter, qreal ratio)
{
    return QStringLiteral("%1-%2-%3-%4-%5-%6")
        .arg(ratio)
        .arg(uint(option->state))
        .arg(int(option->direction))
        .arg(option->palette.cacheKey())
        .arg(int(option->palette.currentColorGroup()))
        .arg(uint(painter->renderHints()));
}

const ApplicationStyle::NarrowPicture &
ApplicationStyle::narrowPicture(const QString &key, int height, qreal ratio, int left, int right,
                                const std::function<void(QPainter &, const QRect &)> &draw) const
{
    auto kept = m_narrowPictures.constFind(key);
    if (kept != m_narrowPictures.constEnd())
        return *kept;
    // Drawn on clear pixels, as Fusion draws what it keeps.
    const int r = int(ratio);
    const QRect narrowRect(0, 0, left + 1 + right, height);
    QImage narrow(narrowRect.size() * r, QImage::Format_ARGB32_Premultiplied);
    narrow.setDevicePixelRatio(ratio);
    narrow.fill(Qt::transparent);
    {
        QPainter narrowPainter(&narrow);
        draw(narrowPainter, narrowRect);
    }
    QImage middle(QSize(narrowMiddleTile, height) * r, narrow.format());
    for (int y = 0; y < middle.height(); ++y) {
        const auto *from = reinterpret_cast<const QRgb *>(narrow.constScanLine(y)) + left * r;
        auto *to = reinterpret_cast<QRgb *>(middle.scanLine(y));
        for (int x = 0; x < middle.width(); ++x)
            to[x] = from[x % r];
    }
    middle.setDevicePixelRatio(ratio);
    // A copy leaves behind the paint engine that a picture keeps once drawn on.
    NarrowPicture picture{QPixmap::fromImage(narrow.copy()), QPixmap::fromImage(std::move(middle)), left, right};
    if (m_narrowPictures.size() >= keptNarrowPictures)
        m_narrowPictures.clear();
    return *m_narrowPictures.insert(key, picture);
}

void ApplicationStyle::drawWidened(QPainter *painter, const QRect &rect, const NarrowPicture &picture, int corner)
{
    // The narrow picture's two ends go to the two ends of `rect`, less the
    // corner squares, and its middle column fills the rest; in pieces that
    // need no clipping.
    const int r = int(picture.ends.devicePixelRatio());
    const int height = rect.height();
    const int narrowWidth = picture.left + 1 + picture.right;
    auto copy = [&](int x, int y, int fromX, int width, int rows) {
        if (width > 0 && rows > 0)
            painter->drawPixmap(QPoint(rect.left() + x, rect.top() + y), picture.ends,
                                QRect(fromX * r, y * r, width * r, rows * r));
    };
    copy(0, corner, 0, corner, height - 2 * corner);
    copy(corner, 0, corner, picture.left - corner, height);
    copy(rect.width() - picture.right, 0, narrowWidth - picture.right, picture.right - corner, height);
    copy(rect.width() - corner, corner, narrowWidth - corner, corner, height - 2 * corner);
    painter->drawTiledPixmap(
        QRect(rect.left() + picture.left, rect.top(), rect.width() - picture.left - picture.right, height),
        picture.middle);
}

bool ApplicationStyle::drawButtonPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // Fusion draws a button's panel into a picture as large as the button,
    // keeps it for that size and look, and copies it. Between its rounded
    // ends all its columns are alike: the same comes from a narrow button's
    // picture, copied at the ends and its middle column repeated.
    constexpr int side = buttonPanelSide;
    const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
    const std::optional<qreal> keptRatio = fusionKeptRatio(painter);
    if (!keptRatio || option->rect.width() <= 2 * side + 1)
        return false;
    const qreal ratio = *keptRatio;
    const QString key = QStringLiteral("button-%1-%2-%3")
                            .arg(lookKey(option, painter, ratio))
                            .arg(option->rect.height())
                            .arg(button ? uint(button->features) : 0u);
    const NarrowPicture &picture =
        narrowPicture(key, option->rect.height(), ratio, side, side, [&](QPainter &narrowPainter, const QRect &rect) {
            std::unique_ptr<QStyleOption> placed(button ? new QStyleOptionButton(*button) : new QStyleOption(*option));
            placed->rect = rect;
            QProxyStyle::drawPrimitive(PE_PanelButtonCommand, placed.get(), &narrowPainter, widget);
        });
    drawWidened(painter, option->rect, picture, 0);
    return true;
}

bool ApplicationStyle::drawComboBoxFrame(const QStyleOptionComplex *option, QPainter *painter,
                                         const QWidget *widget) const
{
    // As for buttons: Fusion keeps a picture of the whole box, whose columns
    // between its left end and its arrow are alike.
    const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
    constexpr int left = buttonPanelSide;
    constexpr int right = comboBoxArrowSide;
    const std::optional<qreal> keptRatio = fusionKeptRatio(painter);
    if (!combo || !keptRatio || option->rect.width() <= left + 1 + right)
        return false;
    const qreal ratio = *keptRatio;
    const QString key = QStringLiteral("combo-%1-%2-%3-%4-%5-%6")
                            .arg(lookKey(option, painter, ratio))
                            .arg(option->rect.height())
                            .arg(uint(combo->subControls))
                            .arg(uint(combo->activeSubControls))
                            .arg(combo->editable)
                            .arg(combo->frame);
    const NarrowPicture &picture =
        narrowPicture(key, option->rect.height(), ratio, left, right, [&](QPainter &narrowPainter, const QRect &rect) {
            QStyleOptionComboBox placed(*combo);
            placed.rect = rect;
            QProxyStyle::drawComplexControl(CC_ComboBox, &placed, &narrowPainter, widget);
        });
    drawWidened(painter, option->rect, picture, 0);
    return true;
}

std::optional<qreal> ApplicationStyle::fusionKeptRatio(const QPainter *painter) const
{
    // Fusion makes the pictures it keeps for the application's pixel ratio;
    // a device of another one, or a painter that would not copy them
    // unchanged, is left to it.
    const qreal ratio = qApp->devicePixelRatio();
    if (!drawsAsFusion(baseStyle()) || ratio != std::floor(ratio) || painter->device()->devicePixelRatio() != ratio
        || !copiesUnchanged(painter))
        return std::nullopt;
    return ratio;
}

bool ApplicationStyle::copiesUnchanged(const QPainter *painter)
{
    // A copy of a kept picture lands on the same pixels, blended the same
    // way, as the picture it was made from.
    const QTransform &transform = painter->deviceTransform();
    return transform.type() <= QTransform::TxTranslate && transform.dx() == std::floor(transform.dx())
           && transform.dy() == std::floor(transform.dy()) && painter->opacity() == 1.0
           && painter->compositionMode() == QPainter::CompositionMode_SourceOver;
}

std::optional<QRgb> ApplicationStyle::colourUnder(const QPainter *painter, const QRect &rect)
{
    // Read straight from the picture being painted: only a raster picture
    // of plain pixels, one pixel per point, and only when the whole of
    // `rect` lies on it.
    const QPaintEngine *engine = painter->paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice()
        || engine->paintDevice()->devType() != QInternal::Image || !copiesUnchanged(painter))
        return std::nullopt;
    const auto &target = *static_cast<const QImage *>(engine->paintDevice());
    if (target.devicePixelRatio() != 1.0
        || (target.format() != QImage::Format_RGB32 && target.format() != QImage::Format_ARGB32_Premultiplied))
        return std::nullopt;
    const QRect onTarget =
        rect.translated(int(painter->deviceTransform().dx()), int(painter->deviceTransform().dy()));
    if (onTarget.isEmpty() || !target.rect().contains(onTarget))
        return std::nullopt;
    // The top row pixel by pixel, every other row against the top row.
    const auto *top = reinterpret_cast<const QRgb *>(target.constScanLine(onTarget.top())) + onTarget.left();
    const QRgb first = top[0];
    const auto width = std::size_t(onTarget.width());
    if (qAlpha(first) != 255 || std::find_if(top, top + width, [first](QRgb pixel) { return pixel != first; })
                                    != top + width)
        return std::nullopt;
    for (int y = onTarget.top() + 1; y <= onTarget.bottom(); ++y) {
        if (std::memcmp(target.constScanLine(y) + onTarget.left() * sizeof(QRgb), top, width * sizeof(QRgb)) != 0)
            return std::nullopt;
    }
    return first;
}

bool ApplicationStyle::drawKeptCorners(const QString &look, const QStyleOptionFrame &frame,
                                       const QRect (&corners)[4], QPainter *painter, const QWidget *widget) const
{
    // What a corner shows depends on what lies under it. When that is one
    // colour, as on a plain background, Fusion's corners are drawn once on
    // that colour and copied from then on.
    std::optional<QRgb> under;
    for (const QRect &square : corners) {
        const std::optional<QRgb> colour = colourUnder(painter, square);
        if (!colour || (under && *colour != *under))
            return false;
        under = colour;
    }
    const auto &target = *static_cast<const QImage *>(painter->paintEngine()->paintDevice());
    const QString key = look + QLatin1Char('/') + QString::number(*under, 16) + QLatin1Char('/')
                        + QString::number(int(target.format()));
    auto kept = m_lineEditCorners.constFind(key);
    if (kept == m_lineEditCorners.constEnd()) {
        // A small field holds all four corners as they look on a large one.
        QImage small(lineEditSmallField, lineEditSmallField, target.format());
        small.fill(*under);
        QPainter smallPainter(&small);
        smallPainter.setRenderHints(painter->renderHints());
        QStyleOptionFrame placed(frame);
        placed.rect = small.rect();
        QProxyStyle::drawPrimitive(PE_PanelLineEdit, &placed, &smallPainter, widget);
        smallPainter.end();
        if (m_lineEditCorners.size() >= keptCornerLooks)
            m_lineEditCorners.clear();
        kept = m_lineEditCorners.insert(key, small.copy());
    }
    for (const QRect &square : corners) {
        const QPoint from = square.topLeft() - smallFieldAt(frame.rect, square).topLeft();
        painter->drawImage(square.topLeft(), *kept, QRect(from, square.size()));
    }
    return true;
}

bool ApplicationStyle::drawGroupBoxFrame(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    if (!drawsAsFusion(baseStyle()))
        return false;
    // Placed as Fusion places it: below the title, or a little down from the
    // top when there is neither title nor check box.
    constexpr int frameTopMargin = 3;
    int topMargin = frameTopMargin;
    const auto *box = qobject_cast<const QGroupBox *>(widget);
    if (!box || box->isCheckable() || !box->title().isEmpty())
        topMargin += std::max(baseStyle()->pixelMetric(PM_ExclusiveIndicatorHeight), option->fontMetrics.height());
    const QRect frame = option->rect.adjusted(0, topMargin, 0, 0);
    constexpr int border = groupBoxFrameBorder;
    const QRect inside = frame.adjusted(border, border, -border, -border);
    const std::optional<QRgb> under = inside.isEmpty() ? std::nullopt : colourUnder(painter, frame);
    if (!under) {
        drawGroupBoxFrameIn(painter, frame);
        return true;
    }
    // On a plain background the frame comes out opaque, and each of its
    // sides the same all along: it is drawn once on that colour, and its
    // corners, a row or column of each side and its inside copied from
    // there. Much cheaper than blending the picture into every pixel.
    const auto &target = *static_cast<const QImage *>(painter->paintEngine()->paintDevice());
    const QImage &kept = groupBoxFrameOn(*under, target.format(), painter->renderHints());
    const int middle = kept.width() / 2;
    const auto colour = [&](int x, int y) {
        return QColor::fromRgba(reinterpret_cast<const QRgb *>(kept.constScanLine(y))[x]);
    };
    const int right = inside.right() + 1;
    const int bottom = inside.bottom() + 1;
    const int keptRight = kept.width() - border;
    const int keptBottom = kept.height() - border;
    painter->drawImage(frame.topLeft(), kept, QRect(0, 0, border, border));
    painter->drawImage(QPoint(right, frame.top()), kept, QRect(keptRight, 0, border, border));
    painter->drawImage(QPoint(frame.left(), bottom), kept, QRect(0, keptBottom, border, border));
    painter->drawImage(QPoint(right, bottom), kept, QRect(keptRight, keptBottom, border, border));
    for (int row = 0; row < border; ++row) {
        painter->fillRect(QRect(inside.left(), frame.top() + row, inside.width(), 1), colour(middle, row));
        painter->fillRect(QRect(inside.left(), bottom + row, inside.width(), 1), colour(middle, keptBottom + row));
    }
    // In bands, so that Qt does not start threads for the tall pieces.
    const QColor fill = colour(middle, middle);
    for (int top = inside.top(); top < bottom; top += groupBoxKeptRun) {
        const int rows = std::min(groupBoxKeptRun, bottom - top);
        painter->drawImage(QPoint(frame.left(), top), kept, QRect(0, border, border, rows));
        painter->drawImage(QPoint(right, top), kept, QRect(keptRight, border, border, rows));
        painter->fillRect(QRect(inside.left(), top, inside.width(), rows), fill);
    }
    return true;
}

void ApplicationStyle::drawGroupBoxFrameIn(QPainter *painter, const QRect &frame) const
{
    if (m_groupBoxFrame.isNull())
        m_groupBoxFrame = fusionGroupBoxFrame();
    // In bands: the frame's faint fill is blended in place, without
    // starting threads for it. The picture's middle is one colour, so the
    // inside is filled with it instead of scaled from the picture.
    constexpr int border = groupBoxFrameBorder;
    const QRect inside = frame.adjusted(border, border, -border, -border);
    // The border goes in four pieces, each placed and scaled as one call
    // for the whole frame would place it, but without that call's middle
    // piece: clipped away, it still cost more than the rest of the frame.
    const QPixmap &picture = m_groupBoxFrame;
    const int pictureMiddle = picture.height() - 2 * border;
    const auto piece = [&](const QRect &target, const QMargins &margins, const QRect &source) {
        qDrawBorderPixmap(painter, target, margins, picture, source, margins);
    };
    constexpr int bandRows = unthreadedBandRows;
    for (int top = frame.top(); top <= frame.bottom(); top += bandRows) {
        const QRect band(frame.left(), top, frame.width(), std::min(bandRows, frame.bottom() + 1 - top));
        painter->save();
        painter->setClipRect(band, Qt::IntersectClip);
        if (inside.isEmpty()) {
            qDrawBorderPixmap(painter, frame, QMargins(border, border, border, border), picture);
        } else {
            if (top == frame.top())
                piece(QRect(frame.topLeft(), QSize(frame.width(), border)), QMargins(border, border, border, 0),
                      QRect(0, 0, picture.width(), border));
            piece(QRect(frame.left(), inside.top(), border, inside.height()), QMargins(border, 0, 0, 0),
                  QRect(0, border, border, pictureMiddle));
            piece(QRect(inside.right() + 1, inside.top(), border, inside.height()), QMargins(0, 0, border, 0),
                  QRect(picture.width() - border, border, border, pictureMiddle));
            if (band.bottom() > inside.bottom())
                piece(QRect(frame.left(), inside.bottom() + 1, frame.width(), border),
                      QMargins(border, 0, border, border),
                      QRect(0, picture.height() - border, picture.width(), border));
        }
        painter->restore();
        painter->fillRect(band & inside, QColor::fromRgba(groupBoxFrameFill));
    }
}

const QImage &ApplicationStyle::groupBoxFrameOn(QRgb under, QImage::Format format,
                                                QPainter::RenderHints hints) const
{
    // Drawn as on the window, with the same hints, its sides and inside
    // long enough for Qt's blending to take the same path as on a large
    // frame.
    const quint64 key = quint64(under) << 16 | quint64(format) << 8 | quint64(hints.toInt());
    auto kept = m_groupBoxFrames.constFind(key);
    if (kept != m_groupBoxFrames.constEnd())
        return *kept;
    const int side = 2 * groupBoxFrameBorder + groupBoxKeptRun;
    QImage frame(side, side, format);
    frame.fill(under);
    {
        QPainter framePainter(&frame);
        framePainter.setRenderHints(hints);
        drawGroupBoxFrameIn(&framePainter, frame.rect());
    }
    if (m_groupBoxFrames.size() >= keptCornerLooks)
        m_groupBoxFrames.clear();
    return *m_groupBoxFrames.insert(key, frame);
}

} // namespace varn
