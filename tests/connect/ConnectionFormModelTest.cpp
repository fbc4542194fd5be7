// The connection form's rules without widgets, over a fake session: the
// draft and URLs pasted into its host, which runs may start, the secrets a
// test and a connect use, and what each run leaves behind.

#include "connect/ConnectionFormModel.h"
#include "WorkspaceFixture.h"
#include "postgres/SessionError.h"
#include "ssh/SSHTunnelError.h"

#include <QCoroTimer>
#include <QSignalSpy>

using namespace varn;
using namespace varn::testing;

namespace {

class ConnectionFormModelTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        form.setSessionOpener(establisher());
    }

    // Sessions set up from now on wait until the flag given back is true.
    std::shared_ptr<bool> holdSessionOpening()
    {
        auto opened = std::make_shared<bool>(false);
        const WorkspaceModel::SessionEstablisher open = establisher();
        form.setSessionOpener([opened, open](ConnectionConfig config, std::optional<QString> password,
                                             std::optional<QString> sshSecret) -> QCoro::Task<EstablishedSession> {
            while (!*opened)
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
            co_return co_await open(config, password, sshSecret);
        });
        return opened;
    }

    // A draft that may connect: host, user and database "shop".
    void fillIn(const QString &name = QString())
    {
        ConnectionConfig draft = form.draft();
        draft.name = name;
        draft.host = QStringLiteral("db.example");
        draft.username = QStringLiteral("alice");
        draft.database = QStringLiteral("shop");
        form.setDraft(draft);
    }

    // Every workspace of a database shares one fake session: the one shown is
    // closed here and now, so that its destructor's close in the background
    // cannot land in the middle of the next connect.
    void closeActiveWorkspace()
    {
        const std::shared_ptr<WorkspaceModel> workspace = appModel.activeWorkspace();
        appModel.setActiveWorkspace(nullptr);
        if (workspace)
            QCoro::waitFor(workspace->disconnect());
    }

    ConnectionFormModel form{appModel};
};

TEST_F(ConnectionFormModelTest, ANewFormHoldsTheDefaultsAndNewConnectionKeepsOnlyTheSshSecret)
{
    const ConnectionConfig &draft = form.draft();
    EXPECT_FALSE(draft.id.isNull());
    EXPECT_EQ(draft.host, QStringLiteral("localhost"));
    EXPECT_EQ(draft.port, 5432);
    EXPECT_EQ(draft.database, QStringLiteral("postgres"));
    EXPECT_TRUE(draft.savePassword);
    EXPECT_EQ(draft.sslMode, SSLMode::prefer);
    EXPECT_EQ(draft.applicationName, QStringLiteral("Varn"));
    EXPECT_EQ(draft.connectTimeoutSeconds, 10);
    EXPECT_FALSE(draft.ssh.enabled);
    EXPECT_EQ(draft.ssh.authMethod, SSHAuthMethod::privateKey);
    EXPECT_EQ(draft.ssh.port, 22);
    EXPECT_FALSE(draft.colorTag.has_value());
    EXPECT_FALSE(draft.lastUsed.has_value());
    EXPECT_FALSE(form.selectedFavoriteID().has_value());
    EXPECT_FALSE(form.isConnecting());
    EXPECT_FALSE(form.testResult().has_value());
    EXPECT_FALSE(form.connectError().has_value());

    const QUuid first = form.draft().id;
    fillIn(QStringLiteral("Edited"));
    form.setPassword(QStringLiteral("secret"));
    form.setSshSecret(QStringLiteral("phrase"));
    form.newConnection();
    const QUuid second = form.draft().id;
    form.newConnection();
    const QUuid third = form.draft().id;
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);

    ConnectionConfig expected = ConnectionFormModel::newConnectionDefaults();
    expected.id = third;
    EXPECT_EQ(form.draft(), expected);
    EXPECT_EQ(form.password(), QString());
    EXPECT_EQ(form.sshSecret(), QStringLiteral("phrase"));
    EXPECT_FALSE(form.selectedFavoriteID().has_value());
}

