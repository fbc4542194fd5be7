#include "shell/VarnApp.h"

#include "common/ApplicationStyle.h"
#include "common/ButtonKeys.h"
#include "model/AppModel.h"
#include "shell/MainWindow.h"
#include "shell/PreferencesView.h"
#include "shell/SoftwareUpdater.h"
#include "shell/VarnCommands.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QShortcut>
#include <csignal>

namespace varn {

void VarnApp::setUpApplication()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Varn"));
    QCoreApplication::setApplicationName(QStringLiteral("Varn"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARN_VERSION));
    // A file that grows past the process's size limit would end Varn with
    // this signal; ignored, the write fails instead and is reported.
    std::signal(SIGXFSZ, SIG_IGN);
    ApplicationStyle::install();
    ButtonKeys::install();
}

VarnApp::VarnApp() : VarnApp(std::make_unique<AppModel>(), QStringLiteral(VARN_UPDATE_PUBLIC_KEY)) {}

VarnApp::VarnApp(std::unique_ptr<AppModel> appModel, const QString &updatePublicKey)
    : m_appModel(std::move(appModel)), m_updater(std::make_unique<SoftwareUpdater>(updatePublicKey))
{
    m_mainWindow = std::make_unique<MainWindow>(*m_appModel);
    m_commands = new VarnCommands(*m_appModel, this);
    buildMenus();
}

VarnApp::~VarnApp()
{
    // The windows and the commands refer to the model: they go first.
    delete m_commands;
    m_mainWindow.reset();
}

void VarnApp::show()
{
    m_mainWindow->show();
}

void VarnApp::buildMenus()
{
    QMenuBar *bar = m_mainWindow->menuBar();

    // There is no application menu on Linux: Quit goes to File, Settings to
    // Edit, About and the update check to Help. The roles move them to the
    // application menu on macOS.
    QMenu *file = bar->addMenu(tr("&File"));
    m_quit = file->addAction(tr("Quit"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setMenuRole(QAction::QuitRole);
    connect(m_quit, &QAction::triggered, qApp, &QApplication::closeAllWindows, Qt::QueuedConnection);

    QMenu *edit = bar->addMenu(tr("&Edit"));
    m_settings = edit->addAction(tr("Settings…"));
    m_settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    m_settings->setMenuRole(QAction::PreferencesRole);
    connect(m_settings, &QAction::triggered, this, &VarnApp::showSettings);

    QMenu *help = bar->addMenu(tr("&Help"));
    m_about = help->addAction(tr("About Varn"));
    m_about->setMenuRole(QAction::AboutRole);
    connect(m_about, &QAction::triggered, this, &VarnApp::showAbout);
    m_checkForUpdates = help->addAction(tr("Check for Updates…"));
    m_checkForUpdates->setMenuRole(QAction::ApplicationSpecificRole);
    m_checkForUpdates->setEnabled(m_updater->canCheckForUpdates());
    connect(m_updater.get(), &SoftwareUpdater::canCheckForUpdatesChanged, m_checkForUpdates, &QAction::setEnabled);
    connect(m_checkForUpdates, &QAction::triggered, m_updater.get(), &SoftwareUpdater::checkForUpdates);
    connect(m_updater.get(), &SoftwareUpdater::updateCheckFinished, this, &VarnApp::showUpdateResult);

    m_commands->install(bar, file, help->menuAction());

    // F10 opens the menu bar, as in other desktop programs here.
    auto *openMenus = new QShortcut(QKeySequence(Qt::Key_F10), m_mainWindow.get());
    connect(openMenus, &QShortcut::activated, bar, [bar] {
        if (!bar->actions().isEmpty()) {
            bar->setFocus(Qt::MenuBarFocusReason);
            bar->setActiveAction(bar->actions().first());
        }
    });
}

void VarnApp::showSettings()
{
    if (!m_preferences) {
        // A window of its own, owned by the main window so that closing the
        // main window still ends the application.
        // A dialog-like window of the main window: the window manager keeps
        // it above and centred on it.
        m_preferences = new PreferencesView(m_mainWindow.get());
        m_preferences->setWindowFlags(Qt::Dialog);
        m_preferences->setAttribute(Qt::WA_DeleteOnClose);
        m_preferences->adjustSize();
        const QRect frame = m_mainWindow->frameGeometry();
        QRect placed(QPoint(), m_preferences->size());
        placed.moveCenter(frame.center());
        m_preferences->move(placed.topLeft());
    }
    m_preferences->show();
    m_preferences->raise();
    m_preferences->activateWindow();
}

void VarnApp::showAbout()
{
    QMessageBox::about(m_mainWindow.get(), tr("About Varn"),
                       QStringLiteral("<b>Varn</b> %1").arg(QCoreApplication::applicationVersion()));
}

void VarnApp::showUpdateResult(const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Information, tr("Check for Updates"), message, QMessageBox::Ok,
                                m_mainWindow.get());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace varn
