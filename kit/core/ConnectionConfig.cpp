/*
 * Converts connection settings to and from JSON and text, and hashes them. SSLMode, SSHAuthMethod
 * and TransactionState each get a toText switch, and their FromText parsers try every value's text
 * in turn, so each switch is the single source of the spellings that stored JSON depends on.
 * toJson writes each setting under a fixed key; the FromJson functions accept an object only when
 * every such key is present and accepted by the jsonRead helpers, returning nullopt otherwise, and
 * only colorTag and lastUsed may be missing. A rejected ssh object rejects the whole connection.
 */
#include "ConnectionConfig.h"

#include "HashCombine.h"
#include "JsonFields.h"
#include "UuidText.h"

namespace varn {

// The spellings are libpq's sslmode values, hyphenated for the two verify modes; toJson stores
// them, so renaming one would stop stored JSON from parsing back.
QString toText(SSLMode mode)
{
    switch (mode) {
    case SSLMode::disable: return QStringLiteral("disable");
    case SSLMode::allow: return QStringLiteral("allow");
    case SSLMode::prefer: return QStringLiteral("prefer");
    case SSLMode::require: return QStringLiteral("require");
    case SSLMode::verifyCA: return QStringLiteral("verify-ca");
    case SSLMode::verifyFull: return QStringLiteral("verify-full");
    }
    Q_UNREACHABLE();
}

const QList<SSLMode> &allSSLModes()
{
    static const QList<SSLMode> modes{SSLMode::disable, SSLMode::allow, SSLMode::prefer,
                                      SSLMode::require, SSLMode::verifyCA, SSLMode::verifyFull};
    return modes;
}

// Exact, case-sensitive match: "verify-ca" gives verifyCA, while "verifyCA" or "Require" give
// nullopt.
std::optional<SSLMode> sslModeFromText(QStringView text)
{
    for (SSLMode mode : allSSLModes())
        if (text == toText(mode))
            return mode;
    return std::nullopt;
}

// True only for verify-ca and verify-full; verifiesHostname narrows that to verify-full, so any
// mode that checks the host name also passes this check.
bool verifiesCertificate(SSLMode mode)
{
    return mode == SSLMode::verifyCA || mode == SSLMode::verifyFull;
}

bool verifiesHostname(SSLMode mode)
{
    return mode == SSLMode::verifyFull;
}

size_t qHash(SSLMode mode, size_t seed)
{
    return ::qHash(toText(mode), seed);
}

QString toText(SSHAuthMethod method)
{
    switch (method) {
    case SSHAuthMethod::password: return QStringLiteral("password");
    case SSHAuthMethod::privateKey: return QStringLiteral("privateKey");
    }
    Q_UNREACHABLE();
}

const QList<SSHAuthMethod> &allSSHAuthMethods()
{
    static const QList<SSHAuthMethod> methods{SSHAuthMethod::password, SSHAuthMethod::privateKey};
    return methods;
}

// Same exact matching: "privateKey" parses, "privatekey" and "private_key" do not.
std::optional<SSHAuthMethod> sshAuthMethodFromText(QStringView text)
{
    for (SSHAuthMethod method : allSSHAuthMethods())
        if (text == toText(method))
            return method;
    return std::nullopt;
}

size_t qHash(SSHAuthMethod method, size_t seed)
{
    return ::qHash(toText(method), seed);
}

size_t qHash(const SSHConfig &c, size_t seed)
{
    return hashing::hashFields(seed, c.enabled, c.host, c.port, c.username, c.authMethod, c.privateKeyPath);
}

// The auth method goes out as text so that it reads back through sshAuthMethodFromText; the key
// path is written whichever method is chosen.
QJsonObject toJson(const SSHConfig &c)
{
    QJsonObject object;
    object.insert(u"enabled", c.enabled);
    object.insert(u"host", c.host);
    object.insert(u"port", c.port);
    object.insert(u"username", c.username);
    object.insert(u"authMethod", toText(c.authMethod));
    object.insert(u"privateKeyPath", c.privateKeyPath);
    return object;
}

// All six keys are required even when enabled is false; a missing key, one the jsonRead helpers
// reject or an unknown authMethod text gives nullopt rather than a default.
std::optional<SSHConfig> sshConfigFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto enabled = jsonReadBool(object, u"enabled");
    const auto host = jsonReadString(object, u"host");
    const auto port = jsonReadInt64(object, u"port");
    const auto username = jsonReadString(object, u"username");
    const auto authText = jsonReadString(object, u"authMethod");
    const auto authMethod = authText ? sshAuthMethodFromText(*authText) : std::nullopt;
    const auto privateKeyPath = jsonReadString(object, u"privateKeyPath");
    if (!enabled || !host || !port || !username || !authMethod || !privateKeyPath)
        return std::nullopt;
    // Positional initialization follows SSHConfig's declaration order, so a new or reordered
    // member must be matched here.
    return SSHConfig{*enabled, *host, *port, *username, *authMethod, *privateKeyPath};
}

// Example: with no name, user postgres, host localhost, port 5432 and database app give
// postgres@localhost:5432/app.
QString ConnectionConfig::displayName() const
{
    if (!name.isEmpty())
        return name;
    return username + u'@' + host + u':' + QString::number(port) + u'/' + database;
}

