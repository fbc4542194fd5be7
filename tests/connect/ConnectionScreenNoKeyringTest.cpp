// The connection screen where the keyring keeps nothing: this program's own
// Secret Service, whose default keyring was never created, so every store
// and read fails. Saving a favorite with its password tells the user that
// the password was not stored, and why, and keeps it in the form; a connect
// over SSH still works with the secrets typed into the form.

#include "ConnectionScreenServerFixture.h"
#include "PrivateSecretService.h"

#include <QMessageBox>
#include <QStandardPaths>

using namespace varn;
using namespace varn::shelltest;
using namespace varn::testing;

namespace {

// This program's own bus with a keyring daemon that never made a keyring.
class NoKeyringEnvironment : public PrivateBusEnvironment
{
protected:
    void startService(const PrivateBus &bus, const QString &folder) override
    {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            << "gnome-keyring-daemon is missing: run scripts/install-deps.sh";
        m_keyring = std::make_unique<GnomeKeyring>(privateFolder(folder, QStringLiteral("home")), bus.address(),
                                                   std::nullopt);
        ASSERT_TRUE(m_keyring->ready()) << "the keyring daemon did not start";
    }

    void stopService() override { m_keyring.reset(); }

private:
    std::unique_ptr<GnomeKeyring> m_keyring;
};

[[maybe_unused]] ::testing::Environment *const noKeyring =
    ::testing::AddGlobalTestEnvironment(new NoKeyringEnvironment);

class ConnectionScreenNoKeyringTest : public ConnectionScreenServerFixture
{
protected:
    QMessageBox *passwordAlert() const
    {
        return m_screen->findChild<QMessageBox *>(QStringLiteral("secrets-not-saved"));
    }

    void fillNamed(const QString &password)
    {
        named<QLineEdit>("conn-name")->setText(QStringLiteral("Shop"));
        named<QLineEdit>("conn-host")->setText(QStringLiteral("db.example"));
        named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
        named<QLineEdit>("conn-password")->setText(password);
    }
};

TEST_F(ConnectionScreenNoKeyringTest, SavingAFavoriteTellsThatThePasswordWasNotStored)
{
    // The keyring really refuses: the store fails, it does not report "saved".
    EXPECT_THROW(keychain().save(QStringLiteral("pw"), QUuid::createUuid(), KeychainStore::Role::serverPassword),
                 KeychainError);

    fillNamed(QStringLiteral("s3cret"));
    const ConnectionConfig draft = m_screen->model().draft();
    click("save-favorite");

    // The favorite itself is kept.
    ASSERT_EQ(m_app->favorites().size(), 1);
    EXPECT_EQ(m_app->favorites().first().id, draft.id);
    EXPECT_EQ(storedFavorites().size(), 1);

    ASSERT_TRUE(QTest::qWaitFor([&] { return passwordAlert() != nullptr; }, 10000)) << "nothing told the user";
    QMessageBox *alert = passwordAlert();
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal) << "opened as a sheet, not run in a loop of its own";
    EXPECT_EQ(alert->windowTitle(), QStringLiteral("Not Saved in the Keyring"));
    EXPECT_TRUE(alert->text().startsWith(QLatin1String("The keyring did not store the server password: ")))
        << alert->text().toStdString();
    EXPECT_TRUE(alert->text().contains(QLatin1String("no default keyring"))) << "the keyring's own reason";
    EXPECT_FALSE(alert->text().contains(QLatin1String("s3cret")));
    EXPECT_TRUE(alert->informativeText().contains(QLatin1String("favorite was saved")));
    // The password stays in the form, for this session's connects.
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QStringLiteral("s3cret"));

    const QPointer<QMessageBox> dismissed = alert;
    alert->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return dismissed.isNull(); }, 2000));
}

