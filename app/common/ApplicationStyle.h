#pragma once

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <functional>
#include <optional>

class QStyleOptionFrame;

namespace varn {

// The application's style: the platform's own, with the same look, drawn
// for less where that shows when a window first paints. Two pieces would
// otherwise read image files (and make Qt look through its image format
// plugins for them): the menu bar's overflow button gets a drawn icon, and
// Fusion's group box frame is made in code. Fields, buttons and combo boxes
// are drawn from narrow pictures of themselves, kept, instead of pictures as
// large as each control.
class ApplicationStyle : public QProxyStyle
{
    Q_OBJECT
public:
    // Over the given style, or over the platform's default one.
    explicit ApplicationStyle(QStyle *base = nullptr);

    // Makes this the application's style; once per process.
    static void install();

    // Whether `style` draws as stock Fusion: Fusion itself, or the
    // application's own style over it (which draws everything but the two
    // pieces above unchanged), and no other proxy.
    static bool drawsAsFusion(const QStyle *style);

    // Qt hands a fill or line of more than about 96 rows to its thread pool,
    // whose wake-ups cost more than the drawing: tall pieces are drawn in
    // bands of this many rows instead.
    static constexpr int unthreadedBandRows = 64;

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

private:
    // A control drawn narrow: its two ends, `left` and `right` pixels wide,
    // and the column between them repeated.
    struct NarrowPicture
    {
        QPixmap ends;
        QPixmap middle;
        int left = 0;
        int right = 0;
    };

    bool drawGroupBoxFrame(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    void drawGroupBoxFrameIn(QPainter *painter, const QRect &frame) const;
    const QImage &groupBoxFrameOn(QRgb under, QImage::Format format, QPainter::RenderHints hints) const;
    bool drawLineEditPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    bool drawKeptCorners(const QString &look, const QStyleOptionFrame &frame, const QRect (&corners)[4],
                         QPainter *painter, const QWidget *widget) const;
    bool drawButtonPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    bool drawComboBoxFrame(const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const;
    const NarrowPicture &narrowPicture(const QString &key, int height, qreal ratio, int left, int right,
                                       const std::function<void(QPainter &, const QRect &)> &draw) const;
    static void drawWidened(QPainter *painter, const QRect &rect, const NarrowPicture &picture, int corner);
    static QString lookKey(const QStyleOption *option, const QPainter *painter, qreal ratio);
    static bool copiesUnchanged(const QPainter *painter);
    // The one opaque colour of every pixel of `rect` on the raster picture
    // being painted, if it has one and can be read.
    static std::optional<QRgb> colourUnder(const QPainter *painter, const QRect &rect);
    std::optional<qreal> fusionKeptRatio(const QPainter *painter) const;

    mutable QPixmap m_groupBoxFrame;
    mutable QHash<QString, NarrowPicture> m_narrowPictures;
    mutable QHash<QString, QImage> m_lineEditCorners;
    mutable QHash<quint64, QImage> m_groupBoxFrames;
};

} // namespace varn
