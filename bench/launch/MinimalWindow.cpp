// The anchor of the launch benchmark: the least a Qt Widgets program does to
// show a window, with the same probe as Varn's.

#include "common/FirstWindowProbe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    varn::FirstWindowProbe::installIfAsked();
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1100, 720); // the size of Varn's main window
    window.show();
    return QApplication::exec();
}
