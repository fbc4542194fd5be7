#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace varn {

// Statement parameters in placeholder order ($1, $2, ...), all sent as text;
// an absent value is SQL NULL.
using SQLParameters = QList<std::optional<QString>>;

// A piece of SQL with its parameters. The casts written in `sql` convert the
// texts on the server.
struct SQLFragment
{
    QString sql;
    SQLParameters parameters;

    bool operator==(const SQLFragment &) const = default;
};

} // namespace varn
