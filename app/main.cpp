#include "core/Prefault.h"
#include "shell/VarnApp.h"

#include <QApplication>

// The launch benchmark builds this program once more with the probe that
// reports its first window; the program itself is built without it.
#ifdef VARN_FIRST_WINDOW_PROBE
#include "FirstWindowProbe.h"
#endif

int main(int argc, char *argv[])
{
    // Building and painting the first window grows the heap by about a
    // megabyte; its pages are made present together, not one fault at a time.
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
