// The application window without a connection: its menus, their shortcuts
// and roles, the update command, the Settings window and the window size;
// a file that outgrows the process's size limit fails instead of ending it.

#include "shell/MainWindow.h"
#include "shell/PreferencesView.h"
#include "shell/RootWindowView.h"
#include "ShellTestSupport.h"
#include "shell/SoftwareUpdater.h"
#include "shell/VarnCommands.h"

#include <QAction>
#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <sys/resource.h>

using namespace varn;
using namespace varn::shelltest;

namespace {

class VarnAppTest : public ShellFixture
{
protected:
    std::unique_ptr<VarnApp> makeApp(const QString &updateKey = QString())
    {
        auto app = std::make_unique<VarnApp>(makeAppModel(), updateKey);
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&app->mainWindow()));
        return app;
    }

    static QMenu *menu(const VarnApp &app, const QString &title)
    {
        for (QAction *action : app.mainWindow().menuBar()->actions())
            if (QString(action->text()).remove(u'&') == title)
                return action->menu();
        ADD_FAILURE() << "no menu " << title.toStdString();
        return nullptr;
    }

    // The items of a menu as "title|shortcut", separators as "-".
    static QStringList items(const QMenu *menu)
    {
        QStringList list;
        for (const QAction *action : menu->actions())
            list.append(action->isSeparator()
                            ? QStringLiteral("-")
                            : action->text() + u'|' + action->shortcut().toString(QKeySequence::PortableText));
        return list;
    }
};

// The client libraries are opened when a connection, tunnel or keyring first
// needs them, so none of them (nor what they pull in) is loaded to show the
// first window.
TEST_F(VarnAppTest, TheFirstWindowShowsWithoutLoadingTheClientLibraries)
{
    const auto app = makeApp();
    const QStringList loaded = loadedLibraries();
    for (const char *library : {"/libpq.so", "/libssh.so", "/libsecret-1.so", "/libcrypto.so", "/libssl.so"})
        EXPECT_FALSE(loaded.join(u'\n').contains(QString::fromLatin1(library))) << library;
    EXPECT_TRUE(loaded.join(u'\n').contains(QStringLiteral("/libQt6Widgets.so"))); // the list is the real one
}

