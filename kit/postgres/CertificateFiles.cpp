/*
 * Checks that a TLS certificate or private key file can be used before a connection tries it.
 * fileProblem() first tests existence, kind and readability with Qt, which yields a reason the
 * user can read. withFile() then opens the path as an OpenSSL BIO and runs a PEM reader on it. The
 * passphrase callback supplies no passphrase but records that one was asked for, so a protected
 * file gets its own message.
 */
#include "CertificateFiles.h"

#include <QFile>
#include <QFileInfo>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace varn {

namespace {

// Never prompts: it only notes that the file wanted a passphrase.
int notePassphraseWanted(char *, int, int, void *wanted)
{
    *static_cast<bool *>(wanted) = true;
    // Returning 0 gives OpenSSL no passphrase, so reading an encrypted block fails instead of
    // waiting for input.
    return 0;
}

std::optional<QString> fileProblem(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file does not exist");
    if (!info.isFile())
        return QStringLiteral("it is not a file");
    QFile file(path);
    // Opening the file here yields Qt's error string for an unreadable file, which the OpenSSL
    // open below would not give.
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it is not readable (%1)").arg(file.errorString());
    return std::nullopt;
}

const QString passphraseProblem = QStringLiteral("it is protected by a passphrase, which Varn cannot ask for");

// Calls read() on the opened file; false when the file could not be opened.
template <typename Read>
bool withFile(const QString &path, Read read)
{
    // QFile::encodeName gives the path in the local file-system encoding that the C file open
    // behind BIO_new_file expects.
    BIO *bio = BIO_new_file(QFile::encodeName(path).constData(), "r");
    if (!bio)
        return false;
    read(bio);
    BIO_free(bio);
    return true;
}

} // namespace

std::optional<QString> certificateFileProblem(const QString &path)
{
    if (std::optional<QString> problem = fileProblem(path))
        return problem;
    int count = 0;
    bool passphraseWanted = false;
    const bool opened = withFile(path, [&](BIO *bio) {
        // Reads certificates until a read fails, at the end of the file or at something that is
        // not a certificate. Each one is freed at once, since only the count matters.
        while (X509 *certificate = PEM_read_bio_X509(bio, nullptr, notePassphraseWanted, &passphraseWanted)) {
            X509_free(certificate);
            ++count;
        }
    });
    // Clears the errors that the failed reads left on this thread's OpenSSL error queue, so later
    // OpenSSL calls do not see them.
    ERR_clear_error();
    if (!opened)
        return QStringLiteral("it is not readable");
    // One certificate is enough, even if a later block failed or asked for a passphrase.
    if (count > 0)
        return std::nullopt;
    if (passphraseWanted)
        return passphraseProblem;
    return QStringLiteral("it holds no certificate in a form Varn can read (PEM)");
}

std::optional<QString> privateKeyFileProblem(const QString &path)
{
    if (std::optional<QString> problem = fileProblem(path))
        return problem;
    bool found = false;
    bool passphraseWanted = false;
    const bool opened = withFile(path, [&](BIO *bio) {
        // Only the first private key in the file is read.
        if (EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, notePassphraseWanted, &passphraseWanted)) {
            EVP_PKEY_free(key);
            found = true;
        }
    });
    ERR_clear_error();
    if (!opened)
        return QStringLiteral("it is not readable");
    if (found)
        return std::nullopt;
    if (passphraseWanted)
        return passphraseProblem;
    return QStringLiteral("it holds no private key in a form Varn can read (PEM)");
}

} // namespace varn
