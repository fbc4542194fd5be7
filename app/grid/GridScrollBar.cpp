#include "grid/GridScrollBar.h"

#include "common/ApplicationStyle.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QStyle>
#include <cstring>

namespace varn {

namespace {

// Whether the style draws both options alike: every field it reads.
bool sameLook(const QStyleOptionSlider &a, const QStyleOptionSlider &b)
{
    return a.state == b.state && a.direction == b.direction && a.rect == b.rect && a.palette == b.palette
           && a.palette.currentColorGroup() == b.palette.currentColorGroup() && a.fontMetrics == b.fontMetrics
           && a.styleObject == b.styleObject && a.subControls == b.subControls
           && a.activeSubControls == b.activeSubControls && a.orientation == b.orientation
           && a.minimum == b.minimum && a.maximum == b.maximum && a.tickPosition == b.tickPosition
           && a.tickInterval == b.tickInterval && a.upsideDown == b.upsideDown
           && a.sliderPosition == b.sliderPosition && a.sliderValue == b.sliderValue
           && a.singleStep == b.singleStep && a.pageStep == b.pageStep && a.notchTarget == b.notchTarget
           && a.dialWrapping == b.dialWrapping && a.keyboardModifiers == b.keyboardModifiers;
}

} // namespace

GridScrollBar::GridScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent) {}

bool GridScrollBar::canKeepPicture() const
{
    // A transient bar fades by itself; a hovered or pressed one shows parts
    // that only QScrollBar's own paint knows.
    return !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this) && !underMouse() && !isSliderDown()
           && QGuiApplication::mouseButtons() == Qt::NoButton;
}

void GridScrollBar::changeEvent(QEvent *event)
{
    // Another style may draw the same option otherwise.
    if (event->type() == QEvent::StyleChange)
        m_picture = QImage();
    QScrollBar::changeEvent(event);
}

QImage GridScrollBar::picture(const QStyleOptionSlider &option, qreal ratio) const
{
    QImage picture((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    // A tall bar is drawn in bands, each an image of its own, as the style
    // sets clips of its own; whole device rows per band keep the pixels
    // those of one drawing.
    constexpr int bandRows = ApplicationStyle::unthreadedBandRows;
    const int rows = picture.height();
    const bool banded = ratio == qRound(ratio) && rows > bandRows;
    const int step = banded ? bandRows / qRound(ratio) * qRound(ratio) : rows;
    for (int top = 0; top < rows; top += step) {
        QImage band(picture.width(), std::min(step, rows - top), QImage::Format_ARGB32_Premultiplied);
        band.setDevicePixelRatio(ratio);
        band.fill(Qt::transparent);
        {
            QPainter painter(&band);
            painter.translate(0, -top / ratio);
            style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        }
        for (int y = 0; y < band.height(); ++y)
            std::memcpy(picture.scanLine(top + y), band.constScanLine(y), size_t(band.bytesPerLine()));
    }
    return picture;
}

void GridScrollBar::paintEvent(QPaintEvent *event)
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
