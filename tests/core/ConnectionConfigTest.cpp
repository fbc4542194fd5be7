/*
 * Tests connection settings from core/ConnectionConfig.h and the helpers beside it. It covers text
 * forms of the SSL, SSH-auth and transaction-state enums, the display and redacted descriptions,
 * field-by-field equality and hashing, the JSON entry form with its strict reader, UUID text and
 * ReferenceDate conversion. Most tests start from sampleConfig or sampleJson, which describe the
 * same entry, and change one field or key in a copy. The JSON tests pass values through
 * throughText, so a full write, serialise, parse and read cycle is covered. A key that is missing,
 * wrongly null, of the wrong type or holding an unknown value makes the whole read return
 * std::nullopt.
 */
#include "core/ConnectionConfig.h"
#include "core/JsonFields.h"
#include "JsonTestSupport.h"
#include "core/UuidText.h"

#include <QJsonArray>
#include <QSet>
#include <QTimeZone>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace varn;
using varn::testjson::object;
using varn::testjson::throughText;

namespace {

// Sets every field to a non-default value except colorTag and lastUsed, which stay absent. It must
// stay equal to what sampleJson reads as, since several tests compare the two.
ConnectionConfig sampleConfig()
{
    ConnectionConfig c;
    c.id = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
    c.name = QStringLiteral("Production");
    c.host = QStringLiteral("db.example.com");
    c.port = 5433;
    c.database = QStringLiteral("orders");
    c.username = QStringLiteral("alice");
    c.savePassword = true;
    c.sslMode = SSLMode::verifyFull;
    c.rootCertificatePath = QStringLiteral("/etc/ssl/root.pem");
    c.clientCertificatePath = QStringLiteral("/home/alice/client.crt");
    c.clientKeyPath = QStringLiteral("/home/alice/client.key");
    c.applicationName = QStringLiteral("Varn");
    c.connectTimeoutSeconds = 15;
    c.ssh = SSHConfig{true, QStringLiteral("bastion"), 2222, QStringLiteral("bob"), SSHAuthMethod::privateKey,
                      QStringLiteral("/home/alice/.ssh/id_ed25519")};
    return c;
}

// RequiredKeysMustBePresent takes the keys here as the complete required set. The id is in upper
// case because toJson writes it that way and the written object is compared to this one.
const char *sampleJson = R"({
  "id": "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B",
  "name": "Production", "host": "db.example.com", "port": 5433, "database": "orders",
  "username": "alice", "savePassword": true, "sslMode": "verify-full",
  "rootCertificatePath": "/etc/ssl/root.pem", "clientCertificatePath": "/home/alice/client.crt",
  "clientKeyPath": "/home/alice/client.key", "applicationName": "Varn", "connectTimeoutSeconds": 15,
  "ssh": {"enabled": true, "host": "bastion", "port": 2222, "username": "bob",
          "authMethod": "privateKey", "privateKeyPath": "/home/alice/.ssh/id_ed25519"}
})";

} // namespace

TEST(SSLModeTest, TextsFlagsAndStrictReading)
{
    // Only the two verify modes check the certificate, and only verify-full also checks the
    // hostname.
    struct Case { SSLMode mode; const char *text; bool verifiesCertificate; bool verifiesHostname; };
    const Case cases[] = {
        {SSLMode::disable, "disable", false, false},     {SSLMode::allow, "allow", false, false},
        {SSLMode::prefer, "prefer", false, false},       {SSLMode::require, "require", false, false},
        {SSLMode::verifyCA, "verify-ca", true, false},   {SSLMode::verifyFull, "verify-full", true, true},
    };
    QList<SSLMode> order;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(toText(c.mode), QLatin1String(c.text));
        EXPECT_EQ(sslModeFromText(QString::fromLatin1(c.text)), c.mode);
        EXPECT_EQ(verifiesCertificate(c.mode), c.verifiesCertificate);
        EXPECT_EQ(verifiesHostname(c.mode), c.verifiesHostname);
        EXPECT_EQ(qHash(c.mode, 7), qHash(toText(c.mode), 7)); // hashes by its text
        order.append(c.mode);
    }
    // allSSLModes must list the modes in the order of the table.
    EXPECT_EQ(allSSLModes(), order);
    // Reading takes only the exact lower-case, hyphenated text. Other casing, underscores, camel
    // case, a leading blank or an empty string give std::nullopt.
    for (const char *bad : {"VERIFY-FULL", "Disable", "verify_full", "verifyFull", " require", ""})
        EXPECT_EQ(sslModeFromText(QString::fromLatin1(bad)), std::nullopt) << bad;
}

