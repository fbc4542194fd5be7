// The connection screen on a session bus whose Secret Service owns its name
// and never answers, as gnome-keyring started by the bus but hung. The
// window goes on while the keyring is asked, the form says that it reads the
// saved password, and once the keyring has not answered it is not asked
// again in this run.

#include "ConnectionScreenServerFixture.h"
#include "PrivateSecretService.h"

#include <QMessageBox>
#include <QTimer>

using namespace varn;
using namespace varn::shelltest;
using namespace varn::testing;

namespace {

HungSecretService *silentService = nullptr;

// This program's own bus with a Secret Service that never answers.
class SilentKeyringEnvironment : public PrivateBusEnvironment
{
protected:
    void startService(const PrivateBus &bus, const QString &) override
    {
        m_service = std::make_unique<HungSecretService>(bus.address());
        ASSERT_TRUE(m_service->owned()) << "the silent service did not get its name";
        silentService = m_service.get();
    }

    void stopService() override
    {
        silentService = nullptr;
        m_service.reset();
    }

private:
    std::unique_ptr<HungSecretService> m_service;
};

[[maybe_unused]] ::testing::Environment *const silentKeyring =
    ::testing::AddGlobalTestEnvironment(new SilentKeyringEnvironment);

constexpr int keyringTimeoutMs = 30000;

class ConnectionScreenSilentKeyringTest : public ConnectionScreenServerFixture
{
protected:
    QMessageBox *secretsAlert() const
    {
        return m_screen->findChild<QMessageBox *>(QStringLiteral("secrets-not-saved"));
    }

    bool waitUntilRead() const
    {
        return QTest::qWaitFor([this] { return !m_screen->model().isReadingPassword(); }, keyringTimeoutMs);
    }

    ConnectionConfig savedFavorite(const QString &name)
    {
        ConnectionConfig config = ConnectionFormModel::newConnectionDefaults();
        config.name = name;
        config.host = QStringLiteral("db.example");
        config.username = QStringLiteral("alice");
        // No password: saving it asks the keyring nothing.
        QCoro::waitFor(m_app->saveFavorite(config, std::nullopt));
        return config;
    }
};

TEST_F(ConnectionScreenSilentKeyringTest, AFavoriteLoadsAtOnceAndTheKeyringIsAskedOnce)
{
    savedFavorite(QStringLiteral("Shop"));
    savedFavorite(QStringLiteral("Depot"));
    const int callsBefore = silentService->calls();

    clickRow(0);
    // The click is back while the keyring has not answered: the form shows
    // the favorite and says that it reads the password.
    EXPECT_EQ(named<QLineEdit>("conn-name")->text(), QStringLiteral("Shop"));
    EXPECT_TRUE(m_screen->model().isReadingPassword());
    EXPECT_EQ(named<QLineEdit>("conn-password")->placeholderText(), QStringLiteral("Reading the saved password\u2026"));
    EXPECT_FALSE(named<QPushButton>("connect-button")->isEnabled()) << "not before the password is there";
    // The window keeps working while the service holds the call.
    bool ticked = false;
    QTimer::singleShot(0, [&] { ticked = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked && silentService->calls() > callsBefore; }, keyringTimeoutMs));
    EXPECT_TRUE(m_screen->model().isReadingPassword());

    ASSERT_TRUE(waitUntilRead());
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QString());
    const QString note = named<QLineEdit>("conn-password")->placeholderText();
    EXPECT_TRUE(note.startsWith(QStringLiteral("Saved password not read: "))) << note.toStdString();
    EXPECT_TRUE(note.contains(QLatin1String("did not answer"))) << note.toStdString();
    EXPECT_TRUE(named<QPushButton>("connect-button")->isEnabled());

    // Every later use fails at once, without asking the service again.
    const int callsAfterFirst = silentService->calls();
    clickRow(1);
    ASSERT_TRUE(waitUntilRead());
    EXPECT_EQ(named<QLineEdit>("conn-name")->text(), QStringLiteral("Depot"));
    EXPECT_TRUE(named<QLineEdit>("conn-password")->placeholderText().contains(QLatin1String("did not answer earlier")))
        << named<QLineEdit>("conn-password")->placeholderText().toStdString();
    named<QLineEdit>("conn-password")->setText(QStringLiteral("typed"));
    QCoro::waitFor(m_screen->model().saveFavorite());
    EXPECT_EQ(silentService->calls(), callsAfterFirst);
}

// Without a keyring that answers, Save Favorite keeps the favorite and what
// was typed, names each secret not stored, and says it once.
TEST_F(ConnectionScreenSilentKeyringTest, SaveFavoriteKeepsTheTypedSecretsAndNamesEachOneNotStored)
{
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Through SSH"));
    named<QLineEdit>("conn-host")->setText(QStringLiteral("db.example"));
    named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    named<QLineEdit>("conn-password")->setText(QStringLiteral("s3cret"));
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    comboBox(QStringLiteral("Authentication"))->setCurrentIndex(1);
    lineEdit(QStringLiteral("SSH Password"))->setText(QStringLiteral("ssh words"));

    click("save-favorite");
    // The list and the file have it at once.
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Through SSH")});
    EXPECT_EQ(storedFavorites().size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return secretsAlert() && secretsAlert()->isVisible(); }, keyringTimeoutMs));
    QMessageBox *alert = secretsAlert();
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(alert->text().startsWith(
        QStringLiteral("The keyring did not store the server password and the SSH password: the keyring is not "
                       "available")))
        << alert->text().toStdString();
    EXPECT_FALSE(alert->text().contains(QLatin1String("s3cret")));
    EXPECT_TRUE(alert->informativeText().contains(QLatin1String("the form keeps what you typed")));
    // The form keeps what could not be stored.
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Password"))->text(), QStringLiteral("ssh words"));
    EXPECT_EQ(m_screen->model().selectedFavoriteID(), m_screen->model().draft().id);
    const QPointer<QMessageBox> dismissed = alert;
    alert->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dismissed.isNull(); }, 2000));

    // Said once per favorite: saving again is quiet.
    QCoro::waitFor(m_screen->model().saveFavorite());
    QCoreApplication::processEvents();
    EXPECT_EQ(secretsAlert(), nullptr);
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QStringLiteral("s3cret"));
}

} // namespace
