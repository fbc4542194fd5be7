#pragma once

// A Secret Service of a test's own: a bare session bus (no service
// activation) and, where wanted, a gnome-keyring-daemon on it with a home
// of its own. A process's session bus is fixed at its first use, so a test
// either points a child process at the bus or sets DBUS_SESSION_BUS_ADDRESS
// before anything in the process has used the bus.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

namespace varn::testing {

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

inline GDBusConnection *connectTo(const QString &address)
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

inline bool nameHasOwner(GDBusConnection *connection, const char *name)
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

// A Secret Service that never answers, as gnome-keyring started by the bus
// but hung: it owns the service's name on the private bus and drops every
// call to it unanswered, counting them.
class HungSecretService
{
public:
    explicit HungSecretService(const QString &busAddress) : m_connection(connectTo(busAddress))
    {
        if (!m_connection)
            return;
        g_dbus_connection_add_filter(m_connection, &HungSecretService::filter, &m_calls, nullptr);
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000,
            nullptr, &error);
        if (!reply) {
            g_error_free(error);
            return;
        }
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        m_owned = result == 1; // primary owner
    }

    ~HungSecretService()
    {
        if (m_connection) {
            g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
            g_object_unref(m_connection);
        }
    }

    HungSecretService(const HungSecretService &) = delete;
    HungSecretService &operator=(const HungSecretService &) = delete;

    bool owned() const { return m_owned; }
    // The calls that reached the service so far.
    int calls() const { return m_calls.load(); }

private:
    static GDBusMessage *filter(GDBusConnection *, GDBusMessage *message, gboolean incoming, gpointer calls)
    {
        if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            ++*static_cast<std::atomic<int> *>(calls);
            g_object_unref(message);
            return nullptr; // never answered
        }
        return message;
    }

    GDBusConnection *m_connection = nullptr;
    std::atomic<int> m_calls{0};
    bool m_owned = false;
};

// A private bus in the folder; none, with what went wrong, when it could
// not be started.
inline std::unique_ptr<PrivateBus> startPrivateBus(const QString &folder, QString &problem)
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        problem = QStringLiteral("dbus-daemon is missing: run scripts/install-deps.sh");
        return nullptr;
    }
    auto bus = std::make_unique<PrivateBus>(folder);
    if (bus->address().isEmpty()) {
        problem = QStringLiteral("the private dbus-daemon did not start");
        return nullptr;
    }
    return bus;
}

// A private bus made the session bus of the whole test program, before
// anything in the process uses one (the session bus is fixed at its first
// use), with the Secret Service that startService() puts on it.
class PrivateBusEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        QString problem;
        m_bus = startPrivateBus(m_folder.path(), problem);
        ASSERT_TRUE(m_bus) << problem.toStdString();
        startService(*m_bus, m_folder.path());
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
    }

    void TearDown() override
    {
        stopService();
        m_bus.reset();
    }

protected:
    virtual void startService(const PrivateBus &bus, const QString &folder) = 0;
    virtual void stopService() = 0;

private:
    QTemporaryDir m_folder;
    std::unique_ptr<PrivateBus> m_bus;
};

// A folder only its owner may enter, as a keyring daemon's home.
inline QString privateFolder(const QString &parent, const QString &name)
{
    const QString path = parent + QLatin1Char('/') + name;
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace varn::testing
