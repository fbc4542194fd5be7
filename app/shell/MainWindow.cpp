#include "shell/MainWindow.h"

#include "shell/RootWindowView.h"

namespace varn {

MainWindow::MainWindow(AppModel &appModel, QWidget *parent) : QMainWindow(parent)
{
    setMinimumSize(900, 560);
    resize(1100, 720);
    m_root = new RootWindowView(appModel, this);
    setCentralWidget(m_root);
    setWindowTitle(m_root->windowTitle());
    connect(m_root, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
}

} // namespace varn