TEST_F(ConnectionFormModelTest, AUrlInTheHostFillsTheDraft)
{
    struct Case
    {
        const char *text;
        QString host;
        qint64 port;
        QString database;
        QString username;
        SSLMode mode;
        QString password;
    };
    // Before each paste: a name, a client certificate, SSH on, user "carol",
    // database "app", port 5432, TLS "prefer" and the password "typed".
    const Case cases[] = {
        {"postgresql://alice:s3cret@db.example.com:6543/sales?sslmode=require", "db.example.com", 6543, "sales",
         "alice", SSLMode::require, "s3cret"},
        // An empty password part leaves the password alone.
        {"postgres://bob:@db.example.com:5433/x", "db.example.com", 5433, "x", "bob", SSLMode::prefer, "typed"},
        // Absent parts leave their fields alone.
        {"postgres://db.example.com", "db.example.com", 5432, "app", "carol", SSLMode::prefer, "typed"},
        {"postgresql://dave@10.0.0.7/?sslmode=verify-full", "10.0.0.7", 5432, "app", "dave", SSLMode::verifyFull,
         "typed"},
        {"POSTGRES://h.example:7000/d", "h.example", 7000, "d", "carol", SSLMode::prefer, "typed"},
        {"postgres://[::1]:5434/db", "::1", 5434, "db", "carol", SSLMode::prefer, "typed"},
        {"postgresql://al%40ice:p%40ss%2Fw@h/my%20db", "h", 5432, "my db", "al@ice", SSLMode::prefer, "p@ss/w"},
        // Without a host a URL is no URL: the text simply is the host.
        {"postgres:///sales", "postgres:///sales", 5432, "app", "carol", SSLMode::prefer, "typed"},
        {"mysql://root@h/d", "mysql://root@h/d", 5432, "app", "carol", SSLMode::prefer, "typed"},
        {"db.internal", "db.internal", 5432, "app", "carol", SSLMode::prefer, "typed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        form.newConnection();
        ConnectionConfig before = form.draft();
        before.name = QStringLiteral("Kept");
        before.username = QStringLiteral("carol");
        before.database = QStringLiteral("app");
        before.clientCertificatePath = QStringLiteral("/c.pem");
        before.ssh.enabled = true;
        form.setDraft(before);
        form.setPassword(QStringLiteral("typed"));

        ConnectionConfig pasted = before;
        pasted.host = QString::fromUtf8(c.text);
        form.setDraft(pasted);

        const ConnectionConfig &after = form.draft();
        EXPECT_EQ(after.host, c.host);
        EXPECT_EQ(after.port, c.port);
        EXPECT_EQ(after.database, c.database);
        EXPECT_EQ(after.username, c.username);
        EXPECT_EQ(after.sslMode, c.mode);
        EXPECT_EQ(form.password(), c.password);

        // Everything else stays.
        ConnectionConfig rest = after;
        rest.host = before.host;
        rest.port = before.port;
        rest.database = before.database;
        rest.username = before.username;
        rest.sslMode = before.sslMode;
        EXPECT_EQ(rest, before);
    }
}

TEST_F(ConnectionFormModelTest, TestNeedsAHostConnectAHostAndAUserAndNeitherRunsTwice)
{
    struct Case
    {
        const char *host;
        const char *username;
        bool test;
        bool connect;
    };
    const Case cases[] = {
        {"", "", false, false},
        {"", "alice", false, false},
        {"localhost", "", true, false},
        {"localhost", "alice", true, true},
        {" ", "alice", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + "/" + c.username);
        ConnectionConfig draft = form.draft();
        draft.host = QString::fromUtf8(c.host);
        draft.username = QString::fromUtf8(c.username);
        form.setDraft(draft);
        EXPECT_EQ(form.canTest(), c.test);
        EXPECT_EQ(form.canConnect(), c.connect);
    }

    // While a test runs, neither may start.
    fillIn();
    shopSession();
    auto opened = holdSessionOpening();
    QSignalSpy connecting(&form, &ConnectionFormModel::isConnectingChanged);
    form.testConnection();
    EXPECT_TRUE(form.isConnecting());
    EXPECT_FALSE(form.canTest());
    EXPECT_FALSE(form.canConnect());
    EXPECT_EQ(connecting.size(), 1);
    *opened = true;
    EXPECT_TRUE(waitUntil([&] { return !form.isConnecting(); }));
    EXPECT_TRUE(form.canConnect());
}

TEST_F(ConnectionFormModelTest, TestConnectionReportsTheVersionOrTheErrorAndKeepsNothingOpen)
{
    struct Case
    {
        const char *what;
        std::exception_ptr openError;
        std::exception_ptr connectError;
        std::optional<QString> result;
    };
    const Case cases[] = {
        {"connected", nullptr, nullptr, QStringLiteral("OK \u2014 PostgreSQL 15.4")},
        {"tunnel fails", std::make_exception_ptr(SSHTunnelError::listenerFailed()), nullptr,
         QStringLiteral("Failed: Could not open a local forwarding port.")},
        {"connect fails", nullptr, std::make_exception_ptr(SessionError::connectFailed("Connection refused.")),
         QStringLiteral("Failed: Connection refused.")},
    };
    fillIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        forgetSession(QStringLiteral("shop"));
        auto session = shopSession();
        session->setConnectError(c.connectError);
        establishError = c.openError;
        established.clear();
        form.setPassword(QStringLiteral("typed pw"));
        form.setSshSecret(QString());

        QCoro::waitFor(form.testConnection());

        EXPECT_EQ(form.testResult(), c.result);
        EXPECT_FALSE(form.isConnecting());
        ASSERT_EQ(established.size(), 1);
        EXPECT_EQ(established[0].config, form.draft());
        EXPECT_EQ(established[0].password, std::optional<QString>(QStringLiteral("typed pw")));
        EXPECT_EQ(established[0].sshSecret, std::nullopt) << "an empty secret is none";
        EXPECT_EQ(session->disconnectCount(), c.openError ? 0 : 1) << "what the test opened, it closes";
        EXPECT_TRUE(appModel.favorites().isEmpty()) << "a test saves nothing";
        EXPECT_EQ(appModel.activeWorkspace(), nullptr);
    }
    establishError = nullptr;
}

