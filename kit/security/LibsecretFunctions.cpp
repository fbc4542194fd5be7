// libsecret, opened when the keyring is first used (see SharedLibrary). The
// GLib and GIO functions come through it, from the libraries it pulls in.
// Each function below has the signature of its header.

#include "core/SharedLibrary.h"

#include <cstdarg>

// glib names a struct member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

// clang-format off
#define VARN_LIBSECRET_FUNCTIONS(X) \
    X(GHashTable *, secret_attributes_buildv, (const SecretSchema *schema, va_list va), (schema, va)) \
    X(GDBusConnection *, g_bus_get_sync, (GBusType bus_type, GCancellable *cancellable, GError **error), (bus_type, cancellable, error)) \
    X(void, g_cancellable_cancel, (GCancellable *cancellable), (cancellable)) \
    X(GCancellable *, g_cancellable_new, (void), ()) \
    X(GQuark, g_dbus_error_quark, (void), ()) \
    X(void, g_error_free, (GError *error), (error)) \
    X(void, g_hash_table_unref, (GHashTable *hash_table), (hash_table)) \
    X(void, g_list_free_full, (GList *list, GDestroyNotify free_func), (list, free_func)) \
    X(void, g_object_unref, (gpointer object), (object)) \
    X(SecretCollection *, secret_collection_for_alias_sync, (SecretService *service, const gchar *alias, SecretCollectionFlags flags, GCancellable *cancellable, GError **error), (service, alias, flags, cancellable, error)) \
    X(gboolean, secret_collection_get_locked, (SecretCollection *self), (self)) \
    X(SecretItem *, secret_item_create_sync, (SecretCollection *collection, const SecretSchema *schema, GHashTable *attributes, const gchar *label, SecretValue *value, SecretItemCreateFlags flags, GCancellable *cancellable, GError **error), (collection, schema, attributes, label, value, flags, cancellable, error)) \
    X(gboolean, secret_item_delete_sync, (SecretItem *self, GCancellable *cancellable, GError **error), (self, cancellable, error)) \
    X(gboolean, secret_item_get_locked, (SecretItem *self), (self)) \
    X(SecretValue *, secret_item_get_secret, (SecretItem *self), (self)) \
    X(gboolean, secret_item_set_secret_sync, (SecretItem *self, SecretValue *value, GCancellable *cancellable, GError **error), (self, value, cancellable, error)) \
    X(SecretService *, secret_service_get_sync, (SecretServiceFlags flags, GCancellable *cancellable, GError **error), (flags, cancellable, error)) \
    X(GList *, secret_service_search_sync, (SecretService *service, const SecretSchema *schema, GHashTable *attributes, SecretSearchFlags flags, GCancellable *cancellable, GError **error), (service, schema, attributes, flags, cancellable, error)) \
    X(const gchar *, secret_value_get, (SecretValue *value, gsize *length), (value, length)) \
    X(SecretValue *, secret_value_new, (const gchar *secret, gssize length, const gchar *content_type), (secret, length, content_type)) \
    X(void, secret_value_unref, (gpointer value), (value))
// clang-format on

VARN_LIBRARY_FUNCTIONS("libsecret-1.so.0", "the Secret Service library", VARN_LIBSECRET_FUNCTIONS)

// The variadic form, on top of the va_list one.
extern "C" GHashTable *secret_attributes_build(const SecretSchema *schema, ...)
{
    // The variadic form is defined here on top of the va_list form loaded with the other
    // functions; callers end their name and value pairs with nullptr, as itemAttributes does.
    va_list arguments;
    // va_start must name the last fixed parameter, schema, so the list begins at the first
    // attribute name.
    va_start(arguments, schema);
    // The va_list form reads name and value pairs until the null name; the list is consumed by
    // this one call and is not read again.
    GHashTable *attributes = secret_attributes_buildv(schema, arguments);
    // va_end must pair with va_start before returning, which is why the result is held in a local
    // first.
    va_end(arguments);
    return attributes;
}