// Without the set-up the kernel's signal would end this test process.
TEST_F(VarnAppTest, AFilePastTheSizeLimitFailsToWriteAndTheProcessGoesOn)
{
    VarnApp::setUpApplication();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("big"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QByteArray bytes(8192, 'x');
    const qint64 first = file.write(bytes);
    const qint64 second = file.write(bytes.mid(first));
    const QString reason = file.errorString();
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_EQ(first, 4096);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(reason, "File too large");
}

TEST_F(VarnAppTest, MenusHoldEveryCommandWithItsShortcut)
{
    const auto app = makeApp();
    QStringList titles;
    QStringList mnemonics;
    for (QAction *action : app->mainWindow().menuBar()->actions()) {
        titles.append(QString(action->text()).remove(u'&'));
        mnemonics.append(QKeySequence::mnemonic(action->text()).toString(QKeySequence::PortableText));
    }
    EXPECT_EQ(titles, QStringList({"File", "Edit", "View", "Query", "Help"}));
    // Alt and a letter opens each menu; no two share a letter.
    EXPECT_EQ(mnemonics, QStringList({"Alt+F", "Alt+E", "Alt+V", "Alt+Q", "Alt+H"}));

    EXPECT_EQ(items(menu(*app, QStringLiteral("File"))), QStringList({"New Query Tab|Ctrl+T", "-", "Quit|Ctrl+Q"}));
    EXPECT_EQ(items(menu(*app, QStringLiteral("Edit"))), QStringList({"Settings…|Ctrl+,"}));
    EXPECT_EQ(items(menu(*app, QStringLiteral("View"))),
              QStringList({"Structure|Ctrl+1", "Data|Ctrl+2", "Relations|Ctrl+3", "Info|Ctrl+4", "Query|Ctrl+5"}));
    EXPECT_EQ(items(menu(*app, QStringLiteral("Query"))),
              QStringList({"Execute All|Ctrl+R", "Execute Selection or Current Statement|Ctrl+Alt+R",
                           "Cancel Query|Ctrl+.", "-", "Begin Transaction|", "Commit|", "Rollback|"}));
    EXPECT_EQ(items(menu(*app, QStringLiteral("Help"))), QStringList({"About Varn|", "Check for Updates…|"}));

    // The roles that move these items to the application menu on macOS.
    EXPECT_EQ(app->quitAction()->menuRole(), QAction::QuitRole);
    EXPECT_EQ(app->settingsAction()->menuRole(), QAction::PreferencesRole);
    EXPECT_EQ(app->aboutAction()->menuRole(), QAction::AboutRole);
    EXPECT_EQ(app->checkForUpdatesAction()->menuRole(), QAction::ApplicationSpecificRole);
    for (QAction *action : menu(*app, QStringLiteral("View"))->actions())
        EXPECT_EQ(action->menuRole(), QAction::NoRole) << action->text().toStdString();
}

TEST_F(VarnAppTest, WithoutAConnectionEveryConnectionCommandIsDisabledAndItsShortcutDoesNothing)
{
    const auto app = makeApp();
    for (const char *title : {"View", "Query"}) {
        for (QAction *action : menu(*app, QString::fromLatin1(title))->actions()) {
            if (!action->isSeparator()) {
                EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
            }
        }
    }
    EXPECT_FALSE(app->commands().newQueryTabAction()->isEnabled());
    EXPECT_FALSE(app->commands().rollbackAction()->isEnabled());
    EXPECT_TRUE(app->settingsAction()->isEnabled());
    EXPECT_TRUE(app->aboutAction()->isEnabled());
    EXPECT_TRUE(app->quitAction()->isEnabled());

    QSignalSpy newTab(app->commands().newQueryTabAction(), &QAction::triggered);
    QSignalSpy structure(app->commands().viewActions().first(), &QAction::triggered);
    QSignalSpy executeAll(app->commands().executeAllAction(), &QAction::triggered);
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &app->mainWindow();
    QTest::keyClick(focus, Qt::Key_T, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(newTab.count(), 0);
    EXPECT_EQ(structure.count(), 0);
    EXPECT_EQ(executeAll.count(), 0);
    EXPECT_EQ(app->appModel().activeWorkspace(), nullptr);
}

TEST_F(VarnAppTest, TheUpdateCommandFollowsTheUpdater)
{
    {
        // A build without an update-signing key: the updater never starts.
        const auto app = makeApp();
        EXPECT_FALSE(app->updater().isStarted());
        EXPECT_FALSE(app->updater().canCheckForUpdates());
        EXPECT_FALSE(app->checkForUpdatesAction()->isEnabled());
        QSignalSpy started(&app->updater(), &SoftwareUpdater::updateCheckStarted);
        app->updater().checkForUpdates();
        EXPECT_EQ(started.count(), 0);
    }
    {
        const auto app = makeApp(QStringLiteral("dGVzdCBrZXk="));
        EXPECT_TRUE(app->updater().isStarted());
        EXPECT_TRUE(app->checkForUpdatesAction()->isEnabled());
        // While a check runs no second one can start, and the item says so.
        std::optional<bool> enabledDuringCheck;
        QObject::connect(&app->updater(), &SoftwareUpdater::updateCheckStarted, [&] {
            enabledDuringCheck = app->checkForUpdatesAction()->isEnabled();
        });
        QSignalSpy finished(&app->updater(), &SoftwareUpdater::updateCheckFinished);
        app->checkForUpdatesAction()->trigger();
        ASSERT_TRUE(enabledDuringCheck.has_value());
        EXPECT_FALSE(*enabledDuringCheck);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_TRUE(app->checkForUpdatesAction()->isEnabled());
    }
}

TEST_F(VarnAppTest, WindowStartsOnTheConnectionScreenAndKeepsItsMinimumSize)
{
    const auto app = makeApp();
    MainWindow &window = app->mainWindow();
    EXPECT_EQ(window.minimumSize(), QSize(900, 560));
    window.resize(300, 200);
    EXPECT_GE(window.width(), 900);
    EXPECT_GE(window.height(), 560);
    EXPECT_NE(window.rootView()->connectionScreen(), nullptr);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Varn \u2014 Connect"));
}

// In the window as the program sets it up, the cursor starts in Name, and
// Return on a focused button presses that button: Save Favorite saves, and
// no connect starts.
TEST_F(VarnAppTest, ReturnOnAFocusedButtonPressesThatButton)
{
    VarnApp::setUpApplication();
    const auto app = makeApp();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&app->mainWindow()));
    ConnectionScreen *screen = app->mainWindow().rootView()->connectionScreen();
    ASSERT_NE(screen, nullptr);
    // The cursor starts in the first field.
    EXPECT_EQ(QApplication::focusWidget(), screen->findChild<QLineEdit *>(QStringLiteral("conn-name")));
    screen->findChild<QLineEdit *>(QStringLiteral("conn-name"))->setText(QStringLiteral("Shop"));
    screen->findChild<QLineEdit *>(QStringLiteral("conn-username"))->setText(QStringLiteral("alice"));
    auto *save = screen->findChild<QPushButton *>(QStringLiteral("save-favorite"));
    save->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(save->hasFocus());
    QTest::keyClick(save, Qt::Key_Return);
    EXPECT_EQ(app->appModel().favorites().size(), 1);
    EXPECT_FALSE(screen->model().isConnecting());
    EXPECT_EQ(app->appModel().activeWorkspace(), nullptr);
}

