#pragma once

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace varn::bench {

// Counts the paints a widget gets while it is watched.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget &watched) : m_watched(watched) { m_watched.installEventFilter(this); }
    ~PaintWatch() override { m_watched.removeEventFilter(this); }

    // Lets the event loop deliver what is pending (layouts, the update
    // request), which paints the window into its backing store as on screen.
    // Ends the program when the widget was not painted since the watch
    // began: a figure would then leave out the paint it claims to hold. (A
    // grab() would paint everything once more, into an image nobody waits
    // for.)
    void paintPending()
    {
        QApplication::processEvents();
        if (m_paints == 0) {
            std::fprintf(stderr, "the widget was not painted\n");
            std::exit(1);
        }
    }

    // Counts from zero again: a paint before now does not count.
    void reset() { m_paints = 0; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        m_paints += event->type() == QEvent::Paint;
        return false;
    }

private:
    QWidget &m_watched;
    int m_paints = 0;
};

} // namespace varn::bench
