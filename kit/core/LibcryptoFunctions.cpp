// libcrypto, opened when a certificate, key or hashed host name is first
// read (see SharedLibrary). Each function below has the signature of its
// OpenSSL header.

#include "core/SharedLibrary.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

// clang-format off
#define VARN_LIBCRYPTO_FUNCTIONS(X) \
    X(int, BIO_free, (BIO *a), (a)) \
    X(BIO *, BIO_new_file, (const char *filename, const char *mode), (filename, mode)) \
    X(void, ERR_clear_error, (void), ()) \
    X(void, EVP_PKEY_free, (EVP_PKEY *pkey), (pkey)) \
    X(const EVP_MD *, EVP_sha1, (void), ()) \
    X(unsigned char *, HMAC, (const EVP_MD *evp_md, const void *key, int key_len, const unsigned char *data, size_t data_len, unsigned char *md, unsigned int *md_len), (evp_md, key, key_len, data, data_len, md, md_len)) \
    X(EVP_PKEY *, PEM_read_bio_PrivateKey, (BIO *out, EVP_PKEY **x, pem_password_cb *cb, void *u), (out, x, cb, u)) \
    X(X509 *, PEM_read_bio_X509, (BIO *out, X509 **x, pem_password_cb *cb, void *u), (out, x, cb, u)) \
    X(void, X509_free, (X509 *a), (a)) \
    X(const char *, X509_get_default_cert_file, (void), ())
// clang-format on

VARN_LIBRARY_FUNCTIONS("libcrypto.so.3", "the OpenSSL crypto library", VARN_LIBCRYPTO_FUNCTIONS)