// A saved favorite tests as it connects: an empty SSH secret field means
// the stored secret, for a test as for a connect; a typed one wins.
TEST_F(ConnectionFormModelTest, TestAndConnectUseTheStoredSshSecretAndConnectStoresATypedOne)
{
    shopSession();
    fillIn(QStringLiteral("Shop"));
    ConnectionConfig draft = form.draft();
    draft.ssh.enabled = true;
    draft.ssh.authMethod = SSHAuthMethod::password;
    form.setDraft(draft);
    appModel.keychain().save(QStringLiteral("stored"), draft.id, KeychainStore::Role::sshPassword);

    QCoro::waitFor(form.testConnection());
    ASSERT_EQ(established.size(), 1);
    EXPECT_EQ(established[0].sshSecret, std::optional<QString>(QStringLiteral("stored")));
    EXPECT_TRUE(form.testResult().value_or(QString()).startsWith(QLatin1String("OK")));

    form.setSshSecret(QStringLiteral("typed"));
    QCoro::waitFor(form.testConnection());
    ASSERT_EQ(established.size(), 2);
    EXPECT_EQ(established[1].sshSecret, std::optional<QString>(QStringLiteral("typed")));
    QCoro::waitFor(form.connect());
    ASSERT_EQ(established.size(), 3);
    EXPECT_EQ(established[2].sshSecret, std::optional<QString>(QStringLiteral("typed")));
    // Stored under the role of the login method, for later connects.
    EXPECT_EQ(appModel.keychain().read(draft.id, KeychainStore::Role::sshPassword),
              std::optional<QString>(QStringLiteral("typed")));
    EXPECT_EQ(sshSecretRole(SSHAuthMethod::password), KeychainStore::Role::sshPassword);
    EXPECT_EQ(sshSecretRole(SSHAuthMethod::privateKey), KeychainStore::Role::sshKeyPassphrase);
}

