// The connection screen against the real keyring, the PostgreSQL test
// cluster and the test sshd: favorites with their passwords, Save and
// Delete, Test Connection and Connect with every outcome, and nothing left
// open after a failure.

#include "ConnectionScreenServerFixture.h"

using namespace varn;
using namespace varn::shelltest;

namespace {

// Drives the connection screen end to end against a working keyring, the PostgreSQL test cluster
// and, for the SSH cases, the test sshd, checking both the form model and its widgets after each
// action. Each test fills the form through the fixture's helpers, presses a button, then waits
// with waitUntilIdle or waitUntilPasswordRead until the model's asynchronous work ends before
// comparing the model, the application's favorites, storedFavorites() and the keyring's secrets by
// connection id. Expected failure texts are not written out: connectFailureText connects directly
// with the same draft and password, so the screen must word errors as WorkspaceModel::describe
// does. Leftovers are checked by counting backends under the fixture's unique application name,
// and tunnel sockets against a baseline taken before the run.
class ConnectionScreenServerTest : public ConnectionScreenServerFixture
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_KEYRING();
        VARN_REQUIRE_POSTGRES();
        ConnectionScreenServerFixture::SetUp();
    }
};

ConnectionConfig favorite(const QString &name, const QString &host)
{
    ConnectionConfig config = ConnectionFormModel::newConnectionDefaults();
    config.name = name;
    config.host = host;
    config.username = QStringLiteral("alice");
    config.colorTag = 3;
    config.lastUsed = ReferenceDate{12345.0};
    return config;
}

TEST_F(ConnectionScreenServerTest, SelectingAFavoriteLoadsItWithItsPasswordButNotTheSshSecret)
{
    const ConnectionConfig withPassword = favorite(QStringLiteral("With password"), QStringLiteral("a.example"));
    const ConnectionConfig without = favorite(QString(), QStringLiteral("b.example"));
    // Waited for, so the keyring holds the secret before any row is chosen.
    QCoro::waitFor(m_app->saveFavorite(withPassword, QStringLiteral("stored secret")));
    // No password here, and the call's result is not waited for; the list is checked right after
    // it.
    m_app->saveFavorite(without, std::nullopt);
    EXPECT_EQ(rowTexts(), QStringList({"With password", "alice@b.example:5432/postgres"}));

    // A test result and an SSH secret from before.
    named<QLineEdit>("conn-host")->setText(QStringLiteral("127.0.0.1"));
    // Port 1, where the test expects a failed result; that result is there only to show that
    // choosing a favorite clears it.
    named<QLineEdit>("conn-port")->setText(QString::number(1));
    click("test-connection");
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(m_screen->model().testResult().has_value());
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    // The typed SSH passphrase must outlive the selection below, because choosing a favorite does
    // not load an SSH secret.
    lineEdit(QStringLiteral("SSH Passphrase"))->setText(QStringLiteral("typed phrase"));

    // The draft changes at once on the click, while the stored password is read asynchronously,
    // hence the wait before checking it.
    clickRow(0);
    EXPECT_EQ(m_screen->model().selectedFavoriteID(), withPassword.id);
    EXPECT_EQ(m_screen->model().draft(), withPassword); // every field, id, colour tag and last use included
    ASSERT_TRUE(waitUntilPasswordRead());
    EXPECT_EQ(m_screen->model().password(), QStringLiteral("stored secret"));
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QStringLiteral("stored secret"));
    EXPECT_EQ(m_screen->model().sshSecret(), QStringLiteral("typed phrase"));
    EXPECT_FALSE(m_screen->model().testResult().has_value());

    // The same row again runs nothing: unsaved edits stay.
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Edited"));
    // Choosing the row that is already selected must not reload it, so the unsaved name stays.
    clickRow(0);
    EXPECT_EQ(m_screen->model().draft().name, QStringLiteral("Edited"));

    // A favorite with nothing in the keyring reads back as an empty password, and the typed SSH
    // secret is still untouched.
    clickRow(1);
    EXPECT_EQ(m_screen->model().draft(), without);
    ASSERT_TRUE(waitUntilPasswordRead());
    EXPECT_EQ(m_screen->model().password(), QString());
    EXPECT_EQ(m_screen->model().sshSecret(), QStringLiteral("typed phrase"));
}

