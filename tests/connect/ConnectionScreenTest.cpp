// The connection form's widgets without a server or a keyring: the
// new-connection defaults as shown, which rows show, and that fields,
// buttons and the Return key follow the form's model.

#include "connect/ConnectionScreen.h"
#include "ShellTestSupport.h"
#include "LoopbackSocket.h"
#include "common/SymbolIcon.h"
#include "common/SystemColor.h"
#include "ssh/SSHTunnelError.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace varn;
using namespace varn::shelltest;

namespace {

class ConnectionScreenTest : public ConnectionScreenFixture
{
protected:
    // A new screen on a new application model, as after a start, with a
    // user name so that Connect is enabled.
    void freshScreen()
    {
        m_screen.reset();
        m_app = makeAppModel();
        m_screen = std::make_unique<ConnectionScreen>(*m_app);
        m_screen->resize(1000, 700);
        m_screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_screen.get()));
        named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    }
};

// The host-key refusal a changed server key gives, as long as it comes.
const QString hostKeyRefusal = QStringLiteral(
    "Host key verification failed: the host key of [db.example.com]:2222 (ssh-ed25519 "
    "SHA256:Xk3xq1mLbJm2kLf0zq8G5hP3pYv7W5v9hQe2fJ0aBcD) is not one that the known-hosts file "
    "/home/alice/.ssh/known_hosts lists for it; the file lists ssh-rsa, ecdsa-sha2-nistp256 for it. The host key "
    "may have changed: check the server's key before you trust it.");

// Sessions that fail at once with the given error: Test Connection and
// Connect end without a server.
SessionOpener failingOpener(const QString &message)
{
    return [message](ConnectionConfig, std::optional<QString>, std::optional<QString>) -> QCoro::Task<EstablishedSession> {
        throw SSHClientError(SSHClientError::Kind::hostKey, message);
        co_return EstablishedSession{};
    };
}

// What a control is called on the screen: its identifier, its text or the
// label of its form row.
QString nameOf(const QWidget *widget)
{
    if (!widget)
        return QStringLiteral("<none>");
    if (!widget->objectName().isEmpty() && !widget->objectName().startsWith(QLatin1String("qt_")))
        return widget->objectName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget))
        return button->text();
    if (qobject_cast<const QListWidget *>(widget))
        return QStringLiteral("favorites");
    for (const QLabel *label : widget->window()->findChildren<QLabel *>()) {
        if (label->buddy() == widget)
            return label->text();
    }
    return QString::fromLatin1(widget->metaObject()->className());
}

TEST_F(ConnectionScreenTest, NewScreenShowsTheNewConnectionDefaults)
{
    EXPECT_EQ(m_screen->windowTitle(), QStringLiteral("Varn \u2014 Connect"));
    EXPECT_EQ(named<QLineEdit>("conn-name")->text(), QString());
    EXPECT_EQ(named<QLineEdit>("conn-name")->placeholderText(), QStringLiteral("Optional label"));
    EXPECT_EQ(named<QLineEdit>("conn-host")->text(), QStringLiteral("localhost"));
    EXPECT_EQ(named<QLineEdit>("conn-port")->text(), QStringLiteral("5432"));
    EXPECT_EQ(named<QLineEdit>("conn-database")->text(), QStringLiteral("postgres"));
    EXPECT_EQ(named<QLineEdit>("conn-username")->text(), QString());
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QString());
    EXPECT_EQ(named<QLineEdit>("conn-password")->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(checkBox(QStringLiteral("Save password in keyring"))->isChecked());
    EXPECT_EQ(comboBox(QStringLiteral("SSL Mode"))->currentText(), QStringLiteral("prefer"));
    EXPECT_EQ(lineEdit(QStringLiteral("Application Name"))->text(), QStringLiteral("Varn"));
    EXPECT_EQ(lineEdit(QStringLiteral("Connect Timeout (s)"))->text(), QStringLiteral("10"));
    EXPECT_FALSE(checkBox(QStringLiteral("Connect over SSH"))->isChecked());
    for (const QLabel *label : m_screen->findChildren<QLabel *>())
        EXPECT_FALSE(label->text().startsWith(QLatin1String("SSH ")) && label->isVisibleTo(m_screen.get()))
            << label->text().toStdString();

    const ConnectionConfig &draft = m_screen->model().draft();
    EXPECT_FALSE(draft.id.isNull());
    EXPECT_EQ(draft.host, QStringLiteral("localhost"));
    EXPECT_EQ(draft.port, 5432);
    EXPECT_TRUE(draft.savePassword);
    EXPECT_EQ(draft.ssh.authMethod, SSHAuthMethod::privateKey);
    EXPECT_EQ(draft.ssh.port, 22);
    EXPECT_FALSE(draft.colorTag.has_value());
    EXPECT_FALSE(draft.lastUsed.has_value());
    EXPECT_EQ(m_screen->model().sshSecret(), QString());
    EXPECT_FALSE(m_screen->model().selectedFavoriteID().has_value());
    EXPECT_FALSE(m_screen->model().isConnecting());
    EXPECT_FALSE(m_screen->model().testResult().has_value());
    EXPECT_FALSE(m_screen->model().connectError().has_value());
    EXPECT_FALSE(named<QWidget>("connect-error")->isVisibleTo(m_screen.get()));

    // With SSH switched on: port 22, private-key login, key path and
    // passphrase fields.
    checkBox(QStringLiteral("Connect over SSH"))->click();
    EXPECT_TRUE(m_screen->model().draft().ssh.enabled);
    EXPECT_TRUE(shown(QStringLiteral("SSH Host")));
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Port"))->text(), QStringLiteral("22"));
    EXPECT_EQ(comboBox(QStringLiteral("Authentication"))->currentText(), QStringLiteral("Private Key"));
    EXPECT_TRUE(shown(QStringLiteral("Private Key Path")));
    EXPECT_EQ(lineEdit(QStringLiteral("Private Key Path"))->placeholderText(), QStringLiteral("~/.ssh/id_ed25519"));
    EXPECT_TRUE(shown(QStringLiteral("SSH Passphrase")));
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Passphrase"))->placeholderText(), QStringLiteral("Blank if unencrypted"));
    EXPECT_FALSE(shown(QStringLiteral("SSH Password")));
}

