#pragma once

// Shared set-up of the application-shell tests: settings and state files in
// a temporary folder, an application model on its own keyring service, and
// ways to reach the form's controls by their labels.

#include "../postgres/SessionTestSupport.h"
#include "model/AppModel.h"
#include "common/ButtonKeys.h"
#include "connect/ConnectionScreen.h"
#include "TestEnv.h"
#include "shell/VarnApp.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <gtest/gtest.h>
#include <link.h>
#include <memory>
#include <ostream>
#include <set>

namespace varn::shelltest {

// The paths of the shared libraries loaded into this process.
inline QStringList loadedLibraries()
{
    QStringList loaded;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *list) {
            static_cast<QStringList *>(list)->append(QString::fromLocal8Bit(info->dlpi_name));
            return 0;
        },
        &loaded);
    return loaded;
}

// Points the application's settings at a folder of this test program and
// empties them.
inline void useTemporarySettings()
{
    static QTemporaryDir folder;
    VarnApp::setUpApplication();
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
    QSettings().clear();
    QSettings().sync();
}

// The control a form row shows beside the label with exactly this text.
template <typename T>
T *fieldForLabel(const QWidget *root, const QString &label)
{
    for (QLabel *candidate : root->findChildren<QLabel *>()) {
        if (candidate->text() == label)
            if (T *field = qobject_cast<T *>(candidate->buddy()))
                return field;
    }
    ADD_FAILURE() << "no field labelled " << label.toStdString();
    return nullptr;
}

// The first widget of that type showing exactly this text.
template <typename T = QAbstractButton>
T *widgetWithText(const QWidget *root, const QString &text)
{
    for (T *candidate : root->findChildren<T *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    ADD_FAILURE() << "nothing shows " << text.toStdString();
    return nullptr;
}

// Whether the field and its label would show while the root is shown.
inline bool isShown(const QWidget *root, const QWidget *field)
{
    return field && field->isVisibleTo(root);
}

// The sockets this process holds: the inode numbers behind its descriptors.
inline std::set<QString> ownSocketInodes()
{
    std::set<QString> inodes;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        const QString name = target.mid(target.lastIndexOf(u'/') + 1);
        if (name.startsWith(QLatin1String("socket:[")))
            inodes.insert(name.mid(8).chopped(1));
    }
    return inodes;
}

// How many TCP sockets of this process listen, and how many are connected
// to the given remote port (IPv4 and IPv6).
struct OwnTcpSockets
{
    int listening = 0;
    int connectedTo = 0;

    bool operator==(const OwnTcpSockets &) const = default;
};

inline void PrintTo(const OwnTcpSockets &sockets, std::ostream *out)
{
    *out << sockets.listening << " listening, " << sockets.connectedTo << " connected";
}

inline OwnTcpSockets ownTcpSockets(int remotePort)
{
    const std::set<QString> own = ownSocketInodes();
    OwnTcpSockets found;
    for (const char *table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine(); // header
        while (!file.atEnd()) {
            const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(u' ');
            if (fields.size() < 10 || !own.count(fields[9]))
                continue;
            const QString state = fields[3];
            const int port = fields[2].section(u':', 1).toInt(nullptr, 16);
            if (state == QLatin1String("0A"))
                ++found.listening;
            else if (state == QLatin1String("01") && port == remotePort)
                ++found.connectedTo;
        }
    }
    return found;
}

// The backends of the test server that carry this application name.
inline int backendsNamed(const QString &applicationName)
{
    const auto admin = sessiontest::adminSession();
    return sessiontest::firstCell(*admin,
                                  QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name = $1"),
                                  {applicationName})
        .toInt();
}

// A temporary folder for the state files and a keyring service of its own.
class ShellFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_temp.isValid());
        useTemporarySettings();
    }

    QString storeFolder() const { return m_temp.path() + QStringLiteral("/Varn"); }
    QString keychainService() const { return m_service; }
    KeychainStore keychain() const { return KeychainStore(m_service); }

    std::unique_ptr<AppModel> makeAppModel() const
    {
        return std::make_unique<AppModel>(storeFolder(), keychain());
    }

    // What a later start of the program would read.
    QList<ConnectionConfig> storedFavorites() const { return ConnectionStore(storeFolder()).loadConnections(); }

    QTemporaryDir m_temp;
    const QString m_service =
        QStringLiteral("com.varn.tests.shell.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

// A connection screen on its own application model, shown, with its
// controls found by identifier or label.
class ConnectionScreenFixture : public ShellFixture
{
public:
    template <typename T>
    T *named(const char *identifier) const
    {
        T *widget = m_screen->findChild<T *>(QString::fromLatin1(identifier));
        EXPECT_NE(widget, nullptr) << identifier;
        return widget;
    }
    QLineEdit *lineEdit(const QString &label) const { return fieldForLabel<QLineEdit>(m_screen.get(), label); }
    QComboBox *comboBox(const QString &label) const { return fieldForLabel<QComboBox>(m_screen.get(), label); }
    QCheckBox *checkBox(const QString &text) const { return widgetWithText<QCheckBox>(m_screen.get(), text); }
    bool shown(const QString &label) const
    {
        return isShown(m_screen.get(), fieldForLabel<QWidget>(m_screen.get(), label));
    }

protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // As the application has it: Return presses the focused button.
        ButtonKeys::install();
        m_app = makeAppModel();
        m_screen = std::make_unique<ConnectionScreen>(*m_app);
        m_screen->resize(1000, 700);
        m_screen->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_screen.get()));
    }

    std::unique_ptr<AppModel> m_app;
    std::unique_ptr<ConnectionScreen> m_screen;
};

} // namespace varn::shelltest
