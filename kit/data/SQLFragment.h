#pragma once

#include "core/SQLParameters.h"

#include <QString>

namespace varn {

// A piece of SQL with its parameters. The casts written in `sql` convert the
// texts on the server.
struct SQLFragment
{
    QString sql;
    SQLParameters parameters;

    bool operator==(const SQLFragment &) const = default;
};

} // namespace varn