TEST_F(ConnectionScreenTest, PickersOfferTheirOptionsInOrder)
{
    QComboBox *modes = comboBox(QStringLiteral("SSL Mode"));
    QStringList texts;
    for (int i = 0; i < modes->count(); ++i)
        texts.append(modes->itemText(i));
    EXPECT_EQ(texts, QStringList({"disable", "allow", "prefer", "require", "verify-ca", "verify-full"}));

    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    QComboBox *methods = comboBox(QStringLiteral("Authentication"));
    ASSERT_EQ(methods->count(), 2);
    EXPECT_EQ(methods->itemText(0), QStringLiteral("Private Key"));
    EXPECT_EQ(methods->itemText(1), QStringLiteral("Password"));
}

TEST_F(ConnectionScreenTest, RowsShowFollowingTheTlsModeAndTheSshSettings)
{
    struct Case
    {
        SSLMode mode;
        bool ssh;
        SSHAuthMethod method;
        bool rootCertificate;
        bool sshRows;
        bool keyRows;
        bool passwordRow;
    };
    const Case cases[] = {
        {SSLMode::disable, false, SSHAuthMethod::privateKey, false, false, false, false},
        {SSLMode::allow, false, SSHAuthMethod::password, false, false, false, false},
        {SSLMode::prefer, true, SSHAuthMethod::privateKey, false, true, true, false},
        {SSLMode::require, true, SSHAuthMethod::password, false, true, false, true},
        {SSLMode::verifyCA, false, SSHAuthMethod::privateKey, true, false, false, false},
        {SSLMode::verifyFull, true, SSHAuthMethod::password, true, true, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(toText(c.mode).toStdString() + (c.ssh ? " ssh " : " ") + toText(c.method).toStdString());
        comboBox(QStringLiteral("SSL Mode"))->setCurrentIndex(int(allSSLModes().indexOf(c.mode)));
        // The login method is picked while SSH is on, where its picker shows.
        checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
        comboBox(QStringLiteral("Authentication"))->setCurrentIndex(c.method == SSHAuthMethod::privateKey ? 0 : 1);
        checkBox(QStringLiteral("Connect over SSH"))->setChecked(c.ssh);

        EXPECT_EQ(m_screen->model().draft().sslMode, c.mode);
        EXPECT_EQ(m_screen->model().draft().ssh.enabled, c.ssh);
        EXPECT_EQ(m_screen->model().draft().ssh.authMethod, c.method);
        EXPECT_EQ(shown(QStringLiteral("Root Certificate")), c.rootCertificate);
        EXPECT_TRUE(shown(QStringLiteral("Client Certificate")));
        EXPECT_TRUE(shown(QStringLiteral("Client Key")));
        for (const char *label : {"SSH Host", "SSH Port", "SSH User", "Authentication"})
            EXPECT_EQ(shown(QString::fromLatin1(label)), c.sshRows) << label;
        EXPECT_EQ(shown(QStringLiteral("Private Key Path")), c.keyRows);
        EXPECT_EQ(shown(QStringLiteral("SSH Passphrase")), c.keyRows);
        EXPECT_EQ(shown(QStringLiteral("SSH Password")), c.passwordRow);
    }
}

TEST_F(ConnectionScreenTest, AllGroupsShareOneLabelColumnWithOrWithoutSsh)
{
    const auto left = [&](const char *label) {
        QWidget *field = fieldForLabel<QWidget>(m_screen.get(), QString::fromLatin1(label));
        return field ? field->mapTo(m_screen.get(), QPoint()).x() : -1;
    };
    // The check boxes stand in the field column too, so the one for SSH
    // stays under the pointer when it is ticked or unticked.
    const auto boxLeft = [&](const char *text) {
        return checkBox(QString::fromLatin1(text))->mapTo(m_screen.get(), QPoint()).x();
    };
    const int host = left("Host");
    EXPECT_EQ(left("SSL Mode"), host);
    EXPECT_EQ(left("Application Name"), host);
    EXPECT_EQ(boxLeft("Save password in keyring"), host);
    EXPECT_EQ(boxLeft("Connect over SSH"), host);
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    QTest::qWait(20); // the layouts settle
    EXPECT_EQ(left("Host"), host) << "ticking SSH moves nothing";
    EXPECT_EQ(boxLeft("Connect over SSH"), host);
    for (const char *label : {"SSH Host", "Private Key Path", "SSH Passphrase", "SSL Mode", "Connect Timeout (s)"})
        EXPECT_EQ(left(label), host) << label;

    // Tab runs from the check box through the SSH rows, then on to the
    // Advanced group.
    QList<QWidget *> order;
    QWidget *next = checkBox(QStringLiteral("Connect over SSH"));
    while (order.size() < 8) {
        next = next->nextInFocusChain();
        if (next->isVisibleTo(m_screen.get()) && (next->focusPolicy() & Qt::TabFocus))
            order.append(next);
    }
    EXPECT_EQ(order, (QList<QWidget *>{lineEdit(QStringLiteral("SSH Host")), lineEdit(QStringLiteral("SSH Port")),
                                      lineEdit(QStringLiteral("SSH User")), comboBox(QStringLiteral("Authentication")),
                                      lineEdit(QStringLiteral("Private Key Path")),
                                      lineEdit(QStringLiteral("SSH Passphrase")),
                                      lineEdit(QStringLiteral("Application Name")),
                                      lineEdit(QStringLiteral("Connect Timeout (s)"))}));
}

TEST_F(ConnectionScreenTest, HiddenFieldsKeepTheirValues)
{
    comboBox(QStringLiteral("SSL Mode"))->setCurrentIndex(int(allSSLModes().indexOf(SSLMode::verifyFull)));
    QTest::keyClicks(lineEdit(QStringLiteral("Root Certificate")), QStringLiteral("/etc/ca.pem"));
    comboBox(QStringLiteral("SSL Mode"))->setCurrentIndex(int(allSSLModes().indexOf(SSLMode::prefer)));
    EXPECT_FALSE(shown(QStringLiteral("Root Certificate")));
    EXPECT_EQ(m_screen->model().draft().rootCertificatePath, QStringLiteral("/etc/ca.pem"));

    // One SSH secret behind both secret fields: it survives a change of the
    // login method, and survives SSH being switched off.
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    QTest::keyClicks(lineEdit(QStringLiteral("SSH Passphrase")), QStringLiteral("key words"));
    comboBox(QStringLiteral("Authentication"))->setCurrentIndex(1);
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Password"))->text(), QStringLiteral("key words"));
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Password"))->echoMode(), QLineEdit::Password);
    lineEdit(QStringLiteral("SSH Password"))->setText(QStringLiteral("pässwörd"));
    comboBox(QStringLiteral("Authentication"))->setCurrentIndex(0);
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Passphrase"))->text(), QStringLiteral("pässwörd"));
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(false);
    EXPECT_EQ(m_screen->model().sshSecret(), QStringLiteral("pässwörd"));
}

// Which parts a URL fills in is the model's rule (ConnectionFormModelTest);
// here: the form shows what the model took from it.
TEST_F(ConnectionScreenTest, UrlPastedIntoHostFillsTheForm)
{
    named<QLineEdit>("conn-password")->setText(QStringLiteral("typed"));
    named<QLineEdit>("conn-host")->setText(
        QStringLiteral("postgresql://alice:s3cret@db.example.com:6543/sales?sslmode=require"));

    EXPECT_EQ(named<QLineEdit>("conn-host")->text(), QStringLiteral("db.example.com"));
    EXPECT_EQ(named<QLineEdit>("conn-port")->text(), QStringLiteral("6543"));
    EXPECT_EQ(named<QLineEdit>("conn-database")->text(), QStringLiteral("sales"));
    EXPECT_EQ(named<QLineEdit>("conn-username")->text(), QStringLiteral("alice"));
    EXPECT_EQ(comboBox(QStringLiteral("SSL Mode"))->currentText(), QStringLiteral("require"));
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(m_screen->model().draft().host, QStringLiteral("db.example.com"));
}

TEST_F(ConnectionScreenTest, ButtonsFollowWhatTheModelAllows)
{
    auto *testButton = named<QPushButton>("test-connection");
    auto *saveButton = named<QPushButton>("save-favorite");
    auto *connectButton = named<QPushButton>("connect-button");
    EXPECT_EQ(testButton->text(), QStringLiteral("Test Connection"));
    EXPECT_EQ(saveButton->text(), QStringLiteral("Save Favorite"));
    EXPECT_EQ(connectButton->text(), QStringLiteral("Connect"));
    for (const char *host : {"", "localhost"}) {
        for (const char *username : {"", "alice"}) {
            SCOPED_TRACE(std::string(host) + "/" + username);
            named<QLineEdit>("conn-host")->setText(QString::fromUtf8(host));
            named<QLineEdit>("conn-username")->setText(QString::fromUtf8(username));
            EXPECT_EQ(testButton->isEnabled(), m_screen->model().canTest());
            EXPECT_EQ(connectButton->isEnabled(), m_screen->model().canConnect());
            EXPECT_TRUE(saveButton->isEnabled());
        }
    }
    EXPECT_TRUE(connectButton->isEnabled());
}

TEST_F(ConnectionScreenTest, ReturnKeyDoesNothingWhileConnectIsDisabled)
{
    named<QLineEdit>("conn-username")->clear();
    QLineEdit *host = named<QLineEdit>("conn-host");
    host->setFocus();
    QTest::keyClick(host, Qt::Key_Return);
    QTest::keyClick(host, Qt::Key_Enter);
    EXPECT_FALSE(m_screen->model().isConnecting());
    EXPECT_FALSE(m_screen->model().connectError().has_value());
    EXPECT_EQ(m_app->activeWorkspace(), nullptr);
    EXPECT_TRUE(m_app->favorites().isEmpty());
}

TEST_F(ConnectionScreenTest, NewConnectionClearsTheFieldsButTheSshSecret)
{
    auto *newConnection = named<QToolButton>("new-connection");
    EXPECT_EQ(newConnection->text(), QStringLiteral("New Connection"));
    const QUuid first = m_screen->model().draft().id;

    named<QLineEdit>("conn-name")->setText(QStringLiteral("Edited"));
    named<QLineEdit>("conn-password")->setText(QStringLiteral("secret"));
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    lineEdit(QStringLiteral("SSH Passphrase"))->setText(QStringLiteral("phrase"));

    newConnection->click();
    EXPECT_NE(m_screen->model().draft().id, first);
    EXPECT_EQ(named<QLineEdit>("conn-name")->text(), QString());
    EXPECT_EQ(named<QLineEdit>("conn-password")->text(), QString());
    EXPECT_FALSE(checkBox(QStringLiteral("Connect over SSH"))->isChecked());
    EXPECT_EQ(lineEdit(QStringLiteral("SSH Passphrase"))->text(), QStringLiteral("phrase"));
}

// Nothing listens on the SSH port: the test fails at the SSH step and says so.
TEST_F(ConnectionScreenTest, AFailedSshStepIsNamedInTheResult)
{
    const int closedPort = testenv::unusedPort();
    ASSERT_GT(closedPort, 0);

    named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    lineEdit(QStringLiteral("SSH Host"))->setText(QStringLiteral("127.0.0.1"));
    lineEdit(QStringLiteral("SSH Port"))->setText(QString::number(closedPort));
    lineEdit(QStringLiteral("SSH User"))->setText(QStringLiteral("nobody"));
    comboBox(QStringLiteral("Authentication"))->setCurrentIndex(1);
    named<QPushButton>("test-connection")->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !m_screen->model().isConnecting(); }, 20000));

    const QString expected = QStringLiteral("Failed: Could not connect to the SSH server [127.0.0.1]:%1: ").arg(closedPort);
    ASSERT_TRUE(m_screen->model().testResult().has_value());
    EXPECT_TRUE(m_screen->model().testResult()->startsWith(expected)) << m_screen->model().testResult()->toStdString();
    auto *result = named<QLabel>("test-result");
    EXPECT_EQ(result->text(), *m_screen->model().testResult());
    EXPECT_EQ(result->palette().color(QPalette::WindowText), systemColor::failureText(m_screen->palette()));
}

