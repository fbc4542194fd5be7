#pragma once

#include "core/ConnectionConfig.h"
#include "security/KeychainStore.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace varn {

class AppModel;
class WorkspaceModel;

// The screen shown while no connection is open: the favorites on the left,
// the connection form on the right (it edits a copy of a configuration, the
// draft, plus the server password and the SSH secret, which are never part
// of it), and below the form Test Connection, Save Favorite and Connect.
// A connect that succeeds makes its workspace the active one; the root
// window then replaces this screen.
class ConnectionScreen : public QWidget
{
    Q_OBJECT
public:
    // A fresh draft: a new id, localhost:5432/postgres, TLS "prefer",
    // passwords saved, no SSH (private-key login on port 22 once it is on).
    static ConnectionConfig newConnectionDefaults();
    // Under which role the SSH secret field is kept in the keyring.
    static KeychainStore::Role sshSecretRole(SSHAuthMethod method);

    explicit ConnectionScreen(AppModel &appModel, QWidget *parent = nullptr);
    ~ConnectionScreen() override;

    const ConnectionConfig &draft() const { return m_draft; }
    const QString &password() const { return m_password; }
    const QString &sshSecret() const { return m_sshSecret; }
    const std::optional<QUuid> &selectedFavoriteID() const { return m_selectedFavoriteID; }
    bool isConnecting() const { return m_isConnecting; }
    const std::optional<QString> &testResult() const { return m_testResult; }
    const std::optional<QString> &connectError() const { return m_connectError; }

signals:
    // Any of the screen's state changed.
    void stateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildFavoritesColumn();
    QWidget *buildForm();
    QWidget *buildButtonBar();

    // Every write of the draft goes through here: it shows the draft and,
    // when the host changed, takes a connection URL pasted into it apart.
    void setDraft(const ConnectionConfig &draft);
    void takeHostAsURL();
    void showDraft();
    void updateVisibility();
    void updateButtons();
    void setPassword(const QString &password);
    void setSshSecret(const QString &secret);
    void setSelectedFavoriteID(const std::optional<QUuid> &id);
    void setConnecting(bool connecting);
    void setTestResult(const std::optional<QString> &result);
    void setConnectError(const std::optional<QString> &error);

    void showFavorites();
    void showSelection();
    void loadFavorite(const std::optional<QUuid> &id);
    void newConnection();
    void showFavoritesMenu(const QPoint &position);
    void deleteFavorites(const QList<QUuid> &ids);

    void testConnection();
    void saveFavorite();
    void connect();
    // Stores a typed SSH secret under the connection's id; failures ignored.
    void saveSshSecret(const ConnectionConfig &config);

    static QCoro::Task<> runTest(QPointer<ConnectionScreen> screen, ConnectionConfig config,
                                 std::optional<QString> password, std::optional<QString> sshSecret);
    static QCoro::Task<> runConnect(QPointer<ConnectionScreen> screen, QPointer<AppModel> appModel,
                                    std::shared_ptr<WorkspaceModel> workspace);

    AppModel &m_appModel;

    ConnectionConfig m_draft;
    QString m_password;
    QString m_sshSecret;
    std::optional<QUuid> m_selectedFavoriteID;
    bool m_isConnecting = false;
    std::optional<QString> m_testResult;
    std::optional<QString> m_connectError;

    QListWidget *m_favorites = nullptr;
    QToolButton *m_newConnection = nullptr;

    QLineEdit *m_name = nullptr;
    QLineEdit *m_host = nullptr;
    QSpinBox *m_port = nullptr;
    QLineEdit *m_database = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QCheckBox *m_savePassword = nullptr;

    QFormLayout *m_tlsForm = nullptr;
    QComboBox *m_sslMode = nullptr;
    QLineEdit *m_rootCertificate = nullptr;
    QLineEdit *m_clientCertificate = nullptr;
    QLineEdit *m_clientKey = nullptr;

    QFormLayout *m_sshForm = nullptr;
    QCheckBox *m_sshEnabled = nullptr;
    QLineEdit *m_sshHost = nullptr;
    QSpinBox *m_sshPort = nullptr;
    QLineEdit *m_sshUsername = nullptr;
    QComboBox *m_sshAuthMethod = nullptr;
    QLineEdit *m_sshKeyPath = nullptr;
    QLineEdit *m_sshPassphrase = nullptr;
    QLineEdit *m_sshPassword = nullptr;

    QLineEdit *m_applicationName = nullptr;
    QSpinBox *m_connectTimeout = nullptr;

    QWidget *m_buttonBar = nullptr;
    QWidget *m_testResultRow = nullptr;
    QLabel *m_testResultSymbol = nullptr;
    QLabel *m_testResultText = nullptr;
    QLabel *m_connectErrorLabel = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    QPushButton *m_connectButton = nullptr;
    QProgressBar *m_busy = nullptr;
};

} // namespace varn
