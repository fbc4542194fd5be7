/*
 * Hosts one screen at a time in a layout without margins and swaps it when the application model's
 * active workspace changes. showActiveScreen picks the workspace or connection screen, and
 * setScreen retires the old one, installs the new one and forwards its title. At start-up, a
 * zero-delay timer reports the state files that could not be read. They all go into one
 * window-modal alert, with one line of text and one line of detail per file.
 */
#include "shell/RootWindowView.h"

#include "model/AppModel.h"
#include "connect/ConnectionScreen.h"
#include "model/WorkspaceModel.h"
#include "workspace/WorkspaceView.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

namespace varn {

RootWindowView::RootWindowView(AppModel &appModel, QWidget *parent) : QWidget(parent), m_appModel(appModel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_appModel, &AppModel::activeWorkspaceChanged, this, &RootWindowView::showActiveScreen);
    // Called directly so that a screen exists before the window first shows; later changes arrive
    // through the signal.
    showActiveScreen();
    // Once the window is up, so the alert sits over it.
    QTimer::singleShot(0, this, &RootWindowView::showUnreadableFiles);
}

QString RootWindowView::unreadableFileText(const ConnectionStore::UnreadableFile &file)
{
    // The favorites file is recognised by its file name alone, whatever its directory; any other
    // name is described as query history.
    const bool favorites = QFileInfo(file.path).fileName() == QLatin1String(ConnectionStore::connectionsFileName);
    return tr("Varn could not read its %1 file %2: %3.")
        .arg(favorites ? tr("favorites") : tr("query history"), file.path, file.reason);
}

QString RootWindowView::unreadableFileDetail(const ConnectionStore::UnreadableFile &file)
{
    const bool favorites = QFileInfo(file.path).fileName() == QLatin1String(ConnectionStore::connectionsFileName);
    const QString shown = favorites ? tr("The list shows the favorites that could be read.")
                                    : tr("The history shows nothing from it.");
    // With keptAs set, the alert names where the content now is; otherwise it says the file stays
    // in place until the next save.
    if (file.keptAs)
        return tr("Its content was kept as %1. %2").arg(*file.keptAs, shown);
    return tr("It is left as it is, and will be moved aside before Varn saves this file again. %1").arg(shown);
}

void RootWindowView::showUnreadableFiles()
{
    const QList<ConnectionStore::UnreadableFile> files = m_appModel.takeUnreadableFiles();
    if (files.isEmpty())
        return;
    QStringList texts;
    QStringList details;
    for (const ConnectionStore::UnreadableFile &file : files) {
        texts.append(unreadableFileText(file));
        details.append(unreadableFileDetail(file));
    }
    auto *alert = new QMessageBox(QMessageBox::Warning, tr("Saved File Not Read"), texts.join(u'\n'), QMessageBox::Ok,
                                  window());
    alert->setObjectName(QStringLiteral("unreadable-file"));
    alert->setInformativeText(details.join(u'\n'));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the alert window-modal and returns at once, so start-up is not held up;
    // WA_DeleteOnClose frees the alert once it is dismissed.
    alert->open();
}

ConnectionScreen *RootWindowView::connectionScreen() const
{
    return qobject_cast<ConnectionScreen *>(m_screen.data());
}

void RootWindowView::showActiveScreen()
{
    const std::shared_ptr<WorkspaceModel> workspace = m_appModel.activeWorkspace();
    // m_screen is a QPointer, so it is null before the first screen or after the screen was
    // destroyed elsewhere; a screen is then built even for the same workspace.
    if (m_screen && workspace.get() == m_shownWorkspace)
        return; // the same branch: the shown screen stays, with its state
    m_shownWorkspace = workspace.get();
    if (workspace)
        setScreen(new WorkspaceView(workspace, this));
    else
        setScreen(new ConnectionScreen(m_appModel, this));
}

void RootWindowView::setScreen(QWidget *screen)
{
    if (m_screen) {
        // This may run inside a slot or a continuation of the old screen
        // (a connect that succeeded, a Disconnect), so it is only taken out
        // here and deleted once control is back in the event loop.
        disconnect(m_titleConnection);
        layout()->removeWidget(m_screen);
        m_screen->hide();
        m_screen->deleteLater();
    }
    m_screen = screen;
    layout()->addWidget(screen);
    setWindowTitle(screen->windowTitle());
    // The connection is kept so that the next swap can cut it before the old screen is deleted.
    // That screen stays alive until deleteLater runs and could otherwise overwrite the new
    // screen's title.
    m_titleConnection = connect(screen, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    screen->show();
    // Focus moves to the new screen so that keyboard input follows the swap.
    screen->setFocus();
}

} // namespace varn