TEST_F(ConnectionScreenTest, NewConnectionShowsItsPlusSymbolWithoutAnIconTheme)
{
    EXPECT_FALSE(named<QToolButton>("new-connection")->icon().isNull());
    EXPECT_FALSE(symbolIcon(QStringLiteral("plus")).isNull());
}

// Tab from New Connection round the screen: the controls in the order they
// are seen, hidden and disabled ones passed over, and back to the start.
TEST_F(ConnectionScreenTest, TabGoesThroughTheControlsInTheOrderTheyAreSeen)
{
    const QStringList top = {"new-connection", "favorites", "conn-name", "conn-host", "conn-port", "conn-database",
                             "conn-username", "conn-password", "Save password in keyring", "SSL Mode"};
    const QStringList tls = {"Client Certificate", "Client Key", "Connect over SSH"};
    const QStringList bottom = {"Application Name", "Connect Timeout (s)", "test-connection", "save-favorite",
                                "connect-button"};
    const QStringList sshRows = {"SSH Host", "SSH Port", "SSH User", "Authentication"};
    const struct
    {
        const char *what;
        std::function<void()> arrange;
        QStringList chain;
    } cases[] = {
        {"a new connection", [] {}, top + tls + bottom},
        {"a verifying TLS mode",
         [&] { comboBox(QStringLiteral("SSL Mode"))->setCurrentIndex(int(allSSLModes().indexOf(SSLMode::verifyFull))); },
         top + QStringList{"Root Certificate"} + tls + bottom},
        {"SSH with a key",
         [&] { checkBox(QStringLiteral("Connect over SSH"))->setChecked(true); },
         top + tls + sshRows + QStringList{"Private Key Path", "SSH Passphrase"} + bottom},
        {"SSH with a password",
         [&] {
             checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
             comboBox(QStringLiteral("Authentication"))->setCurrentIndex(1);
         },
         top + tls + sshRows + QStringList{"SSH Password"} + bottom},
        {"a failed connect shown",
         [&] {
             m_screen->model().setSessionOpener(failingOpener(QStringLiteral("refused")));
             named<QPushButton>("connect-button")->click();
             ASSERT_TRUE(QTest::qWaitFor([&] { return !m_screen->model().isConnecting(); }, 5000));
         },
         // The text is selectable with the mouse and, once clicked, the
         // keys; Tab passes it, as it passes every label.
         top + tls + bottom},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        freshScreen();
        // A favorite to show in the list.
        ConnectionConfig favorite = ConnectionFormModel::newConnectionDefaults();
        favorite.name = QStringLiteral("Shop");
        m_app->saveFavorite(favorite, std::nullopt);
        c.arrange();

        QWidget *first = named<QToolButton>("new-connection");
        first->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(first->hasFocus());
        QStringList walked;
        QList<QWidget *> visited;
        for (int step = 0; step < 40; ++step) {
            QWidget *focused = QApplication::focusWidget();
            if (step > 0 && focused == first)
                break;
            walked.append(nameOf(focused));
            visited.append(focused);
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        EXPECT_EQ(walked, c.chain);

        // And Shift+Tab goes the same way back.
        QStringList back;
        for (int step = 0; step < 40; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
            back.prepend(nameOf(QApplication::focusWidget()));
            if (QApplication::focusWidget() == first)
                break;
        }
        EXPECT_EQ(back, c.chain);

        // Within the form each stop lies below the one before it, or
        // beside it on the right.
        const int formStart = int(walked.indexOf(QStringLiteral("conn-name")));
        const int formEnd = int(walked.indexOf(QStringLiteral("Connect Timeout (s)")));
        ASSERT_GE(formStart, 0);
        for (int i = formStart + 1; i <= formEnd; ++i) {
            const QPoint before = visited[i - 1]->mapTo(m_screen.get(), QPoint(0, 0));
            const QPoint here = visited[i]->mapTo(m_screen.get(), QPoint(0, 0));
            EXPECT_TRUE(here.y() > before.y() || (here.y() == before.y() && here.x() > before.x()))
                << walked[i].toStdString() << " is not after " << walked[i - 1].toStdString();
        }
    }
}

TEST_F(ConnectionScreenTest, TypingAfterANewConnectionGoesIntoItsName)
{
    named<QLineEdit>("conn-name")->setText(QStringLiteral("Old"));
    auto *newConnection = named<QToolButton>("new-connection");
    // By mouse, and from the keyboard: a Tab to the button and Space.
    QTest::mouseClick(newConnection, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), named<QLineEdit>("conn-name"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Shop"));
    EXPECT_EQ(m_screen->model().draft().name, QStringLiteral("Shop"));

    newConnection->setFocus(Qt::TabFocusReason);
    QTest::keyClick(newConnection, Qt::Key_Space);
    EXPECT_EQ(QApplication::focusWidget(), named<QLineEdit>("conn-name"));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Depot"));
    EXPECT_EQ(m_screen->model().draft().name, QStringLiteral("Depot"));
}

// Return and keypad Enter press the button that has the focus; in a field
// or on a check box they press Connect, the default button.
TEST_F(ConnectionScreenTest, ReturnPressesTheFocusedButtonAndElsewhereConnect)
{
    enum class Ran { test, save, connect, newConnection };
    const struct
    {
        const char *focus;
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        Ran ran;
    } cases[] = {
        {"test-connection", Qt::NoModifier, Qt::Key_Return, Ran::test},
        {"test-connection", Qt::KeypadModifier, Qt::Key_Enter, Ran::test},
        {"save-favorite", Qt::NoModifier, Qt::Key_Return, Ran::save},
        {"save-favorite", Qt::KeypadModifier, Qt::Key_Enter, Ran::save},
        {"connect-button", Qt::NoModifier, Qt::Key_Return, Ran::connect},
        {"new-connection", Qt::NoModifier, Qt::Key_Return, Ran::newConnection},
        {"conn-host", Qt::NoModifier, Qt::Key_Return, Ran::connect},
        {"conn-password", Qt::KeypadModifier, Qt::Key_Enter, Ran::connect},
        {"Save password in keyring", Qt::NoModifier, Qt::Key_Return, Ran::connect},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.focus) + (c.key == Qt::Key_Enter ? " Enter" : " Return"));
        freshScreen();
        m_screen->model().setSessionOpener(failingOpener(QStringLiteral("refused")));
        named<QLineEdit>("conn-name")->setText(QStringLiteral("Shop"));
        const QUuid draftID = m_screen->model().draft().id;
        const qsizetype favoritesBefore = m_app->favorites().size();

        QWidget *target = QString::fromLatin1(c.focus).contains(u' ')
                              ? checkBox(QString::fromLatin1(c.focus))
                              : m_screen->findChild<QWidget *>(QString::fromLatin1(c.focus));
        ASSERT_NE(target, nullptr);
        const bool checked = checkBox(QStringLiteral("Save password in keyring"))->isChecked();
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, c.key, c.modifiers);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_screen->model().isConnecting(); }, 5000));

        // Each action leaves its own trace: a test result, a saved favorite
        // (a connect saves the named draft too, and says it failed), a new
        // draft.
        EXPECT_EQ(m_screen->model().testResult().has_value(), c.ran == Ran::test);
        EXPECT_EQ(m_screen->model().connectError().has_value(), c.ran == Ran::connect);
        EXPECT_EQ(m_app->favorites().size() - favoritesBefore, c.ran == Ran::save || c.ran == Ran::connect ? 1 : 0);
        EXPECT_EQ(m_screen->model().draft().id != draftID, c.ran == Ran::newConnection);
        EXPECT_EQ(checkBox(QStringLiteral("Save password in keyring"))->isChecked(), checked);
        EXPECT_EQ(m_app->activeWorkspace(), nullptr);
    }
}

