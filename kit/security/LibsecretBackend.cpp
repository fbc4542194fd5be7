#include "LibsecretBackend.h"

#include "core/SharedLibrary.h"

#include <atomic>
#include <condition_variable>
#include <stop_token>
#include <thread>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace varn {

std::shared_ptr<SecretBackend> systemSecretBackend()
{
    static const std::shared_ptr<SecretBackend> backend = std::make_shared<LibsecretBackend>();
    return backend;
}

namespace {

// Items are plain generic passwords keyed by service and account, so other
// tools (secret-tool, Seahorse) see and find them under the same names.
const SecretSchema *itemSchema()
{
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct ItemList
{
    GList *items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct AttributesRef
{
    GHashTable *table;
    ~AttributesRef() { g_hash_table_unref(table); }
};

struct ValueRef
{
    SecretValue *value;
    ~ValueRef() { secret_value_unref(value); }
};

// One operation's deadline: a watcher thread cancels the operation's
// GCancellable when the time is up. libsecret and GDBus honour the
// cancellable in every blocking step, so the call returns at once.
class Deadline
{
public:
    Deadline(std::chrono::milliseconds timeout, std::atomic<bool> &unanswered)
        : m_timeout(timeout)
        , m_unanswered(unanswered)
        , m_cancellable(g_cancellable_new())
        , m_watcher([this](std::stop_token stop) { watch(stop); })
    {
    }

    ~Deadline()
    {
        m_watcher.request_stop();
        m_watcher.join();
        g_object_unref(m_cancellable);
    }

    Deadline(const Deadline &) = delete;
    Deadline &operator=(const Deadline &) = delete;

    GCancellable *cancellable() const { return m_cancellable; }
    bool timedOut() const { return m_timedOut.load(); }

    enum class GLibText { added, leftOut };

    // Turns a GError into the error to throw, and frees it.
    [[noreturn]] void fail(GError *error, const char *what, GLibText glibText = GLibText::added) const
    {
        QString detail = QString::fromUtf8(what);
        if (m_timedOut.load())
            detail = QStringLiteral("the keyring is not available: the Secret Service did not answer within %1 ms")
                         .arg(m_timeout.count());
        else if (error && glibText == GLibText::added)
            detail += QStringLiteral(": ") + QString::fromUtf8(error->message);
        const qint32 code = error && glibText == GLibText::added && !m_timedOut.load() ? error->code : 0;
        if (error)
            g_error_free(error);
        throw KeychainError(code, detail);
    }

private:
    void watch(std::stop_token stop)
    {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, m_timeout, [] { return false; });
        if (!stop.stop_requested()) {
            m_timedOut.store(true);
            m_unanswered.store(true);
            g_cancellable_cancel(m_cancellable);
        }
    }

    const std::chrono::milliseconds m_timeout;
    std::atomic<bool> &m_unanswered;
    GCancellable *const m_cancellable;
    std::atomic<bool> m_timedOut{false};
    std::jthread m_watcher; // last: starts once the members it uses exist
};

// Whether a session bus can be reached at all. Without one GLib tries to
// launch a bus, or finds no display to ask, and fails with its own words.
bool sessionBusReachable(const Deadline &deadline)
{
    GError *error = nullptr;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
    if (error)
        g_error_free(error);
    if (!bus)
        return false;
    g_object_unref(bus);
    return true;
}

// Whether the bus answered that no Secret Service runs on it, nor could be
// started.
bool noSecretService(const GError *error)
{
    if (!error || error->domain != g_dbus_error_quark())
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

GObjectPtr<SecretService> openService(const Deadline &deadline)
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.cancellable(), &error);
    if (!service) {
        // Said in plain words: GLib's own text names the programs it tried
        // ("dbus-launch") and the bus names it asked for.
        if (noSecretService(error) || (!deadline.timedOut() && !sessionBusReachable(deadline)))
            deadline.fail(error, "no keyring service is running in this desktop session",
                          Deadline::GLibText::leftOut);
        deadline.fail(error, "the Secret Service is not available");
    }
    return GObjectPtr<SecretService>(service);
}

GHashTable *itemAttributes(const QString &service, const QString &account)
{
    return secret_attributes_build(itemSchema(), "service", service.toUtf8().constData(), "account",
                                   account.toUtf8().constData(), nullptr);
}

// Every matching item, locked ones included; nothing is unlocked and no
// prompt is shown.
void searchItems(SecretService *service, GHashTable *attributes, bool loadSecrets, const Deadline &deadline,
                 ItemList &found)
{
    const auto flags = SecretSearchFlags(SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    GError *error = nullptr;
    found.items = secret_service_search_sync(service, itemSchema(), attributes, flags, deadline.cancellable(), &error);
    if (error)
        deadline.fail(error, "searching the keyring failed");
}

// The first unlocked item; fails when every match is locked. Null when
// there is no match at all.
SecretItem *usableItem(const ItemList &found, const Deadline &deadline)
{
    for (GList *node = found.items; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        if (!secret_item_get_locked(item))
            return item;
    }
    if (found.items)
        deadline.fail(nullptr, "the keyring item is locked");
    return nullptr;
}

// A keyring that was never created or is still locked hides its items from
// a search, so "nothing found" only means "no item" when the default
// keyring is there and open.
GObjectPtr<SecretCollection> openDefaultCollection(SecretService *service, const Deadline &deadline)
{
    GError *error = nullptr;
    SecretCollection *collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, deadline.cancellable(),
                                                                    &error);
    if (error)
        deadline.fail(error, "opening the default keyring failed");
    if (!collection)
        deadline.fail(nullptr, "there is no default keyring");
    GObjectPtr<SecretCollection> owned(collection);
    if (secret_collection_get_locked(collection))
        deadline.fail(nullptr, "the default keyring is locked");
    return owned;
}

// What every operation starts with: a deadline, the service and the items
// that match the service and account.
struct ItemSearch
{
    ItemSearch(std::chrono::milliseconds timeout, std::atomic<bool> &unanswered, const QString &service,
               const QString &account, bool loadSecrets)
        : deadline(timeout, unanswered), secretService(openService(deadline)), attributes{itemAttributes(service, account)}
    {
        searchItems(secretService.get(), attributes.table, loadSecrets, deadline, found);
    }