TEST_F(ConnectionFormModelTest, ConnectKeepsNamedOrSelectedConnectionsAndMakesTheWorkspaceActive)
{
    shopSession();
    {
        SCOPED_TRACE("unnamed, nothing selected: not kept");
        fillIn();
        QCoro::waitFor(form.connect());
        ASSERT_NE(appModel.activeWorkspace(), nullptr);
        EXPECT_TRUE(appModel.activeWorkspace()->status().isConnected());
        EXPECT_EQ(appModel.activeWorkspace()->config().id, form.draft().id);
        EXPECT_TRUE(appModel.activeWorkspace()->config().lastUsed.has_value());
        EXPECT_TRUE(appModel.favorites().isEmpty());
        EXPECT_FALSE(form.isConnecting());
        EXPECT_FALSE(form.connectError().has_value());
    }
    {
        SCOPED_TRACE("named: kept with its time of use; the form keeps its own");
        closeActiveWorkspace();
        form.newConnection();
        fillIn(QStringLiteral("Shop"));
        QCoro::waitFor(form.connect());
        ASSERT_EQ(appModel.favorites().size(), 1);
        EXPECT_EQ(appModel.favorites()[0].id, form.draft().id);
        EXPECT_TRUE(appModel.favorites()[0].lastUsed.has_value());
        EXPECT_FALSE(form.draft().lastUsed.has_value());
        ASSERT_NE(appModel.activeWorkspace(), nullptr);
    }
    {
        SCOPED_TRACE("selected but unnamed: kept");
        closeActiveWorkspace();
        ConnectionConfig draft = form.draft();
        draft.name.clear();
        form.setSelectedFavoriteID(draft.id);
        form.setDraft(draft);
        QCoro::waitFor(form.connect());
        ASSERT_EQ(appModel.favorites().size(), 1);
        EXPECT_EQ(appModel.favorites()[0].name, QString());
    }
}

