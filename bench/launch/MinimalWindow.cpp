// The anchor of the launch benchmark: the least a Qt Widgets program does to
// show a window with some text in it (any real first window draws text),
// with the same probe as Varn's.

#include "FirstWindowProbe.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    varn::FirstWindowProbe::install();
    QLabel window(QStringLiteral("Minimal"));
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(1100, 720); // the size of Varn's main window
    window.show();
    return QApplication::exec();
}
