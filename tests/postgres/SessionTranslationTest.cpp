/*
 * Checks the pure translation and text helpers of PostgresSession and PGClientError, plus one live
 * libpq connect. Most tests are tables of inputs and expected outputs, with SCOPED_TRACE naming
 * the failing row. The helpers translated and as feed a PGClientError through
 * PostgresSession::normalize and then unwrap the result as one exception type, so a wrong type
 * shows up as an empty optional rather than an escaped exception. The last test points a session
 * at a refused loopback port under a German message setting, to show that libpq's text stays
 * English for classify.
 */
#include "SessionTestSupport.h"
#include "postgres/PGClientError.h"
#include "TcpRelay.h"

#include <QFile>
#include <chrono>
#include <clocale>
#include <limits>
#include <libpq-fe.h>
#include <cstdlib>

#include <stdexcept>

using namespace varn;
using namespace varn::sessiontest;
using Code = PGClientError::Code;

namespace {

// Wraps the error in an exception_ptr and returns whatever normalize makes of it: a PGServerError,
// a SessionError, or the input passed on.
std::exception_ptr translated(const PGClientError &error)
{
    return PostgresSession::normalize(std::make_exception_ptr(error));
}

// Rethrows the pointer and catches only E, returning a copy. Any other type is swallowed and gives
// nullopt, so as<PGServerError> on a SessionError yields nullopt and the following ASSERT_TRUE
// fails cleanly.
template <typename E>
std::optional<E> as(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const E &error) {
        return error;
    } catch (...) {
    }
    return std::nullopt;
}

// The seven fields the translation reads, in protocol order S V C M D H P.
PGErrorFields F(std::optional<QString> s, std::optional<QString> v, std::optional<QString> c, std::optional<QString> m,
                std::optional<QString> d, std::optional<QString> h, std::optional<QString> p)
{
    PGErrorFields fields;
    fields.severity = s;
    fields.severityNonLocalized = v;
    fields.sqlState = c;
    fields.message = m;
    fields.detail = d;
    fields.hint = h;
    fields.position = p;
    return fields;
}

// Pairs an input field set with what normalize must produce. severity, sqlState and message are
// plain strings because normalize fills them with defaults ("ERROR", "XX000", "Unknown server
// error") when absent; detail, hint and position stay optional.
struct FieldsCase
{
    const char *name;
    PGErrorFields fields;
    QString severity;
    QString sqlState;
    QString message;
    std::optional<QString> detail;
    std::optional<QString> hint;
    std::optional<qint64> position;
};

TEST(SessionNormalize, ServerFieldsBecomeAServerErrorWithDefaults)
{
    // A present field; {} in a row means the field is absent.
    const auto S = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    // Severity prefers the localized field (FEHLER over ERROR) and falls back to the plain one
    // (FATAL). Position is read as a signed 64-bit integer: "+7" gives 7 and "-3" gives -3. "",
    // "12a" and 2^63 give no position, while 2^63-1 is kept.
    const FieldsCase cases[] = {
        {"all fields", F(S("ERROR"), S("ERROR"), S("42P01"), S("relation \"x\" does not exist"), S("d"), S("h"), S("15")),
         "ERROR", "42P01", "relation \"x\" does not exist", S("d"), S("h"), 15},
        {"localized severity wins", F(S("FEHLER"), S("ERROR"), S("42601"), S("m"), {}, {}, {}), "FEHLER", "42601", "m", {}, {}, {}},
        {"only the plain severity", F({}, S("FATAL"), S("28P01"), S("m"), {}, {}, {}), "FATAL", "28P01", "m", {}, {}, {}},
        {"nothing but a detail", F({}, {}, {}, {}, S("only detail"), {}, {}), "ERROR", "XX000", "Unknown server error", S("only detail"), {}, {}},
        {"position with plus", F(S("ERROR"), {}, S("42601"), S("m"), {}, {}, S("+7")), "ERROR", "42601", "m", {}, {}, 7},
        {"position with minus", F(S("ERROR"), {}, S("42601"), S("m"), {}, {}, S("-3")), "ERROR", "42601", "m", {}, {}, -3},
        {"empty position", F(S("ERROR"), {}, S("42601"), S("m"), {}, {}, S("")), "ERROR", "42601", "m", {}, {}, {}},
        {"non-numeric position", F(S("ERROR"), {}, S("42601"), S("m"), {}, {}, S("12a")), "ERROR", "42601", "m", {}, {}, {}},
        {"position past 64 bits", F(S("ERROR"), {}, S("42601"), S("m"), {}, {}, S("9223372036854775808")), "ERROR", "42601", "m", {}, {}, {}},
        {"largest position", F(S("ERROR"), {}, S("42601"), S("m"), {}, {}, S("9223372036854775807")), "ERROR", "42601", "m", {}, {}, 9223372036854775807LL},
    };
    for (const FieldsCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A client error that carries server fields counts as the server's.
        for (Code code : {Code::serverError, Code::serverClosedConnection}) {
            const auto error = as<PGServerError>(translated(PGClientError(code, QStringLiteral("libpq text"), c.fields)));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->severity, c.severity);
            EXPECT_EQ(error->sqlState, c.sqlState);
            EXPECT_EQ(error->message, c.message);
            EXPECT_EQ(error->detail, c.detail);
            EXPECT_EQ(error->hint, c.hint);
            EXPECT_EQ(error->position, c.position);
        }
    }
}

