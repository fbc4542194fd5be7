// Reading private keys for login: key files of every kind ssh-keygen makes,
// with right, wrong and missing passphrases, and files that are no key.

#include "TestEnv.h"
#include "SSHTestSupport.h"
#include "ssh/SSHPrivateKey.h"
#include "ssh/SSHTunnelError.h"

#include <QDir>
#include <QtEndian>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <libssh/libssh.h>
#include <pwd.h>

using namespace varn;
using namespace varn::sshtest;

namespace {

const QString passphrase = QStringLiteral("correct horse");

// The error load() throws, or none when it succeeds.
std::optional<SSHTunnelError> loadError(const QString &path, const std::optional<QString> &secret)
{
    try {
        SSHPrivateKey key = SSHPrivateKey::load(path, secret);
        EXPECT_NE(key.handle(), nullptr);
        EXPECT_TRUE(ssh_key_is_private(key.handle()));
        return std::nullopt;
    } catch (const SSHTunnelError &error) {
        return error;
    }
}

TEST(SSHPrivateKeyTest, ReadsEveryKindOfKeyWithItsPassphrase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char *type;
        int bits;
        const char *format; // ssh-keygen -m; empty: OpenSSH
        int libsshType;
    } kinds[] = {
        {"ed25519", 0, "", SSH_KEYTYPE_ED25519},
        {"rsa", 2048, "", SSH_KEYTYPE_RSA},
        {"rsa", 2048, "PEM", SSH_KEYTYPE_RSA},
        {"rsa", 2048, "PKCS8", SSH_KEYTYPE_RSA},
        {"ecdsa", 256, "", SSH_KEYTYPE_ECDSA_P256},
        {"ecdsa", 384, "", SSH_KEYTYPE_ECDSA_P384},
        {"ecdsa", 521, "", SSH_KEYTYPE_ECDSA_P521},
        {"ecdsa", 384, "PEM", SSH_KEYTYPE_ECDSA_P384},
    };
    for (const auto &kind : kinds) {
        const std::string trace = std::string(kind.type) + " " + std::to_string(kind.bits) + " " + kind.format;
        SCOPED_TRACE(trace);
        const QString encrypted = dir.filePath(QStringLiteral("encrypted"));
        const QString plain = dir.filePath(QStringLiteral("plain"));
        generateKey(encrypted, QString::fromLatin1(kind.type), kind.bits, passphrase, QString::fromLatin1(kind.format));
        generateKey(plain, QString::fromLatin1(kind.type), kind.bits, QString(), QString::fromLatin1(kind.format));

        SSHPrivateKey key = SSHPrivateKey::load(encrypted, passphrase);
        EXPECT_EQ(ssh_key_type(key.handle()), kind.libsshType);

        const SSHTunnelError unreadable = SSHTunnelError::privateKeyUnreadable(encrypted);
        const struct
        {
            const char *name;
            QString path;
            std::optional<QString> secret;
            std::optional<SSHTunnelError> expected;
        } uses[] = {
            {"encrypted, wrong passphrase", encrypted, QStringLiteral("wrong horse"), unreadable},
            {"encrypted, no passphrase", encrypted, std::nullopt, unreadable},
            {"encrypted, empty passphrase", encrypted, QString(), unreadable},
            {"unencrypted, no passphrase", plain, std::nullopt, std::nullopt},
            {"unencrypted, passphrase given", plain, passphrase, std::nullopt},
        };
        for (const auto &use : uses) {
            SCOPED_TRACE(use.name);
            EXPECT_EQ(loadError(use.path, use.secret), use.expected);
        }
    }
}

TEST(SSHPrivateKeyTest, UnsupportedTypesAreNamedBeforeAnyPassphraseIsTried)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString dsa = dir.filePath(QStringLiteral("dsa"));
    generateKey(dsa, QStringLiteral("dsa"), 0, passphrase);
    const QString dsaPem = dir.filePath(QStringLiteral("dsa-pem"));
    generateKey(dsaPem, QStringLiteral("dsa"), 0, passphrase, QStringLiteral("PEM"));

    for (const QString &path : {dsa, dsaPem}) {
        SCOPED_TRACE(path.toStdString());
        // No passphrase given: the type alone decides.
        const auto error = loadError(path, std::nullopt);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, SSHTunnelError::unsupportedKeyType(QStringLiteral("DSA")));
        EXPECT_EQ(error->userDescription(),
                  QStringLiteral("Unsupported SSH key type: DSA. Supported: Ed25519, RSA, ECDSA P-256, "
                                 "ECDSA P-384 and ECDSA P-521."));
    }
}

TEST(SSHPrivateKeyTest, FilesThatAreNoKeyAreUnreadable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath(QStringLiteral("good"));
    generateKey(good, QStringLiteral("ed25519"), 0, QString());
    const QByteArray goodText = readFile(good);

    const struct
    {
        const char *name;
        QByteArray content; // empty name: no file at all
        bool makeFolder;
    } files[] = {
        {"missing file", QByteArray(), false},
        {"folder", QByteArray(), true},
        {"empty file", QByteArray(""), false},
        {"public key", readFile(good + QStringLiteral(".pub")), false},
        {"text", "not a key\n", false},
        {"not UTF-8", goodText + "\xff\xfe", false},
        {"truncated", goodText.left(goodText.size() / 2) + "\n-----END OPENSSH PRIVATE KEY-----\n", false},
        {"damaged Base64", QByteArray(goodText).replace(40, 4, "!!!!"), false},
    };
    int index = 0;
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QStringLiteral("case%1").arg(index++));
        if (f.makeFolder)
            ASSERT_TRUE(QDir().mkpath(path));
        else if (!f.content.isNull())
            writeFile(path, f.content);
        EXPECT_EQ(loadError(path, std::nullopt), SSHTunnelError::privateKeyUnreadable(path));
    }
}

