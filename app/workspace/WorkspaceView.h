#pragma once

#include "common/ErrorAlert.h"
#include "model/WorkspaceModel.h"

#include <QCoroTask>
#include <QList>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QSplitter;

namespace varn {

class QueryView;

class DataBrowseModel;
class SidebarView;
class StatusBar;

// The window content of an open connection: the sidebar on the left; on the
// right the tab picker, the screen of the selected tab and the status bar.
// The window title names the connection, the subtitle beside the picker
// shows the server version, and the workspace's error text appears in an
// alert. Every state lives in the workspace: tab, selection, the models of
// the selected relation and the error text.
class WorkspaceView : public QWidget
{
    Q_OBJECT

public:
    // What the detail area shows.
    enum class Detail {
        nothing,     // a tab whose model is missing
        placeholder, // "Select a table"
        extensions,
        structure,
        dataBrowse,
        relations,
        tableInfo,
        query,
    };

    static QString placeholderTitle() { return QStringLiteral("Select a table"); }
    static QString placeholderSymbol() { return QStringLiteral("sidebar.left"); }
    static QString placeholderDescription()
    {
        return QStringLiteral("Choose a table or view from the sidebar, or open the Query tab.");
    }
    // The symbol of a tab in the picker.
    static QString symbolFor(WorkspaceTab tab);

    // The screen for a tab, a sidebar selection and whether the selected
    // relation's structure and data models exist.
    static Detail detailFor(WorkspaceTab tab, const std::optional<SidebarItem> &selection, bool hasStructure,
                            bool hasDataBrowse);

    explicit WorkspaceView(std::shared_ptr<WorkspaceModel> workspace, QWidget *parent = nullptr);
    ~WorkspaceView() override;

    WorkspaceModel *workspace() const { return m_workspace.get(); }

    Detail detail() const { return m_detail; }
    // The widget the detail area shows; null when it shows nothing.
    QWidget *detailWidget() const { return m_detailWidget; }
    SidebarView *sidebar() const { return m_sidebar; }
    StatusBar *statusBar() const { return m_statusBar; }
    QWidget *tabPicker() const { return m_picker; }
    QAbstractButton *tabButton(WorkspaceTab tab) const;
    QLabel *subtitle() const { return m_subtitle; }
    // The error alert while it is shown, else null.
    QMessageBox *errorAlert() const { return m_alert->box(); }

private:
    void showDetail();
    QWidget *makeDetailWidget(Detail detail);
    void showSelectedTab();
    void selectedTabChanged();

    std::shared_ptr<WorkspaceModel> m_workspace;
    QSplitter *m_split;
    SidebarView *m_sidebar;
    QWidget *m_picker;
    QButtonGroup *m_tabButtons;
    QLabel *m_subtitle;
    QGridLayout *m_toolbarLayout;
    QWidget *m_detailArea;
    StatusBar *m_statusBar;

    Detail m_detail = Detail::nothing;
    // The model object the shown screen was made for; a screen is made anew
    // when it changes.
    const QObject *m_detailModel = nullptr;
    QPointer<QWidget> m_detailWidget;
    // Made on the first visit of the Query tab and kept while the window lives.
    QPointer<QueryView> m_queryView;

    ErrorAlert *m_alert;
};

} // namespace varn
