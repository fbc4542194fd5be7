#pragma once

// The connection screen with the test servers at hand: the cluster's
// settings and the test sshd typed into the form, waiting for a run to end,
// and what the session and the keyring hold afterwards. Whatever a test
// connects is disconnected when it ends.

#include "connect/ConnectionScreen.h"
#include "ShellTestSupport.h"
#include "model/WorkspaceModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

namespace varn::shelltest {

constexpr int connectTimeoutMs = 60000;

class ConnectionScreenServerFixture : public ConnectionScreenFixture
{
protected:
    void TearDown() override
    {
        if (m_app) {
            if (const std::shared_ptr<WorkspaceModel> workspace = m_app->activeWorkspace())
                QCoro::waitFor(workspace->disconnect());
            m_app->setActiveWorkspace(nullptr);
        }
        m_screen.reset();
        if (m_home)
            qputenv("HOME", *m_home);
    }

    // The SSH tunnel reads ~/.ssh/known_hosts: a home of this test that
    // knows the test sshd's host keys.
    void useTestKnownHosts()
    {
        m_home = qgetenv("HOME");
        const QString home = m_temp.path() + QStringLiteral("/home");
        ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.ssh")));
        ASSERT_TRUE(QFile::copy(testenv::get("VARN_TEST_SSH_KNOWN_HOSTS"), home + QStringLiteral("/.ssh/known_hosts")));
        qputenv("HOME", home.toLocal8Bit());
    }

public:
    // Public for the tables of cases, whose steps get the fixture.
    QListWidget *favoritesList() const { return m_screen->findChild<QListWidget *>(); }

    // Types the test cluster's settings into the form (TLS "prefer"), with a
    // unique application name to find its backends by.
    void fillServer(const QString &password = testenv::get("VARN_TEST_PG_PASSWORD"))
    {
        named<QLineEdit>("conn-host")->setText(testenv::get("VARN_TEST_PG_HOST"));
        named<QLineEdit>("conn-port")->setText(QString::number(testenv::getInt("VARN_TEST_PG_PORT")));
        named<QLineEdit>("conn-database")->setText(testenv::get("VARN_TEST_PG_DATABASE"));
        named<QLineEdit>("conn-username")->setText(testenv::get("VARN_TEST_PG_USER"));
        named<QLineEdit>("conn-password")->setText(password);
        lineEdit(QStringLiteral("Application Name"))->setText(m_applicationName);
    }

    // SSH with password login to the test sshd; the database is reached as
    // 127.0.0.1 from the sshd's side.
    void fillSsh(const QString &secret)
    {
        checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
        lineEdit(QStringLiteral("SSH Host"))->setText(testenv::get("VARN_TEST_SSH_HOST"));
        lineEdit(QStringLiteral("SSH Port"))->setText(QString::number(testenv::getInt("VARN_TEST_SSH_PORT")));
        lineEdit(QStringLiteral("SSH User"))->setText(testenv::get("VARN_TEST_SSH_USER"));
        comboBox(QStringLiteral("Authentication"))->setCurrentIndex(1);
        lineEdit(QStringLiteral("SSH Password"))->setText(secret);
    }

    void clickRow(int row)
    {
        QListWidget *list = favoritesList();
        ASSERT_LT(row, list->count());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }

    QStringList rowTexts() const
    {
        QStringList texts;
        for (int row = 0; row < favoritesList()->count(); ++row)
            texts.append(favoritesList()->item(row)->text());
        return texts;
    }

    // Opens the favorites' context menu at a point of the list and chooses
    // its one item.
    void deleteFromContextMenu(const QPoint &at)
    {
        QListWidget *list = favoritesList();
        QTimer::singleShot(0, [] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Delete Favorite"));
            menu->actions().first()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &event);
        QTest::qWait(50);
    }

    void click(const char *identifier) { named<QPushButton>(identifier)->click(); }

    // Save Favorite, waiting for the keyring's answer.
    void saveFavorite() { QCoro::waitFor(m_screen->model().saveFavorite()); }

    // Until the stored password of a chosen favorite is in the form.
    bool waitUntilPasswordRead() const
    {
        return QTest::qWaitFor([this] { return !m_screen->model().isReadingPassword(); }, connectTimeoutMs);
    }

    bool waitUntilIdle() const
    {
        return QTest::qWaitFor([this] { return !m_screen->model().isConnecting(); }, connectTimeoutMs);
    }

    // The text a direct connect with these settings fails with, as the
    // screens word it.
    static QString connectFailureText(const ConnectionConfig &config, const std::optional<QString> &password)
    {
        PostgresSession session(config, password);
        try {
            session.connect();
        } catch (const std::exception &error) {
            return WorkspaceModel::describe(error);
        }
        ADD_FAILURE() << "the connect did not fail";
        return {};
    }

    std::optional<QString> keychainSecret(const QUuid &id, KeychainStore::Role role) const
    {
        return keychain().read(id, role);
    }

    const QString m_applicationName =
        QStringLiteral("varn-shell-") + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    std::optional<QByteArray> m_home;
};

} // namespace varn::shelltest