// Built only from the endpoint, the SSL mode and, when SSH is enabled, the SSH user, host and
// port, e.g. postgres@localhost:5432/app ssl=require ssh=ops@bastion:22; paths and the other
// settings stay out.
QString ConnectionConfig::redactedDescription() const
{
    QString text = username + u'@' + host + u':' + QString::number(port) + u'/' + database
                   + QStringLiteral(" ssl=") + toText(sslMode);
    if (ssh.enabled)
        text += QStringLiteral(" ssh=") + ssh.username + u'@' + ssh.host + u':' + QString::number(ssh.port);
    return text;
}

size_t qHash(const ConnectionConfig &c, size_t seed)
{
    return hashing::hashFields(seed, c.id, c.name, c.host, c.port, c.database, c.username, c.savePassword,
                               c.sslMode, c.rootCertificatePath, c.clientCertificatePath, c.clientKeyPath,
                               c.applicationName, c.connectTimeoutSeconds, c.ssh, c.colorTag, c.lastUsed);
}

QJsonObject toJson(const ConnectionConfig &c)
{
    QJsonObject object;
    object.insert(u"id", uuidUpperText(c.id));
    object.insert(u"name", c.name);
    object.insert(u"host", c.host);
    object.insert(u"port", c.port);
    object.insert(u"database", c.database);
    object.insert(u"username", c.username);
    object.insert(u"savePassword", c.savePassword);
    object.insert(u"sslMode", toText(c.sslMode));
    object.insert(u"rootCertificatePath", c.rootCertificatePath);
    object.insert(u"clientCertificatePath", c.clientCertificatePath);
    object.insert(u"clientKeyPath", c.clientKeyPath);
    object.insert(u"applicationName", c.applicationName);
    object.insert(u"connectTimeoutSeconds", c.connectTimeoutSeconds);
    object.insert(u"ssh", toJson(c.ssh));
    // Optional settings are written only when set, leaving the key absent, which the reader treats
    // as unset; lastUsed goes out as its seconds value and comes back through jsonReadDate.
    if (c.colorTag)
        object.insert(u"colorTag", *c.colorTag);
    if (c.lastUsed)
        object.insert(u"lastUsed", c.lastUsed->seconds);
    return object;
}

std::optional<ConnectionConfig> connectionConfigFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = jsonReadUuid(object, u"id");
    const auto name = jsonReadString(object, u"name");
    const auto host = jsonReadString(object, u"host");
    const auto port = jsonReadInt64(object, u"port");
    const auto database = jsonReadString(object, u"database");
    const auto username = jsonReadString(object, u"username");
    const auto savePassword = jsonReadBool(object, u"savePassword");
    const auto sslText = jsonReadString(object, u"sslMode");
    const auto sslMode = sslText ? sslModeFromText(*sslText) : std::nullopt;
    const auto rootCertificatePath = jsonReadString(object, u"rootCertificatePath");
    const auto clientCertificatePath = jsonReadString(object, u"clientCertificatePath");
    const auto clientKeyPath = jsonReadString(object, u"clientKeyPath");
    const auto applicationName = jsonReadString(object, u"applicationName");
    const auto connectTimeoutSeconds = jsonReadInt64(object, u"connectTimeoutSeconds");
    const auto ssh = sshConfigFromJson(object.value(u"ssh"));
    if (!id || !name || !host || !port || !database || !username || !savePassword || !sslMode
        || !rootCertificatePath || !clientCertificatePath || !clientKeyPath || !applicationName
        || !connectTimeoutSeconds || !ssh)
        return std::nullopt;

    std::optional<qint64> colorTag;
    // Absent means unset, but a key that is present must hold an accepted value: a rejected
    // colorTag or lastUsed makes the whole config nullopt instead of being dropped.
    if (!jsonKeyAbsent(object, u"colorTag")) {
        colorTag = jsonReadInt64(object, u"colorTag");
        if (!colorTag)
            return std::nullopt;
    }
    std::optional<ReferenceDate> lastUsed;
    if (!jsonKeyAbsent(object, u"lastUsed")) {
        lastUsed = jsonReadDate(object, u"lastUsed");
        if (!lastUsed)
            return std::nullopt;
    }

    // The sixteen values follow ConnectionConfig's declaration order, so adding a setting means
    // changing this list together with toJson and qHash.
    return ConnectionConfig{*id, *name, *host, *port, *database, *username, *savePassword, *sslMode,
                            *rootCertificatePath, *clientCertificatePath, *clientKeyPath, *applicationName,
                            *connectTimeoutSeconds, *ssh, colorTag, lastUsed};
}

QString toText(TransactionState state)
{
    switch (state) {
    case TransactionState::idle: return QStringLiteral("idle");
    case TransactionState::inTransaction: return QStringLiteral("inTransaction");
    case TransactionState::failed: return QStringLiteral("failed");
    }
    Q_UNREACHABLE();
}

// Matches the camelCase enumerator texts exactly, so "InTransaction" or "in_transaction" give
// nullopt.
std::optional<TransactionState> transactionStateFromText(QStringView text)
{
    for (TransactionState state :
         {TransactionState::idle, TransactionState::inTransaction, TransactionState::failed})
        if (text == toText(state))
            return state;
    return std::nullopt;
}

// As with the other enum hashes, a state hashes as its text string does under the same seed.
size_t qHash(TransactionState state, size_t seed)
{
    return ::qHash(toText(state), seed);
}

} // namespace varn
