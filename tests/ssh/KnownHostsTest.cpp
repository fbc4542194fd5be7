// Known-hosts matching, checked against tables of file texts and, for every
// row where our rules and OpenSSH's agree, against `ssh-keygen -F` on the
// same file. Where they differ, ours only trusts less.

#include "TestEnv.h"
#include "SSHTestSupport.h"
#include "ssh/KnownHosts.h"

#include <QDir>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::sshtest;

namespace {

// Keys are made once for the whole suite and shared through two static fields: dir holds their
// files and keyTexts maps the names K1 to K4 to their one-line public key texts. expand turns the
// placeholders in the tables into real file text, and openSSHTrusted asks ssh-keygen what it
// trusts, so each row can be checked against it.
class KnownHostsTest : public ::testing::Test
{
protected:
    // Runs once before the first test of the suite, so the keys are generated once and not per
    // test. An ASSERT failure here returns from this function before keyTexts is filled.
    static void SetUpTestSuite()
    {
        // Kept on the heap so the folder and its keys outlive each single test until
        // TearDownTestSuite deletes it; QTemporaryDir removes its folder when destroyed.
        dir = new QTemporaryDir();
        ASSERT_TRUE(dir->isValid());
        // One row per key: its name in the tables, the ssh-keygen key type and its bit count,
        // which is 0 for ed25519 because that key has a fixed size.
        const struct
        {
            const char *name;
            const char *type;
            int bits;
        } keys[] = {{"K1", "ed25519", 0}, {"K2", "rsa", 2048}, {"K3", "ecdsa", 256}};
        for (const auto &key : keys) {
            const QString path = dir->filePath(QString::fromLatin1(key.name));
            // The private key goes to path and the public key to path plus ".pub", which is read
            // on the next line.
            generateKey(path, QString::fromLatin1(key.type), key.bits, QString());
            // K1 to K3 become the texts that {K1}, {K2} and {K3} expand to; their Base64 part is
            // what {D1}, {D2} and {D3} expand to.
            keyTexts.insert(QString::fromLatin1(key.name), publicKeyText(path + QStringLiteral(".pub")));
        }
        // K4: a host certificate of K1, signed by a key of the test's own.
        const QString authority = dir->filePath(QStringLiteral("authority"));
        // The signing key is separate from K1 to K3, so no key of the tables is its own authority.
        generateKey(authority, QStringLiteral("ed25519"), 0, QString());
        // -s signs K1.pub with the authority, -h makes it a host certificate, -I sets the identity
        // and -n the principal dbhost; ssh-keygen writes the result beside it as K1-cert.pub.
        run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-s"), authority, QStringLiteral("-h"),
                                           QStringLiteral("-I"), QStringLiteral("dbhost"), QStringLiteral("-n"),
                                           QStringLiteral("dbhost"), dir->filePath(QStringLiteral("K1.pub"))});
        // K4 has K1's key data inside a certificate, so the tables can show that a certificate on
        // a plain line is not taken as trusted, even though its key is K1.
        keyTexts.insert(QStringLiteral("K4"), publicKeyText(dir->filePath(QStringLiteral("K1-cert.pub"))));
    }

    // Deletes the folder and its keys and empties keyTexts, so a repeated run of the suite starts
    // from nothing and never sees stale key texts.
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
        keyTexts.clear();
    }

    // The host field ssh-keygen -H writes for a host pattern.
    static QString hashedHostField(const QString &pattern)
    {
        // One scratch file is reused for every call and overwritten each time. K1 is only there so
        // that ssh-keygen has a whole line to hash.
        const QString path = dir->filePath(QStringLiteral("to-hash"));
        writeFile(path, (pattern + u' ' + keyTexts.value(QStringLiteral("K1")) + u'\n').toUtf8());
        // -H rewrites the file in place, with each host name replaced by its hashed form.
        run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-H"), QStringLiteral("-f"), path});
        // trimmed drops the final line feed. The host field is everything before the first space;
        // if there were no space, indexOf gives -1 and left keeps the whole line.
        const QByteArray hashed = readFile(path).trimmed();
        return QString::fromLatin1(hashed.left(hashed.indexOf(' ')));
    }

    // A hashed host field made here, with a salt of `saltBytes` bytes
    // (OpenSSH's are 20) and the pattern as it stands (OpenSSH lower-cases it).
    static QString handHashedHostField(const QString &pattern, int saltBytes)
    {
        // The salt is cut from one fixed byte sequence, so a given pattern and length always give
        // the same field. Tables use 20, the length OpenSSH uses, or 16.
        const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff0123456789").left(saltBytes);
        // HMAC-SHA1 over the pattern's UTF-8 bytes, keyed by the salt. Nothing is lower-cased, so
        // {H20:DBHOST} hashes the capitals as written.
        const QByteArray hash =
            QMessageAuthenticationCode::hash(pattern.toUtf8(), salt, QCryptographicHash::Sha1);
        // Example: a 20-byte salt is 28 Base64 characters ending in one "=", a 16-byte salt is 24
        // characters ending in "==", and the 20-byte SHA-1 result is also 28 characters.
        return QStringLiteral("|1|") + QString::fromLatin1(salt.toBase64()) + u'|'
            + QString::fromLatin1(hash.toBase64());
    }

    // {K1} is the key text of K1, {D1} only its Base64 data, {D1^x} the data
    // with x put in after its 20th character, {NUL} a NUL character.
    // {H:pattern} is the hashed host field for pattern, {Hgap:pattern} the
    // same with an empty piece after "|1|", {H16:pattern} and {H20:pattern}
    // made by hand with a salt of 16 or 20 bytes. {1022xa} is 1022 times "a".
    static QString expand(QString text)
    {
        // Repeats come first so that the names they build are in place before anything else is
        // replaced. Example: {1022xa} becomes 1022 letters a, and {511xé} becomes 511 é, which is
        // 1022 UTF-8 bytes.
        static const QRegularExpression repeated(QStringLiteral("\\{(\\d+)x([^}]+)\\}"));
        // Each search starts again from the beginning of the text, because every replacement
        // shifts the positions after it.
        for (auto match = repeated.match(text); match.hasMatch(); match = repeated.match(text))
            text.replace(match.capturedStart(), match.capturedLength(),
                         match.captured(2).repeated(match.captured(1).toInt()));
        // The first capture is the form: empty or "gap" for fields made by ssh-keygen, "16" or
        // "20" for fields made by hand. In {H:[dbhost]:2222} the \w* stops at the first colon, so
        // the pattern is "[dbhost]:2222".
        static const QRegularExpression hashed(QStringLiteral("\\{H(\\w*):([^}]*)\\}"));
        for (auto match = hashed.match(text); match.hasMatch(); match = hashed.match(text)) {
            const QString form = match.captured(1);
            QString field = form == u"16" || form == u"20" ? handHashedHostField(match.captured(2), form.toInt())
                                                           : hashedHostField(match.captured(2));
            // Index 3 is just after "|1|", so the field becomes "|1||salt|hash", with an empty
            // piece between the bars.
            if (form == u"gap")
                field.insert(3, u'|');
            text.replace(match.capturedStart(), match.capturedLength(), field);
        }
        // Handled before the plain {D1}, whose text it contains once its suffix is dropped. The
        // digit picks the key, so {D2^\r} puts a CR after the 20th character of K2's data.
        static const QRegularExpression split(QStringLiteral("\\{D(\\d)\\^([^}]*)\\}"));
        for (auto match = split.match(text); match.hasMatch(); match = split.match(text)) {
            // section(' ', 1) keeps only the field after the first space, which is the Base64 data
            // without the key type.
            const QString data = keyTexts.value(u'K' + match.captured(1)).section(u' ', 1);
            text.replace(match.capturedStart(), match.capturedLength(),
                         data.left(20) + match.captured(2) + data.mid(20));
        }
        // Plain names go last, when no other placeholder is left that could hold them. For key K2
        // the data placeholder is "{D" plus "2" plus "}".
        for (auto it = keyTexts.cbegin(); it != keyTexts.cend(); ++it) {
            text.replace(u'{' + it.key() + u'}', it.value());
            text.replace(QStringLiteral("{D") + it.key().mid(1) + u'}', it.value().section(u' ', 1));
        }
        // QString can hold a NUL character, and toUtf8 later writes it to the file as a zero byte.
        text.replace(QStringLiteral("{NUL}"), QString(QChar(0)));
        return text;
    }

    static QString fingerprintOf(const QString &keyName)
    {
        return SSHPublicKey::fromOpenSSH(keyTexts.value(keyName))->fingerprint();
    }

    // What OpenSSH trusts for host and port in the file: the keys ssh-keygen
    // -F lists on plain lines, less those it lists as revoked.
    static QSet<QString> openSSHTrusted(const QString &file, const QString &host, qint64 port)
    {
        // OpenSSH names a host on a port other than 22 as "[host]:port", so port 2222 asks for
        // "[dbhost]:2222", while port 22 asks for the bare name.
        const QString name = port == 22 ? host : u'[' + host + QStringLiteral("]:") + QString::number(port);
        // The exit code is collected and never checked; a host with no lines gives no fingerprint
        // lines, and so an empty set.
        int exitCode = 0;
        // -l lists fingerprints in place of key lines, so the result compares directly with our
        // fingerprint().
        const QByteArray output = run(QStringLiteral("ssh-keygen"),
                                      {QStringLiteral("-F"), name, QStringLiteral("-f"), file, QStringLiteral("-l")},
                                      &exitCode);
        QSet<QString> trusted;
        QSet<QString> revoked;
        QString marker;
        // A header line starting with '#' comes before each found line and names its marker; it
        // sets the marker for the fingerprint lines that follow, and a header without a marker
        // sets it back to plain.
        for (const QByteArray &line : output.split('\n')) {
            if (line.startsWith('#')) {
                marker = line.contains(" REVOKED") ? QStringLiteral("revoked")
                    : line.contains(" CA")         ? QStringLiteral("ca")
                                                   : QString();
                continue;
            }
            // The fingerprint is the token that starts at "SHA256:" and runs up to the next space.
            const qsizetype at = line.indexOf("SHA256:");
            if (at < 0)
                continue;
            const QString fingerprint = QString::fromLatin1(line.mid(at).split(' ').first());
            // Lines under a CA header go into neither set, just as @cert-authority lines give no
            // trusted key in the table.
            if (marker == u"revoked")
                revoked.insert(fingerprint);
            else if (marker.isEmpty())
                trusted.insert(fingerprint);
        }
        // A set difference, so file order does not matter: "revoked after the plain line" gives an
        // empty set just as a revocation before it would.
        return trusted - revoked;
    }

    // Null before the suite is set up and after it is torn down; every helper here reads it, so
    // they only work in between.
    static QTemporaryDir *dir;
    static QMap<QString, QString> keyTexts;
};

