#include "common/FirstWindowProbe.h"
#include "shell/VarnApp.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    varn::VarnApp::setUpApplication();
    varn::FirstWindowProbe::installIfAsked();
    varn::VarnApp app;
    app.show();
    return QApplication::exec();
}
