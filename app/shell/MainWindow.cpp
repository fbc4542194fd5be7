#include "shell/MainWindow.h"

#include "core/Prefault.h"
#include "shell/RootWindowView.h"

#include <QBackingStore>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace varn {

MainWindow::MainWindow(AppModel &appModel, QWidget *parent) : QMainWindow(parent)
{
    // The window fills its own background (paintBackground), so that its
    // first paint can make the backing store present before writing to it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(900, 560);
    resize(1100, 720);
    m_root = new RootWindowView(appModel, this);
    setCentralWidget(m_root);
    setWindowTitle(m_root->windowTitle());
    connect(m_root, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
}

bool MainWindow::event(QEvent *event)
{
    // Before QMainWindow's own painting (the separators of dock areas).
    if (event->type() == QEvent::Paint) {
        prefaultBackingStore();
        paintBackground(static_cast<QPaintEvent *>(event)->region());
    }
    return QMainWindow::event(event);
}

void MainWindow::prefaultBackingStore()
{
    // A window's backing store is new memory each time it is made, on the
    // first show and on a resize, and the paint that follows writes all of
    // it: 3 MB for the first window, about 800 page faults. On a virtual
    // machine each fault costs many microseconds; one call makes them all
    // present for far less. The picture is the platform's own memory (shared
    // memory on X11 and Wayland, the heap elsewhere); it is only read here.
    QBackingStore *store = backingStore();
    QPaintDevice *device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto *picture = static_cast<const QImage *>(device);
    const std::pair<const uchar *, qsizetype> memory(picture->constBits(), picture->sizeInBytes());
    if (std::find(m_prefaulted.begin(), m_prefaulted.end(), memory) != m_prefaulted.end())
        return;
    std::rotate(m_prefaulted.rbegin(), m_prefaulted.rbegin() + 1, m_prefaulted.rend());
    m_prefaulted.front() = memory;
    prefaultPages(memory.first, std::size_t(memory.second));
}

void MainWindow::paintBackground(const QRegion &region)
{
    // What Qt paints under a window that leaves its background to it: the
    // palette's window brush, copied in with its alpha, a texture tiled from
    // the window's corner and a bounding-box gradient spread over the window.
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QBrush background = palette().brush(QPalette::Window);
    if (background.style() == Qt::SolidPattern) {
        for (const QRect &rect : region)
            painter.fillRect(rect, background);
        return;
    }
    painter.setClipRegion(region);
    painter.fillRect(rect(), background);
}

} // namespace varn
