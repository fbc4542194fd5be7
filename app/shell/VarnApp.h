#pragma once

#include "shell/PreferencesView.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QAction;
class QMenu;

namespace varn {

class AppModel;
class MainWindow;
class SoftwareUpdater;
class VarnCommands;

// The application: the one application model of the process, the
// software updater, the main window with its menus and the Settings window.
class VarnApp : public QObject
{
    Q_OBJECT
public:
    // Names the application, so that settings and data land in "Varn"
    // folders. Call once, right after the QApplication is made.
    static void setUpApplication();

    // The application model on the default folder and the system keyring,
    // the updater on the build's update-signing key.
    VarnApp();
    VarnApp(std::unique_ptr<AppModel> appModel, const QString &updatePublicKey);
    ~VarnApp() override;

    void show();

    AppModel &appModel() const { return *m_appModel; }
    SoftwareUpdater &updater() const { return *m_updater; }
    MainWindow &mainWindow() const { return *m_mainWindow; }
    VarnCommands &commands() const { return *m_commands; }

    QAction *settingsAction() const { return m_settings; }
    QAction *aboutAction() const { return m_about; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *quitAction() const { return m_quit; }
    // The Settings window once it was opened, else null.
    PreferencesView *preferencesView() const { return m_preferences; }

private:
    void buildMenus();
    void showSettings();
    void showAbout();
    void showUpdateResult(const QString &message);

    std::unique_ptr<AppModel> m_appModel;
    std::unique_ptr<SoftwareUpdater> m_updater;
    std::unique_ptr<MainWindow> m_mainWindow;
    VarnCommands *m_commands = nullptr;
    QPointer<PreferencesView> m_preferences;

    QAction *m_settings = nullptr;
    QAction *m_about = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_quit = nullptr;
};

} // namespace varn
