#pragma once

#include "Error.h"
#include "PGType.h"
#include "PGValue.h"
#include "ReferenceDate.h"
#include "ResultPages.h"

#include <QHashFunctions>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <memory>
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

class QueryResult;

// How the stored cells of a result read as values: set on a result whose
// statement sent its columns as text, to read each as its column's type.
class ResultCellTyping
{
public:
    virtual ~ResultCellTyping() = default;
    // The value a non-null cell of that column reads as, from its stored value.
    virtual PGValue value(const PGValue &stored, qsizetype column) const = 0;
};

// One row of a result, read in place: no values are made until a cell is
// asked for. Valid while the result it came from lives.
class ResultRowView
{
public:
    ResultRowView(const QueryResult &result, qsizetype row) : m_result(&result), m_row(row) {}

    qsizetype index() const { return m_row; }
    qsizetype size() const;
    bool isNull(qsizetype column) const;
    PGValue value(qsizetype column) const;
    QString displayText(qsizetype column) const;
    // PGValue::loadableText() of the cell, made without a value where it is
    // the display text.
    QString loadableText(qsizetype column) const;
    // QueryResult::storedBytes() of the cell.
    std::optional<QByteArrayView> storedBytes(qsizetype column) const;
    ResultRow toRow() const;

private:
    const QueryResult *m_result;
    qsizetype m_row;
};

// The answer to one statement. No equality.
// Screens read cells only through rowCount(), columnCount(), value(),
// displayText(), row() and rowView(), and build results with appendRow(),
// so that how the rows are stored stays the result's own business.
//
// Rows received from the server are kept in column pages shared by every
// copy (copying a result is cheap, and any thread may read a copy); rows
// built with appendRow() are kept as rows.
class QueryResult
{
public:
    QList<ResultColumn> columns;

    qsizetype rowCount() const;
    qsizetype columnCount() const { return columns.size(); }
    bool isNull(qsizetype row, qsizetype column) const;
    PGValue value(qsizetype row, qsizetype column) const;
    QString displayText(qsizetype row, qsizetype column) const;
    ResultRow row(qsizetype row) const;
    ResultRowView rowView(qsizetype row) const { return ResultRowView(*this, row); }
    // The cell's bytes as the session received them (a null view for NULL),
    // for a column kept as bytes in received rows that no typing reads;
    // none otherwise. A text column's bytes are its UTF-8 text. Valid while
    // the result lives.
    std::optional<QByteArrayView> storedBytes(qsizetype row, qsizetype column) const;
    void appendRow(ResultRow row);
    // Drops every row; columns and the rest stay.
    void clearRows();

    // The rows as the session received them; replaces any rows held.
    void setPages(std::shared_ptr<const ResultPages> pages);
    // Every cell held or appended later reads through `typing` from now on,
    // made only when the cell is read; none reads the cells as stored.
    void setCellTyping(std::shared_ptr<const ResultCellTyping> typing);

    QString command;
    std::optional<qint64> affectedRows;
    double duration = 0.0; // seconds
    QStringList notices;

private:
    friend class ResultRowView;

    PGValue storedValue(qsizetype row, qsizetype column) const;

    std::shared_ptr<const ResultPages> m_pages;
    QList<ResultRow> m_rows;
    std::shared_ptr<const ResultCellTyping> m_typing;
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
    // present, joined by line breaks; the last line ends in " [SQLSTATE]".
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