// Out-of-class definitions of the two static fields.
QTemporaryDir *KnownHostsTest::dir = nullptr;
QMap<QString, QString> KnownHostsTest::keyTexts;

// One row of the table: the file text with placeholders, the host and port asked for, and the keys
// that must come back.
struct MatchCase
{
    // Shown by SCOPED_TRACE, so a failure names its row.
    const char *name;
    const char *text;
    const char *host;
    // Port 22 means the bare host name; any other port is matched against the "[host]:port" form.
    qint64 port;
    QStringList expected; // key names in result order
    // false where our rules deliberately differ from OpenSSH's (letter case,
    // wildcards, revocation scope).
    bool sameAsOpenSSH = true;
};

// Each row is checked three ways: the keys parsed from the text, the same keys read back from a
// file, and, where the rules agree, the same set of fingerprints as ssh-keygen -F gives.
TEST_F(KnownHostsTest, MatchesLinesLikeTheTable)
{
    // Example row: "revoked key refused" removes K2 for any host through "@revoked *", so only K1
    // is left. The 1022-byte rows pass at exactly 1022 bytes and fail at 1023, counted in UTF-8
    // bytes and not in characters.
    const MatchCase cases[] = {
        {"host list, first name", "dbhost,10.0.0.5 {K1}\n", "dbhost", 22, {"K1"}},
        {"host list, second name", "dbhost,10.0.0.5 {K1}\n", "10.0.0.5", 22, {"K1"}},
        {"host list on another port", "dbhost,10.0.0.5 {K1}\n", "dbhost", 2222, {}},
        {"empty names in a list", ",dbhost, {K1}\n", "dbhost", 22, {"K1"}},
        {"bracketed port", "[dbhost]:2222 {K2}\n", "dbhost", 2222, {"K2"}},
        {"bracketed port, port 22 asked", "[dbhost]:2222 {K2}\n", "dbhost", 22, {}},
        {"bracketed port, other port asked", "[dbhost]:2222 {K2}\n", "dbhost", 2223, {}},
        {"bracketed 22 is not port 22", "[dbhost]:22 {K2}\n", "dbhost", 22, {}},
        {"hashed name", "{H:dbhost} {K1}\n", "dbhost", 22, {"K1"}},
        {"hashed name, other port", "{H:dbhost} {K1}\n", "dbhost", 2222, {}},
        {"hashed bracketed port", "{H:[dbhost]:2222} {K3}\n", "dbhost", 2222, {"K3"}},
        {"hashed bracketed port, port 22", "{H:[dbhost]:2222} {K3}\n", "dbhost", 22, {}},
        {"hashed name of another host", "{H:otherhost} {K1}\n", "dbhost", 22, {}},
        {"upper case does not match", "dbhost {K1}\n", "DBHOST", 22, {}, false},
        {"upper case does not match hashed", "{H:dbhost} {K1}\n", "DBHOST", 22, {}, false},
        {"comments and blank lines", "# dbhost {K1}\n\n   \n\t\n  dbhost {K2}  a comment\n", "dbhost", 22, {"K2"}},
        {"certificate authority line skipped", "@cert-authority dbhost {K1}\ndbhost {K2}\n", "dbhost", 22, {"K2"}},
        {"revoked key refused", "@revoked * {K2}\ndbhost {K2}\ndbhost {K1}\n", "dbhost", 22, {"K1"}},
        {"revoked after the plain line", "dbhost {K2}\n@revoked dbhost {K2}\n", "dbhost", 22, {}},
        {"revoked for another host still refused", "@revoked otherhost {K2}\ndbhost {K2}\n", "dbhost", 22, {},
         false},
        {"revoked line alone trusts nothing", "@revoked dbhost {K1}\n", "dbhost", 22, {}},
        {"wildcard is literal", "*.lan {K1}\n", "db.lan", 22, {}, false},
        {"wildcard matches its own text", "*.lan {K1}\n", "*.lan", 22, {"K1"}},
        {"question mark is literal", "db?ost {K1}\n", "dbhost", 22, {}, false},
        {"negated name rules the line out", "dbhost,!dbhost {K1}\n", "dbhost", 22, {}},
        {"negated name first", "!dbhost,dbhost {K1}\n", "dbhost", 22, {}},
        {"negated other name", "!otherhost,dbhost {K1}\n", "dbhost", 22, {"K1"}},
        {"negated name alone", "!otherhost {K1}\n", "dbhost", 22, {}},
        {"tabs separate", "dbhost\tssh-ed25519\t{D1}\n", "dbhost", 22, {"K1"}},
        {"tabs and spaces mixed", "dbhost \t ssh-ed25519\t {D1}\n", "dbhost", 22, {"K1"}},
        {"host and key type only", "dbhost ssh-ed25519\n", "dbhost", 22, {}},
        {"bad Base64 key data", "dbhost ssh-ed25519 AAAA!!bad\n", "dbhost", 22, {}},
        {"extra padding in key data", "dbhost ssh-ed25519 {D1}=\n", "dbhost", 22, {}},
        {"bad Base64 salt", "|1|ab!c|aGFzaA== {K1}\n", "dbhost", 22, {}},
        {"hashed field with four pieces", "|1|c2FsdA==|aGFzaA==|eA== {K1}\n", "dbhost", 22, {}},
        {"unknown key type", "dbhost ssh-foo {D1}\n", "dbhost", 22, {}},
        {"key type not that of the data", "dbhost ssh-rsa {D1}\n", "dbhost", 22, {}},
        {"same key twice", "dbhost {K1}\ndbhost {K1}\n", "dbhost", 22, {"K1", "K1"}},
        {"file order kept", "dbhost {K3}\nother {K1}\ndbhost {K2}\n10.0.0.5,dbhost {K1}\n", "dbhost", 22,
         {"K3", "K2", "K1"}},
        {"CR LF line ends", "dbhost {K1}\r\n[dbhost]:2222 {K2}\r\n", "dbhost", 22, {"K1"}},
        {"no final line feed", "dbhost {K1}", "dbhost", 22, {"K1"}},

        // Keys in every form OpenSSH reads.
        {"RSA written rsa-sha2-512", "dbhost rsa-sha2-512 {D2}\n", "dbhost", 22, {"K2"}},
        {"RSA written rsa-sha2-256", "dbhost rsa-sha2-256 {D2}\n", "dbhost", 22, {"K2"}},
        {"rsa-sha2-512 with an Ed25519 key", "dbhost rsa-sha2-512 {D1}\n", "dbhost", 22, {}},
        {"RSA written in capitals", "dbhost RSA {D2}\n", "dbhost", 22, {}},
        {"CR inside the Base64", "dbhost ssh-ed25519 {D1^\r}\n", "dbhost", 22, {"K1"}},
        {"vertical tab and form feed inside the Base64", "dbhost ssh-rsa {D2^\v\f}\n", "dbhost", 22, {"K2"}},
        {"NUL and junk after the key", "dbhost {K1}{NUL}junk\n", "dbhost", 22, {"K1"}},
        {"NUL inside the host name", "db{NUL}host {K1}\n", "dbhost", 22, {}},
        {"junk right after the key", "dbhost {K1}xyz\n", "dbhost", 22, {}},
        {"host certificate on a plain line", "dbhost {K4}\ndbhost {K2}\n", "dbhost", 22, {"K2"}, false},

        // Revoked keys in those forms.
        {"revoked written rsa-sha2-512", "@revoked * rsa-sha2-512 {D2}\ndbhost {K2}\ndbhost {K1}\n", "dbhost", 22,
         {"K1"}},
        {"revoked written rsa-sha2-256", "[dbhost]:2222 {K2}\n@revoked * rsa-sha2-256 {D2}\n", "dbhost", 2222, {}},
        {"revoked with a CR inside the Base64", "@revoked * ssh-rsa {D2^\r}\ndbhost {K2}\n", "dbhost", 22, {}},
        {"revoked with white space inside the Base64", "@revoked * ssh-rsa {D2^\v\f}\ndbhost {K2}\n", "dbhost", 22,
         {}},
        {"revoked with a NUL and junk after the key", "@revoked * ssh-rsa {D2}{NUL}junk\ndbhost {K2}\n", "dbhost",
         22, {}},
        {"revoked with CR LF line ends", "@revoked * ssh-rsa {D2}\r\ndbhost {K2}\r\n", "dbhost", 22, {}},
        {"revoked line unreadable: its key type is not trusted",
         "@revoked * ssh-rsa {D2}xyz\ndbhost {K2}\ndbhost {K1}\n", "dbhost", 22, {"K1"}, false},
        {"revoked line unreadable for a wildcard host", "@revoked db* rsa-sha2-512 {D2}!\ndbhost {K2}\n", "dbhost", 22,
         {}, false},
        {"revoked line without key data", "@revoked dbhost ssh-ed25519\ndbhost {K1}\ndbhost {K2}\n", "dbhost", 22,
         {"K2"}, false},
        {"revoked line without key type", "@revoked dbhost\ndbhost {K1}\ndbhost {K2}\n", "dbhost", 22, {}, false},
        {"revoked line unreadable for another host", "@revoked otherhost ssh-rsa {D2}xyz\ndbhost {K2}\n", "dbhost",
         22, {"K2"}},
        {"revoked line unreadable, negated host", "@revoked *,!dbhost ssh-rsa {D2}xyz\ndbhost {K2}\n", "dbhost", 22,
         {"K2"}},

        // Negated names match as OpenSSH matches them.
        {"negated wildcard", "dbhost,!db* {K1}\n", "dbhost", 22, {}},
        {"negated wildcard suffix", "db.lan,!*.lan {K1}\n", "db.lan", 22, {}},
        {"negated in other letter case", "dbhost,!DBHOST {K1}\n", "dbhost", 22, {}},
        {"negated wildcard port", "[dbhost]:2222,![dbhost]:* {K1}\n", "dbhost", 2222, {}},
        {"negated question mark", "dbhost,!db?ost {K1}\n", "dbhost", 22, {}},
        {"negated wildcard of other hosts", "dbhost,!other* {K1}\n", "dbhost", 22, {"K1"}},
        {"negated wildcard, hashed line beside", "{H:dbhost} {K2}\ndbhost,!*host {K1}\n", "dbhost", 22, {"K2"}},

        // Hashed entries only in the form OpenSSH writes.
        {"hashed by hand", "{H20:dbhost} {K1}\n", "dbhost", 22, {"K1"}},
        {"hashed by hand from a name in capitals", "{H20:DBHOST} {K1}\n", "DBHOST", 22, {}, false},
        {"hashed with a salt of 16 bytes", "{H16:dbhost} {K1}\n", "dbhost", 22, {}},
        {"hashed with an empty piece", "{Hgap:dbhost} {K1}\n", "dbhost", 22, {}},
        {"hashed with a trailing bar", "{H:dbhost}| {K1}\n", "dbhost", 22, {}},
        {"hashed bad, good line after", "{H:dbhost}| {K1}\n{H:dbhost} {K2}\n", "dbhost", 22, {"K2"}},
        {"bar first but not |1|", "|2|c2FsdA==|aGFzaA== {K1}\n", "dbhost", 22, {}},

        // OpenSSH gives up on a host list with a name longer than 1022 bytes.
        {"name of 1022 bytes beside the host", "dbhost,{1022xa} {K1}\n", "dbhost", 22, {"K1"}},
        {"name of 1023 bytes rules the line out", "dbhost,{1023xa} {K1}\n", "dbhost", 22, {}},
        {"name of 1023 bytes before the host", "{1023xa},dbhost {K1}\n", "dbhost", 22, {}},
        {"negated name of 1023 bytes", "dbhost,!{1023xa} {K1}\n", "dbhost", 22, {}},
        {"name of 1022 bytes in 511 characters", "dbhost,{511xé} {K1}\n", "dbhost", 22, {"K1"}},
        {"name of 1023 bytes in 512 characters", "dbhost,{511xé}a {K1}\n", "dbhost", 22, {}},
        {"revoked line unreadable, with a name of 1023 bytes", "@revoked dbhost,{1023xa} ssh-rsa {D2}xyz\ndbhost {K2}\n",
         "dbhost", 22, {"K2"}},
    };

    // One file path is shared by every row and overwritten each time.
    const QString file = dir->filePath(QStringLiteral("known_hosts"));
    for (const MatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The table text is read as UTF-8 before it is expanded, so é counts as two bytes once it
        // is written out.
        const QString text = expand(QString::fromUtf8(c.text));
        const QString host = QString::fromUtf8(c.host);
        // Keys come back in file order with duplicates kept, as "same key twice" and "file order
        // kept" expect.
        const QList<SSHPublicKey> found = KnownHosts::keys(text, host, c.port);

        // Keys are compared by their OpenSSH text, so a failure prints readable key lines rather
        // than objects.
        QStringList expectedTexts;
        for (const QString &name : c.expected)
            expectedTexts << keyTexts.value(name);
        QStringList foundTexts;
        for (const SSHPublicKey &key : found)
            foundTexts << key.toOpenSSH();
        EXPECT_EQ(foundTexts, expectedTexts);

        // The same text read from a file gives the same keys.
        writeFile(file, text.toUtf8());
        // The text is written as UTF-8 and read back through the file path; the result must equal
        // the parsed list, element by element.
        EXPECT_EQ(KnownHosts::publicKeys(host, c.port, file), found);

        // Only the set of fingerprints is compared, so order and duplicates are checked against
        // the table alone.
        if (c.sameAsOpenSSH) {
            QSet<QString> ours;
            // Fingerprints are used because ssh-keygen -l prints them; the last test checks that
            // both give the same form.
            for (const SSHPublicKey &key : found)
                ours.insert(key.fingerprint());
            EXPECT_EQ(ours, openSSHTrusted(file, host, c.port)) << "differs from ssh-keygen -F";
        }
    }
}

