#pragma once

#include "core/ConnectionConfig.h"
#include "session/OpenSession.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <array>
#include <memory>
#include <optional>

namespace varn {

class AppModel;
class WorkspaceModel;

// The connection screen's state and rules, without widgets: the draft (a
// copy of a configuration the form edits), the server password and the SSH
// secret (never part of the draft), the selected favorite, and the test and
// connect runs with their results. A connect that succeeds makes its
// workspace the active one. Main thread only; setters emit only on a change.
class ConnectionFormModel : public QObject
{
    Q_OBJECT
public:
    // The whole-number fields of the form. Each keeps its text as typed,
    // right or wrong; the draft takes the number whenever the text reads as
    // a whole number, also one out of range, so nothing the user gave is
    // changed behind their back.
    enum class NumberField { port, sshPort, connectTimeout };

    // A fresh draft: a new id, localhost:5432/postgres, TLS "prefer",
    // passwords saved, no SSH (private-key login on port 22 once it is on).
    static ConnectionConfig newConnectionDefaults();

    explicit ConnectionFormModel(AppModel &appModel, QObject *parent = nullptr);
    ~ConnectionFormModel() override;

    AppModel &appModel() const { return m_appModel; }

    const ConnectionConfig &draft() const { return m_draft; }
    // Every write of the draft comes here; a host that is a connection URL
    // is taken apart into the fields it names (and the password).
    void setDraft(const ConnectionConfig &draft);
    const QString &password() const { return m_password; }
    void setPassword(const QString &password);
    // One secret for both SSH logins, so it survives a change of the method.
    const QString &sshSecret() const { return m_sshSecret; }
    void setSshSecret(const QString &secret);
    const std::optional<QUuid> &selectedFavoriteID() const { return m_selectedFavoriteID; }
    // Selecting a favorite loads it into the form; its stored password
    // follows once the keyring has answered.
    void setSelectedFavoriteID(const std::optional<QUuid> &id);
    // True while the stored password of the selected favorite is read.
    bool isReadingPassword() const { return m_readingPassword; }
    // What the empty password field says: that the stored password is
    // being read, or why it could not be; none otherwise.
    const std::optional<QString> &passwordNote() const { return m_passwordNote; }
    // The same for the SSH secret field of a login method: why the selected
    // favorite's stored secret for it could not be read; none otherwise.
    std::optional<QString> sshSecretNote(SSHAuthMethod method) const;

    // True while a test or a connect runs.
    bool isConnecting() const { return m_isConnecting; }
    // "OK — <server version>" or "Failed: <error text>"; none before a test.
    // One outcome shows at a time: a test clears a connect's error, and a
    // connect clears a test's result.
    const std::optional<QString> &testResult() const { return m_testResult; }
    const std::optional<QString> &connectError() const { return m_connectError; }

    QString numberText(NumberField field) const;
    void setNumberText(NumberField field, const QString &text);
    // Why the field's text cannot be used, in one short sentence; none when
    // it can.
    std::optional<QString> numberProblem(NumberField field) const;
    // The first problem of a field in use (the SSH port only with SSH on).
    std::optional<QString> firstNumberProblem() const;

    bool canTest() const;
    bool canConnect() const;

    // A fresh draft, no password, no selection; the SSH secret stays.
    void newConnection();
    // No confirmation; the form keeps showing what was deleted.
    void deleteFavorites(const QList<QUuid> &ids);
    // Stores the draft as a favorite (with its password as the draft says)
    // and selects it; the form keeps the secrets typed into it. A number
    // field with a problem stops it, with the problem as connectError(), as
    // for Connect. Secrets the keyring would not store are told through
    // secretsNotSaved(), once per favorite.
    QCoro::Task<> saveFavorite();
    // Opens a session for the draft as it is now and closes it again, with
    // the typed secrets; an empty SSH secret field uses the one stored for
    // this connection, as a connect does.
    QCoro::Task<> testConnection();
    // Saves a named or selected connection, stores a typed SSH secret, then
    // connects a workspace with the typed secrets and makes it the active
    // one.
    QCoro::Task<> connect();

    // Replaces openSession() for the test and connect runs.
    void setSessionOpener(SessionOpener opener);

signals:
    void draftChanged();
    void passwordChanged();
    void sshSecretChanged();
    void selectedFavoriteIDChanged();
    void isConnectingChanged();
    void testResultChanged();
    void connectErrorChanged();
    void numberTextsChanged();
    // A note or the reading state changed.
    void passwordNoteChanged();
    // A favorite was saved, but the keyring would not store these secrets
    // ("the server password", "the SSH password", "the SSH key passphrase").
    void secretsNotSaved(const QStringList &secrets, const QString &reason);

private:
    void takeHostAsURL();
    // Sets the field's text to the draft's number.
    void showNumber(NumberField field);
    // Saves the favorite and the SSH secret and tells what the keyring
    // refused; ends when the keyring has answered.
    QCoro::Task<> saveSecrets(ConnectionConfig config, bool asFavorite, std::optional<QString> password,
                              QString sshSecret);
    void tellRefusals(const QUuid &id, const std::optional<KeychainError> &passwordRefused,
                      KeychainStore::Role sshRole, const std::optional<KeychainError> &sshRefused);
    void loadFavorite(const QUuid &id);
    // Reads the stored password into the form and, with an SSH role, tries
    // the stored SSH secret to tell whether it can be read.
    QCoro::Task<> readPassword(QUuid id, std::optional<KeychainStore::Role> sshRole);
    void setReadingPassword(bool reading, const std::optional<QString> &note,
                            std::optional<KeychainStore::Role> sshRole = std::nullopt,
                            const std::optional<QString> &sshNote = std::nullopt);
    void setConnecting(bool connecting);
    void setTestResult(const std::optional<QString> &result);
    // After any change of a field: the last test result goes.
    void formEdited();
    void setConnectError(const std::optional<QString> &error);
    std::optional<QString> typedPassword() const;
    std::optional<QString> typedSshSecret() const;

    AppModel &m_appModel;
    SessionOpener m_open;
    ConnectionConfig m_draft;
    QString m_password;
    QString m_sshSecret;
    std::optional<QUuid> m_selectedFavoriteID;
    bool m_isConnecting = false;
    bool m_readingPassword = false;
    std::optional<QString> m_passwordNote;
    std::optional<QString> m_sshSecretNote;
    KeychainStore::Role m_sshSecretNoteRole = KeychainStore::Role::sshKeyPassphrase;
    // Counts password reads; only the last one's answer is shown.
    quint64 m_passwordReads = 0;
    std::optional<QString> m_testResult;
    // Counts changes of the form's fields.
    quint64 m_formEdits = 0;
    std::optional<QString> m_connectError;
    std::array<QString, 3> m_numberTexts;
};

} // namespace varn
