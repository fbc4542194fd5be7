/*
 * Builds the bottom strip of the workspace window and keeps it in step with a WorkspaceModel
 * through its signals. The constructor creates four connection badges, a transaction label and a
 * data status at the right end. It wires the model's signals to the show methods and calls each of
 * them once, so the bar matches the model before any signal arrives. followDataBrowse moves the
 * data status subscription to whichever DataBrowseModel the workspace holds at the time. Reconnect
 * runs the workspace's connectAndLoad as a coroutine, and m_reconnecting keeps a second one from
 * starting while the first is still running.
 */
#include "workspace/StatusBar.h"

#include "model/DataBrowseModel.h"
#include "common/SymbolIcon.h"
#include "common/SymbolLabel.h"
#include "common/SystemColor.h"
#include "common/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace varn {

StatusBar::StatusBar(WorkspaceModel *workspace, QWidget *parent)
    : QWidget(parent),
      m_workspace(workspace),
      m_connected(new QLabel(this)),
      m_lost(new QWidget(this)),
      m_lostLabel(new SymbolLabel(QString(), QStringLiteral("circle.fill"), m_lost)),
      m_reconnect(new QPushButton(tr("Reconnect"), m_lost)),
      m_disconnected(new SymbolLabel(tr("Disconnected"), QStringLiteral("circle"), this)),
      m_connecting(new SymbolLabel(tr("Connecting…"), QStringLiteral("circle.dotted"), this)),
      m_transaction(new SymbolLabel(this)),
      m_dataStatus(new QLabel(this))
{
    setObjectName(QStringLiteral("status-bar"));
    // The caption size, for the bar and everything in it.
    const QFont caption = captionFont(font());
    setFont(caption);

    m_connected->setObjectName(QStringLiteral("connected-badge"));
    m_connected->setFixedSize(7, 7);
    // The dot is rendered once, at the widget's device pixel ratio, into a fixed 7×7 pixmap;
    // changeEvent never touches it, so its colour does not follow a palette change.
    m_connected->setPixmap(symbolIcon(QStringLiteral("circle.fill"), systemColor::green()).pixmap(QSize(7, 7), devicePixelRatioF()));

    m_lost->setObjectName(QStringLiteral("lost-badge"));
    m_lostLabel->setObjectName(QStringLiteral("lost-label"));
    m_lostLabel->setColor(systemColor::failureText(palette()));
    m_reconnect->setObjectName(QStringLiteral("reconnect-button"));
    // With a fixed policy the button keeps its size-hint width and the fixed height set below,
    // rather than stretching inside the lost badge.
    m_reconnect->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto *lostLayout = new QHBoxLayout(m_lost);
    lostLayout->setContentsMargins(0, 0, 0, 0);
    lostLayout->setSpacing(8);
    lostLayout->addWidget(m_lostLabel);
    lostLayout->addWidget(m_reconnect);

    m_disconnected->setObjectName(QStringLiteral("disconnected-badge"));
    m_disconnected->setColor(systemColor::secondaryText(palette()));
    m_connecting->setObjectName(QStringLiteral("connecting-badge"));
    m_transaction->setObjectName(QStringLiteral("tx-state"));
    m_dataStatus->setObjectName(QStringLiteral("data-status"));
    m_dataStatus->setTextFormat(Qt::PlainText);

    // A small Reconnect, and one bar height whichever badge shows.
    const int lineHeight = QFontMetrics(caption).height();
    // Worked example: with a 13 px caption line, Reconnect is 19 px high and the bar is at least
    // 27 px (19 plus the layout's 4 px top and bottom margins), so the bar keeps one height
    // whether the button or a plain label is showing.
    m_reconnect->setFixedHeight(lineHeight + 6);
    setMinimumHeight(lineHeight + 6 + 2 * 4);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(12);
    layout->addWidget(m_connected, 0, Qt::AlignVCenter);
    layout->addWidget(m_lost, 0, Qt::AlignVCenter);
    layout->addWidget(m_disconnected, 0, Qt::AlignVCenter);
    layout->addWidget(m_connecting, 0, Qt::AlignVCenter);
    layout->addWidget(m_transaction, 0, Qt::AlignVCenter);
    // The stretch pushes the data status to the right end and keeps the badges and the transaction
    // state packed at the left.
    layout->addStretch(1);
    layout->addWidget(m_dataStatus, 0, Qt::AlignVCenter);

    connect(m_reconnect, &QPushButton::clicked, this, &StatusBar::reconnect);
    connect(workspace, &WorkspaceModel::statusChanged, this, &StatusBar::showStatus);
    // The version also goes through showStatus because the connected badge's tooltip and
    // accessible name include it.
    connect(workspace, &WorkspaceModel::serverVersionChanged, this, &StatusBar::showStatus);
    connect(workspace, &WorkspaceModel::transactionStateChanged, this, &StatusBar::showTransactionState);
    connect(workspace, &WorkspaceModel::dataBrowseChanged, this, &StatusBar::followDataBrowse);
    connect(workspace, &WorkspaceModel::selectedTabChanged, this, &StatusBar::showDataStatus);
    showStatus();
    showTransactionState();
    followDataBrowse();
}

void StatusBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(rect().topLeft(), rect().topRight());
}

void StatusBar::changeEvent(QEvent *event)
{
    // The base class runs first, so palette() already returns the new colours below.
    QWidget::changeEvent(event);
    // The status texts keep their contrast on a light or a dark palette.
    if (event->type() == QEvent::PaletteChange) {
        m_lostLabel->setColor(systemColor::failureText(palette()));
        m_disconnected->setColor(systemColor::secondaryText(palette()));
        // The transaction label's colour depends on its state, so showTransactionState picks it
        // again. When the state is idle the label is hidden, and it gets a fresh colour the next
        // time it shows.
        showTransactionState();
    }
}

void StatusBar::showStatus()
{
    // m_workspace is a QPointer, so it turns null once the workspace is destroyed; the show
    // methods then leave the widgets as they are.
    if (!m_workspace)
        return;
    const ConnectionStatus &status = m_workspace->status();
    const ConnectionStatus::Kind kind = status.kind();
    // Each badge is tied to one kind, so at most one of the four is visible.
    m_connected->setVisible(kind == ConnectionStatus::Kind::Connected);
    m_lost->setVisible(kind == ConnectionStatus::Kind::Lost);
    m_disconnected->setVisible(kind == ConnectionStatus::Kind::Disconnected);
    m_connecting->setVisible(kind == ConnectionStatus::Kind::Connecting);

    // The version comes from the workspace, not from the status; both are
    // set by the same connect.
    const QString version = m_workspace->serverVersion();
    m_connected->setToolTip(tr("Connected — ") + version);
    m_connected->setAccessibleName(tr("Connected to ") + version);
    // The lost text is set whatever the kind; it can only be seen while m_lost is visible.
    m_lostLabel->setText(tr("Connection lost — ") + status.reason());
}

void StatusBar::showTransactionState()
{
    if (!m_workspace)
        return;
    switch (m_workspace->transactionState()) {
    case TransactionState::idle:
        // Returning here skips setVisible(true) and leaves the text, symbol and colour from the
        // last open or failed state.
        m_transaction->setVisible(false);
        return;
    case TransactionState::inTransaction:
        m_transaction->setText(tr("In transaction"));
        m_transaction->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
        m_transaction->setColor(systemColor::warningText(palette()));
        break;
    case TransactionState::failed:
        m_transaction->setText(tr("Transaction failed — ROLLBACK required"));
        m_transaction->setSymbol(QStringLiteral("exclamationmark.triangle"));
        m_transaction->setColor(systemColor::failureText(palette()));
        break;
    }
    m_transaction->setVisible(true);
}

void StatusBar::followDataBrowse()
{
    // Drops the subscription to the previous data browse model. On the first call the Connection
    // is default-constructed, and disconnecting it does nothing.
    disconnect(m_dataStatusConnection);
    if (m_workspace) {
        if (DataBrowseModel *model = m_workspace->dataBrowse().get())
            m_dataStatusConnection =
                connect(model, &DataBrowseModel::statusTextChanged, this, &StatusBar::showDataStatus);
    }
    // Refreshed at once, because the new model, or the absence of one, usually has different text.
    showDataStatus();
}

void StatusBar::showDataStatus()
{
    const DataBrowseModel *model = m_workspace ? m_workspace->dataBrowse().get() : nullptr;
    // The status shows only while there is a data browse model and the Data tab is selected;
    // otherwise the text is also cleared.
    const bool shown = model && m_workspace->selectedTab() == WorkspaceTab::data;
    m_dataStatus->setVisible(shown);
    m_dataStatus->setText(shown ? model->statusText() : QString());
}

void StatusBar::reconnect()
{
    // A second press while one runs would connect twice.
    if (m_reconnecting || !m_workspace)
        return;
    // The returned task is not kept; m_reconnecting, not the task, records that a reconnect is
    // still running.
    runReconnect();
}

QCoro::Task<> StatusBar::runReconnect()
{
    // Both pointers are copied into QPointers before the first suspension, because the bar may be
    // destroyed while connectAndLoad is awaited; self is checked on resumption so a destroyed bar
    // is never written to.
    const QPointer<StatusBar> self(this);
    const QPointer<WorkspaceModel> workspace = m_workspace;
    m_reconnecting = true;
    co_await workspace->connectAndLoad();
    if (self)
        self->m_reconnecting = false;
}

} // namespace varn