// What explains a refused host key: the types listed for the host (revoked
// keys and certificates too), the revoked keys, and the revoked lines that
// cannot be read.
TEST_F(KnownHostsTest, SaysWhatTheFileListsForTheHost)
{
    const QString text = expand(QStringLiteral("dbhost {K4}\n"
                                               "@revoked * {K2}\n"
                                               "dbhost {K2}\n"
                                               "otherhost {K3}\n"
                                               "@revoked dbhost ssh-ed25519 {D1}xyz\n"
                                               "dbhost {K1}\n"
                                               "[dbhost]:2222 {K3}\n"));
    const KnownHosts::HostKeys known = KnownHosts::hostKeysInText(text, QStringLiteral("dbhost"), 22);
    EXPECT_TRUE(known.trusted.isEmpty());
    EXPECT_EQ(known.listedTypes, (QStringList{QStringLiteral("ssh-ed25519-cert-v01@openssh.com"),
                                              QStringLiteral("ssh-rsa"), QStringLiteral("ssh-ed25519")}));
    ASSERT_EQ(known.revoked.size(), 1);
    EXPECT_EQ(known.revoked[0].toOpenSSH(), keyTexts.value(QStringLiteral("K2")));
    // Numbers are counted from 1, so 5 is the "@revoked dbhost ssh-ed25519 {D1}xyz" line.
    EXPECT_EQ(known.unreadableRevokedLines, QList<int>{5});

    // An unreadable revoked line that takes no trusted key away is not named.
    const KnownHosts::HostKeys other = KnownHosts::hostKeysInText(text, QStringLiteral("dbhost"), 2222);
    EXPECT_EQ(other.trusted.size(), 1);
    EXPECT_EQ(other.listedTypes, QStringList{QStringLiteral("ecdsa-sha2-nistp256")});
    EXPECT_TRUE(other.unreadableRevokedLines.isEmpty());
}