// A test or connect error is shown whole, however long: wrapped over as many
// lines as it takes, every line in view, and selectable to copy.
TEST_F(ConnectionScreenTest, TestAndConnectErrorsShowTheirWholeText)
{
    m_screen->model().setSessionOpener(failingOpener(hostKeyRefusal));
    named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    for (const char *button : {"test-connection", "connect-button"}) {
        SCOPED_TRACE(button);
        named<QPushButton>(button)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_screen->model().isConnecting(); }, 5000));
        const bool test = QByteArray(button) == "test-connection";
        const QString expected = test ? QStringLiteral("Failed: ") + hostKeyRefusal : hostKeyRefusal;
        ASSERT_EQ(test ? m_screen->model().testResult() : m_screen->model().connectError(), expected);
        QCoreApplication::processEvents();

        auto *label = named<QLabel>(test ? "test-result" : "connect-error");
        EXPECT_TRUE(label->isVisible());
        EXPECT_EQ(label->text(), expected);
        EXPECT_TRUE(label->wordWrap());
        EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
        EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
        // Several lines, and room for all of them.
        EXPECT_GT(label->height(), 2 * label->fontMetrics().lineSpacing());
        EXPECT_GE(label->height(), label->heightForWidth(label->width()));
        const QRect shown = QRect(label->mapTo(m_screen.get(), QPoint(0, 0)), label->size());
        EXPECT_TRUE(m_screen->rect().contains(shown));
    }
}

