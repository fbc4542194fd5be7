// What showing the first window costs the process beyond its own widgets: it
// runs in a program of its own, so nothing else has loaded or started
// anything before it.

#include "ShellTestSupport.h"
#include "shell/MainWindow.h"

#include <QDir>
#include <QTest>

using namespace varn;
using namespace varn::shelltest;

namespace {

using FirstWindowTest = ShellFixture;

// The window, its menu bar and its group boxes draw without reading an image
// whose format has to be guessed (which loads every image plugin), and
// without handing a fill to Qt's thread pool (which starts its threads).
TEST_F(FirstWindowTest, ShowsWithoutImagePluginsOrPaintingThreads)
{
    VarnApp app(makeAppModel(), QString());
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&app.mainWindow()));
    app.mainWindow().repaint();

    const QStringList loaded = loadedLibraries();
    EXPECT_TRUE(loaded.join(u'\n').contains(QStringLiteral("/libQt6Widgets.so"))); // the list is the real one
    for (const QString &library : loaded)
        EXPECT_FALSE(library.contains(QStringLiteral("/imageformats/"))) << library.toStdString();
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(threads.size(), 1) << threads.join(u' ').toStdString();
}

} // namespace
