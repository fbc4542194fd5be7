// libssh, opened when the first tunnel or key needs it (see SharedLibrary).
// Each function below has the signature of libssh/libssh.h and callbacks.h.

#include "core/SharedLibrary.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

// clang-format off
#define VARN_LIBSSH_FUNCTIONS(X) \
    X(int, ssh_channel_close, (ssh_channel channel), (channel)) \
    X(void, ssh_channel_free, (ssh_channel channel), (channel)) \
    X(ssh_channel, ssh_channel_new, (ssh_session session), (session)) \
    X(int, ssh_channel_open_forward, (ssh_channel channel, const char *remotehost, int remoteport, const char *sourcehost, int localport), (channel, remotehost, remoteport, sourcehost, localport)) \
    X(int, ssh_channel_read_nonblocking, (ssh_channel channel, void *dest, uint32_t count, int is_stderr), (channel, dest, count, is_stderr)) \
    X(uint32_t, ssh_channel_window_size, (ssh_channel channel), (channel)) \
    X(int, ssh_channel_write, (ssh_channel channel, const void *data, uint32_t len), (channel, data, len)) \
    X(int, ssh_connect, (ssh_session session), (session)) \
    X(void, ssh_disconnect, (ssh_session session), (session)) \
    X(int, ssh_event_add_session, (ssh_event event, ssh_session session), (event, session)) \
    X(int, ssh_event_dopoll, (ssh_event event, int timeout), (event, timeout)) \
    X(void, ssh_event_free, (ssh_event event), (event)) \
    X(ssh_event, ssh_event_new, (void), ()) \
    X(int, ssh_event_remove_session, (ssh_event event, ssh_session session), (event, session)) \
    X(void, ssh_free, (ssh_session session), (session)) \
    X(const char *, ssh_get_error, (void *error), (error)) \
    X(socket_t, ssh_get_fd, (ssh_session session), (session)) \
    X(int, ssh_get_poll_flags, (ssh_session session), (session)) \
    X(int, ssh_get_server_publickey, (ssh_session session, ssh_key *key), (session, key)) \
    X(int, ssh_get_status, (ssh_session session), (session)) \
    X(int, ssh_is_connected, (ssh_session session), (session)) \
    X(void, ssh_key_free, (ssh_key key), (key)) \
    X(enum ssh_keytypes_e, ssh_key_type, (const ssh_key key), (key)) \
    X(enum ssh_keytypes_e, ssh_key_type_from_name, (const char *name), (name)) \
    X(const char *, ssh_key_type_to_char, (enum ssh_keytypes_e type), (type)) \
    X(ssh_session, ssh_new, (void), ()) \
    X(int, ssh_options_set, (ssh_session session, enum ssh_options_e type, const void *value), (session, type, value)) \
    X(int, ssh_pki_export_pubkey_base64, (const ssh_key key, char **b64_key), (key, b64_key)) \
    X(int, ssh_pki_import_privkey_base64, (const char *b64_key, const char *passphrase, ssh_auth_callback auth_fn, void *auth_data, ssh_key *pkey), (b64_key, passphrase, auth_fn, auth_data, pkey)) \
    X(int, ssh_pki_import_pubkey_base64, (const char *b64_key, enum ssh_keytypes_e type, ssh_key *pkey), (b64_key, type, pkey)) \
    X(int, ssh_remove_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb), (channel, cb)) \
    X(int, ssh_send_ignore, (ssh_session session, const char *data), (session, data)) \
    X(void, ssh_set_blocking, (ssh_session session, int blocking), (session, blocking)) \
    X(int, ssh_set_channel_callbacks, (ssh_channel channel, ssh_channel_callbacks cb), (channel, cb)) \
    X(void, ssh_string_free_char, (char *s), (s)) \
    X(int, ssh_userauth_password, (ssh_session session, const char *username, const char *password), (session, username, password)) \
    X(int, ssh_userauth_publickey, (ssh_session session, const char *username, const ssh_key privkey), (session, username, privkey))
// clang-format on

VARN_LIBRARY_FUNCTIONS("libssh.so.4", "the SSH library", VARN_LIBSSH_FUNCTIONS)