// Typed into the fields key by key: the text stays as typed, a number out
// of range is kept as given and refused out loud beside its field, and
// neither a test nor a connect can start meanwhile.
TEST_F(ConnectionScreenTest, NumberFieldsKeepWhatWasTypedAndSayWhatIsWrong)
{
    named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    const ConnectionConfig before = m_screen->model().draft();
    const struct
    {
        const char *label;
        const char *typed;
        qint64 ConnectionConfig::*number; // null: the SSH port
        std::optional<qint64> taken;      // none: the draft keeps its earlier number
        bool refused;
    } cases[] = {
        {"Port", "6432", &ConnectionConfig::port, 6432, false},
        {"Port", "99999", &ConnectionConfig::port, 99999, true},
        {"Port", "70000", &ConnectionConfig::port, 70000, true},
        {"Port", "-5", &ConnectionConfig::port, -5, true},
        {"Port", "0", &ConnectionConfig::port, 0, true},
        {"Port", "54x", &ConnectionConfig::port, 54, true}, // the last whole number typed
        {"Port", "", &ConnectionConfig::port, std::nullopt, true},
        {"SSH Port", "70000", nullptr, 70000, true},
        {"SSH Port", "2222", nullptr, 2222, false},
        {"Connect Timeout (s)", "-5", &ConnectionConfig::connectTimeoutSeconds, -5, true},
        {"Connect Timeout (s)", "0", &ConnectionConfig::connectTimeoutSeconds, 0, true},
        {"Connect Timeout (s)", "12000", &ConnectionConfig::connectTimeoutSeconds, 12000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.label) + " = '" + c.typed + "'");
        QLineEdit *field = lineEdit(QString::fromLatin1(c.label));
        ASSERT_NE(field, nullptr);
        const auto numberOf = [&c](const ConnectionConfig &config) {
            return c.number ? config.*c.number : config.ssh.port;
        };
        const qint64 earlier = numberOf(m_screen->model().draft());
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, QString::fromLatin1(c.typed));

        EXPECT_EQ(field->text(), QString::fromLatin1(c.typed)) << "the text stays as typed";
        EXPECT_EQ(numberOf(m_screen->model().draft()), c.taken.value_or(earlier));
        auto *problem = field->parentWidget()->findChild<QLabel *>();
        ASSERT_NE(problem, nullptr);
        EXPECT_EQ(problem->isVisibleTo(m_screen.get()), c.refused);
        EXPECT_EQ(named<QPushButton>("test-connection")->isEnabled(), !c.refused);
        EXPECT_EQ(named<QPushButton>("connect-button")->isEnabled(), !c.refused);
        if (c.refused) {
            EXPECT_FALSE(problem->text().isEmpty());
            EXPECT_EQ(problem->palette().color(QPalette::WindowText), systemColor::failureText(m_screen->palette()));
            EXPECT_EQ(field->accessibleDescription(), problem->text());
            // Put right again before the next field.
            field->setText(QString::number(numberOf(before)));
            EXPECT_FALSE(problem->isVisibleTo(m_screen.get()));
        }
    }
    EXPECT_EQ(lineEdit(QStringLiteral("Connect Timeout (s)"))->text(), QStringLiteral("12000")) << "no grouping";
    EXPECT_TRUE(named<QPushButton>("connect-button")->isEnabled());
}

