#pragma once

// Access to the test servers that scripts/test-servers.sh starts. A test that
// needs a server calls one of the VARN_REQUIRE_* macros first: outside the
// scripts the variables are missing and the test is skipped with the reason.

#include <QByteArray>
#include <QtGlobal>
#include <QString>
#include <cstdlib>
#include <optional>
#include <gtest/gtest.h>

namespace varn::testenv {

inline QString get(const char *name)
{
    const char *value = std::getenv(name);
    return value ? QString::fromUtf8(value) : QString();
}

inline bool has(const char *name)
{
    const char *value = std::getenv(name);
    return value && *value;
}

inline int getInt(const char *name)
{
    return get(name).toInt();
}

// Sets an environment variable (none: unsets it) until the end of the
// scope, so that a failed assertion cannot leave it changed for the tests
// after it.
class ScopedVariable
{
public:
    ScopedVariable(const char *name, const std::optional<QByteArray> &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_saved(qgetenv(name))
    {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedVariable()
    {
        if (m_had)
            qputenv(m_name, m_saved);
        else
            qunsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable &) = delete;
    ScopedVariable &operator=(const ScopedVariable &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_saved;
};

} // namespace varn::testenv

#define VARN_REQUIRE_ENV(var, what)                                                        \
    do {                                                                                   \
        if (!varn::testenv::has(var))                                                      \
            GTEST_SKIP() << what " is not running (" var " unset); run scripts/test.sh";   \
    } while (0)

#define VARN_REQUIRE_POSTGRES() VARN_REQUIRE_ENV("VARN_TEST_PG_PORT", "the PostgreSQL test server")
#define VARN_REQUIRE_PGBOUNCER() VARN_REQUIRE_ENV("VARN_TEST_PGBOUNCER_PORT", "the PgBouncer test server")
#define VARN_REQUIRE_PGBOUNCER_TX()                                                                                  \
    VARN_REQUIRE_ENV("VARN_TEST_PGBOUNCER_TX_PORT", "the PgBouncer test server in transaction pooling")
#define VARN_REQUIRE_SSHD() VARN_REQUIRE_ENV("VARN_TEST_SSH_PORT", "the sshd test server")
#define VARN_REQUIRE_KEYRING() VARN_REQUIRE_ENV("VARN_TEST_KEYRING", "the Secret Service test keyring")
