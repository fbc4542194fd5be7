#pragma once

#include <QImage>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace varn {

// A scroll bar that paints its last picture again when nothing it shows
// changed. Its scroll area repaints it in full far more often than it
// changes: a table view lays out its bars again on every change of its rows
// or columns, and a text view repaints them with the whole view.
// A picture is drawn in bands: in one piece, a tall bar's gradients and
// lines are split across Qt's thread pool, which costs a millisecond or
// more. While the pointer is over the bar or a button is down, Qt's own
// paint runs, as only it knows the hovered and pressed parts. A vertical
// bar keeps its groove: when only its range or place changed, the slider
// and the buttons are drawn again over it, in the bands they cross.
class CachedScrollBar final : public QScrollBar
{
    Q_OBJECT
public:
    explicit CachedScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    bool canKeepPicture() const;
    // Draws `controls` of the option over `picture` in bands; a band that
    // misses every rect in `within` (when any are given) is left as it is.
    void drawBands(QImage &picture, const QStyleOptionSlider &option, QStyle::SubControls controls,
                   const QList<QRect> &within = {}) const;
    QImage picture(const QStyleOptionSlider &option, qreal ratio);

    QImage m_picture;
    QStyleOptionSlider m_pictured;
    // The groove alone, as drawn for m_pictured (vertical bars).
    QImage m_groove;
};

} // namespace varn
