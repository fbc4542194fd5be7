#pragma once

#include "Error.h"
#include "PGType.h"
#include "PGValue.h"
#include "ReferenceDate.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <optional>

namespace varn {

struct ResultColumn
{
    QString name;
    quint32 typeOID = 0;
    QString typeName;
    PGTypeKind kind = PGTypeKind::unknown;

    bool operator==(const ResultColumn &) const = default;
};
size_t qHash(const ResultColumn &column, size_t seed = 0);

struct ResultRow
{
    QList<PGValue> values;

    bool operator==(const ResultRow &) const = default;
};
size_t qHash(const ResultRow &row, size_t seed = 0);

// The answer to one statement. No equality.
// Screens read cells only through rowCount(), columnCount(), value(),
// displayText() and row(), and build results with appendRow(), so that how
// the rows are stored stays the result's own business.
struct QueryResult
{
    QList<ResultColumn> columns;
    QList<ResultRow> rows;

    qsizetype rowCount() const { return rows.size(); }
    qsizetype columnCount() const { return columns.size(); }
    bool isNull(qsizetype row, qsizetype column) const { return value(row, column).isNull(); }
    PGValue value(qsizetype row, qsizetype column) const { return rows.at(row).values.at(column); }
    QString displayText(qsizetype row, qsizetype column) const { return value(row, column).displayText(); }
    ResultRow row(qsizetype row) const { return rows.at(row); }
    void appendRow(ResultRow row) { rows.append(std::move(row)); }

    QString command;
    std::optional<qint64> affectedRows;
    double duration = 0.0; // seconds
    QStringList notices;
};

// An error the server reported for a statement.
class PGServerError : public ErrorOf<PGServerError>
{
public:
    QString severity;
    QString sqlState;
    QString message;
    std::optional<QString> detail;
    std::optional<QString> hint;
    std::optional<qint64> position; // 1-based character position in the statement

    PGServerError() = default;
    PGServerError(const QString &severity, const QString &sqlState, const QString &message,
                  std::optional<QString> detail = std::nullopt, std::optional<QString> hint = std::nullopt,
                  std::optional<qint64> position = std::nullopt);

    // The statement ran inside an aborted transaction (SQLSTATE 25P02).
    bool isFailedTransaction() const;
    // "SEVERITY: message", then "Detail: ..." and "Hint: ..." lines when
    // present, then "[SQLSTATE]", joined by line breaks.
    QString userDescription() const override;
};

// One recorded run of a query tab.
struct QueryHistoryEntry
{
    QUuid id;
    QString sql;
    ReferenceDate executedAt;
    double durationSeconds = 0.0;
    bool succeeded = false;
    QString connectionName;

    bool operator==(const QueryHistoryEntry &) const = default;
};
size_t qHash(const QueryHistoryEntry &entry, size_t seed = 0);
QJsonObject toJson(const QueryHistoryEntry &entry);
// None when a key is missing, a value has the wrong JSON type or "id" is not
// a UUID text; other keys are ignored.
std::optional<QueryHistoryEntry> queryHistoryEntryFromJson(const QJsonValue &value);

} // namespace varn
