// The connection screen when the keyring library cannot be opened: the test
// runs with a file that is no library first on the library path in place of
// libsecret. Every road that reaches the keyring (choosing a favorite, Save
// Favorite, a test or connect that reads or stores the SSH secret, Delete
// Favorite) says that the keyring is not available, and nothing throws out
// of the screen.

#include "ConnectionScreenServerFixture.h"
#include "LoopbackSocket.h"

#include <QMenu>
#include <QMessageBox>

using namespace varn;
using namespace varn::shelltest;

namespace {

const QString notAvailable = QStringLiteral("the keyring is not available: Varn could not load the Secret Service "
                                            "library (libsecret-1.so.0)");

class ConnectionScreenNoLibsecretTest : public ConnectionScreenServerFixture
{
protected:
    void SetUp() override
    {
        ConnectionScreenServerFixture::SetUp();
        // The library really does not open here.
        try {
            keychain().read(QUuid::createUuid(), KeychainStore::Role::serverPassword);
            FAIL() << "the keyring library opened: run this test through CTest";
        } catch (const KeychainError &error) {
            ASSERT_TRUE(error.detail().startsWith(notAvailable)) << error.detail().toStdString();
        }
    }

    QMessageBox *secretsAlert() const
    {
        return m_screen->findChild<QMessageBox *>(QStringLiteral("secrets-not-saved"));
    }

    bool waitForAlert() const
    {
        return QTest::qWaitFor([&] { return secretsAlert() && secretsAlert()->isVisible(); }, 10000);
    }

    void dismissAlert()
    {
        const QPointer<QMessageBox> alert = secretsAlert();
        alert->button(QMessageBox::Ok)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return alert.isNull(); }, 2000));
    }
};

TEST_F(ConnectionScreenNoLibsecretTest, EveryRoadToTheKeyringSaysItIsNotAvailable)
{
    // Save Favorite: the list has the favorite, the form keeps the
    // password, and the alert says why it was not stored.
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Shop"));
    named<QLineEdit>("conn-host")->setText(QStringLiteral("127.0.0.1"));
    named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    named<QLineEdit>("conn-password")->setText(QStringLiteral("s3cret"));
    click("save-favorite");
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("Shop")});
    EXPECT_EQ(storedFavorites().size(), 1);
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(secretsAlert()->text().startsWith(
        QStringLiteral("The keyring did not store the server password: ") + notAvailable))
        << secretsAlert()->text().toStdString();
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QStringLiteral("s3cret"));
    dismissAlert();

    // Choosing the favorite again: loaded, and the password field says
    // why it is empty.
    named<QToolButton>("new-connection")->click();
    clickRow(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_screen->model().isReadingPassword(); }, 10000));
    EXPECT_EQ(named<QLineEdit>("conn-name")->text(), QStringLiteral("Shop"));
    EXPECT_TRUE(named<QLineEdit>("conn-password")->placeholderText().startsWith(
        QStringLiteral("Saved password not read: ") + notAvailable))
        << named<QLineEdit>("conn-password")->placeholderText().toStdString();

    // A test over SSH with no secret typed reads the keyring, as a connect
    // does; it fails there and goes on to the SSH step, which fails on a
    // port where nothing listens.
    const int closedPort = testenv::unusedPort();
    ASSERT_GT(closedPort, 0);
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    lineEdit(QStringLiteral("SSH Host"))->setText(QStringLiteral("127.0.0.1"));
    lineEdit(QStringLiteral("SSH Port"))->setText(QString::number(closedPort));
    lineEdit(QStringLiteral("SSH User"))->setText(QStringLiteral("nobody"));
    comboBox(QStringLiteral("Authentication"))->setCurrentIndex(1);
    click("test-connection");
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_TRUE(m_screen->model().testResult().has_value());
    EXPECT_TRUE(m_screen->model().testResult()->startsWith(QStringLiteral("Failed: Could not connect to the SSH server")))
        << m_screen->model().testResult()->toStdString();

    // A connect with a typed SSH password stores it (refused: a secret not
    // told of before) and connects with what was typed.
    lineEdit(QStringLiteral("SSH Password"))->setText(QStringLiteral("ssh words"));
    click("connect-button");
    ASSERT_TRUE(waitForAlert());
    EXPECT_TRUE(secretsAlert()->text().startsWith(
        QStringLiteral("The keyring did not store the SSH password: ") + notAvailable))
        << secretsAlert()->text().toStdString();
    dismissAlert();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_TRUE(m_screen->model().connectError().has_value());
    EXPECT_EQ(m_app->activeWorkspace(), nullptr);

    // Delete Favorite removes the row; the keyring's refusal is not the
    // user's concern there.
    deleteFromContextMenu(favoritesList()->visualItemRect(favoritesList()->item(0)).center());
    EXPECT_TRUE(rowTexts().isEmpty());
    EXPECT_TRUE(storedFavorites().isEmpty());
}

} // namespace