TEST(SSHAuthMethodTest, TextsAndStrictReading)
{
    // SSH auth texts are camel case and read back only in that exact form; lower-case "privatekey"
    // is rejected.
    EXPECT_EQ(toText(SSHAuthMethod::password), u"password");
    EXPECT_EQ(toText(SSHAuthMethod::privateKey), u"privateKey");
    EXPECT_EQ(sshAuthMethodFromText(u"privateKey"), SSHAuthMethod::privateKey);
    EXPECT_EQ(sshAuthMethodFromText(u"password"), SSHAuthMethod::password);
    EXPECT_EQ(sshAuthMethodFromText(u"privatekey"), std::nullopt);
    EXPECT_EQ(sshAuthMethodFromText(u"Password"), std::nullopt);
    EXPECT_EQ(allSSHAuthMethods(), (QList<SSHAuthMethod>{SSHAuthMethod::password, SSHAuthMethod::privateKey}));
}

TEST(TransactionStateTest, TextsAndStrictReading)
{
    // Every state must read back from its own text.
    for (auto state : {TransactionState::idle, TransactionState::inTransaction, TransactionState::failed})
        EXPECT_EQ(transactionStateFromText(toText(state)), state);
    EXPECT_EQ(toText(TransactionState::inTransaction), u"inTransaction");
    EXPECT_EQ(transactionStateFromText(u"intransaction"), std::nullopt);
    EXPECT_EQ(transactionStateFromText(u"Idle"), std::nullopt);
}

// displayName uses the name whenever it is non-empty, even if it is only a blank. Otherwise it
// falls back to username@host:port/database.
TEST(ConnectionConfigTest, DisplayName)
{
    ConnectionConfig c = sampleConfig();
    EXPECT_EQ(c.displayName(), u"Production");
    c.name = QStringLiteral(" ");
    EXPECT_EQ(c.displayName(), u" ");
    c.name.clear();
    EXPECT_EQ(c.displayName(), u"alice@db.example.com:5433/orders");
    // The fallback prints the port as it is, with no range check, and keeps the slash even when
    // the database is empty.
    c.port = -1;
    c.database.clear();
    EXPECT_EQ(c.displayName(), u"alice@db.example.com:-1/");
}

// The redacted description lists user, host, port, database and SSL mode, and leaves out the
// connection name. It adds the SSH user, host and port only while SSH is enabled.
TEST(ConnectionConfigTest, RedactedDescription)
{
    ConnectionConfig c = sampleConfig();
    EXPECT_EQ(c.redactedDescription(), u"alice@db.example.com:5433/orders ssl=verify-full ssh=bob@bastion:2222");
    c.ssh.enabled = false; // the other SSH fields stay filled in
    EXPECT_EQ(c.redactedDescription(), u"alice@db.example.com:5433/orders ssl=verify-full");
    c.sslMode = SSLMode::disable;
    // With SSH off the SSL mode is the last part, and its text is the one toText gives.
    EXPECT_TRUE(c.redactedDescription().endsWith(u" ssl=disable"));
    EXPECT_FALSE(c.redactedDescription().contains(c.name));
}