TEST_F(ConnectionScreenNoKeyringTest, NothingIsSaidWhenNoPasswordWasToBeStored)
{
    const struct
    {
        const char *what;
        const char *password;
        bool savePassword;
    } cases[] = {{"no password", "", true}, {"saving passwords off", "s3cret", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        named<QToolButton>("new-connection")->click();
        fillNamed(QString::fromLatin1(c.password));
        checkBox(QStringLiteral("Save password in keyring"))->setChecked(c.savePassword);
        QCoro::waitFor(m_screen->model().saveFavorite());
        QCoreApplication::processEvents();
        EXPECT_EQ(passwordAlert(), nullptr);
    }
    EXPECT_EQ(m_app->favorites().size(), 2);
}

// A favorite over SSH whose secrets the keyring cannot give back: its SSH
// secret field says why, in the words of the server password field.
TEST_F(ConnectionScreenNoKeyringTest, TheSshSecretFieldSaysWhyItsSavedSecretWasNotRead)
{
    const struct
    {
        SSHAuthMethod method;
        const char *field;
        const char *otherField;
        const char *otherPlaceholder;
        const char *note;
    } cases[] = {
        {SSHAuthMethod::password, "SSH Password", "SSH Passphrase", "Blank if unencrypted", "Saved password not read: "},
        {SSHAuthMethod::privateKey, "SSH Passphrase", "SSH Password", "", "Saved passphrase not read: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        ConnectionConfig favorite = ConnectionFormModel::newConnectionDefaults();
        favorite.name = QString::fromLatin1(c.field);
        favorite.username = QStringLiteral("alice");
        favorite.ssh.enabled = true;
        favorite.ssh.host = QStringLiteral("bastion.example");
        favorite.ssh.authMethod = c.method;
        m_app->saveFavorite(favorite, std::nullopt);
        clickRow(int(m_app->favorites().size()) - 1);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_screen->model().isReadingPassword(); }, 10000));
        ASSERT_EQ(m_screen->model().draft().id, favorite.id);

        const QString passwordNote = named<QLineEdit>("conn-password")->placeholderText();
        ASSERT_TRUE(passwordNote.startsWith(QLatin1String("Saved password not read: "))) << passwordNote.toStdString();
        const QString reason = passwordNote.mid(passwordNote.indexOf(QLatin1String(": ")) + 2);
        EXPECT_EQ(lineEdit(QString::fromLatin1(c.field))->placeholderText(), QString::fromLatin1(c.note) + reason);
        EXPECT_EQ(lineEdit(QString::fromLatin1(c.field))->toolTip(), QString::fromLatin1(c.note) + reason);
        EXPECT_EQ(lineEdit(QString::fromLatin1(c.otherField))->placeholderText(),
                  QString::fromLatin1(c.otherPlaceholder));
        // The secret itself stays out of the form.
        EXPECT_EQ(m_screen->model().sshSecret(), QString());

        // A new connection has nothing that could not be read.
        named<QToolButton>("new-connection")->click();
        checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
        comboBox(QStringLiteral("Authentication"))->setCurrentIndex(c.method == SSHAuthMethod::privateKey ? 0 : 1);
        EXPECT_EQ(lineEdit(QStringLiteral("SSH Password"))->placeholderText(), QString());
        EXPECT_EQ(lineEdit(QStringLiteral("SSH Passphrase"))->placeholderText(), QStringLiteral("Blank if unencrypted"));
        EXPECT_EQ(named<QLineEdit>("conn-password")->placeholderText(), QString());
    }
}

// The workspace is handed the typed SSH password itself: it never has to
// read back from a keyring what could not be stored there.
TEST_F(ConnectionScreenNoKeyringTest, AConnectOverSshUsesTheTypedSecrets)
{
    VARN_REQUIRE_POSTGRES();
    VARN_REQUIRE_SSHD();
    useTestKnownHosts();
    fillServer();
    fillSsh(testenv::get("VARN_TEST_SSH_PASSWORD"));
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Through SSH"));

    click("connect-button");
    ASSERT_TRUE(waitUntilIdle());
    // Saving the named connection could not keep its secrets; said before
    // the workspace took over.
    ASSERT_NE(passwordAlert(), nullptr);
    EXPECT_TRUE(passwordAlert()->text().startsWith(
        QLatin1String("The keyring did not store the server password and the SSH password: ")))
        << passwordAlert()->text().toStdString();
    ASSERT_NE(m_app->activeWorkspace(), nullptr) << m_screen->model().connectError().value_or(QString()).toStdString();
    EXPECT_TRUE(m_app->activeWorkspace()->status().isConnected());
    EXPECT_EQ(backendsNamed(m_applicationName), 1);
    EXPECT_EQ(m_app->favorites().size(), 1);
}

} // namespace
