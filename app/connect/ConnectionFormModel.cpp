#include "connect/ConnectionFormModel.h"

#include "common/ErrorText.h"
#include "common/ModelProperty.h"
#include "core/PostgresURL.h"
#include "model/AppModel.h"
#include "model/WorkspaceModel.h"

#include <QLocale>
#include <algorithm>

namespace varn {

namespace {

std::optional<ConnectionConfig> favoriteWithID(const AppModel &appModel, const QUuid &id)
{
    const QList<ConnectionConfig> &favorites = appModel.favorites();
    const auto found = std::find_if(favorites.begin(), favorites.end(),
                                    [&](const ConnectionConfig &favorite) { return favorite.id == id; });
    if (found == favorites.end())
        return std::nullopt;
    return *found;
}

std::optional<QString> unlessEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

using NumberField = ConnectionFormModel::NumberField;
constexpr NumberField numberFields[] = {NumberField::port, NumberField::sshPort, NumberField::connectTimeout};

// The draft's number behind a field; const or not as the draft is.
template <typename Config>
auto &numberIn(Config &config, NumberField field)
{
    switch (field) {
    case NumberField::port: return config.port;
    case NumberField::sshPort: return config.ssh.port;
    case NumberField::connectTimeout: break;
    }
    return config.connectTimeoutSeconds;
}

qint64 numberOf(const ConnectionConfig &config, NumberField field)
{
    return numberIn(config, field);
}

// Whole numbers in the user's locale, without grouping separators.
QLocale numberLocale()
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

QString numberToText(qint64 number)
{
    return numberLocale().toString(number);
}

std::optional<qint64> numberFromText(const QString &text)
{
    bool ok = false;
    const qint64 number = numberLocale().toLongLong(text.trimmed(), &ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

} // namespace

ConnectionConfig ConnectionFormModel::newConnectionDefaults()
{
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = QString();
    config.host = QStringLiteral("localhost");
    config.port = 5432;
    config.database = QStringLiteral("postgres");
    config.username = QString();
    config.savePassword = true;
    config.sslMode = SSLMode::prefer;
    config.applicationName = QStringLiteral("Varn");
    config.connectTimeoutSeconds = 10;
    config.ssh = SSHConfig{};
    config.ssh.enabled = false;
    config.ssh.port = 22;
    config.ssh.authMethod = SSHAuthMethod::privateKey;
    config.colorTag = std::nullopt;
    config.lastUsed = std::nullopt;
    return config;
}

ConnectionFormModel::ConnectionFormModel(AppModel &appModel, QObject *parent)
    : QObject(parent), m_appModel(appModel), m_open(&openSession), m_draft(newConnectionDefaults())
{
    for (const NumberField field : numberFields)
        m_numberTexts[size_t(field)] = numberToText(numberOf(m_draft, field));
}

ConnectionFormModel::~ConnectionFormModel() = default;

void ConnectionFormModel::setSessionOpener(SessionOpener opener)
{
    m_open = std::move(opener);
}

void ConnectionFormModel::setDraft(const ConnectionConfig &draft)
{
    const bool hostChanged = draft.host != m_draft.host;
    const ConnectionConfig previous = m_draft;
    if (!setIfChanged(m_draft, draft, this, &ConnectionFormModel::draftChanged))
        return;
    formEdited();
    // A number set from outside the field (a URL, a loaded favorite) shows
    // in it; one the field's own text gave leaves that text as typed.
    for (const NumberField field : numberFields) {
        if (numberOf(previous, field) != numberOf(m_draft, field)
            && numberFromText(numberText(field)) != numberOf(m_draft, field))
            showNumber(field);
    }
    if (hostChanged)
        takeHostAsURL();
}

QString ConnectionFormModel::numberText(NumberField field) const
{
    return m_numberTexts[size_t(field)];
}

void ConnectionFormModel::setNumberText(NumberField field, const QString &text)
{
    if (!setIfChanged(m_numberTexts[size_t(field)], text, this, &ConnectionFormModel::numberTextsChanged))
        return;
    formEdited();
    if (const std::optional<qint64> number = numberFromText(text)) {
        ConnectionConfig draft = m_draft;
        numberIn(draft, field) = *number;
        setDraft(draft);
    }
}

void ConnectionFormModel::showNumber(NumberField field)
{
    setIfChanged(m_numberTexts[size_t(field)], numberToText(numberOf(m_draft, field)), this,
                 &ConnectionFormModel::numberTextsChanged);
}

std::optional<QString> ConnectionFormModel::numberProblem(NumberField field) const
{
    const std::optional<qint64> number = numberFromText(numberText(field));
    switch (field) {
    case NumberField::port:
    case NumberField::sshPort:
        if (!number || *number < 1 || *number > 65535)
            return field == NumberField::port ? tr("The port must be a whole number from 1 to 65535.")
                                              : tr("The SSH port must be a whole number from 1 to 65535.");
        break;
    case NumberField::connectTimeout:
        // None or a negative number would give up at once.
        if (!number || *number < 1)
            return tr("The connect timeout must be a whole number of seconds, at least 1.");
        break;
    }
    return std::nullopt;
}

std::optional<QString> ConnectionFormModel::firstNumberProblem() const
{
    for (const NumberField field : numberFields) {
        if (field == NumberField::sshPort && !m_draft.ssh.enabled)
            continue;
        if (std::optional<QString> problem = numberProblem(field))
            return problem;
    }
    return std::nullopt;
}

void ConnectionFormModel::takeHostAsURL()
{
    // Plain host names are no URL and stay as typed.
    const std::optional<PostgresURL> url = PostgresURL::parse(m_draft.host);
    if (!url)
        return;
    // Writing the bare host back runs this once more, on text that is no URL.
    setDraft(url->applied(m_draft));
    // The URL's port shows as it is, in range or not.
    if (url->port)
        showNumber(NumberField::port);
    if (url->password && !url->password->isEmpty())
        setPassword(*url->password);
}

void ConnectionFormModel::setPassword(const QString &password)
{
    if (setIfChanged(m_password, password, this, &ConnectionFormModel::passwordChanged))
        formEdited();
}

void ConnectionFormModel::setSshSecret(const QString &secret)
{
    if (setIfChanged(m_sshSecret, secret, this, &ConnectionFormModel::sshSecretChanged))
        formEdited();
}

void ConnectionFormModel::formEdited()
{
    // A test's outcome speaks of the form as it was; after an edit it would
    // blame (or praise) settings that are no longer there.
    ++m_formEdits;
    setTestResult(std::nullopt);
}

void ConnectionFormModel::setSelectedFavoriteID(const std::optional<QUuid> &id)
{
    if (setIfChanged(m_selectedFavoriteID, id, this, &ConnectionFormModel::selectedFavoriteIDChanged) && id)
        loadFavorite(*id);
}

void ConnectionFormModel::loadFavorite(const QUuid &id)
{
    const std::optional<ConnectionConfig> favorite = favoriteWithID(m_appModel, id);
    if (!favorite)
        return;
    setDraft(*favorite);
    for (const NumberField field : numberFields)
        showNumber(field);
    // The stored password follows when the keyring answers. The SSH secret
    // is never read into the form; a test or connect reads it itself.
    setPassword(QString());
    setTestResult(std::nullopt);
    setConnectError(std::nullopt);
    readPassword(favorite->id, favorite->ssh.enabled
                                   ? std::optional<KeychainStore::Role>(sshSecretRole(favorite->ssh.authMethod))
                                   : std::nullopt);
}

QCoro::Task<> ConnectionFormModel::readPassword(QUuid id, std::optional<KeychainStore::Role> sshRole)
{
    QPointer self(this);
    const quint64 read = ++m_passwordReads;
    setReadingPassword(true, tr("Reading the saved password\u2026"));
    std::optional<QString> password;
    std::optional<QString> note;
    std::optional<QString> sshNote;
    try {
        password = co_await m_appModel.readSecret(id, KeychainStore::Role::serverPassword);
    } catch (const KeychainError &error) {
        // The field stays empty; it says why, so that the user types it.
        note = tr("Saved password not read: %1").arg(error.detail());
    }
    // A later read, a new connection or a save took over meanwhile.
    if (!self || self->m_passwordReads != read)
        co_return;
    if (sshRole) {
        // The SSH secret stays out of the form (a test or connect reads it
        // itself); its field only says when it cannot be read.
        try {
            co_await self->m_appModel.readSecret(id, *sshRole);
        } catch (const KeychainError &error) {
            sshNote = (*sshRole == KeychainStore::Role::sshKeyPassphrase ? tr("Saved passphrase not read: %1")
                                                                          : tr("Saved password not read: %1"))
                          .arg(error.detail());
        }
        if (!self || self->m_passwordReads != read)
            co_return;
    }
    // What the user typed meanwhile wins.
    if (self->m_password.isEmpty())
        self->setPassword(password.value_or(QString()));
    self->setReadingPassword(false, note, sshRole, sshNote);
}

std::optional<QString> ConnectionFormModel::sshSecretNote(SSHAuthMethod method) const
{
    if (!m_sshSecretNote || m_sshSecretNoteRole != sshSecretRole(method))
        return std::nullopt;
    return m_sshSecretNote;
}

void ConnectionFormModel::setReadingPassword(bool reading, const std::optional<QString> &note,
                                             std::optional<KeychainStore::Role> sshRole,
                                             const std::optional<QString> &sshNote)
{
    if (setIfChanged(m_readingPassword, reading, this, &ConnectionFormModel::passwordNoteChanged) && !reading)
        ++m_passwordReads;
    setIfChanged(m_passwordNote, note, this, &ConnectionFormModel::passwordNoteChanged);
    if (sshRole)
        setIfChanged(m_sshSecretNoteRole, *sshRole, this, &ConnectionFormModel::passwordNoteChanged);
    setIfChanged(m_sshSecretNote, sshNote, this, &ConnectionFormModel::passwordNoteChanged);
}

void ConnectionFormModel::setConnecting(bool connecting)
{
    setIfChanged(m_isConnecting, connecting, this, &ConnectionFormModel::isConnectingChanged);
}

void ConnectionFormModel::setTestResult(const std::optional<QString> &result)
{
    setIfChanged(m_testResult, result, this, &ConnectionFormModel::testResultChanged);
}

void ConnectionFormModel::setConnectError(const std::optional<QString> &error)
{
    setIfChanged(m_connectError, error, this, &ConnectionFormModel::connectErrorChanged);
}

bool ConnectionFormModel::canTest() const
{
    // Not while the stored password is still on its way into the form.
    return !m_isConnecting && !m_readingPassword && !m_draft.host.isEmpty() && !firstNumberProblem();
}

bool ConnectionFormModel::canConnect() const
{
    return canTest() && !m_draft.username.isEmpty();
}

std::optional<QString> ConnectionFormModel::typedPassword() const
{
    return unlessEmpty(m_password);
}

std::optional<QString> ConnectionFormModel::typedSshSecret() const
{
    return unlessEmpty(m_sshSecret);
}

void ConnectionFormModel::newConnection()
{
    setReadingPassword(false, std::nullopt);
    setDraft(newConnectionDefaults());
    for (const NumberField field : numberFields)
        showNumber(field);
    setPassword(QString());
    setSelectedFavoriteID(std::nullopt);
}

void ConnectionFormModel::deleteFavorites(const QList<QUuid> &ids)
{
    for (const QUuid &id : ids) {
        if (const std::optional<ConnectionConfig> favorite = favoriteWithID(m_appModel, id))
            m_appModel.deleteFavorite(*favorite);
    }
}

QCoro::Task<> ConnectionFormModel::saveSecrets(ConnectionConfig config, bool asFavorite,
                                               std::optional<QString> password, QString sshSecret)
{
    QPointer self(this);
    const QPointer<AppModel> appModel(&m_appModel);
    // The favorites file is written before the first wait.
    std::optional<KeychainError> passwordRefused;
    if (asFavorite)
        passwordRefused = co_await m_appModel.saveFavorite(config, password);
    // Kept for later connects; a connect is handed the typed secret itself,
    // so it works also when the keyring cannot store it.
    const KeychainStore::Role sshRole = sshSecretRole(config.ssh.authMethod);
    std::optional<KeychainError> sshRefused;
    if (config.ssh.enabled && !sshSecret.isEmpty() && appModel)
        sshRefused = co_await appModel->storeSecret(sshSecret, config.id, sshRole);
    if (!self || !appModel)
        co_return;
    self->tellRefusals(config.id, passwordRefused, sshRole, sshRefused);
}

void ConnectionFormModel::tellRefusals(const QUuid &id, const std::optional<KeychainError> &passwordRefused,
                                       KeychainStore::Role sshRole, const std::optional<KeychainError> &sshRefused)
{
    QStringList refused;
    QString reason;
    // Told once per connection and secret, not on every save or connect.
    bool news = false;
    if (passwordRefused) {
        refused.append(tr("the server password"));
        reason = passwordRefused->detail();
        news = m_appModel.firstRefusalFor(id, KeychainStore::Role::serverPassword) || news;
    }
    if (sshRefused) {
        refused.append(sshRole == KeychainStore::Role::sshPassword ? tr("the SSH password")
                                                                   : tr("the SSH key passphrase"));
        if (reason.isEmpty())
            reason = sshRefused->detail();
        news = m_appModel.firstRefusalFor(id, sshRole) || news;
    }
    if (news)
        emit secretsNotSaved(refused, reason);
}

QCoro::Task<> ConnectionFormModel::saveFavorite()
{
    // The draft keeps the last number a field could read ("5" of a port
    // being retyped): a favorite never stores a number the form does not
    // show, so a field with a problem stops the save and says so.
    if (const std::optional<QString> problem = firstNumberProblem()) {
        setConnectError(*problem);
        co_return;
    }
    const ConnectionConfig config = m_draft;
    const std::optional<QString> password = m_password;
    const QString sshSecret = m_sshSecret;
    // Writes the favorites file at once; the keyring answers later.
    QCoro::Task<> saving = saveSecrets(config, true, password, sshSecret);
    // Selected without a reload from the keyring: the form already shows
    // what was saved and keeps the secrets typed into it, also those the
    // keyring could not store.
    if (setIfChanged(m_selectedFavoriteID, std::optional<QUuid>(config.id), this,
                     &ConnectionFormModel::selectedFavoriteIDChanged)) {
        setReadingPassword(false, std::nullopt);
        setTestResult(std::nullopt);
        setConnectError(std::nullopt);
    }
    co_await saving;
}

QCoro::Task<> ConnectionFormModel::testConnection()
{
    // A port or time-out out of range would only come back from the session
    // as "invalid connection settings"; the form says what is wrong.
    if (const std::optional<QString> problem = firstNumberProblem()) {
        setConnectError(std::nullopt);
        setTestResult(tr("Failed: ") + *problem);
        co_return;
    }
    QPointer self(this);
    const QPointer<AppModel> appModel(&m_appModel);
    setConnecting(true);
    setTestResult(std::nullopt);
    setConnectError(std::nullopt);
    // The test works on what the form holds now; later edits do not reach it.
    const SessionOpener open = m_open;
    const ConnectionConfig config = m_draft;
    const std::optional<QString> password = typedPassword();
    std::optional<QString> sshSecret = typedSshSecret();
    const quint64 editsBefore = m_formEdits;

    EstablishedSession established;
    std::optional<QString> result;
    std::exception_ptr failure;
    try {
        // As a connect does: the SSH secret stored for this connection
        // when none is typed, so a saved favorite tests as it connects.
        if (config.ssh.enabled && !sshSecret && appModel) {
            try {
                sshSecret = co_await appModel->readSecret(config.id, sshSecretRole(config.ssh.authMethod));
            } catch (const KeychainError &) {
                // The tunnel then starts without a secret and says so.
            }
        }
        established = co_await open(config, password, sshSecret);
        co_await established.session->connect();
        const ConnectionStatus status = established.session->status();
        if (status.isConnected())
            result = QStringLiteral("OK \u2014 ") + status.serverVersion();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        result = tr("Failed: ") + errorText(failure);
    if (self && self->m_formEdits == editsBefore)
        self->setTestResult(result);
    // A test keeps nothing open, also when its connect failed halfway, and
    // also when the form is gone meanwhile.
    co_await closeSession(std::move(established));
    if (self)
        self->setConnecting(false);
}

QCoro::Task<> ConnectionFormModel::connect()
{
    if (const std::optional<QString> problem = firstNumberProblem()) {
        setTestResult(std::nullopt);
        setConnectError(*problem);
        co_return;
    }
    QPointer self(this);
    const QPointer<AppModel> appModel(&m_appModel);
    setConnecting(true);
    setConnectError(std::nullopt);
    setTestResult(std::nullopt);

    ConnectionConfig config = m_draft;
    config.lastUsed = ReferenceDate::now();
    const std::optional<QString> password = typedPassword();
    const std::optional<QString> sshSecret = typedSshSecret();
    // An unnamed connection that is no selected favorite is not kept. The
    // secrets are stored before the workspace starts, so that one that
    // reads the keyring finds them.
    const bool asFavorite = m_selectedFavoriteID || !config.name.isEmpty();
    const std::optional<QString> storedPassword =
        config.savePassword ? std::optional<QString>(m_password) : std::nullopt;
    const QString storedSshSecret = m_sshSecret;
    co_await saveSecrets(config, asFavorite, storedPassword, storedSshSecret);
    if (!self || !appModel)
        co_return;

    auto workspace = std::make_shared<WorkspaceModel>(config, password, appModel.data(), sshSecret);
    workspace->setSessionEstablisher(m_open);
    co_await workspace->connectAndLoad();
    if (workspace->status().isConnected() && appModel) {
        // The root window replaces the connection screen now.
        appModel->setActiveWorkspace(workspace);
        if (self)
            self->setConnecting(false);
        co_return;
    }
    if (self)
        self->setConnectError(workspace->lastError().value_or(tr("Connection failed.")));
    // A failed workspace may hold a session and an SSH tunnel with its
    // loopback listener: close them before letting it go.
    co_await workspace->disconnect();
    if (self)
        self->setConnecting(false);
}

} // namespace varn
