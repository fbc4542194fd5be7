// The keychain store where the keyring is missing, hung, locked or never
// created. Each test starts its own dbus-daemon (no service activation) and,
// where needed, its own gnome-keyring-daemon on it, and runs the store's
// operations in a child process bound to that bus (keychain_probe). Every
// operation must fail with an error, never report "no secret" or "saved",
// and never wait longer than the store's time-out.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace {

struct ProbeLine
{
    QString operation;
    QString outcome;
    qint64 milliseconds = -1;
    QString errorText;
};

// A bare session bus: no service files, so nothing is started on demand.
class PrivateBus
{
public:
    explicit PrivateBus(const QString &folder)
    {
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
                       .arg(folder)
                       .toUtf8());
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                        QStringLiteral("--config-file=") + config});
        if (!m_daemon.waitForStarted(10000))
            return;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }

    ~PrivateBus()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

GDBusConnection *connectTo(const QString &address)
{
    GError *error = nullptr;
    GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
        address.toUtf8().constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT
                             | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error)
        g_error_free(error);
    return connection;
}

bool nameHasOwner(GDBusConnection *connection, const char *name)
{
    GError *error = nullptr;
    GVariant *reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                                  &error);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

// Owns the Secret Service's bus name and never answers a call: a daemon
// that has hung.
class HungSecretService
{
public:
    explicit HungSecretService(const QString &address) : m_connection(connectTo(address))
    {
        if (!m_connection)
            return;
        g_dbus_connection_add_filter(m_connection, &HungSecretService::dropCalls, nullptr, nullptr);
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        if (reply) {
            guint result = 0;
            g_variant_get(reply, "(u)", &result);
            m_owned = result == 1; // primary owner
            g_variant_unref(reply);
        } else {
            g_error_free(error);
        }
    }

    ~HungSecretService()
    {
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }

    bool owned() const { return m_owned; }

private:
    static GDBusMessage *dropCalls(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer)
    {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            g_object_unref(message);
            return nullptr;
        }
        return message;
    }

    GDBusConnection *m_connection = nullptr;
    bool m_owned = false;
};

// A real gnome-keyring-daemon on the private bus with a home of its own.
class GnomeKeyring
{
public:
    // With a password the login keyring is created (or opened) unlocked;
    // without one the daemon starts the way D-Bus activation starts it.
    GnomeKeyring(const QString &home, const QString &busAddress, const std::optional<QByteArray> &password)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
        m_daemon.setProcessEnvironment(environment);
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList arguments = {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (password)
            arguments.append(QStringLiteral("--unlock"));
        m_daemon.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_daemon.waitForStarted(10000))
            return;
        // No event loop runs here: push the password out before closing.
        if (password) {
            m_daemon.write(*password);
            m_daemon.waitForBytesWritten(5000);
        }
        m_daemon.closeWriteChannel();

        GDBusConnection *connection = connectTo(busAddress);
        if (!connection)
            return;
        for (int attempt = 0; attempt < 200 && !m_ready; ++attempt) {
            m_ready = nameHasOwner(connection, "org.freedesktop.secrets");
            if (!m_ready)
                QThread::msleep(50);
        }
        g_object_unref(connection);
    }

    ~GnomeKeyring()
    {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    bool ready() const { return m_ready; }

private:
    QProcess m_daemon;
    bool m_ready = false;
};

class KeychainIsolated : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            << "dbus-daemon is missing: run scripts/install-deps.sh";
        m_bus = std::make_unique<PrivateBus>(m_folder.path());
        ASSERT_FALSE(m_bus->address().isEmpty()) << "the private dbus-daemon did not start";
    }

    void TearDown() override { m_bus.reset(); }

    QList<ProbeLine> probe(int timeoutMs, const QStringList &operations)
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        environment.remove(QStringLiteral("DISPLAY"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(KEYCHAIN_PROBE),
                      QStringList{QString::number(timeoutMs), m_service, m_id.toString(QUuid::WithoutBraces)}
                          + operations);
        QList<ProbeLine> lines;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the probe did not finish";
            return lines;
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        const QList<QByteArray> output = process.readAllStandardOutput().split('\n');
        for (const QByteArray &raw : output) {
            if (raw.isEmpty())
                continue;
            const QString text = QString::fromUtf8(raw);
            ProbeLine line;
            line.operation = text.section(QLatin1Char(' '), 0, 0);
            line.outcome = text.section(QLatin1Char(' '), 1, 1);
            line.milliseconds = text.section(QLatin1Char(' '), 2, 2).toLongLong();
            line.errorText = text.section(QLatin1Char(' '), 3);
            lines.append(line);
        }
        EXPECT_EQ(lines.size(), operations.size());
        return lines;
    }

    QString home(const char *name)
    {
        const QString path = m_folder.path() + QLatin1Char('/') + QLatin1String(name);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QTemporaryDir m_folder;
    std::unique_ptr<PrivateBus> m_bus;
    const QString m_service = QStringLiteral("com.varn.tests.isolated");
    const QUuid m_id = QUuid::createUuid();
};