TEST(ConnectionConfigTest, EqualityAndHashCoverEveryField)
{
    const ConnectionConfig base = sampleConfig();
    EXPECT_EQ(base, sampleConfig());
    EXPECT_EQ(qHash(base), qHash(sampleConfig()));

    // Each entry changes exactly one field of a copy of the base, and its label only appears in
    // failure messages. The two optional fields move from absent to a set zero, which must still
    // count as a change.
    const std::pair<const char *, std::function<void(ConnectionConfig &)>> changes[] = {
        {"id", [](ConnectionConfig &c) { c.id = QUuid::createUuid(); }},
        {"name", [](ConnectionConfig &c) { c.name += u'x'; }},
        {"host", [](ConnectionConfig &c) { c.host += u'x'; }},
        {"port", [](ConnectionConfig &c) { c.port += 1; }},
        {"database", [](ConnectionConfig &c) { c.database += u'x'; }},
        {"username", [](ConnectionConfig &c) { c.username += u'x'; }},
        {"savePassword", [](ConnectionConfig &c) { c.savePassword = !c.savePassword; }},
        {"sslMode", [](ConnectionConfig &c) { c.sslMode = SSLMode::verifyCA; }},
        {"rootCertificatePath", [](ConnectionConfig &c) { c.rootCertificatePath.clear(); }},
        {"clientCertificatePath", [](ConnectionConfig &c) { c.clientCertificatePath.clear(); }},
        {"clientKeyPath", [](ConnectionConfig &c) { c.clientKeyPath.clear(); }},
        {"applicationName", [](ConnectionConfig &c) { c.applicationName.clear(); }},
        {"connectTimeoutSeconds", [](ConnectionConfig &c) { c.connectTimeoutSeconds = 0; }},
        {"ssh.enabled", [](ConnectionConfig &c) { c.ssh.enabled = false; }},
        {"ssh.host", [](ConnectionConfig &c) { c.ssh.host.clear(); }},
        {"ssh.port", [](ConnectionConfig &c) { c.ssh.port = 22; }},
        {"ssh.username", [](ConnectionConfig &c) { c.ssh.username.clear(); }},
        {"ssh.authMethod", [](ConnectionConfig &c) { c.ssh.authMethod = SSHAuthMethod::password; }},
        {"ssh.privateKeyPath", [](ConnectionConfig &c) { c.ssh.privateKeyPath.clear(); }},
        {"colorTag present", [](ConnectionConfig &c) { c.colorTag = 0; }},
        {"lastUsed present", [](ConnectionConfig &c) { c.lastUsed = ReferenceDate{0.0}; }},
    };
    QSet<size_t> hashes{qHash(base)};
    for (const auto &[field, change] : changes) {
        // Every change must break equality and add a new hash to the set.
        ConnectionConfig changed = base;
        change(changed);
        EXPECT_NE(changed, base) << field;
        hashes.insert(qHash(changed));
    }
    // A hash that ignored a field would collide with the base here.
    EXPECT_EQ(hashes.size(), qsizetype(std::size(changes)) + 1);

    // lastUsed is compared as the full double, so a quarter-second difference already makes two
    // configs unequal.
    ConnectionConfig a = base, b = base;
    a.lastUsed = ReferenceDate{700000000.25};
    b.lastUsed = ReferenceDate{700000000.5};
    EXPECT_NE(a, b);
}