    Deadline deadline;
    GObjectPtr<SecretService> secretService;
    AttributesRef attributes;
    ItemList found;
};

} // namespace

LibsecretBackend::LibsecretBackend(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

void LibsecretBackend::run(const std::function<void()> &operation)
{
    std::lock_guard lock(m_mutex);
    if (m_unanswered.load())
        throw KeychainError(0, QStringLiteral("the keyring is not available: the Secret Service did not answer "
                                              "earlier, and Varn does not wait for it again until it is restarted"));
    try {
        operation();
    } catch (const LibraryLoadError &error) {
        throw KeychainError(0, QStringLiteral("the keyring is not available: ") + error.userDescription());
    }
}

void LibsecretBackend::store(const QString &service, const QString &account, const QByteArray &data)
{
    run([&] { storeUnlocked(service, account, data); });
}

void LibsecretBackend::storeUnlocked(const QString &service, const QString &account, const QByteArray &data)
{
    const ItemSearch search(m_timeout, m_unanswered, service, account, false);
    const Deadline &deadline = search.deadline;
    const ValueRef value{secret_value_new(data.constData(), data.size(), "text/plain")};
    GError *error = nullptr;
    // Update first, so an existing item keeps its identity and attributes.
    if (SecretItem *item = usableItem(search.found, deadline)) {
        if (!secret_item_set_secret_sync(item, value.value, deadline.cancellable(), &error))
            deadline.fail(error, "updating the keyring item failed");
        return;
    }
    const auto collection = openDefaultCollection(search.secretService.get(), deadline);
    const QByteArray label = account.toUtf8();
    SecretItem *created = secret_item_create_sync(collection.get(), itemSchema(), search.attributes.table, label.constData(),
                                                  value.value, SECRET_ITEM_CREATE_REPLACE, deadline.cancellable(),
                                                  &error);
    if (!created)
        deadline.fail(error, "adding the keyring item failed");
    g_object_unref(created);
}

std::optional<QByteArray> LibsecretBackend::lookup(const QString &service, const QString &account)
{
    std::optional<QByteArray> found;
    run([&] { found = lookupUnlocked(service, account); });
    return found;
}

std::optional<QByteArray> LibsecretBackend::lookupUnlocked(const QString &service, const QString &account)
{
    const ItemSearch search(m_timeout, m_unanswered, service, account, true);
    const Deadline &deadline = search.deadline;
    SecretItem *item = usableItem(search.found, deadline);
    if (!item) {
        openDefaultCollection(search.secretService.get(), deadline);
        return std::nullopt;
    }
    SecretValue *value = secret_item_get_secret(item);
    if (!value)
        deadline.fail(nullptr, "the keyring returned the item without its data");
    const ValueRef owned{value};
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    return QByteArray(bytes, qsizetype(length));
}

void LibsecretBackend::remove(const QString &service, const QString &account)
{
    run([&] { removeUnlocked(service, account); });
}

void LibsecretBackend::removeUnlocked(const QString &service, const QString &account)
{
    const ItemSearch search(m_timeout, m_unanswered, service, account, false);
    const Deadline &deadline = search.deadline;
    if (!search.found.items) {
        openDefaultCollection(search.secretService.get(), deadline);
        return;
    }
    // A locked match cannot be removed without a prompt: fail before
    // removing any, rather than report a half-done delete as done.
    for (GList *node = search.found.items; node; node = node->next) {
        if (secret_item_get_locked(static_cast<SecretItem *>(node->data)))
            deadline.fail(nullptr, "the keyring item is locked");
    }
    for (GList *node = search.found.items; node; node = node->next) {
        auto *item = static_cast<SecretItem *>(node->data);
        GError *error = nullptr;
        if (!secret_item_delete_sync(item, deadline.cancellable(), &error))
            deadline.fail(error, "deleting the keyring item failed");
    }
}

} // namespace varn
