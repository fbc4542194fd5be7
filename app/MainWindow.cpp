/*
 * Sets the main window's title and a minimum size of 900 by 560 pixels.
 */
#include "MainWindow.h"

namespace varn {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Varn"));
    setMinimumSize(900, 560);
}

} // namespace varn