// The key text of an OpenSSH key file with its bcrypt rounds count replaced.
QByteArray withBcryptRounds(const QByteArray &keyText, quint32 rounds)
{
    const QByteArray begin("-----BEGIN OPENSSH PRIVATE KEY-----\n");
    const QByteArray end("-----END OPENSSH PRIVATE KEY-----");
    const qsizetype start = keyText.indexOf(begin) + begin.size();
    QByteArray data = QByteArray::fromBase64(keyText.mid(start, keyText.indexOf(end) - start));
    const auto stringLength = [&data](qsizetype at) {
        return qsizetype(qFromBigEndian<quint32>(data.constData() + at));
    };
    qsizetype offset = 15;                // "openssh-key-v1" and its zero
    offset += 4 + stringLength(offset);   // cipher
    EXPECT_EQ(data.mid(offset + 4, stringLength(offset)), "bcrypt");
    offset += 4 + stringLength(offset);   // KDF name
    offset += 4;                          // length of the KDF options
    offset += 4 + stringLength(offset);   // salt
    qToBigEndian(rounds, data.data() + offset);
    QByteArray body = data.toBase64();
    for (qsizetype at = 70; at < body.size(); at += 71)
        body.insert(at, '\n');
    return begin + body + '\n' + end + '\n';
}

TEST(SSHPrivateKeyTest, AbsurdKeyDerivationRoundsAreRefusedBeforeDecrypting)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString generated = dir.filePath(QStringLiteral("generated"));
    generateKey(generated, QStringLiteral("ed25519"), 0, passphrase);
    const QByteArray keyText = readFile(generated);

    // The rewritten file still loads with a count a person might choose.
    const QString usual = dir.filePath(QStringLiteral("usual"));
    writeFile(usual, withBcryptRounds(keyText, 16));
    EXPECT_EQ(loadError(usual, passphrase), std::nullopt);

    for (const quint32 rounds : {quint32(100'000), quint32(0x7fffffff), quint32(0xffffffff)}) {
        SCOPED_TRACE(rounds);
        const QString path = dir.filePath(QStringLiteral("rounds%1").arg(rounds));
        writeFile(path, withBcryptRounds(keyText, rounds));
        const auto error = loadError(path, passphrase);
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, SSHTunnelError::tooManyKeyRounds(path));
        EXPECT_EQ(error->userDescription(),
                  QStringLiteral("The SSH private key at ") + path
                      + QStringLiteral(" is protected with far more key derivation rounds than a key needs and "
                                       "would take minutes to open. Save it again with fewer rounds: ssh-keygen -p "
                                       "-a 16 -f ")
                      + path);
    }
}

TEST(SSHPrivateKeyTest, TildeIsTheHomeFolderAndErrorsKeepThePathAsWritten)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const testenv::ScopedVariable scopedHome("HOME", dir.path().toUtf8());
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral(".ssh"))));
    generateKey(dir.filePath(QStringLiteral(".ssh/id_ed25519")), QStringLiteral("ed25519"), 0, QString());

    EXPECT_EQ(loadError(QStringLiteral("~/.ssh/id_ed25519"), std::nullopt), std::nullopt);
    const auto missing = loadError(QStringLiteral("~/.ssh/id_missing"), std::nullopt);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->payload(), QStringLiteral("~/.ssh/id_missing"));
    EXPECT_EQ(missing->userDescription(),
              QStringLiteral("Cannot read or decrypt the SSH private key at ~/.ssh/id_missing. Check the path and "
                             "passphrase."));

    const passwd *root = getpwuid(0);
    ASSERT_NE(root, nullptr);
    const QString rootHome = QString::fromLocal8Bit(root->pw_dir);
    const struct
    {
        QString path;
        QString expanded;
    } paths[] = {
        {QStringLiteral("~"), dir.path()},
        {QStringLiteral("~/"), dir.path() + u'/'},
        {QStringLiteral("~/.ssh/id"), dir.path() + QStringLiteral("/.ssh/id")},
        {QStringLiteral("~root/.ssh/id"), rootHome + QStringLiteral("/.ssh/id")},
        {QStringLiteral("~root"), rootHome},
        {QStringLiteral("~no-such-user-varn/id"), QStringLiteral("~no-such-user-varn/id")},
        {QStringLiteral("/keys/~/id"), QStringLiteral("/keys/~/id")},
        {QStringLiteral("keys/id"), QStringLiteral("keys/id")},
        {QString(), QString()},
    };
    for (const auto &p : paths)
        EXPECT_EQ(expandTilde(p.path), p.expanded) << p.path.toStdString();
}

} // namespace