TEST_F(ConnectionScreenServerTest, SaveFavoriteAddsSelectsAndReplacesInPlace)
{
    // A new connection with SSH password login and both secrets typed.
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Alpha"));
    named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    named<QLineEdit>("conn-password")->setText(QStringLiteral("server pw"));
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    comboBox(QStringLiteral("Authentication"))->setCurrentIndex(1);
    lineEdit(QStringLiteral("SSH Password"))->setText(QStringLiteral("ssh pw"));
    // Captured before saving: the stored favorite must equal it exactly, so saving adds nothing of
    // its own, not even a last use.
    const ConnectionConfig alpha = m_screen->model().draft();

    saveFavorite();
    ASSERT_EQ(m_app->favorites().size(), 1);
    EXPECT_EQ(m_app->favorites().first(), alpha);
    EXPECT_FALSE(m_app->favorites().first().lastUsed.has_value());
    EXPECT_EQ(storedFavorites(), m_app->favorites());
    EXPECT_EQ(m_screen->model().selectedFavoriteID(), alpha.id);
    EXPECT_TRUE(favoritesList()->item(0)->isSelected());
    // Secrets are kept per id and role: with the Authentication choice at index 1 and an SSH
    // password typed, the server and SSH password roles are filled and the passphrase role stays
    // empty.
    EXPECT_EQ(keychainSecret(alpha.id, KeychainStore::Role::serverPassword), QStringLiteral("server pw"));
    EXPECT_EQ(keychainSecret(alpha.id, KeychainStore::Role::sshPassword), QStringLiteral("ssh pw"));
    EXPECT_EQ(keychainSecret(alpha.id, KeychainStore::Role::sshKeyPassphrase), std::nullopt);
    EXPECT_EQ(m_screen->model().password(), QStringLiteral("server pw"));

    // With passwords not saved, the form still keeps the typed one for
    // this session's connects.
    named<QToolButton>("new-connection")->click();
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Beta"));
    // With saving unticked the keyring gets nothing for this id, yet the model still holds the
    // typed password for this session.
    checkBox(QStringLiteral("Save password in keyring"))->setChecked(false);
    named<QLineEdit>("conn-password")->setText(QStringLiteral("not kept"));
    const QUuid beta = m_screen->model().draft().id;
    saveFavorite();
    EXPECT_EQ(rowTexts(), QStringList({"Alpha", "Beta"}));
    EXPECT_EQ(m_screen->model().selectedFavoriteID(), beta);
    EXPECT_EQ(m_screen->model().password(), QStringLiteral("not kept"));
    EXPECT_EQ(keychainSecret(beta, KeychainStore::Role::serverPassword), std::nullopt);

    // Saving the selected favorite again replaces it where it stands.
    clickRow(0);
    // The stored password arrives asynchronously, so the test waits for it before typing over the
    // field.
    ASSERT_TRUE(waitUntilPasswordRead());
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Alpha 2"));
    named<QLineEdit>("conn-password")->setText(QStringLiteral("edited"));
    saveFavorite();
    EXPECT_EQ(rowTexts(), QStringList({"Alpha 2", "Beta"}));
    // Replacing keeps the favorite's id and its place at the front of the list.
    EXPECT_EQ(m_app->favorites().first().id, alpha.id);
    // Already selected: nothing is reloaded.
    EXPECT_EQ(m_screen->model().password(), QStringLiteral("edited"));
    EXPECT_EQ(keychainSecret(alpha.id, KeychainStore::Role::serverPassword), QStringLiteral("edited"));
}