TEST_F(KnownHostsTest, HostNamesAreUsedAsGiven)
{
    // The second line starts with a space, which is skipped before the host field, so both lines
    // match "dbhost".
    const QString text = expand(QStringLiteral("dbhost {K1}\n dbhost {K2}\n"));
    EXPECT_EQ(KnownHosts::keys(text, QStringLiteral("dbhost"), 22).size(), 2);
    // The host asked for is not trimmed, so a leading space finds nothing.
    EXPECT_TRUE(KnownHosts::keys(text, QStringLiteral(" dbhost"), 22).isEmpty());
    // A trailing dot is not removed either, so "dbhost." is a name of its own.
    EXPECT_TRUE(KnownHosts::keys(text, QStringLiteral("dbhost."), 22).isEmpty());
}

TEST_F(KnownHostsTest, UnreadableFilesGiveNoKeys)
{
    // A valid line is put first, so an empty result shows that the whole file was refused, not
    // just one bad line.
    const QString line = expand(QStringLiteral("dbhost {K1}\n"));
    const QString folder = dir->filePath(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString notUtf8 = dir->filePath(QStringLiteral("latin1"));
    // The lone byte 0xE9 is not valid UTF-8, so the second line makes the whole file unreadable.
    writeFile(notUtf8, line.toUtf8() + "caf\xe9 " + keyTexts.value(QStringLiteral("K2")).toUtf8() + '\n');
    const QString empty = dir->filePath(QStringLiteral("empty"));
    writeFile(empty, QByteArray());

    const struct
    {
        const char *name;
        // A QString and not a literal, because the paths are built at run time inside the
        // temporary folder.
        QString path;
    } files[] = {
        {"missing file", dir->filePath(QStringLiteral("missing"))},
        {"folder in place of the file", folder},
        {"not UTF-8", notUtf8},
        {"empty file", empty},
    };
    // A missing file, a folder, a file that is not UTF-8 and an empty file all give an empty list,
    // never a failure.
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(KnownHosts::publicKeys(QStringLiteral("dbhost"), 22, f.path).isEmpty());
    }
}

