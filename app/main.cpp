#include "core/StartHeap.h"
#include "shell/VarnApp.h"

#include <QApplication>

// The launch benchmark builds this program once more with the probe that
// reports its first window; the program itself is built without it.
#ifdef VARN_FIRST_WINDOW_PROBE
#include "FirstWindowProbe.h"
#endif

int main(int argc, char *argv[])
{
    // What the first window needs of the heap, in one call.
    varn::prefaultStartHeap(1024 * 1024);
    QApplication application(argc, argv);
    varn::VarnApp::setUpApplication();
#ifdef VARN_FIRST_WINDOW_PROBE
    varn::FirstWindowProbe::install();
#endif
    varn::VarnApp app;
    app.show();
    return QApplication::exec();
}