TEST_F(ConnectionScreenServerTest, DeleteFavoriteRemovesTheRowAndItsSecretsButNotTheForm)
{
    ConnectionConfig gamma = favorite(QStringLiteral("Gamma"), QStringLiteral("g.example"));
    gamma.ssh.enabled = true;
    QCoro::waitFor(m_app->saveFavorite(gamma, QStringLiteral("pw")));
    // Written straight to the keyring so the delete is seen to remove a role that Save Favorite
    // never stored.
    keychain().save(QStringLiteral("phrase"), gamma.id, KeychainStore::Role::sshKeyPassphrase);
    m_app->saveFavorite(favorite(QStringLiteral("Delta"), QStringLiteral("d.example")), std::nullopt);

    clickRow(0);
    ASSERT_EQ(m_screen->model().selectedFavoriteID(), gamma.id);
    ASSERT_TRUE(waitUntilPasswordRead());
    const ConnectionConfig shown = m_screen->model().draft();

    // Opened where there is no row: offered, and it deletes nothing.
    deleteFromContextMenu(QPoint(10, favoritesList()->viewport()->height() - 5));
    EXPECT_EQ(rowTexts(), QStringList({"Gamma", "Delta"}));

    deleteFromContextMenu(favoritesList()->visualItemRect(favoritesList()->item(0)).center());
    EXPECT_EQ(rowTexts(), QStringList({"Delta"}));
    EXPECT_EQ(storedFavorites(), m_app->favorites());
    // Removed on the keyring's own thread.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return !keychainSecret(gamma.id, KeychainStore::Role::serverPassword)
            && !keychainSecret(gamma.id, KeychainStore::Role::sshKeyPassphrase);
    }, 10000));
    // The form keeps the deleted favorite's draft, password and selected id, which is what lets
    // Save Favorite put it back.
    EXPECT_EQ(m_screen->model().draft(), shown);
    EXPECT_EQ(m_screen->model().password(), QStringLiteral("pw"));
    EXPECT_EQ(m_screen->model().selectedFavoriteID(), gamma.id);

    // Saved again: back at the end under the same id, and selected.
    saveFavorite();
    // Re-saved after deletion, it is appended after Delta rather than restored to its old place.
    EXPECT_EQ(rowTexts(), QStringList({"Delta", "Gamma"}));
    EXPECT_EQ(m_app->favorites().last().id, gamma.id);
    EXPECT_TRUE(favoritesList()->item(1)->isSelected());
}

TEST_F(ConnectionScreenServerTest, TestConnectionShowsTheServerVersionAndKeepsNothing)
{
    fillServer();
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Not saved by a test"));
    click("test-connection");
    // While a test runs, Test and Connect are disabled but Save Favorite stays enabled.
    EXPECT_TRUE(m_screen->model().isConnecting());
    EXPECT_FALSE(named<QPushButton>("test-connection")->isEnabled());
    EXPECT_FALSE(named<QPushButton>("connect-button")->isEnabled());
    EXPECT_TRUE(named<QPushButton>("save-favorite")->isEnabled());
    ASSERT_TRUE(waitUntilIdle());

    // The version comes from a separate session to the same cluster; the screen must show "OK", an
    // em dash, then that text.
    const QString version = sessiontest::connectedSession()->status().serverVersion();
    ASSERT_FALSE(version.isEmpty());
    EXPECT_EQ(m_screen->model().testResult(), QStringLiteral("OK \u2014 ") + version);
    EXPECT_EQ(named<QLabel>("test-result")->text(), QStringLiteral("OK \u2014 ") + version);
    EXPECT_TRUE(named<QLabel>("test-result")->isVisible());
    EXPECT_TRUE(named<QPushButton>("connect-button")->isEnabled());

    // A test keeps nothing: no favorite, no secret under the draft's id, no active workspace.
    EXPECT_TRUE(m_app->favorites().isEmpty());
    EXPECT_TRUE(storedFavorites().isEmpty());
    EXPECT_EQ(keychainSecret(m_screen->model().draft().id, KeychainStore::Role::serverPassword), std::nullopt);
    EXPECT_EQ(m_app->activeWorkspace(), nullptr);
    // Backends are found by the unique application name and must all be gone within 10 s.
    EXPECT_TRUE(QTest::qWaitFor([this] { return backendsNamed(m_applicationName) == 0; }, 10000));
}

