#include "core/PostgresURL.h"
#include "core/Utf8Text.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <string>

using namespace varn;

namespace {

struct Expected
{
    const char *host;
    std::optional<qint64> port;
    std::optional<const char *> database;
    std::optional<const char *> username;
    std::optional<const char *> password;
    std::optional<SSLMode> sslMode;
};

std::optional<QString> text(std::optional<const char *> value)
{
    if (!value)
        return std::nullopt;
    return utf8Text(*value); // keeps a leading U+FEFF
}

} // namespace

TEST(PostgresURLTest, ParsesUsableURLs)
{
    struct Case { const char *url; Expected expected; };
    const Case cases[] = {
        {"postgres://alice:secret@db.example.com:5433/orders?sslmode=require",
         {"db.example.com", 5433, "orders", "alice", "secret", SSLMode::require}},
        {"postgresql://localhost", {"localhost", {}, {}, {}, {}, {}}},
        {"postgres://localhost/", {"localhost", {}, {}, {}, {}, {}}},
        {"  postgres://h/db \n", {"h", {}, "db", {}, {}, {}}},
        {"\tPOSTGRESQL://Host.Example/DB", {"Host.Example", {}, "DB", {}, {}, {}}},
        {"PostGres://h", {"h", {}, {}, {}, {}, {}}},
        {"postgres://h?sslmode=verify-full", {"h", {}, {}, {}, {}, SSLMode::verifyFull}},
        {"postgres://h/db?sslmode=bogus", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h/db?sslmode=", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h/db?sslmode", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h/db?sslmode=disable&sslmode=verify-ca", {"h", {}, "db", {}, {}, SSLMode::verifyCA}},
        {"postgres://h/db?sslmode=require&sslmode=nope", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h/db?SSLMODE=require", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h/db?sslmode=REQUIRE", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h/db?application_name=x&sslmode=prefer&connect_timeout=3",
         {"h", {}, "db", {}, {}, SSLMode::prefer}},
        {"postgres://h/db?ssl%6Dode=allow", {"h", {}, "db", {}, {}, SSLMode::allow}},
        {"postgres://h/db?sslmode=verify%2Dfull", {"h", {}, "db", {}, {}, SSLMode::verifyFull}},
        {"postgres://al%40ice@h/db", {"h", {}, "db", "al@ice", {}, {}}},
        {"postgres://u:p%3As%2Fs@h", {"h", {}, {}, "u", "p:s/s", {}}},
        {"postgres://u:@h", {"h", {}, {}, "u", "", {}}},
        {"postgres://u@h", {"h", {}, {}, "u", {}, {}}},
        {"postgres://u:pa:ss@h", {"h", {}, {}, "u", "pa:ss", {}}},
        {"postgres://a@b@h/db", {"h", {}, "db", "a@b", {}, {}}},
        {"postgres://h/%2541", {"h", {}, "%41", {}, {}, {}}},
        {"postgres://h/my%20db", {"h", {}, "my db", {}, {}, {}}},
        {"postgres://h/a/b", {"h", {}, "a/b", {}, {}, {}}},
        {"postgres://h//db", {"h", {}, "/db", {}, {}, {}}},
        {"postgres://h/d%C3%A4", {"h", {}, "dä", {}, {}, {}}},
        {"postgres://h/dä", {"h", {}, "dä", {}, {}, {}}},
        {"postgres://h/db#fragment", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h:", {"h", {}, {}, {}, {}, {}}},
        {"postgres://h:0/db", {"h", 0, "db", {}, {}, {}}},
        {"postgres://h:65536", {"h", 65536, {}, {}, {}, {}}},
        {"postgres://[::1]:5432/app", {"::1", 5432, "app", {}, {}, {}}},
        {"postgres://u:p@[fe80::1%25eth0]/db", {"fe80::1%eth0", {}, "db", "u", "p", {}}},
        {"postgres://[::1]", {"::1", {}, {}, {}, {}, {}}},
        {"postgres://h%2Dx/db", {"h-x", {}, "db", {}, {}, {}}},
        {"postgres://h/db?ssl=true", {"h", {}, "db", {}, {}, SSLMode::require}},
        {"postgres://h/db?requiressl=1", {"h", {}, "db", {}, {}, SSLMode::require}},
        {"postgres://h/db?ssl=true&sslmode=disable", {"h", {}, "db", {}, {}, SSLMode::require}},
        {"postgres://h/db?sslmode=allow&requiressl=1", {"h", {}, "db", {}, {}, SSLMode::require}},
        {"postgres://h/db?ssl=true&sslmode=verify-full", {"h", {}, "db", {}, {}, SSLMode::verifyFull}},
        {"postgres://h/db?requiressl=0", {"h", {}, "db", {}, {}, {}}},
        {"postgres://h/%EF%BB%BFdb", {"h", {}, "\xEF\xBB\xBF" "db", {}, {}, {}}},
        {"postgres://@h/db", {"h", {}, "db", {}, {}, {}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const auto url = PostgresURL::parse(QString::fromUtf8(c.url));
        ASSERT_TRUE(url.has_value());
        const PostgresURL expected{QString::fromUtf8(c.expected.host), c.expected.port, text(c.expected.database),
                                   text(c.expected.username), text(c.expected.password), c.expected.sslMode};
        EXPECT_EQ(url->host, expected.host);
        EXPECT_EQ(url->port, expected.port);
        EXPECT_EQ(url->database, expected.database);
        EXPECT_EQ(url->username, expected.username);
        EXPECT_EQ(url->password, expected.password);
        EXPECT_EQ(url->sslMode, expected.sslMode);
        EXPECT_EQ(*url, expected);
    }
}

TEST(PostgresURLTest, RefusesUnusableText)
{
    const char *cases[] = {
        "",
        "localhost",
        "mysql://u@h/db",
        "postgres:/h/db",
        "postgres:h",
        "http://h",
        "xpostgres://h",
        "postgres://",
        "postgres:///db",
        "postgres://u@/db",
        "postgres://u:p@",
        "postgres://:5432/db",
        "postgres://h:abc/db",
        "postgres://h:-1/db",
        "postgres://h:+5/db",
        "postgres://h:5432:1/db",
        "postgres://h:99999999999999999999",
        "postgres://[::1/db",
        "postgres://[::1]x/db",
        "postgres://h]/db",
        "postgres://h x/db",
        "postgres://h/my db",
        "postgres://h/db?x=<y>",
        "postgres://h/%zz",
        "postgres://h/%4",
        "postgres://u%00x@h/db",
        "postgres://h/%C3%28",
        // An escape that ends inside a UTF-8 sequence would name another database, user or password.
        "postgres://h/caf%C3",
        "postgres://u:p%C3@h/db",
        "postgres://caf%C3/db",
        // One port for a list of hosts would reach a host on a port the URL did not give it.
        "postgres://h1,h2:5433/db",
        "postgres://h1,h2/db",
        "postgres://h1%2Ch2/db",
    };
    for (const char *text : cases)
        EXPECT_EQ(PostgresURL::parse(QString::fromUtf8(text)), std::nullopt) << text;
}

TEST(PostgresURLTest, AppliedToAConfiguration)
{
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.name = QStringLiteral("Saved");
    config.host = QStringLiteral("old-host");
    config.port = 6000;
    config.database = QStringLiteral("old-db");
    config.username = QStringLiteral("old-user");
    config.sslMode = SSLMode::disable;
    config.rootCertificatePath = QStringLiteral("/root.pem");
    config.clientCertificatePath = QStringLiteral("/client.crt");
    config.clientKeyPath = QStringLiteral("/client.key");
    config.ssh = SSHConfig{true, QStringLiteral("bastion"), 22, QStringLiteral("bob"), SSHAuthMethod::password, {}};
    config.colorTag = 2;

    const auto hostOnly = PostgresURL::parse(u"postgres://new-host");
    ASSERT_TRUE(hostOnly);
    ConnectionConfig expected = config;
    expected.host = QStringLiteral("new-host");
    EXPECT_EQ(hostOnly->applied(config), expected);

    const auto full = PostgresURL::parse(u"postgres://new-user:secret@new-host:5433/new-db?sslmode=verify-ca");
    ASSERT_TRUE(full);
    expected.port = 5433;
    expected.database = QStringLiteral("new-db");
    expected.username = QStringLiteral("new-user");
    expected.sslMode = SSLMode::verifyCA;
    const ConnectionConfig applied = full->applied(config);
    EXPECT_EQ(applied, expected); // name, certificates, SSH and password-free fields untouched
}

// libpq's own reading of the same URL, for the URLs both should accept.
namespace {

std::map<std::string, std::optional<std::string>> libpqParse(const char *url)
{
    char *error = nullptr;
    std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(PQconninfoParse(url, &error),
                                                                          &PQconninfoFree);
    std::map<std::string, std::optional<std::string>> values;
    if (!options) {
        ADD_FAILURE() << "libpq refused " << url << ": " << (error ? error : "");
        PQfreemem(error);
        return values;
    }
    for (const PQconninfoOption *o = options.get(); o->keyword; ++o)
        values[o->keyword] = o->val ? std::optional<std::string>(o->val) : std::nullopt;
    return values;
}

std::optional<std::string> utf8(const std::optional<QString> &value)
{
    return value ? std::optional<std::string>(value->toStdString()) : std::nullopt;
}

} // namespace

TEST(PostgresURLTest, AgreesWithLibpq)
{
    const char *urls[] = {
        "postgres://localhost",
        "postgresql://localhost/",
        "postgresql://alice:secret@db.example.com:5433/orders?sslmode=require",
        "postgres://al%40ice:p%3As%2Fs@h/db%20name",
        "postgres://u:pa:ss@h:1/db",
        "postgres://[::1]:5432/app",
        "postgres://u@[fe80::1]/db",
        "postgres://user@host/db?application_name=x&sslmode=verify-full",
        "postgres://h:6543",
        "postgres://h/%2541",
        "postgres://h/d%C3%A4",
        "postgres://h/a/b",
        "postgres://h/Mixed_Case-DB",
        "postgres://h/db?sslmode=disable&sslmode=verify-ca",
        "postgres://Host.Example.COM/db",
        "postgres://h/db?ssl=true",
        "postgres://h/db?ssl=true&sslmode=verify-full",
        "postgres://h/%EF%BB%BFdb",
    };
    for (const char *url : urls) {
        SCOPED_TRACE(url);
        const auto ours = PostgresURL::parse(QString::fromUtf8(url));
        ASSERT_TRUE(ours.has_value());
        auto theirs = libpqParse(url);
        EXPECT_EQ(std::optional<std::string>(ours->host.toStdString()), theirs["host"]);
        EXPECT_EQ(ours->port ? std::optional<std::string>(std::to_string(*ours->port)) : std::nullopt,
                  theirs["port"]);
        EXPECT_EQ(utf8(ours->username), theirs["user"]);
        EXPECT_EQ(utf8(ours->password), theirs["password"]);
        EXPECT_EQ(utf8(ours->database), theirs["dbname"]);
        EXPECT_EQ(ours->sslMode ? std::optional<std::string>(toText(*ours->sslMode).toStdString()) : std::nullopt,
                  theirs["sslmode"]);
    }
}
