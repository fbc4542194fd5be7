#include "common/CachedScrollBar.h"

#include "common/ApplicationStyle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace varn {

namespace {

// Whether the style draws both options alike: every field it reads but the
// range and the slider's place, which only its slider and buttons show.
bool sameGroove(const QStyleOptionSlider &a, const QStyleOptionSlider &b)
{
    return a.state == b.state && a.direction == b.direction && a.rect == b.rect && a.palette == b.palette
           && a.palette.currentColorGroup() == b.palette.currentColorGroup() && a.fontMetrics == b.fontMetrics
           && a.styleObject == b.styleObject && a.subControls == b.subControls
           && a.activeSubControls == b.activeSubControls && a.orientation == b.orientation
           && a.tickPosition == b.tickPosition && a.tickInterval == b.tickInterval && a.upsideDown == b.upsideDown
           && a.notchTarget == b.notchTarget && a.dialWrapping == b.dialWrapping
           && a.keyboardModifiers == b.keyboardModifiers;
}

// Whether the style draws both options alike: every field it reads.
bool sameLook(const QStyleOptionSlider &a, const QStyleOptionSlider &b)
{
    return sameGroove(a, b) && a.minimum == b.minimum && a.maximum == b.maximum
           && a.sliderPosition == b.sliderPosition && a.sliderValue == b.sliderValue
           && a.singleStep == b.singleStep && a.pageStep == b.pageStep;
}

} // namespace

CachedScrollBar::CachedScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent) {}

bool CachedScrollBar::canKeepPicture() const
{
    // A transient bar fades by itself; a hovered or pressed one shows parts
    // that only QScrollBar's own paint knows.
    return !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this) && !underMouse() && !isSliderDown()
           && QGuiApplication::mouseButtons() == Qt::NoButton;
}

void CachedScrollBar::changeEvent(QEvent *event)
{
    // Another style may draw the same option otherwise.
    if (event->type() == QEvent::StyleChange) {
        m_picture = QImage();
        m_groove = QImage();
    }
    QScrollBar::changeEvent(event);
}

void CachedScrollBar::drawBands(QImage &picture, const QStyleOptionSlider &option, QStyle::SubControls controls,
                                const QList<QRect> &within) const
{
    QStyleOptionSlider drawn = option;
    drawn.subControls = controls;
    const qreal ratio = picture.devicePixelRatio();
    // A tall bar is drawn in bands, each an image of its own, as the style
    // sets clips of its own; whole device rows per band keep the pixels
    // those of one drawing.
    constexpr int bandRows = ApplicationStyle::unthreadedBandRows;
    const int rows = picture.height();
    const bool banded = ratio == qRound(ratio) && rows > bandRows;
    const int step = banded ? bandRows / qRound(ratio) * qRound(ratio) : rows;
    for (int top = 0; top < rows; top += step) {
        const int height = std::min(step, rows - top);
        if (!within.isEmpty()) {
            // Device rows of the band in the bar's own coordinates, and a
            // row around each rect for the lines the style draws at its edges.
            const QRect band(0, int(top / ratio) - 1, width(), int(std::ceil(height / ratio)) + 2);
            if (std::none_of(within.begin(), within.end(), [&](const QRect &r) { return r.intersects(band); }))
                continue;
        }
        QImage strip = picture.copy(0, top, picture.width(), height);
        strip.setDevicePixelRatio(ratio);
        {
            QPainter painter(&strip);
            painter.translate(0, -top / ratio);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &drawn, &painter, this);
        }
        for (int y = 0; y < height; ++y)
            std::memcpy(picture.scanLine(top + y), strip.constScanLine(y), size_t(strip.bytesPerLine()));
    }
}

QImage CachedScrollBar::picture(const QStyleOptionSlider &option, qreal ratio)
{
    constexpr QStyle::SubControls overGroove =
        QStyle::SC_ScrollBarSlider | QStyle::SC_ScrollBarAddLine | QStyle::SC_ScrollBarSubLine;
    // Fusion draws the groove first and then the rest over it; it draws no
    // other part.
    const bool keepsGroove = orientation() == Qt::Vertical && option.subControls == QStyle::SC_All
                             && ApplicationStyle::drawsAsFusion(style());
    QImage picture((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    if (!keepsGroove) {
        picture.fill(Qt::transparent);
        drawBands(picture, option, option.subControls);
        m_groove = QImage();
        return picture;
    }
    if (m_groove.isNull() || m_groove.devicePixelRatio() != ratio || !sameGroove(option, m_pictured)) {
        m_groove = picture;
        m_groove.fill(Qt::transparent);
        drawBands(m_groove, option, QStyle::SC_ScrollBarGroove);
    }
    // The slider and the buttons, in the bands that show them.
    QList<QRect> within;
    for (const QStyle::SubControl control :
         {QStyle::SC_ScrollBarSlider, QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine})
        within.append(style()->subControlRect(QStyle::CC_ScrollBar, &option, control, this));
    picture = m_groove.copy();
    picture.setDevicePixelRatio(ratio);
    drawBands(picture, option, overGroove, within);
    return picture;
}

void CachedScrollBar::paintEvent(QPaintEvent *event)
{
    if (!canKeepPicture()) {
        m_picture = QImage();
        QScrollBar::paintEvent(event);
        return;
    }
    // The option QScrollBar::paintEvent draws with nothing hovered or pressed.
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.subControls = QStyle::SC_All;
    const qreal ratio = devicePixelRatio();
    if (m_picture.isNull() || m_picture.devicePixelRatio() != ratio || !sameLook(option, m_pictured)) {
        m_picture = picture(option, ratio);
        m_pictured = option;
    }
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), m_picture);
}

} // namespace varn
