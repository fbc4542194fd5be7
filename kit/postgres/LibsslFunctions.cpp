// libssl, opened when a TLS connection first waits for input (see
// SharedLibrary); libpq has loaded it by then. Each function below has the
// signature of openssl/ssl.h.

#include "core/SharedLibrary.h"

#include <openssl/ssl.h>

// clang-format off
#define VARN_LIBSSL_FUNCTIONS(X) \
    X(int, SSL_pending, (const SSL *s), (s))
// clang-format on

VARN_LIBRARY_FUNCTIONS("libssl.so.3", "the OpenSSL TLS library", VARN_LIBSSL_FUNCTIONS)
