#pragma once

#include "security/ConnectionStore.h"

#include <QMetaObject>
#include <QPointer>
#include <QWidget>

namespace varn {

class AppModel;
class ConnectionScreen;
class WorkspaceModel;

// The main window's content: the workspace screen while a connection is
// open (the application model's active workspace), the connection screen
// otherwise. When the branch changes, the screen of the other branch goes
// away with its state; a screen is always deleted later, never from within
// one of its own slots. The window title follows the shown screen's title.
// A state file that could not be read at start-up is reported in an alert
// over the window once it shows (object name "unreadable-file").
class RootWindowView : public QWidget
{
    Q_OBJECT
public:
    explicit RootWindowView(AppModel &appModel, QWidget *parent = nullptr);

    QWidget *currentScreen() const { return m_screen; }
    // The connection screen while it is shown, else null.
    ConnectionScreen *connectionScreen() const;

    // What the alert says of a file: which one, why, and where it was kept.
    static QString unreadableFileText(const ConnectionStore::UnreadableFile &file);
    static QString unreadableFileDetail(const ConnectionStore::UnreadableFile &file);

private:
    void showActiveScreen();
    void showUnreadableFiles();
    void setScreen(QWidget *screen);

    AppModel &m_appModel;
    QPointer<QWidget> m_screen;
    // The workspace the shown screen belongs to; null for the connection
    // screen. Compared only, never dereferenced; the workspace screen holds
    // it, so no other workspace can take its address while it shows.
    const WorkspaceModel *m_shownWorkspace = nullptr;
    QMetaObject::Connection m_titleConnection;
};

} // namespace varn
