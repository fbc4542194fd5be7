// A child process for the keychain tests that need a bus of their own: the
// session bus connection of a process is fixed at its first use, so each
// situation (no Secret Service, a hung one, a locked keyring) runs its
// operations here, with DBUS_SESSION_BUS_ADDRESS pointing at the test's bus.
//
// keychain_probe <timeout-ms> <service> <uuid> <operation>...
// Operations: save=<secret>, read=<expected>, remove, deleteAll, lock.
// Prints one line per operation: "<operation> <outcome> <milliseconds>
// [<error text>]", the outcome being ok, absent, match, mismatch or error.
// Secrets are compared here and never printed.

#include "security/KeychainStore.h"
#include "security/LibsecretBackend.h"

#include <QElapsedTimer>
#include <QString>
#include <QUuid>
#include <cstdio>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

using namespace varn;

namespace {

// Locks the default keyring the way a screen lock does; used to put a real
// keyring into the locked state.
void lockDefaultKeyring()
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service)
        throw KeychainError(0, QStringLiteral("probe: no service"));
    SecretCollection *collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection)
        throw KeychainError(0, QStringLiteral("probe: no default keyring"));
    GList *objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    if (locked != 1)
        throw KeychainError(0, QStringLiteral("probe: lock failed"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: keychain_probe <timeout-ms> <service> <uuid> <operation>...\n");
        return 2;
    }
    const auto timeout = std::chrono::milliseconds(QByteArray(argv[1]).toLongLong());
    const KeychainStore store(QString::fromUtf8(argv[2]), std::make_shared<LibsecretBackend>(timeout));
    const QUuid id = QUuid::fromString(QString::fromUtf8(argv[3]));
    const auto role = KeychainStore::Role::serverPassword;

    for (int i = 4; i < argc; ++i) {
        const QString operation = QString::fromUtf8(argv[i]);
        const QString name = operation.section(QLatin1Char('='), 0, 0);
        const QString argument = operation.section(QLatin1Char('='), 1);
        QString outcome = QStringLiteral("ok");
        QString errorText;
        QElapsedTimer timer;
        timer.start();
        try {
            if (name == QLatin1String("save")) {
                store.save(argument, id, role);
            } else if (name == QLatin1String("read")) {
                const std::optional<QString> secret = store.read(id, role);
                outcome = !secret ? QStringLiteral("absent")
                                  : (*secret == argument ? QStringLiteral("match") : QStringLiteral("mismatch"));
            } else if (name == QLatin1String("remove")) {
                store.remove(id, role);
            } else if (name == QLatin1String("deleteAll")) {
                store.deleteAll(id);
            } else if (name == QLatin1String("lock")) {
                lockDefaultKeyring();
            } else {
                outcome = QStringLiteral("unknown-operation");
            }
        } catch (const KeychainError &error) {
            outcome = QStringLiteral("error");
            errorText = error.userDescription();
        }
        std::printf("%s %s %lld %s\n", qPrintable(name), qPrintable(outcome), static_cast<long long>(timer.elapsed()),
                    qPrintable(errorText));
        std::fflush(stdout);
    }
    return 0;
}
