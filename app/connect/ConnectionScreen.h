#pragma once

#include "connect/ConnectionFormModel.h"

#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace varn {

class AppModel;

// The screen shown while no connection is open: the favorites on the left,
// the connection form on the right, and below the form Test Connection,
// Save Favorite and Connect. Its state and rules live in its
// ConnectionFormModel; this widget lays the form out and binds it. A
// connect that succeeds makes its workspace the active one; the root window
// then replaces this screen.
class ConnectionScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectionScreen(AppModel &appModel, QWidget *parent = nullptr);
    ~ConnectionScreen() override;

    ConnectionFormModel &model() const { return *m_model; }

signals:
    // Any of the form's state changed.
    void stateChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // Return or Enter that no control of the form took presses Connect.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildFavoritesColumn();
    QWidget *buildForm();
    // The SSH rows below "Connect over SSH", once.
    void buildSshRows();
    // Puts the Tab chain in the order the controls are seen.
    void orderTabChain();
    // Gives every form label the width of the widest.
    void alignLabels();
    QWidget *buildButtonBar();
    // A whole-number field with its problem beside it, as one form row.
    void addNumberRow(QFormLayout *form, const QString &label, ConnectionFormModel::NumberField field,
                      const QString &identifier);

    void showDraft();
    void updateVisibility();
    void updateButtons();
    void showPassword();
    void showSshSecret();
    void showConnecting();
    void showTestResult();
    void showConnectError();
    void showNumbers();
    void showPasswordNote();
    void showSshSecretNotes();
    void showSecretsNotSaved(const QStringList &secrets, const QString &reason);

    void showFavorites();
    void showSelection();
    void showFavoritesMenu(const QPoint &position);
    // Starts a connect while Connect is enabled.
    void connectIfEnabled();

    ConnectionFormModel *m_model;

    QListWidget *m_favorites = nullptr;
    QToolButton *m_newConnection = nullptr;

    QLineEdit *m_name = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_database = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QCheckBox *m_savePassword = nullptr;

    QFormLayout *m_tlsForm = nullptr;
    QComboBox *m_sslMode = nullptr;
    QLineEdit *m_rootCertificate = nullptr;
    QLineEdit *m_clientCertificate = nullptr;
    QLineEdit *m_clientKey = nullptr;

    QList<QFormLayout *> m_forms;
    QFormLayout *m_sshForm = nullptr;
    QCheckBox *m_sshEnabled = nullptr;
    // These stay null until SSH is first switched on.
    QLineEdit *m_sshHost = nullptr;
    QLineEdit *m_sshUsername = nullptr;
    QComboBox *m_sshAuthMethod = nullptr;
    QLineEdit *m_sshKeyPath = nullptr;
    QLineEdit *m_sshPassphrase = nullptr;
    QLineEdit *m_sshPassword = nullptr;

    QLineEdit *m_applicationName = nullptr;

    struct NumberRow
    {
        QLineEdit *field = nullptr;
        QLabel *problem = nullptr;
    };
    // By ConnectionFormModel::NumberField.
    std::array<NumberRow, 3> m_numberRows;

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
