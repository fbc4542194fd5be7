#pragma once

#include "model/WorkspaceModel.h"

#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace varn {

class SymbolLabel;

// The strip at the bottom of the workspace window: the connection's state
// (a green dot while connected, "Connection lost — " with a Reconnect
// button, "Disconnected", "Connecting…"), the transaction state while a
// transaction is open or failed, and on the right the data page's status
// while the Data tab shows a relation. It only reads the workspace; its one
// action is Reconnect.
class StatusBar : public QWidget
{
    Q_OBJECT

public:
    // The workspace has to outlive the bar.
    explicit StatusBar(WorkspaceModel *workspace, QWidget *parent = nullptr);

    QLabel *connectedBadge() const { return m_connected; }
    QWidget *lostBadge() const { return m_lost; }
    SymbolLabel *lostLabel() const { return m_lostLabel; }
    QPushButton *reconnectButton() const { return m_reconnect; }
    SymbolLabel *disconnectedBadge() const { return m_disconnected; }
    SymbolLabel *connectingBadge() const { return m_connecting; }
    SymbolLabel *transactionLabel() const { return m_transaction; }
    QLabel *dataStatus() const { return m_dataStatus; }
    // A reconnect started here is still running.
    bool isReconnecting() const { return m_reconnecting; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showStatus();
    void showTransactionState();
    void followDataBrowse();
    void showDataStatus();
    void reconnect();
    QCoro::Task<> runReconnect();

    QPointer<WorkspaceModel> m_workspace;
    QLabel *m_connected;
    QWidget *m_lost;
    SymbolLabel *m_lostLabel;
    QPushButton *m_reconnect;
    SymbolLabel *m_disconnected;
    SymbolLabel *m_connecting;
    SymbolLabel *m_transaction;
    QLabel *m_dataStatus;
    QMetaObject::Connection m_dataStatusConnection;
    bool m_reconnecting = false;
};

} // namespace varn