// The window fills its own background: between its widgets, its backing
// store shows what Qt paints under a window that leaves the background to
// it (a plain window beside it), for a plain, a translucent and a textured
// window brush, after the first paint and after a resize (a new backing store).
TEST_F(VarnAppTest, TheWindowBackgroundIsWhatQtPaintsUnderAWindow)
{
    const auto app = makeApp();
    MainWindow &window = app->mainWindow();
    QWidget plain;
    plain.resize(window.size());
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));

    QImage tile(3, 2, QImage::Format_RGB32);
    tile.fill(QColor(20, 40, 200));
    tile.setPixelColor(0, 0, QColor(250, 220, 0));
    const QBrush brushes[] = {QBrush(QColor(200, 40, 40)), QBrush(QColor(10, 150, 60, 90)),
                              QBrush(QPixmap::fromImage(tile))};
    auto shown = [](QWidget &widget, const QRect &area) {
        QPaintDevice *device = widget.backingStore()->paintDevice();
        return device->devType() == QInternal::Image ? static_cast<const QImage *>(device)->copy(area) : QImage();
    };
    for (const QSize size : {QSize(1100, 720), QSize(1000, 700)}) {
        window.resize(size);
        plain.resize(size);
        // Empty space in the bar of buttons, painted by the window alone.
        const QRect area(window.width() / 4, window.height() - 26, 6, 4);
        for (QWidget *widget = window.childAt(area.center()); widget && widget != &window;
             widget = widget->parentWidget())
            ASSERT_FALSE(widget->autoFillBackground()) << widget->metaObject()->className();
        for (const QBrush &brush : brushes) {
            SCOPED_TRACE(brush.style() == Qt::SolidPattern ? brush.color().name(QColor::HexArgb).toStdString()
                                                           : std::string("texture"));
            QPalette palette = window.palette();
            palette.setBrush(QPalette::Window, brush);
            for (QWidget *widget : {static_cast<QWidget *>(&window), &plain}) {
                widget->setPalette(palette);
                widget->repaint();
            }
            const QImage expected = shown(plain, area);
            ASSERT_FALSE(expected.isNull());
            EXPECT_EQ(shown(window, area), expected);
        }
    }
}

TEST_F(VarnAppTest, SettingsShortcutOpensOneSettingsWindow)
{
    const auto app = makeApp();
    EXPECT_EQ(app->preferencesView(), nullptr);
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &app->mainWindow();
    QTest::keyClick(focus, Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_NE(app->preferencesView(), nullptr);
    PreferencesView *settings = app->preferencesView();
    EXPECT_TRUE(settings->isWindow());
    EXPECT_TRUE(settings->isVisible());
    app->settingsAction()->trigger();
    EXPECT_EQ(app->preferencesView(), settings);
    EXPECT_EQ(app->mainWindow().findChildren<PreferencesView *>().size(), 1);

    // A window of the main window, in front of it, that Escape and Ctrl+W close.
    EXPECT_EQ(settings->parentWidget(), &app->mainWindow());
    EXPECT_TRUE(settings->windowFlags().testFlag(Qt::Dialog));
    EXPECT_TRUE(app->mainWindow().frameGeometry().contains(settings->frameGeometry().center()));
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), QKeyCombination(Qt::ControlModifier, Qt::Key_W)}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        app->settingsAction()->trigger();
        QPointer<PreferencesView> shown = app->preferencesView();
        ASSERT_TRUE(shown);
        QTest::keyClick(shown, keys.key(), keys.keyboardModifiers());
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }));
    }
}

TEST_F(VarnAppTest, F10OpensTheMenuBar)
{
    const auto app = makeApp();
    QMenuBar *bar = app->mainWindow().menuBar();
    EXPECT_EQ(bar->activeAction(), nullptr);
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : &app->mainWindow();
    QTest::keyClick(focus, Qt::Key_F10);
    EXPECT_EQ(bar->activeAction(), bar->actions().first());
}

} // namespace

namespace {

// A favorites file cut short is no silent empty list: the window says which
// file could not be read, why, and where its content was kept, once.
TEST_F(VarnAppTest, AnUnreadableFavoritesFileIsReportedWhenTheListIsRead)
{
    ASSERT_TRUE(QDir().mkpath(storeFolder()));
    const QString path = storeFolder() + QStringLiteral("/connections.json");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray cut = "[\n    {\n        \"applicationName\": \"Varn\",\n        \"host\": \"db.exa";
    file.write(cut);
    file.close();

    const std::unique_ptr<VarnApp> app = makeApp();
    QMessageBox *alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        alert = app->mainWindow().findChild<QMessageBox *>(QStringLiteral("unreadable-file"));
        return alert && alert->isVisible();
    }, 5000));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->text().startsWith(QStringLiteral("Varn could not read its favorites file %1: it is not valid JSON")
                                             .arg(path)))
        << alert->text().toStdString();
    const QStringList kept = QDir(storeFolder()).entryList({QStringLiteral("connections.json.unreadable-*")});
    ASSERT_EQ(kept.size(), 1);
    const QString keptPath = storeFolder() + u'/' + kept.first();
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("Its content was kept as %1.").arg(keptPath)))
        << alert->informativeText().toStdString();
    QFile copy(keptPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), cut);
    alert->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(app->mainWindow().rootView()->connectionScreen()->model().appModel().takeUnreadableFiles().isEmpty())
        << "told once";
}

} // namespace