TEST(SessionNormalize, ClientFailuresBecomeFixedTextsWithLibpqsMessage)
{
    // Several codes share one text: the two TLS negotiation codes, and serverClosedConnection with
    // uncleanShutdown.
    const struct
    {
        Code code;
        QString text;
    } cases[] = {
        {Code::connectionError, "Could not reach the server. Check host, port, and network."},
        {Code::tlsUnsupported, "The server does not support TLS, but the SSL mode requires it."},
        {Code::tlsNegotiationFailed, "TLS negotiation failed."},
        {Code::unencryptedDataAfterTLSRequest, "TLS negotiation failed."},
        {Code::passwordRequired, "The server requires a password and none was provided."},
        {Code::unsupportedAuthentication, "The server requested an unsupported authentication mechanism."},
        {Code::serverClosedConnection, "The connection was closed unexpectedly."},
        {Code::clientClosedConnection, "The connection was closed."},
        {Code::uncleanShutdown, "The connection was closed unexpectedly."},
        {Code::invalidConfiguration, "Connection failed (invalid connection settings)."},
        {Code::outOfMemory, "Connection failed (out of memory)."},
        {Code::protocolError, "Connection failed (protocol error)."},
        {Code::clientError, "Connection failed (client error)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(PGClientError::codeName(c.code).toStdString());
        // With an empty libpq message, every code becomes a connectFailed SessionError whose
        // description is the fixed text alone. serverClosedConnection is in this table too:
        // without server fields it becomes a SessionError, not the PGServerError seen above.
        const auto alone = as<SessionError>(translated(PGClientError(c.code, QString())));
        ASSERT_TRUE(alone);
        EXPECT_EQ(alone->kind(), SessionError::Kind::connectFailed);
        EXPECT_EQ(alone->userDescription(), c.text);

        // Two failures that differ only in libpq's message differ only after the dash.
        const auto first = as<SessionError>(translated(PGClientError(c.code, QStringLiteral("Connection refused"))));
        const auto second = as<SessionError>(translated(PGClientError(c.code, QStringLiteral("No route to host"))));
        ASSERT_TRUE(first && second);
        // text() is the fixed text, a space, an em dash (U+2014), a space, then libpq's message as
        // given. For example: "Could not reach the server. Check host, port, and network. —
        // Connection refused".
        EXPECT_EQ(first->text(), c.text + QStringLiteral(" \u2014 Connection refused"));
        EXPECT_EQ(second->text(), c.text + QStringLiteral(" \u2014 No route to host"));
    }
}

TEST(SessionNormalize, OtherFailuresPassUnchanged)
{
    // Errors that are already SessionErrors come back equal, and normalizing that result again
    // changes nothing.
    const SessionError errors[] = {
        SessionError::connectFailed(QStringLiteral("The connection was closed unexpectedly.")),
        SessionError::invalidCertificate(QStringLiteral("Cannot read client certificate/key")),
        SessionError::notConnected(),
        SessionError::queryLimitExceeded(),
    };
    for (const SessionError &error : errors) {
        const auto once = as<SessionError>(PostgresSession::normalize(std::make_exception_ptr(error)));
        ASSERT_TRUE(once);
        EXPECT_EQ(*once, error);
        const auto twice = as<SessionError>(PostgresSession::normalize(std::make_exception_ptr(*once)));
        ASSERT_TRUE(twice);
        EXPECT_EQ(*twice, error);
    }
    // A server error keeps its type and SQLSTATE through normalize.
    const PGServerError server(QStringLiteral("ERROR"), QStringLiteral("22012"), QStringLiteral("division by zero"));
    const auto again = as<PGServerError>(PostgresSession::normalize(std::make_exception_ptr(server)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sqlState, QStringLiteral("22012"));

    // An exception of an unrelated type comes back as that type with its what() text intact.
    const auto other = as<std::runtime_error>(
        PostgresSession::normalize(std::make_exception_ptr(std::runtime_error("elsewhere"))));
    ASSERT_TRUE(other);
    EXPECT_STREQ(other->what(), "elsewhere");
}

TEST(SessionNormalize, SessionErrorTexts)
{
    // invalidCertificate's description is its argument verbatim; the other two are fixed texts.
    EXPECT_EQ(SessionError::notConnected().userDescription(), QStringLiteral("Not connected."));
    EXPECT_EQ(SessionError::queryLimitExceeded().userDescription(), QStringLiteral("Row limit exceeded."));
    EXPECT_EQ(SessionError::invalidCertificate(QStringLiteral("Cannot read root certificate: /x")).userDescription(),
              QStringLiteral("Cannot read root certificate: /x"));
}

// classify maps libpq's English phrases to codes whether or not the "connection to server at …
// failed:" prefix is present. For example, "timeout expired" and "Connection reset by peer" both
// give connectionError, and a bad private key counts as a TLS negotiation failure.
TEST(PGClientErrorTest, ClassifiesLibpqMessages)
{
    const struct
    {
        const char *message;
        Code code;
    } cases[] = {
        {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server running on that "
         "host and accepting TCP/IP connections?\n",
         Code::connectionError},
        {"could not translate host name \"nosuch.invalid\" to address: Name or service not known\n", Code::connectionError},
        {"timeout expired", Code::connectionError},
        {"could not receive data from server: Connection reset by peer", Code::connectionError},
        {"connection to server at \"h\", port 5432 failed: server does not support SSL, but SSL was required",
         Code::tlsUnsupported},
        {"connection to server at \"h\", port 5432 failed: SSL error: certificate verify failed", Code::tlsNegotiationFailed},
        {"server certificate for \"localhost\" does not match host name \"wrong.invalid\"", Code::tlsNegotiationFailed},
        {"could not load private key file \"/k\": bad decrypt", Code::tlsNegotiationFailed},
        {"received invalid response to SSL negotiation: H", Code::unencryptedDataAfterTLSRequest},
        {"received unencrypted data after SSL response", Code::unencryptedDataAfterTLSRequest},
        {"connection to server at \"h\", port 5432 failed: fe_sendauth: no password supplied", Code::passwordRequired},
        {"authentication method 12 not supported", Code::unsupportedAuthentication},
        {"none of the server's SASL authentication mechanisms are supported", Code::unsupportedAuthentication},
        {"server closed the connection unexpectedly\n\tThis probably means the server terminated abnormally",
         Code::serverClosedConnection},
        {"SSL connection has been closed unexpectedly", Code::serverClosedConnection},
        {"SSL SYSCALL error: EOF detected", Code::uncleanShutdown},
        {"invalid port number: \"70000\"", Code::invalidConfiguration},
        {"out of memory", Code::outOfMemory},
        {"lost synchronization with server: got message type \"x\", length 5", Code::protocolError},
        {"number of parameters must be between 0 and 65535", Code::clientError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(PGClientError::classify(QString::fromUtf8(c.message)), c.code);
    }
}

// parseConnectError reads libpq's verbose connect text. Repeated attempts yield one field set, and
// a TLS failure before a server error is skipped. A message runs over several lines until DETAIL:,
// HINT: or LOCATION:, which end it. A state that is not upper-case, like 28p01, means no server
// error. severityNonLocalized is never set in these expectations.
TEST(PGClientErrorTest, ReadsServerErrorsFromVerboseConnectText)
{
    const auto S = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    const struct
    {
        const char *name;
        const char *text;
        std::optional<PGErrorFields> fields;
    } cases[] = {
        {"wrong password, two attempts",
         "connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  28P01: password authentication failed for "
         "user \"u\"\nLOCATION:  auth_failed, auth.c:334\nconnection to server at \"127.0.0.1\", port 5432 failed: "
         "FATAL:  28P01: password authentication failed for user \"u\"\nLOCATION:  auth_failed, auth.c:334\n",
         F(S("FATAL"), {}, S("28P01"), S("password authentication failed for user \"u\""), {}, {}, {})},
        {"detail and hint over several lines",
         "connection to server at \"h\", port 1 failed: FATAL:  53300: too many clients\nsecond line\nDETAIL:  d1\nd2\n"
         "HINT:  h1\nLOCATION:  x.c:1\n",
         F(S("FATAL"), {}, S("53300"), S("too many clients\nsecond line"), S("d1\nd2"), S("h1"), {})},
        {"TLS failure before the server's error",
         "connection to server at \"h\", port 1 failed: SSL error: certificate verify failed\nconnection to server at "
         "\"h\", port 1 failed: FATAL:  28000: no pg_hba.conf entry\n",
         F(S("FATAL"), {}, S("28000"), S("no pg_hba.conf entry"), {}, {}, {})},
        {"no server error", "connection to server at \"h\", port 1 failed: Connection refused\n", std::nullopt},
        {"lower-case state is no SQLSTATE", "FATAL:  28p01: x", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PGClientError::parseConnectError(QString::fromUtf8(c.text)), c.fields);
    }
}

// The result always starts with "PostgreSQL". When the text has a second space-separated word,
// that word is the version ("16.2"); otherwise the major comes from the number divided by 10000.
// So 160002 gives 16, 99999 gives 9 and 0 gives 0. The tab row is a single word and so falls back
// to the number.
TEST(SessionText, ShortVersion)
{
    const struct
    {
        QString text;
        qint64 number;
        QString expected;
    } cases[] = {
        {"PostgreSQL 15.4 (Debian 15.4-1) on x86_64-pc-linux-gnu", 150004, "PostgreSQL 15.4"},
        {"  PostgreSQL   16.2  ", 160002, "PostgreSQL 16.2"},
        {"PostgreSQL\t16.2", 160002, "PostgreSQL 16"}, // only U+0020 splits
        {"PostgreSQL", 160002, "PostgreSQL 16"},
        {"", 0, "PostgreSQL 0"},
        {"Word", 99999, "PostgreSQL 9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PostgresSession::shortVersion(c.text, c.number), c.expected) << c.text.toStdString();
}

// Leading whitespace is skipped, then the leading run of letters is upper-cased. An underscore or
// digit ends it ("end_of" gives END, "rollback2" gives ROLLBACK). A comment or parenthesis first
// gives an empty keyword. Letters beyond ASCII count, including a surrogate pair outside the BMP,
// which is kept whole.
TEST(SessionText, FirstKeyword)
{
    const struct
    {
        QString sql;
        QString expected;
    } cases[] = {
        {"begin", "BEGIN"},
        {"  \n\tCommit;", "COMMIT"},
        {"START TRANSACTION", "START"},
        {"end_of", "END"},
        {"rollback2", "ROLLBACK"},
        {"-- comment\nBEGIN", ""},
        {"(SELECT 1)", ""},
        {QString::fromUtf8("\xc3\xa9t\xc3\xa9 1"), QString::fromUtf8("\xc3\x89T\xc3\x89")},
        {QString::fromUtf8("\xf0\x9d\x90\x80x 1"), QString::fromUtf8("\xf0\x9d\x90\x80X")}, // a letter outside the BMP
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PostgresSession::firstKeyword(c.sql), c.expected) << c.sql.toStdString();
}

// The command is split from its count only for the tags listed with a trailing integer. INSERT
// needs both oid and count, so "INSERT 0" stays whole. "MERGE 2" and a non-numeric count also keep
// the whole tag with no count.
TEST(SessionText, CommandTags)
{
    using Tag = PostgresSession::CommandTag;
    const struct
    {
        QString tag;
        Tag expected;
    } cases[] = {
        {"INSERT 0 5", {"INSERT", 5}},
        {"INSERT 16384 1", {"INSERT", 1}},
        {"SELECT 3", {"SELECT", 3}},
        {"SELECT", {"SELECT", std::nullopt}},
        {"UPDATE 0", {"UPDATE", 0}},
        {"DELETE 12", {"DELETE", 12}},
        {"MOVE 2", {"MOVE", 2}},
        {"FETCH 4", {"FETCH", 4}},
        {"COPY 7", {"COPY", 7}},
        {"MERGE 2", {"MERGE 2", std::nullopt}},
        {"CREATE TABLE", {"CREATE TABLE", std::nullopt}},
        {"START TRANSACTION", {"START TRANSACTION", std::nullopt}},
        {"INSERT 0", {"INSERT 0", std::nullopt}},
        {"UPDATE x", {"UPDATE x", std::nullopt}},
        {"", {"", std::nullopt}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PostgresSession::readCommandTag(c.tag), c.expected) << c.tag.toStdString();
}

// Seconds are clamped to a century of 365-day years: 100 × 365 × 86400 = 3,153,600,000. Above that
// the deadline is time_point::max(); below minus a century it is now minus a century. Values in
// range, negative ones too, are added as they are.
TEST(SessionText, ConnectDeadline)
{
    using namespace std::chrono;
    // A fixed point in time keeps every expected deadline exact.
    const steady_clock::time_point now(hours(1));
    constexpr qint64 century = 3'153'600'000LL;
    const struct
    {
        qint64 seconds;
        steady_clock::time_point expected;
    } cases[] = {
        {10, now + seconds(10)},
        {0, now},
        {-5, now - seconds(5)},
        {century, now + seconds(century)},
        {century + 1, steady_clock::time_point::max()},
        {std::numeric_limits<qint64>::max(), steady_clock::time_point::max()},
        {-century, now - seconds(century)},
        {-10'000'000'000LL, now - seconds(century)},
        {std::numeric_limits<qint64>::min(), now - seconds(century)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PostgresSession::connectDeadline(c.seconds, now), c.expected) << c.seconds;
}

// The classification reads libpq's English phrases, so a translated
// locale must not change them (a refused loopback port needs no server).
TEST(SessionLibpqMessages, StayEnglishUnderATranslatedLocale)
{
    // The catalog name uses PQlibVersion()/10000 as libpq's major; for example, 160002 looks for
    // libpq5-16.mo.
    if (!QFile::exists(QStringLiteral("/usr/share/locale/de/LC_MESSAGES/libpq5-%1.mo").arg(PQlibVersion() / 10000)))
        GTEST_SKIP() << "libpq's German messages are not installed";
    // The relay is destroyed as the lambda returns, so the port was just bound and nothing listens
    // on it, giving a refused connect without a server.
    const int port = [] {
        testenv::TcpRelay closed(0);
        return closed.port();
    }();
    // The old locale is saved so that it can be restored before the assertions, and a failed
    // assertion does not leave the process translated.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    ::setenv("LANGUAGE", "de", 1);
    std::setlocale(LC_ALL, "C.UTF-8");

    ConnectionConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = port;
    config.sslMode = SSLMode::disable;
    PostgresSession session(config);
    const auto error = thrownBy<SessionError>([&] { session.connect(); });

    std::setlocale(LC_ALL, locale.c_str());
    ::unsetenv("LANGUAGE");
    ASSERT_TRUE(error);
    // The fixed text shows that classify still found connectionError. The English tail after the
    // em dash shows that libpq's message was not translated.
    EXPECT_TRUE(error->text().startsWith(
        QStringLiteral("Could not reach the server. Check host, port, and network. \u2014 connection to server at \"127.0.0.1\", port %1 failed: ")
            .arg(port)))
        << error->text().toStdString();
}

} // namespace
