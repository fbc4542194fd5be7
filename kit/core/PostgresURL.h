#pragma once

#include "ConnectionConfig.h"

#include <QString>
#include <QStringView>
#include <optional>

namespace varn {

// The parts of a "postgres://" or "postgresql://" connection URL pasted into
// the connection form. Compares only.
struct PostgresURL
{
    QString host; // never empty; a bracketed IPv6 address without its brackets
    std::optional<qint64> port;
    std::optional<QString> database; // the path without its leading "/", when not empty
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<SSLMode> sslMode; // the last "sslmode" query item decides

    // None when the text is not a usable connection URL (other scheme, no
    // host, malformed). Parts are percent-decoded exactly once.
    static std::optional<PostgresURL> parse(QStringView text);

    // A copy of the configuration with host, and port, database, username
    // and sslMode where the URL has them. The password is never applied.
    ConnectionConfig applied(const ConnectionConfig &config) const;

    bool operator==(const PostgresURL &) const = default;
};

} // namespace varn