TEST_F(ConnectionScreenServerTest, TestConnectionFailuresAreWordedAsTheWorkspaceWordsThem)
{
    // One failure scenario: a label for the trace and an edit applied on top of the good settings
    // from fillServer.
    struct Case
    {
        const char *what;
        std::function<void(ConnectionScreenServerTest &)> edit;
    };
    const Case cases[] = {
        {"wrong password",
         [](ConnectionScreenServerTest &t) { t.named<QLineEdit>("conn-password")->setText(QStringLiteral("wrong")); }},
        {"no password",
         [](ConnectionScreenServerTest &t) { t.named<QLineEdit>("conn-password")->clear(); }},
        {"unknown database",
         [](ConnectionScreenServerTest &t) {
             t.named<QLineEdit>("conn-database")->setText(QStringLiteral("no_such_database"));
         }},
        {"closed port", [](ConnectionScreenServerTest &t) { t.named<QLineEdit>("conn-port")->setText(QString::number(1)); }},
        {"unrelated CA",
         [](ConnectionScreenServerTest &t) {
             // Verify-full is chosen by its position in allSSLModes, and a root certificate from
             // another CA makes verification fail.
             t.comboBox(QStringLiteral("SSL Mode"))->setCurrentIndex(int(allSSLModes().indexOf(SSLMode::verifyFull)));
             t.lineEdit(QStringLiteral("Root Certificate"))->setText(testenv::get("VARN_TEST_PG_OTHER_CA"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new connection for each case, so one case's edits do not carry into the next.
        named<QToolButton>("new-connection")->click();
        fillServer();
        c.edit(*this);
        // Captured after the edit, so the expected text is built from exactly the settings the
        // screen will use.
        const ConnectionConfig config = m_screen->model().draft();
        const QString password = m_screen->model().password();

        click("test-connection");
        ASSERT_TRUE(waitUntilIdle());
        // An empty field is passed as no password at all; the "no password" case, for example,
        // connects with std::nullopt.
        const QString expected =
            QStringLiteral("Failed: ") +
            connectFailureText(config, password.isEmpty() ? std::nullopt : std::optional<QString>(password));
        EXPECT_EQ(m_screen->model().testResult(), expected);
        EXPECT_EQ(named<QLabel>("test-result")->text(), expected);
        EXPECT_TRUE(named<QLabel>("test-result")->isVisible());
        EXPECT_TRUE(QTest::qWaitFor([this] { return backendsNamed(m_applicationName) == 0; }, 10000));
    }
}

TEST_F(ConnectionScreenServerTest, ConnectSavesNamedOrSelectedConnectionsAndMakesTheWorkspaceActive)
{
    struct Case
    {
        const char *name;
        bool selectFirst; // connect a favorite chosen from the list
        bool savePassword;
        int favoritesAfter;
    };
    // The cases run in order on shared state: the second appends "Local", then the third and
    // fourth select row 0 and replace it, so the count stays at one.
    const Case cases[] = {
        {"", false, true, 0},       // unnamed and unselected: connected, not kept
        {"Local", false, true, 1},  // named: appended
        {"Local", true, false, 1},  // selected: replaced in place, password not stored
        {"", true, true, 1},        // selected without a name: still replaced
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.selectFirst ? " selected" : "") + (c.savePassword ? " save" : ""));
        if (c.selectFirst) {
            clickRow(0);
            ASSERT_TRUE(m_screen->model().selectedFavoriteID().has_value());
            ASSERT_TRUE(waitUntilPasswordRead());
        } else {
            named<QToolButton>("new-connection")->click();
        }
        fillServer();
        named<QLineEdit>("conn-name")->setText(QString::fromUtf8(c.name));
        checkBox(QStringLiteral("Save password in keyring"))->setChecked(c.savePassword);
        const ConnectionConfig draft = m_screen->model().draft();
        const QUuid id = draft.id;
        // Clears the id's secrets first. In the third case row 0 holds the password stored by the
        // second, and without this the expected nullopt would fail.
        keychain().deleteAll(id);

        // Taken before the click; the workspace's last use must not be earlier.
        const ReferenceDate started = ReferenceDate::now();
        click("connect-button");
        EXPECT_TRUE(m_screen->model().isConnecting());
        ASSERT_TRUE(waitUntilIdle());

        const std::shared_ptr<WorkspaceModel> workspace = m_app->activeWorkspace();
        ASSERT_NE(workspace, nullptr);
        EXPECT_TRUE(workspace->status().isConnected());
        EXPECT_EQ(workspace->config().id, id);
        ASSERT_TRUE(workspace->config().lastUsed.has_value());
        EXPECT_GE(workspace->config().lastUsed->seconds, started.seconds);
        // Only the workspace and the stored favorite get the new last use; the form's draft keeps
        // the value it had.
        EXPECT_EQ(m_screen->model().draft().lastUsed, draft.lastUsed); // the form keeps its own
        EXPECT_FALSE(m_screen->model().connectError().has_value());

        EXPECT_EQ(m_app->favorites().size(), c.favoritesAfter);
        if (c.favoritesAfter > 0) {
            EXPECT_EQ(m_app->favorites().first().id, id);
            EXPECT_EQ(m_app->favorites().first().lastUsed, workspace->config().lastUsed);
        }
        EXPECT_EQ(storedFavorites(), m_app->favorites());
        // A password is stored only when saving is ticked and a favorite is kept: the first case
        // ticks it yet, being unnamed and unselected, stores nothing.
        const bool stored = c.savePassword && c.favoritesAfter > 0;
        EXPECT_EQ(keychainSecret(id, KeychainStore::Role::serverPassword),
                  stored ? std::optional<QString>(testenv::get("VARN_TEST_PG_PASSWORD")) : std::nullopt);

        // Disconnected each round so the next case starts with no active workspace.
        QCoro::waitFor(workspace->disconnect());
        m_app->setActiveWorkspace(nullptr);
    }
}

TEST_F(ConnectionScreenServerTest, FailedConnectShowsTheWorkspaceErrorAndLeavesNothingOpen)
{
    fillServer(QStringLiteral("wrong"));
    // A test result first, so the connect's error can be seen to replace it, and so the same
    // result can be expected again at the end.
    click("test-connection");
    ASSERT_TRUE(waitUntilIdle());
    const std::optional<QString> testResult = m_screen->model().testResult();
    ASSERT_TRUE(testResult.has_value());
    const ConnectionConfig draft = m_screen->model().draft();

    click("connect-button");
    ASSERT_TRUE(waitUntilIdle());
    // The expected text comes from a direct connect with the same draft and the same wrong
    // password.
    const QString expected = connectFailureText(draft, QStringLiteral("wrong"));
    EXPECT_EQ(m_screen->model().connectError(), expected);
    EXPECT_EQ(named<QLabel>("connect-error")->text(), expected);
    EXPECT_TRUE(named<QLabel>("connect-error")->isVisible());
    // One outcome at a time: the connect's error replaces the test's result.
    EXPECT_EQ(m_screen->model().testResult(), std::nullopt);
    EXPECT_FALSE(named<QWidget>("test-result")->isVisible());
    EXPECT_EQ(m_screen->model().draft(), draft);
    EXPECT_EQ(m_screen->model().password(), QStringLiteral("wrong"));
    EXPECT_EQ(m_app->activeWorkspace(), nullptr);
    EXPECT_TRUE(named<QPushButton>("connect-button")->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([this] { return backendsNamed(m_applicationName) == 0; }, 10000));

    // And a test's result replaces the connect's error.
    click("test-connection");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(m_screen->model().testResult(), testResult);
    EXPECT_EQ(m_screen->model().connectError(), std::nullopt);
    EXPECT_FALSE(named<QWidget>("connect-error")->isVisible());
}

TEST_F(ConnectionScreenServerTest, ReturnKeyConnectsWhileConnectIsEnabled)
{
    fillServer();
    QLineEdit *database = named<QLineEdit>("conn-database");
    database->setFocus();
    // Return in a form field starts a connect while Connect is enabled.
    QTest::keyClick(database, Qt::Key_Return);
    EXPECT_TRUE(m_screen->model().isConnecting());
    // Busy: a second Return starts nothing more.
    QTest::keyClick(database, Qt::Key_Return);
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_NE(m_app->activeWorkspace(), nullptr);
    EXPECT_TRUE(m_app->activeWorkspace()->status().isConnected());
    // Exactly one backend: the second Return, pressed while busy, opened no second session.
    EXPECT_EQ(backendsNamed(m_applicationName), 1);
}

TEST_F(ConnectionScreenServerTest, ConnectThroughSshStoresTheTypedSecretForTheConnection)
{
    VARN_REQUIRE_SSHD();
    // Points HOME at a copy that knows the test sshd's host keys; TearDown restores HOME.
    useTestKnownHosts();
    fillServer();
    fillSsh(testenv::get("VARN_TEST_SSH_PASSWORD"));
    // Taken before the connect: the SSH secret is expected under this id even though no favorite
    // is kept.
    const QUuid id = m_screen->model().draft().id;

    click("connect-button");
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_NE(m_app->activeWorkspace(), nullptr) << m_screen->model().connectError().value_or(QString()).toStdString();
    EXPECT_TRUE(m_app->activeWorkspace()->status().isConnected());
    // Unnamed: no favorite, yet the SSH secret is kept under the id.
    EXPECT_TRUE(m_app->favorites().isEmpty());
    EXPECT_EQ(keychainSecret(id, KeychainStore::Role::sshPassword), testenv::get("VARN_TEST_SSH_PASSWORD"));
    EXPECT_EQ(keychainSecret(id, KeychainStore::Role::serverPassword), std::nullopt);
}

// A favorite saved with SSH password login, chosen again after a restart:
// the SSH password field is empty, and Test uses the stored password as
// Connect does, so a good favorite tests good.
TEST_F(ConnectionScreenServerTest, ASavedSshFavoriteTestsAndConnectsWithItsStoredSecret)
{
    VARN_REQUIRE_SSHD();
    useTestKnownHosts();
    fillServer();
    fillSsh(testenv::get("VARN_TEST_SSH_PASSWORD"));
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Through SSH"));
    saveFavorite();
    const QUuid id = m_screen->model().draft().id;
    ASSERT_EQ(keychainSecret(id, KeychainStore::Role::sshPassword), testenv::get("VARN_TEST_SSH_PASSWORD"));

    // A later start: a new screen, the favorite chosen from the list.
    m_screen = std::make_unique<ConnectionScreen>(*m_app);
    m_screen->resize(1000, 700);
    m_screen->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_screen.get()));
    clickRow(0);
    ASSERT_TRUE(waitUntilPasswordRead());
    // Selection does not load the SSH secret, so Test must read it from the keyring to succeed.
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Password"))->text(), QString());
    const int sshPort = testenv::getInt("VARN_TEST_SSH_PORT");
    // Socket counts on the SSH port before the run; returning to them after Test shows the tunnel
    // was closed.
    const OwnTcpSockets baseline = ownTcpSockets(sshPort);

    click("test-connection");
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(m_screen->model().testResult().has_value());
    EXPECT_TRUE(m_screen->model().testResult()->startsWith(QStringLiteral("OK \u2014 ")))
        << m_screen->model().testResult()->toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ownTcpSockets(sshPort) == baseline; }, 10000));

    click("connect-button");
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_NE(m_app->activeWorkspace(), nullptr) << m_screen->model().connectError().value_or(QString()).toStdString();
    EXPECT_TRUE(m_app->activeWorkspace()->status().isConnected());
}

