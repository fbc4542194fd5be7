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
#include <functional>

#include <gtest/gtest.h>

#include "PrivateSecretService.h"
#include "QtPrinters.h"

using namespace varn::testing;

namespace {

struct ProbeLine
{
    QString operation;
    QString outcome;
    qint64 milliseconds = -1;
    QString errorText;
};

class KeychainIsolated : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        QString problem;
        m_bus = startPrivateBus(m_folder.path(), problem);
        ASSERT_TRUE(m_bus) << problem.toStdString();
    }

    void TearDown() override { m_bus.reset(); }

    // The probe on the test's bus, or in the environment `arrange` leaves.
    QList<ProbeLine> probe(int timeoutMs, const QStringList &operations,
                           const std::function<void(QProcessEnvironment &)> &arrange = {})
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        environment.remove(QStringLiteral("DISPLAY"));
        if (arrange)
            arrange(environment);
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

    QString home(const char *name) { return privateFolder(m_folder.path(), QLatin1String(name)); }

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

// No Secret Service to reach, however that comes about: every operation
// fails at once and says so in plain words, not in GLib's or D-Bus's.
TEST_F(KeychainIsolated, NoSecretServiceFailsEveryOperationAtOnceInPlainWords)
{
    const QString noBusRuntime = home("runtime"); // holds no "bus" socket
    const QString emptyPath = home("bin");        // no dbus-launch to start
    const struct
    {
        const char *what;
        std::function<void(QProcessEnvironment &)> arrange;
    } cases[] = {
        {"a bus without a Secret Service", {}},
        {"no session bus, with a display",
         [&](QProcessEnvironment &environment) {
             environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
             environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
             environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), noBusRuntime);
             environment.insert(QStringLiteral("PATH"), emptyPath);
         }},
        {"no session bus and no display",
         [&](QProcessEnvironment &environment) {
             environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
             environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), noBusRuntime);
         }},
        {"a bus address where nothing listens",
         [&](QProcessEnvironment &environment) {
             environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                QStringLiteral("unix:path=") + noBusRuntime + QStringLiteral("/gone"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A long guard, so a quick failure shows the missing service was
        // noticed rather than waited out.
        const QList<ProbeLine> lines =
            probe(20000,
                  {QStringLiteral("save=") + secret, QStringLiteral("read=") + secret, QStringLiteral("remove"),
                   QStringLiteral("deleteAll")},
                  c.arrange);
        ASSERT_EQ(lines.size(), 4);
        for (int i = 0; i < 3; ++i) {
            expectFailure(lines[i], 5000);
            EXPECT_EQ(lines[i].errorText, QStringLiteral("Keyring error: no keyring service is running in this "
                                                         "desktop session"));
        }
        EXPECT_EQ(lines[3].outcome, QStringLiteral("ok")); // deleteAll swallows its failures
        EXPECT_LT(lines[3].milliseconds, 5000);
    }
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