// A problem is red for the palette it shows on: one that first shows after
// the palette turned dark, and one shown while the palette turns light again.
TEST_F(ConnectionScreenTest, NumberProblemsTakeTheRedOfTheCurrentPalette)
{
    const QPalette light = m_screen->palette();
    QPalette dark = light;
    dark.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    ASSERT_NE(systemColor::failureText(dark), systemColor::failureText(light));

    m_screen->setPalette(dark);
    QLineEdit *port = named<QLineEdit>("conn-port");
    port->setText(QStringLiteral("70000"));
    auto *problem = port->parentWidget()->findChild<QLabel *>();
    ASSERT_NE(problem, nullptr);
    ASSERT_TRUE(problem->isVisibleTo(m_screen.get()));
    EXPECT_EQ(problem->palette().color(QPalette::WindowText), systemColor::failureText(dark));

    m_screen->setPalette(light);
    EXPECT_EQ(problem->palette().color(QPalette::WindowText), systemColor::failureText(light));
}

// A URL's port out of range is shown as the URL gave it, not cut to 65535.
TEST_F(ConnectionScreenTest, UrlWithAPortOutOfRangeKeepsThatPort)
{
    named<QLineEdit>("conn-host")->setText(QStringLiteral("postgresql://alice@db.example.com:99999/sales"));
    QLineEdit *port = named<QLineEdit>("conn-port");
    EXPECT_EQ(named<QLineEdit>("conn-host")->text(), QStringLiteral("db.example.com"));
    EXPECT_EQ(port->text(), QStringLiteral("99999"));
    EXPECT_EQ(m_screen->model().draft().port, 99999);
    EXPECT_TRUE(port->parentWidget()->findChild<QLabel *>()->isVisibleTo(m_screen.get()));
    EXPECT_FALSE(named<QPushButton>("connect-button")->isEnabled());
}

} // namespace