TEST(ConnectionConfigJsonTest, WritesTheEntryForm)
{
    // The written object has exactly the sample keys, so toJson leaves out colorTag and lastUsed
    // while they are absent.
    EXPECT_EQ(toJson(sampleConfig()), object(sampleJson));

    ConnectionConfig c = sampleConfig();
    c.colorTag = 3;
    c.lastUsed = ReferenceDate{781234567.125};
    const QJsonObject written = toJson(c);
    // Once set, colorTag is written as a JSON number and lastUsed as its seconds value with the
    // fraction kept. The id is written in upper case.
    EXPECT_EQ(written.value(u"colorTag"), QJsonValue(3));
    EXPECT_EQ(written.value(u"lastUsed"), QJsonValue(781234567.125));
    EXPECT_EQ(written.value(u"id").toString(), u"6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
}

TEST(ConnectionConfigJsonTest, ReadsWhatItWrites)
{
    // The cases cover negative optional values, optional values set to zero, and a name with
    // non-ASCII text and quotes. Each must read back equal after a trip through JSON text.
    ConnectionConfig withOptionals = sampleConfig();
    withOptionals.colorTag = -4;
    withOptionals.lastUsed = ReferenceDate{-12.5};
    ConnectionConfig zeroes = sampleConfig();
    zeroes.colorTag = 0;
    zeroes.lastUsed = ReferenceDate{0.0};
    ConnectionConfig unicode = sampleConfig();
    unicode.name = QStringLiteral("Прод \"main\" ✓");
    // SSH is off but its other fields keep their values, and those must survive the round trip
    // too.
    unicode.ssh.enabled = false;

    for (const ConnectionConfig &c : {sampleConfig(), withOptionals, zeroes, unicode}) {
        const auto read = connectionConfigFromJson(throughText(toJson(c)));
        ASSERT_TRUE(read.has_value()) << testjson::dump(toJson(c));
        EXPECT_EQ(*read, c);
    }
}

TEST(ConnectionConfigJsonTest, LastUsedReadsBackBitForBit)
{
    // These values need up to 17 significant digits or sit at the edges of the double range, such
    // as the smallest subnormal and the largest finite value. Any rounding while writing or
    // reading the JSON text would change their bits.
    const double values[] = {781234567.123456789, 0.1 + 0.2, -1.5e-7, 123456789.00000001, 5e-324,
                             1.7976931348623157e308, 700000000.0, -978307200.987654321};
    for (double seconds : values) {
        ConnectionConfig c = sampleConfig();
        c.lastUsed = ReferenceDate{seconds};
        const auto read = connectionConfigFromJson(throughText(toJson(c)));
        ASSERT_TRUE(read && read->lastUsed) << seconds;
        // Bytes are compared so the check is exact bit for bit, not merely equal under ==.
        EXPECT_EQ(std::memcmp(&read->lastUsed->seconds, &seconds, sizeof(double)), 0)
            << std::hexfloat << seconds << " came back as " << read->lastUsed->seconds;
    }
}

TEST(ConnectionConfigJsonTest, OptionalKeysAndLenientParts)
{
    const QJsonObject base = object(sampleJson);

    // An entry without colorTag and lastUsed reads with both absent, and writing it back omits
    // them again.
    const auto plain = connectionConfigFromJson(base);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->colorTag, std::nullopt);
    EXPECT_EQ(plain->lastUsed, std::nullopt);
    EXPECT_FALSE(toJson(*plain).contains(u"colorTag"));
    EXPECT_FALSE(toJson(*plain).contains(u"lastUsed"));

    // An explicit null for either optional key reads the same as leaving the key out.
    QJsonObject nulls = base;
    nulls.insert(u"colorTag", QJsonValue::Null);
    nulls.insert(u"lastUsed", QJsonValue::Null);
    const auto readNulls = connectionConfigFromJson(nulls);
    ASSERT_TRUE(readNulls);
    EXPECT_EQ(readNulls->colorTag, std::nullopt);
    EXPECT_EQ(readNulls->lastUsed, std::nullopt);

    // The reader accepts the id in lower case and ignores unknown keys, so this still equals the
    // sample config.
    QJsonObject lowerId = base;
    lowerId.insert(u"id", QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
    lowerId.insert(u"somethingNew", QStringLiteral("ignored"));
    const auto readLower = connectionConfigFromJson(lowerId);
    ASSERT_TRUE(readLower);
    EXPECT_EQ(*readLower, sampleConfig());

    // A whole number written with a fraction part is still a whole number.
    const auto wholeDouble = connectionConfigFromJson(object(
        QByteArray(sampleJson).replace("\"port\": 5433", "\"port\": 5433.0").constData()));
    ASSERT_TRUE(wholeDouble);
    EXPECT_EQ(wholeDouble->port, 5433);

    // A whole-number lastUsed is accepted and read as that many seconds.
    QJsonObject integralDate = base;
    integralDate.insert(u"lastUsed", 700000000);
    const auto readDate = connectionConfigFromJson(integralDate);
    ASSERT_TRUE(readDate && readDate->lastUsed);
    EXPECT_EQ(readDate->lastUsed->seconds, 700000000.0);
}

// Every key in sampleJson is required, and removing one or setting it to null makes the read fail.
// Inside ssh only removal is checked.
TEST(ConnectionConfigJsonTest, RequiredKeysMustBePresent)
{
    const QJsonObject base = object(sampleJson);
    for (const QString &key : base.keys()) {
        QJsonObject entry = base;
        entry.remove(key);
        EXPECT_EQ(connectionConfigFromJson(entry), std::nullopt) << "without " << key.toStdString();
        entry.insert(key, QJsonValue::Null);
        EXPECT_EQ(connectionConfigFromJson(entry), std::nullopt) << key.toStdString() << " null";
    }
    const QJsonObject ssh = base.value(u"ssh").toObject();
    for (const QString &key : ssh.keys()) {
        QJsonObject entry = base;
        QJsonObject partial = ssh;
        partial.remove(key);
        entry.insert(u"ssh", partial);
        EXPECT_EQ(connectionConfigFromJson(entry), std::nullopt) << "ssh without " << key.toStdString();
    }
}

TEST(ConnectionConfigJsonTest, WrongValuesFail)
{
    struct Case { const char *what; const char *key; QJsonValue value; };
    // Each case overwrites one key of the valid sample entry, and a single bad value fails the
    // whole read. Numbers must be whole and in range, so 5433.5 fails, and so does 1e19, which is
    // above the largest 64-bit signed value of about 9.22e18. colorTag and lastUsed may be absent
    // but must have the right type when present. The id must be hex digits in the hyphenated
    // 8-4-4-4-12 layout, without braces or blanks.
    const Case cases[] = {
        {"port as string", "port", QStringLiteral("5433")},
        {"port with fraction", "port", 5433.5},
        {"port as bool", "port", true},
        {"port beyond 64 bits", "port", 1e19},
        {"timeout with fraction", "connectTimeoutSeconds", 0.5},
        {"timeout as string", "connectTimeoutSeconds", QStringLiteral("10")},
        {"colorTag as string", "colorTag", QStringLiteral("3")},
        {"colorTag with fraction", "colorTag", 1.5},
        {"lastUsed as string", "lastUsed", QStringLiteral("700000000")},
        {"lastUsed as bool", "lastUsed", false},
        {"savePassword as number", "savePassword", 1},
        {"savePassword as string", "savePassword", QStringLiteral("true")},
        {"name as number", "name", 1},
        {"host as array", "host", QJsonArray{QStringLiteral("a")}},
        {"sslMode upper case", "sslMode", QStringLiteral("VERIFY-FULL")},
        {"sslMode capitalised", "sslMode", QStringLiteral("Require")},
        {"sslMode unknown", "sslMode", QStringLiteral("strict")},
        {"sslMode empty", "sslMode", QString()},
        {"id with braces", "id", QStringLiteral("{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}")},
        {"id without hyphens", "id", QStringLiteral("6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B")},
        {"id one digit short", "id", QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4")},
        {"id hyphen misplaced", "id", QStringLiteral("6F1C2A3B4-D5E-4F60-8A7B-9C0D1E2F3A4B")},
        {"id with non-hex digit", "id", QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4G")},
        {"id with blank", "id", QStringLiteral(" 6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B")},
        {"id empty", "id", QString()},
        {"id as number", "id", 42},
        {"ssh as string", "ssh", QStringLiteral("{}")},
    };
    const QJsonObject base = object(sampleJson);
    for (const Case &c : cases) {
        QJsonObject entry = base;
        entry.insert(QLatin1String(c.key), c.value);
        EXPECT_EQ(connectionConfigFromJson(entry), std::nullopt) << c.what;
    }

    // Values inside the ssh object follow the same strict rules, and privateKeyPath may not be
    // null.
    const Case sshCases[] = {
        {"ssh authMethod lower case", "authMethod", QStringLiteral("privatekey")},
        {"ssh authMethod unknown", "authMethod", QStringLiteral("agent")},
        {"ssh port with fraction", "port", 22.5},
        {"ssh port as string", "port", QStringLiteral("22")},
        {"ssh enabled as string", "enabled", QStringLiteral("true")},
        {"ssh key path null", "privateKeyPath", QJsonValue::Null},
    };
    for (const Case &c : sshCases) {
        QJsonObject entry = base;
        QJsonObject ssh = base.value(u"ssh").toObject();
        ssh.insert(QLatin1String(c.key), c.value);
        entry.insert(u"ssh", ssh);
        EXPECT_EQ(connectionConfigFromJson(entry), std::nullopt) << c.what;
    }

    // Input that is not a JSON object, such as an array or a string, is rejected, and
    // sshConfigFromJson rejects an undefined value.
    EXPECT_EQ(connectionConfigFromJson(QJsonArray{base}), std::nullopt);
    EXPECT_EQ(connectionConfigFromJson(QJsonValue(QStringLiteral("x"))), std::nullopt);
    EXPECT_EQ(sshConfigFromJson(QJsonValue()), std::nullopt);
}

// Statuses compare by their case and its text. Two connected statuses differ when their server
// versions differ, and lost and connected differ even with the same empty text. A default status
// equals disconnected, and a lost status has an empty serverVersion.
TEST(ConnectionStatusTest, ComparesCaseAndText)
{
    EXPECT_EQ(ConnectionStatus::disconnected(), ConnectionStatus::disconnected());
    EXPECT_EQ(ConnectionStatus(), ConnectionStatus::disconnected());
    EXPECT_EQ(ConnectionStatus::connecting(), ConnectionStatus::connecting());
    EXPECT_EQ(ConnectionStatus::connected(QStringLiteral("15.4")), ConnectionStatus::connected(QStringLiteral("15.4")));
    EXPECT_NE(ConnectionStatus::connected(QStringLiteral("15.4")), ConnectionStatus::connected(QStringLiteral("16.1")));
    EXPECT_NE(ConnectionStatus::lost(QString()), ConnectionStatus::connected(QString()));
    EXPECT_NE(ConnectionStatus::disconnected(), ConnectionStatus::connecting());
    EXPECT_EQ(ConnectionStatus::lost(QStringLiteral("reset")).reason(), u"reset");
    EXPECT_EQ(ConnectionStatus::lost(QStringLiteral("reset")).serverVersion(), QString());
    EXPECT_EQ(ConnectionStatus::connected(QStringLiteral("15.4")).serverVersion(), u"15.4");
    EXPECT_TRUE(ConnectionStatus::connected(QStringLiteral("15.4")).isConnected());
}

// uuidUpperText and uuidLowerText write the hyphenated form without braces. uuidFromText accepts
// either case, even mixed, but rejects braces, a missing digit or a wrong separator.
TEST(UuidTextTest, WritesUpperReadsEitherCaseStrictly)
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("abcdef01-2345-6789-abcd-ef0123456789"));
    EXPECT_EQ(uuidUpperText(uuid), u"ABCDEF01-2345-6789-ABCD-EF0123456789");
    EXPECT_EQ(uuidLowerText(uuid), u"abcdef01-2345-6789-abcd-ef0123456789");
    EXPECT_EQ(uuidFromText(u"ABCDEF01-2345-6789-ABCD-EF0123456789"), uuid);
    EXPECT_EQ(uuidFromText(u"aBcDeF01-2345-6789-AbCd-eF0123456789"), uuid);
    // The nil UUID is a real value, not a parse failure.
    EXPECT_EQ(uuidFromText(u"00000000-0000-0000-0000-000000000000"), QUuid());
    EXPECT_EQ(uuidFromText(u"{abcdef01-2345-6789-abcd-ef0123456789}"), std::nullopt);
    EXPECT_EQ(uuidFromText(u"abcdef01-2345-6789-abcd-ef012345678"), std::nullopt);
    EXPECT_EQ(uuidFromText(u"abcdef01+2345-6789-abcd-ef0123456789"), std::nullopt);
}

TEST(ReferenceDateTest, ConvertsAroundTheReferenceEpoch)
{
    // ReferenceDate holds seconds from its own reference epoch in UTC. -978307200 seconds maps to
    // Unix time 0, so the two epochs are 978307200 seconds apart.
    EXPECT_EQ(ReferenceDate{0.0}.toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    EXPECT_EQ(ReferenceDate{-978307200.0}.toDateTime().toMSecsSinceEpoch(), 0);
    const QDateTime moment(QDate(2024, 2, 29), QTime(12, 30, 15, 250), QTimeZone::utc());
    // Converting to and from QDateTime keeps the milliseconds.
    EXPECT_EQ(ReferenceDate::fromDateTime(moment).toDateTime(), moment);
    const double now = ReferenceDate::now().seconds;
    EXPECT_GT(now, 7.0e8); // after 2023
    // Positive and negative zero give the same hash.
    EXPECT_EQ(qHash(ReferenceDate{0.0}), qHash(ReferenceDate{-0.0}));
}
