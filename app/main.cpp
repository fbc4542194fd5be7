#include "MainWindow.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Varn"));
    varn::MainWindow window;
    window.show();
    return QApplication::exec();
}
