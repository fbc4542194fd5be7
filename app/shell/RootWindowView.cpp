#include "shell/RootWindowView.h"

#include "model/AppModel.h"
#include "connect/ConnectionScreen.h"
#include "model/WorkspaceModel.h"
#include "workspace/WorkspaceView.h"

#include <QVBoxLayout>

namespace varn {

RootWindowView::RootWindowView(AppModel &appModel, QWidget *parent) : QWidget(parent), m_appModel(appModel)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    connect(&m_appModel, &AppModel::activeWorkspaceChanged, this, &RootWindowView::showActiveScreen);
    showActiveScreen();
}

ConnectionScreen *RootWindowView::connectionScreen() const
{
    return qobject_cast<ConnectionScreen *>(m_screen.data());
}

void RootWindowView::showActiveScreen()
{
    const std::shared_ptr<WorkspaceModel> workspace = m_appModel.activeWorkspace();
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
    m_titleConnection = connect(screen, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    screen->show();
    screen->setFocus();
}

} // namespace varn
