#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QWindow>
#include <cstdio>

namespace varn {

// For timing the start, in the launch benchmark's own builds only: the
// program prints "first window shown" once its first window has been
// exposed and painted, and then ends.
class FirstWindowProbe : public QObject
{
public:
    static void install() { QCoreApplication::instance()->installEventFilter(new FirstWindowProbe); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && watched->isWindowType()
            && static_cast<QWindow *>(watched)->isExposed()) {
            QCoreApplication::instance()->removeEventFilter(this);
            // Queued: the window paints while the expose event is handled.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    std::fputs("first window shown\n", stdout);
                    std::fflush(stdout);
                    deleteLater();
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    FirstWindowProbe() : QObject(QCoreApplication::instance()) {}
};

} // namespace varn
