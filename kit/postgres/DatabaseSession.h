#pragma once

#include "core/Catalog.h"
#include "core/ConnectionConfig.h"
#include "core/PGType.h"
#include "core/QueryResult.h"
#include "core/SQLParameters.h"

#include <QList>
#include <QString>
#include <limits>
#include <optional>

namespace varn {

// The interface through which statements run. Implementations are
// thread-safe and synchronous: callers run them on the session's own worker
// thread. Failures are thrown as varn::Error subclasses.
class DatabaseSession {
public:
    static constexpr qint64 noRowLimit = std::numeric_limits<qint64>::max();

    virtual ~DatabaseSession() = default;

    virtual ConnectionStatus status() const = 0;
    virtual TransactionState transactionState() const = 0;
    virtual PGTypeMap typeMap() const = 0;
    virtual std::optional<ServerCapabilities> capabilities() const = 0;

    virtual void connect() = 0;
    virtual void disconnect() = 0;
    virtual QueryResult execute(const QString &sql, const SQLParameters &parameters, qint64 rowLimit) = 0;
    virtual void cancelCurrentQuery() = 0;

    // Shorthands. Implementations add `using DatabaseSession::execute;` so
    // these stay visible next to their override.
    QueryResult execute(const QString &sql) { return execute(sql, {}, noRowLimit); }
    QueryResult execute(const QString &sql, const SQLParameters &parameters)
    {
        return execute(sql, parameters, noRowLimit);
    }
};

} // namespace varn