TEST_F(ConnectionScreenServerTest, FailuresBehindAStartedTunnelStopTheTunnel)
{
    VARN_REQUIRE_SSHD();
    useTestKnownHosts();
    const int sshPort = testenv::getInt("VARN_TEST_SSH_PORT");
    const OwnTcpSockets baseline = ownTcpSockets(sshPort);
    // The database password is wrong while the SSH login is right, so every run fails after the
    // tunnel has started.
    fillServer(QStringLiteral("wrong"));
    fillSsh(testenv::get("VARN_TEST_SSH_PASSWORD"));

    for (const char *button : {"test-connection", "connect-button"}) {
        SCOPED_TRACE(button);
        // Sampled while the tunnel runs, and at the moment the screen stops
        // being busy: by then everything is closed, not merely let go of.
        bool sawTunnel = false;
        std::optional<OwnTcpSockets> whenIdle;
        // Samples every 5 ms; the tunnel counts as seen only when both a listening and a connected
        // socket exceed the baseline.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const OwnTcpSockets now = ownTcpSockets(sshPort);
            sawTunnel = sawTunnel || (now.listening > baseline.listening && now.connectedTo > baseline.connectedTo);
        });
        // Records the sockets at the first state change with the screen no longer busy, so the
        // check is made at that moment, not at some later poll.
        const QMetaObject::Connection idle = QObject::connect(m_screen.get(), &ConnectionScreen::stateChanged, [&] {
            if (!m_screen->model().isConnecting() && !whenIdle)
                whenIdle = ownTcpSockets(sshPort);
        });
        click(button);
        watch.start(5);
        ASSERT_TRUE(waitUntilIdle());
        watch.stop();
        // The handler captures this round's locals by reference, so it is disconnected before they
        // go out of scope.
        QObject::disconnect(idle);
        EXPECT_TRUE(sawTunnel) << "the tunnel never started";
        ASSERT_TRUE(whenIdle.has_value());
        EXPECT_EQ(*whenIdle, baseline);
        EXPECT_EQ(m_app->activeWorkspace(), nullptr);
        EXPECT_TRUE(QTest::qWaitFor([this] { return backendsNamed(m_applicationName) == 0; }, 10000));
    }
    EXPECT_TRUE(m_screen->model().testResult()->startsWith(QLatin1String("Failed: ")));
    EXPECT_TRUE(m_screen->model().connectError().has_value());
}

} // namespace