TEST_F(KnownHostsTest, DefaultFileIsInTheHomeFolder)
{
    const QString home = dir->filePath(QStringLiteral("home"));
    // Only the K3 line for port 2222 is written, so any key found proves the default file was the
    // one read.
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/.ssh")));
    writeFile(home + QStringLiteral("/.ssh/known_hosts"), expand(QStringLiteral("[dbhost]:2222 {K3}\n")).toUtf8());
    const testenv::ScopedVariable scopedHome("HOME", home.toUtf8());

    // The default path is built from HOME as set just above.
    EXPECT_EQ(KnownHosts::defaultFile(), home + QStringLiteral("/.ssh/known_hosts"));
    // With no file given, publicKeys reads the default file.
    const QList<SSHPublicKey> found = KnownHosts::publicKeys(QStringLiteral("dbhost"), 2222);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].toOpenSSH(), keyTexts.value(QStringLiteral("K3")));

    // Once the file is gone, the same call gives an empty list rather than an error.
    QFile::remove(home + QStringLiteral("/.ssh/known_hosts"));
    EXPECT_TRUE(KnownHosts::publicKeys(QStringLiteral("dbhost"), 2222).isEmpty());
}

TEST_F(KnownHostsTest, PublicKeysReadBackAsOpenSSHShowsThem)
{
    // Each key kind with the host key algorithms it must offer; RSA offers rsa-sha2-512 first and
    // then rsa-sha2-256, and never ssh-rsa.
    const struct
    {
        const char *type;
        int bits;
        QStringList algorithms;
    } kinds[] = {
        {"ed25519", 0, {"ssh-ed25519"}},
        {"rsa", 2048, {"rsa-sha2-512", "rsa-sha2-256"}},
        {"ecdsa", 256, {"ecdsa-sha2-nistp256"}},
        {"ecdsa", 384, {"ecdsa-sha2-nistp384"}},
        {"ecdsa", 521, {"ecdsa-sha2-nistp521"}},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(std::string(kind.type) + " " + std::to_string(kind.bits));
        // One path is used for every kind, so each key takes the place of the one before.
        const QString path = dir->filePath(QStringLiteral("kind"));
        generateKey(path, QString::fromLatin1(kind.type), kind.bits, QString());
        const QString text = publicKeyText(path + QStringLiteral(".pub"));
        const auto key = SSHPublicKey::fromOpenSSH(text);
        ASSERT_TRUE(key);
        // Parsing the text and writing it back must give the exact text that ssh-keygen wrote.
        EXPECT_EQ(key->toOpenSSH(), text);
        EXPECT_EQ(key->hostKeyAlgorithms(), kind.algorithms);
        // ssh-keygen -l prints the fingerprint of the .pub file; it must hold ours, which is the
        // match that openSSHTrusted relies on when it compares fingerprints.
        const QByteArray listing = run(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"),
                                                                      path + QStringLiteral(".pub")});
        EXPECT_TRUE(listing.contains(key->fingerprint().toLatin1())) << listing.toStdString();
    }
}

} // namespace
