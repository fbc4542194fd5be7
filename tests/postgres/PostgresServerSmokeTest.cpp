// Proves the PostgreSQL test server is reachable the way the session tests use
// it: TLS with full verification, password and client-certificate logins.

#include "TestEnv.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <string>

using namespace varn::testenv;

namespace {

// PQconnectdb returns a connection object even when the attempt fails, so the unique_ptr closes it
// with PQfinish on every path, including an early ASSERT return.
struct PGconnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, PGconnDeleter>;

Connection connect(const std::string &conninfo)
{
    return Connection(PQconnectdb(conninfo.c_str()));
}

// Holds the keywords every login shares. With verify-full, libpq checks host=localhost against the
// server certificate while dialling the address given in hostaddr, and sslrootcert names the test
// CA.
std::string common()
{
    return "host=localhost hostaddr=" + get("VARN_TEST_PG_HOST").toStdString() + " port="
        + get("VARN_TEST_PG_PORT").toStdString() + " dbname=" + get("VARN_TEST_PG_DATABASE").toStdString()
        + " sslmode=verify-full sslrootcert=" + get("VARN_TEST_PG_CA").toStdString();
}

// Returns the one cell of a one-row result, or "error: " followed by the server message, so a
// failed query shows up in the compared text. The cell is copied into the string before PQclear
// frees the result.
std::string queryOne(PGconn *conn, const char *sql)
{
    PGresult *result = PQexec(conn, sql);
    std::string value = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1
        ? PQgetvalue(result, 0, 0)
        : std::string("error: ") + PQresultErrorMessage(result);
    PQclear(result);
    return value;
}

} // namespace

TEST(PostgresServerSmoke, PasswordRoleConnectsWithVerifiedTls)
{
    VARN_REQUIRE_POSTGRES();
    Connection conn = connect(common() + " user=" + get("VARN_TEST_PG_USER").toStdString()
                              + " password=" + get("VARN_TEST_PG_PASSWORD").toStdString());
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(PQsslInUse(conn.get()), 1);
    EXPECT_EQ(queryOne(conn.get(), "SELECT current_user"), get("VARN_TEST_PG_USER").toStdString());
}

TEST(PostgresServerSmoke, CertificateRoleConnectsWithClientCertificate)
{
    VARN_REQUIRE_POSTGRES();
    Connection conn = connect(common() + " user=" + get("VARN_TEST_PG_CERT_USER").toStdString()
                              + " sslcert=" + get("VARN_TEST_PG_CLIENT_CERT").toStdString()
                              + " sslkey=" + get("VARN_TEST_PG_CLIENT_KEY").toStdString());
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    EXPECT_EQ(queryOne(conn.get(), "SELECT current_user"), get("VARN_TEST_PG_CERT_USER").toStdString());
}

// The certificate role, given no sslcert or sslkey, must not get in.
TEST(PostgresServerSmoke, CertificateRoleWithoutCertificateIsRefused)
{
    VARN_REQUIRE_POSTGRES();
    Connection conn = connect(common() + " user=" + get("VARN_TEST_PG_CERT_USER").toStdString());
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_BAD);
}