TEST_F(ConnectionFormModelTest, AFailedConnectShowsTheWorkspaceErrorAndClosesItsSession)
{
    auto session = shopSession();
    session->setConnectError(std::make_exception_ptr(SessionError::connectFailed("Connection refused.")));
    fillIn();
    form.setPassword(QStringLiteral("wrong"));
    const ConnectionConfig draft = form.draft();

    QCoro::waitFor(form.connect());

    EXPECT_EQ(form.connectError(), std::optional<QString>(QStringLiteral("Connection refused.")));
    EXPECT_FALSE(form.testResult().has_value());
    EXPECT_FALSE(form.isConnecting());
    EXPECT_EQ(form.draft(), draft);
    EXPECT_EQ(form.password(), QStringLiteral("wrong"));
    EXPECT_EQ(appModel.activeWorkspace(), nullptr);
    EXPECT_EQ(session->disconnectCount(), 1);

    // The next connect clears the error when it starts.
    session->setConnectError(nullptr);
    QSignalSpy errors(&form, &ConnectionFormModel::connectErrorChanged);
    QCoro::waitFor(form.connect());
    EXPECT_FALSE(form.connectError().has_value());
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(ConnectionFormModelTest, NumberFieldsSayWhatIsWrongAndShowNumbersSetFromOutside)
{
    using Field = ConnectionFormModel::NumberField;
    const QString portProblem = QStringLiteral("The port must be a whole number from 1 to 65535.");
    const QString sshPortProblem = QStringLiteral("The SSH port must be a whole number from 1 to 65535.");
    const QString timeoutProblem = QStringLiteral("The connect timeout must be a whole number of seconds, at least 1.");
    const struct
    {
        Field field;
        const char *text;
        std::optional<QString> problem;
    } cases[] = {
        {Field::port, "1", std::nullopt},         {Field::port, "65535", std::nullopt},
        {Field::port, " 5433 ", std::nullopt},    {Field::port, "65536", portProblem},
        {Field::port, "0", portProblem},          {Field::port, "-5", portProblem},
        {Field::port, "5,432", portProblem},      {Field::port, "", portProblem},
        {Field::sshPort, "70000", sshPortProblem}, {Field::sshPort, "22", std::nullopt},
        {Field::connectTimeout, "1", std::nullopt}, {Field::connectTimeout, "0", timeoutProblem},
        {Field::connectTimeout, "-5", timeoutProblem}, {Field::connectTimeout, "ten", timeoutProblem},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        form.newConnection();
        form.setNumberText(c.field, QString::fromUtf8(c.text));
        EXPECT_EQ(form.numberText(c.field), QString::fromUtf8(c.text));
        EXPECT_EQ(form.numberProblem(c.field), c.problem);
    }

    // The SSH port counts only with SSH on.
    form.newConnection();
    fillIn();
    form.setNumberText(Field::sshPort, QStringLiteral("0"));
    EXPECT_EQ(form.firstNumberProblem(), std::nullopt);
    EXPECT_TRUE(form.canConnect());
    ConnectionConfig draft = form.draft();
    draft.ssh.enabled = true;
    form.setDraft(draft);
    EXPECT_EQ(form.firstNumberProblem(), std::optional<QString>(sshPortProblem));
    EXPECT_FALSE(form.canTest());
    EXPECT_FALSE(form.canConnect());

    // A loaded favorite or a new connection shows its own numbers, whatever
    // the fields held.
    ConnectionConfig favorite = sampleConnection();
    favorite.port = 5433;
    favorite.ssh.port = 2222;
    favorite.connectTimeoutSeconds = 30;
    appModel.setFavorites({favorite});
    form.setNumberText(Field::port, QStringLiteral("abc"));
    form.setSelectedFavoriteID(favorite.id);
    EXPECT_EQ(form.numberText(Field::port), QStringLiteral("5433"));
    EXPECT_EQ(form.numberText(Field::sshPort), QStringLiteral("2222"));
    EXPECT_EQ(form.numberText(Field::connectTimeout), QStringLiteral("30"));
    form.setNumberText(Field::port, QStringLiteral("abc"));
    form.newConnection();
    EXPECT_EQ(form.numberText(Field::port), QStringLiteral("5432"));
    // Edits of other fields leave a half-typed number alone.
    form.setNumberText(Field::port, QStringLiteral("54x"));
    draft = form.draft();
    draft.name = QStringLiteral("Renamed");
    form.setDraft(draft);
    EXPECT_EQ(form.numberText(Field::port), QStringLiteral("54x"));
}

// Port 0 or a time-out of 0 would reach the session only to come back as
TEST_F(ConnectionFormModelTest, AnyEditOfTheFormClearsTheLastTestResult)
{
    using Field = ConnectionFormModel::NumberField;
    const std::function<void()> edits[] = {
        [&] {
            ConnectionConfig draft = form.draft();
            draft.host = QStringLiteral("db2.example");
            form.setDraft(draft);
        },
        [&] { form.setPassword(QStringLiteral("another")); },
        [&] { form.setSshSecret(QStringLiteral("secret")); },
        [&] { form.setNumberText(Field::port, QStringLiteral("54")); },
        [&] { form.setNumberText(Field::port, QStringLiteral("x")); }, // not a number yet, still an edit
    };
    int index = 0;
    for (const auto &edit : edits) {
        SCOPED_TRACE(index++);
        form.newConnection();
        fillIn();
        forgetSession(QStringLiteral("shop"));
        shopSession()->setConnectError(std::make_exception_ptr(SessionError::connectFailed("Connection refused.")));
        QCoro::waitFor(form.testConnection());
        ASSERT_EQ(form.testResult(), QStringLiteral("Failed: Connection refused."));
        edit();
        EXPECT_EQ(form.testResult(), std::nullopt);
    }

    // Setting a field to what it holds is no edit.
    QCoro::waitFor(form.testConnection());
    ASSERT_TRUE(form.testResult());
    form.setPassword(form.password());
    form.setDraft(form.draft());
    EXPECT_TRUE(form.testResult());
}

TEST_F(ConnectionFormModelTest, ATestWhoseFormChangedMeanwhileReportsNothing)
{
    fillIn();
    shopSession();
    auto opened = holdSessionOpening();
    form.testConnection();
    form.setPassword(QStringLiteral("changed while testing"));
    *opened = true;
    EXPECT_TRUE(waitUntil([&] { return !form.isConnecting(); }));
    EXPECT_EQ(form.testResult(), std::nullopt);
}

// "invalid connection settings" (or to give up at once): neither a test nor
// a connect starts, and both say what is wrong.
// Deleting "5432" key by key leaves the draft at 5, the last number read:
// Save Favorite stores nothing the form does not show.
TEST_F(ConnectionFormModelTest, SaveFavoriteNeverStoresANumberTheFormDoesNotShow)
{
    using Field = ConnectionFormModel::NumberField;
    for (const Field field : {Field::port, Field::connectTimeout}) {
        form.newConnection();
        fillIn(QStringLiteral("Named"));
        const QString typed = form.numberText(field);
        for (qsizetype length = typed.size() - 1; length >= 0; --length)
            form.setNumberText(field, typed.left(length));
        ASSERT_EQ(form.numberText(field), QString());
        form.saveFavorite();
        EXPECT_TRUE(appModel.favorites().isEmpty());
        EXPECT_EQ(form.connectError(), form.numberProblem(field));

        form.setNumberText(field, QStringLiteral("15"));
        form.saveFavorite();
        ASSERT_EQ(appModel.favorites().size(), 1);
        EXPECT_EQ(field == Field::port ? appModel.favorites()[0].port : appModel.favorites()[0].connectTimeoutSeconds, 15);
        appModel.setFavorites({});
    }
}

TEST_F(ConnectionFormModelTest, ARefusedNumberNeverReachesTheSession)
{
    using Field = ConnectionFormModel::NumberField;
    shopSession();
    const struct
    {
        Field field;
        const char *text;
    } cases[] = {{Field::port, "0"}, {Field::port, "99999"}, {Field::connectTimeout, "0"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        form.newConnection();
        fillIn(QStringLiteral("Named"));
        form.setNumberText(c.field, QString::fromUtf8(c.text));
        const std::optional<QString> problem = form.numberProblem(c.field);
        ASSERT_TRUE(problem.has_value());

        QCoro::waitFor(form.testConnection());
        EXPECT_EQ(form.testResult(), std::optional<QString>(QStringLiteral("Failed: ") + *problem));
        QCoro::waitFor(form.connect());
        EXPECT_EQ(form.connectError(), problem);
        EXPECT_FALSE(form.isConnecting());
        form.saveFavorite();
        EXPECT_EQ(form.connectError(), problem);
        EXPECT_TRUE(established.isEmpty()) << "no session was set up";
        EXPECT_TRUE(appModel.favorites().isEmpty());
        EXPECT_EQ(appModel.activeWorkspace(), nullptr);
    }
}

} // namespace

namespace {

// A test's green OK never stands beside the red error of an earlier
// connect, nor the error beside a test's result: each run clears the
// other's outcome.
TEST_F(ConnectionFormModelTest, OneOutcomeShowsAtATime)
{
    auto session = shopSession();
    fillIn();
    session->setConnectError(std::make_exception_ptr(SessionError::connectFailed("Connection refused.")));
    QCoro::waitFor(form.connect());
    ASSERT_EQ(form.connectError(), std::optional<QString>(QStringLiteral("Connection refused.")));

    session->setConnectError(nullptr);
    QCoro::waitFor(form.testConnection());
    ASSERT_TRUE(form.testResult().value_or(QString()).startsWith(QLatin1String("OK")));
    EXPECT_EQ(form.connectError(), std::nullopt);

    session->setConnectError(std::make_exception_ptr(SessionError::connectFailed("Connection refused.")));
    QCoro::waitFor(form.connect());
    EXPECT_EQ(form.connectError(), std::optional<QString>(QStringLiteral("Connection refused.")));
    EXPECT_EQ(form.testResult(), std::nullopt);
}

// The stored password arrives after the favorite: meanwhile the form says
// so and neither a test nor a connect starts without it; a password typed
// meanwhile wins; a keyring that fails leaves the field empty and says why.
TEST_F(ConnectionFormModelTest, AFavoritesPasswordFollowsFromTheKeyring)
{
    fillIn(QStringLiteral("Shop"));
    const ConnectionConfig shop = form.draft();
    QCoro::waitFor(appModel.saveFavorite(shop, QStringLiteral("stored")));
    form.newConnection();

    const struct
    {
        const char *what;
        bool failing;
        const char *typed; // while the read runs
        const char *password;
        const char *note;
    } cases[] = {
        {"stored", false, nullptr, "stored", nullptr},
        {"typed meanwhile", false, "typed", "typed", nullptr},
        {"keyring fails", true, nullptr, "", "Saved password not read: keyring locked"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        secrets->setFailing(c.failing);
        form.setSelectedFavoriteID(std::nullopt);
        form.newConnection();
        secrets->setHeld(true);
        form.setSelectedFavoriteID(shop.id);
        EXPECT_EQ(form.draft(), shop);
        EXPECT_TRUE(form.isReadingPassword());
        EXPECT_EQ(form.passwordNote(), std::optional<QString>(QStringLiteral("Reading the saved password\u2026")));
        EXPECT_FALSE(form.canTest());
        EXPECT_FALSE(form.canConnect());
        if (c.typed)
            form.setPassword(QString::fromLatin1(c.typed));
        secrets->setHeld(false);
        EXPECT_TRUE(waitUntil([&] { return !form.isReadingPassword(); }));
        EXPECT_EQ(form.password(), QString::fromLatin1(c.password));
        EXPECT_EQ(form.passwordNote(), c.note ? std::optional<QString>(QString::fromLatin1(c.note)) : std::nullopt);
        EXPECT_TRUE(form.canConnect());
    }
    secrets->setFailing(false);
}

} // namespace