namespace {

// Typed as a user types, through the window: Return in an open drop-down
// chooses its entry and nothing more, and so does Return in the favorites
// list. Before, the screen's Return shortcut also took these keys and
// started a connect (and saved over the chosen favorite).
TEST_F(ConnectionScreenTest, ReturnInAnOpenDropDownOrTheListOnlyChoosesItsEntry)
{
    named<QLineEdit>("conn-username")->setText(QStringLiteral("alice"));
    checkBox(QStringLiteral("Connect over SSH"))->setChecked(true);
    ASSERT_TRUE(named<QPushButton>("connect-button")->isEnabled());
    const auto nothingStarted = [this] {
        EXPECT_FALSE(m_screen->model().isConnecting());
        EXPECT_FALSE(m_screen->model().connectError().has_value());
        EXPECT_EQ(m_app->activeWorkspace(), nullptr);
        EXPECT_TRUE(m_app->favorites().isEmpty());
    };
    for (const char *label : {"SSL Mode", "Authentication"}) {
        SCOPED_TRACE(label);
        QComboBox *box = comboBox(QString::fromLatin1(label));
        const int before = box->currentIndex();
        box->setFocus();
        QTest::keyClick(m_screen->windowHandle(), Qt::Key_Down, Qt::AltModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box->view()->isVisible(); }, 2000)) << "the drop-down did not open";
        QWindow *popup = box->view()->window()->windowHandle();
        QTest::keyClick(popup, Qt::Key_Down);
        QTest::keyClick(popup, Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !box->view()->isVisible(); }, 2000));
        EXPECT_EQ(box->currentIndex(), before + 1);
        nothingStarted();
    }
    EXPECT_EQ(m_screen->model().draft().sslMode, SSLMode::require);
    EXPECT_EQ(m_screen->model().draft().ssh.authMethod, SSHAuthMethod::password);

    // The favorites list: Return chooses the row under the cursor.
    ConnectionConfig favorite = ConnectionFormModel::newConnectionDefaults();
    favorite.name = QStringLiteral("Shop");
    favorite.username = QStringLiteral("alice");
    m_app->saveFavorite(favorite, std::nullopt);
    auto *list = m_screen->findChild<QListWidget *>();
    list->setFocus();
    list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
    QTest::keyClick(m_screen->windowHandle(), Qt::Key_Return);
    EXPECT_EQ(m_screen->model().selectedFavoriteID(), favorite.id);
    EXPECT_FALSE(m_screen->model().isConnecting());
    EXPECT_EQ(m_app->favorites(), QList<ConnectionConfig>{favorite}) << "the favorite is not saved over";
}

} // namespace