const QString secret = QStringLiteral("isolated-s3cret-\u00e9");

// Each failing operation: the outcome, a short wait and no secret in the text.
void expectFailure(const ProbeLine &line, qint64 limitMs, const char *expectedText = nullptr)
{
    SCOPED_TRACE(line.operation.toStdString());
    EXPECT_EQ(line.outcome, QStringLiteral("error"));
    EXPECT_LT(line.milliseconds, limitMs);
    EXPECT_FALSE(line.errorText.contains(secret));
    if (expectedText) {
        EXPECT_TRUE(line.errorText.contains(QLatin1String(expectedText))) << line.errorText.toStdString();
    }
}

TEST_F(KeychainIsolated, NoSecretServiceOnTheBusFailsEveryOperationAtOnce)
{
    // A long guard, so a quick failure shows the missing service was noticed
    // rather than waited out.
    const QList<ProbeLine> lines = probe(20000, {QStringLiteral("save=") + secret, QStringLiteral("read=") + secret,
                                                 QStringLiteral("remove"), QStringLiteral("deleteAll")});
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < 3; ++i)
        expectFailure(lines[i], 5000, "not available");
    EXPECT_EQ(lines[3].outcome, QStringLiteral("ok")); // deleteAll swallows its failures
    EXPECT_LT(lines[3].milliseconds, 5000);
}

TEST_F(KeychainIsolated, HungSecretServiceIsCutOffByTheTimeout)
{
    const HungSecretService hung(m_bus->address());
    ASSERT_TRUE(hung.owned());
    const int guardMs = 700;
    const QList<ProbeLine> lines = probe(guardMs, {QStringLiteral("save=") + secret, QStringLiteral("read=") + secret,
                                                   QStringLiteral("remove"), QStringLiteral("deleteAll")});
    ASSERT_EQ(lines.size(), 4);
    // Far below the bus's own 25-second reply time-out.
    for (int i = 0; i < 3; ++i)
        expectFailure(lines[i], guardMs + 4000, "did not answer");
    EXPECT_EQ(lines[3].outcome, QStringLiteral("ok"));
    EXPECT_LT(lines[3].milliseconds, 3 * guardMs + 4000);
}

TEST_F(KeychainIsolated, KeyringThatWasNeverCreatedIsAnErrorNotAnEmptyKeyring)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty());
    const GnomeKeyring keyring(home("fresh-home"), m_bus->address(), std::nullopt);
    ASSERT_TRUE(keyring.ready());
    const QList<ProbeLine> lines =
        probe(20000, {QStringLiteral("read=") + secret, QStringLiteral("save=") + secret, QStringLiteral("remove")});
    ASSERT_EQ(lines.size(), 3);
    for (const ProbeLine &line : lines)
        expectFailure(line, 10000, "no default keyring");
}

TEST_F(KeychainIsolated, LockedKeyringIsAnErrorAndIsNeverPromptedFor)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty());
    const GnomeKeyring keyring(home("home"), m_bus->address(), QByteArray("isolated-keyring-password"));
    ASSERT_TRUE(keyring.ready());

    const QList<ProbeLine> lines =
        probe(20000, {QStringLiteral("save=") + secret, QStringLiteral("read=") + secret, QStringLiteral("lock"),
                      QStringLiteral("read=") + secret, QStringLiteral("save=other"), QStringLiteral("remove")});
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0].outcome, QStringLiteral("ok")) << lines[0].errorText.toStdString();
    EXPECT_EQ(lines[1].outcome, QStringLiteral("match")) << lines[1].errorText.toStdString();
    ASSERT_EQ(lines[2].outcome, QStringLiteral("ok")) << lines[2].errorText.toStdString();
    for (int i = 3; i < 6; ++i)
        expectFailure(lines[i], 10000, "locked");
}

} // namespace
