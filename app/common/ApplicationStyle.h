#pragma once

#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QProxyStyle>

class QStyleOptionFrame;

namespace varn {

// The application's style: the platform's own, except for two pieces that
// would otherwise read image files while the first window is built and
// painted (and make Qt look through its image format plugins for them): the
// menu bar's overflow button gets a drawn icon, and Fusion's group box frame
// is made in code. Both look as before.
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

private:
    bool drawGroupBoxFrame(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    bool drawLineEditPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget) const;
    bool drawKeptCorners(const QString &look, const QStyleOptionFrame &frame, const QRect (&corners)[4],
                         QPainter *painter, const QWidget *widget) const;

    mutable QPixmap m_groupBoxFrame;
    // A narrow field's panel: its two ends, and its middle column repeated.
    struct NarrowPanel
    {
        QPixmap ends;
        QPixmap middle;
    };
    mutable QHash<QString, NarrowPanel> m_lineEditPanels;
    mutable QHash<QString, QImage> m_lineEditCorners;
};

} // namespace varn
