#pragma once

#include "ReferenceDate.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace varn {

// TLS mode of a database connection. The text is the mode's identity, its
// JSON value and its label in the TLS picker.
enum class SSLMode { disable, allow, prefer, require, verifyCA, verifyFull };

QString toText(SSLMode mode);
// Exactly one of the six texts, letter case included; anything else is none.
std::optional<SSLMode> sslModeFromText(QStringView text);
// All modes in picker order.
const QList<SSLMode> &allSSLModes();
bool verifiesCertificate(SSLMode mode);
bool verifiesHostname(SSLMode mode);
size_t qHash(SSLMode mode, size_t seed = 0);

// How the SSH tunnel logs in.
enum class SSHAuthMethod { password, privateKey };

QString toText(SSHAuthMethod method);
std::optional<SSHAuthMethod> sshAuthMethodFromText(QStringView text);
const QList<SSHAuthMethod> &allSSHAuthMethods();
size_t qHash(SSHAuthMethod method, size_t seed = 0);

struct SSHConfig
{
    bool enabled = false;
    QString host;
    qint64 port = 22;
    QString username;
    SSHAuthMethod authMethod = SSHAuthMethod::password;
    QString privateKeyPath;

    bool operator==(const SSHConfig &) const = default;
};

size_t qHash(const SSHConfig &config, size_t seed = 0);
QJsonObject toJson(const SSHConfig &config);
std::optional<SSHConfig> sshConfigFromJson(const QJsonValue &value);

// One saved connection's settings. Never holds a secret: passwords live in
// the keyring only.
struct ConnectionConfig
{
    QUuid id;
    QString name;
    QString host;
    qint64 port = 5432;
    QString database;
    QString username;
    bool savePassword = false;
    SSLMode sslMode = SSLMode::prefer;
    QString rootCertificatePath;
    QString clientCertificatePath;
    QString clientKeyPath;
    QString applicationName;
    qint64 connectTimeoutSeconds = 10;
    SSHConfig ssh;
    std::optional<qint64> colorTag;
    std::optional<ReferenceDate> lastUsed;

    // The name when not empty (blanks included), else user@host:port/database.
    QString displayName() const;
    // user@host:port/database ssl=<mode>[ ssh=user@host:port]; no name, no secrets.
    QString redactedDescription() const;

    bool operator==(const ConnectionConfig &) const = default;
};

size_t qHash(const ConnectionConfig &config, size_t seed = 0);
// Keys in declaration order; "colorTag" and "lastUsed" only when present.
QJsonObject toJson(const ConnectionConfig &config);
// None when a required key is missing, a value has the wrong JSON type, an
// enum text is not exact or "id" is not a UUID text.
std::optional<ConnectionConfig> connectionConfigFromJson(const QJsonValue &value);

// State of a session's connection. Compares only.
class ConnectionStatus
{
public:
    enum class Kind { Disconnected, Connecting, Connected, Lost };

    ConnectionStatus() = default;
    static ConnectionStatus disconnected() { return ConnectionStatus(Kind::Disconnected, {}); }
    static ConnectionStatus connecting() { return ConnectionStatus(Kind::Connecting, {}); }
    static ConnectionStatus connected(const QString &serverVersion) { return ConnectionStatus(Kind::Connected, serverVersion); }
    static ConnectionStatus lost(const QString &reason) { return ConnectionStatus(Kind::Lost, reason); }

    Kind kind() const { return m_kind; }
    bool isConnected() const { return m_kind == Kind::Connected; }
    // The server version text of Connected; empty for the other kinds.
    QString serverVersion() const { return m_kind == Kind::Connected ? m_text : QString(); }
    // The reason text of Lost; empty for the other kinds.
    QString reason() const { return m_kind == Kind::Lost ? m_text : QString(); }

    bool operator==(const ConnectionStatus &) const = default;

private:
    ConnectionStatus(Kind kind, const QString &text) : m_kind(kind), m_text(text) {}

    Kind m_kind = Kind::Disconnected;
    QString m_text;
};

// Transaction state of a session.
enum class TransactionState { idle, inTransaction, failed };

QString toText(TransactionState state);
std::optional<TransactionState> transactionStateFromText(QStringView text);
size_t qHash(TransactionState state, size_t seed = 0);

} // namespace varn
