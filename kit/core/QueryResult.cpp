/*
 * Reads a result's cells from one of two stores: shared column pages after setPages(), or plain
 * rows built by appendRow(). The two are not filled at once, because setPages() clears the rows
 * and appendRow() turns any pages into rows before appending. When a cell typing is set, each read
 * passes a non-null cell's stored value through it. The file also hashes columns, rows and history
 * entries, words server errors for users and converts history entries to and from JSON.
 */
#include "QueryResult.h"

#include "HashCombine.h"
#include "JsonFields.h"
#include "UuidText.h"

namespace varn {

size_t qHash(const ResultColumn &c, size_t seed)
{
    return hashing::hashFields(seed, c.name, c.typeOID, c.typeName, c.kind);
}

size_t qHash(const ResultRow &row, size_t seed)
{
    return hashing::hashFields(seed, row.values);
}

qsizetype QueryResult::rowCount() const
{
    return m_pages ? qsizetype(m_pages->rowCount()) : m_rows.size();
}

bool QueryResult::isNull(qsizetype row, qsizetype column) const
{
    return m_pages ? m_pages->isNull(row, int(column)) : m_rows.at(row).values.at(column).isNull();
}

PGValue QueryResult::storedValue(qsizetype row, qsizetype column) const
{
    return m_pages ? m_pages->value(row, int(column)) : m_rows.at(row).values.at(column);
}

PGValue QueryResult::value(qsizetype row, qsizetype column) const
{
    PGValue stored = storedValue(row, column);
    // A NULL stays null whatever the typing, so the typing is only ever handed non-null stored
    // values.
    if (!m_typing || stored.isNull())
        return stored;
    return m_typing->value(stored, column);
}

QString QueryResult::displayText(qsizetype row, qsizetype column) const
{
    // With a typing the text has to come from the typed value. The pages' direct text path, which
    // makes no PGValue, serves only untyped results.
    if (m_typing)
        return value(row, column).displayText();
    return m_pages ? m_pages->displayText(row, int(column)) : m_rows.at(row).values.at(column).displayText();
}

std::optional<QByteArrayView> QueryResult::storedBytes(qsizetype row, qsizetype column) const
{
    // Bytes are handed out only from untyped pages, since a typing makes a cell's value differ
    // from the bytes it was stored as.
    if (!m_pages || m_typing)
        return std::nullopt;
    return m_pages->storedBytes(row, int(column));
}

ResultRow QueryResult::row(qsizetype row) const
{
    // Untyped plain rows are returned as stored. Any other row is built cell by cell through
    // value(), so typing and the pages' readers apply.
    if (!m_pages && !m_typing)
        return m_rows.at(row);
    ResultRow values;
    // The pages give one column count for every row, while a plain row is measured by its own
    // values.
    const qsizetype count = m_pages ? m_pages->columnCount() : m_rows.at(row).values.size();
    values.values.reserve(count);
    for (qsizetype column = 0; column < count; ++column)
        values.values.append(value(row, column));
    return values;
}

void QueryResult::appendRow(ResultRow row)
{
    if (m_pages) {
        // Received rows become plain rows first, as stored; building on a
        // received result is rare and never large.
        QList<ResultRow> rows;
        // rowCount() still reads the pages here, because m_pages is reset only after the copy. For
        // example, a paged result of 3 rows becomes 3 plain rows, and the appended row makes 4.
        rows.reserve(rowCount() + 1);
        const int count = m_pages->columnCount();
        for (qsizetype r = 0; r < rowCount(); ++r) {
            ResultRow &stored = rows.emplace_back();
            stored.values.reserve(count);
            for (int column = 0; column < count; ++column)
                stored.values.append(m_pages->value(r, column));
        }
        m_rows = std::move(rows);
        m_pages.reset();
    }
    m_rows.append(std::move(row));
}

void QueryResult::clearRows()
{
    m_pages.reset();
    m_rows.clear();
}

void QueryResult::setPages(std::shared_ptr<const ResultPages> pages)
{
    // Clearing the rows first leaves the pages as the only store of cells.
    m_rows.clear();
    m_pages = std::move(pages);
}

void QueryResult::setCellTyping(std::shared_ptr<const ResultCellTyping> typing)
{
    m_typing = std::move(typing);
}

qsizetype ResultRowView::size() const
{
    if (m_result->m_pages)
        return m_result->m_pages->columnCount();
    return m_result->m_rows.at(m_row).values.size();
}

bool ResultRowView::isNull(qsizetype column) const
{
    return m_result->isNull(m_row, column);
}

PGValue ResultRowView::value(qsizetype column) const
{
    return m_result->value(m_row, column);
}

QString ResultRowView::displayText(qsizetype column) const
{
    return m_result->displayText(m_row, column);
}

QString ResultRowView::loadableText(qsizetype column) const
{
    return displayText(column);
}

std::optional<QByteArrayView> ResultRowView::storedBytes(qsizetype column) const
{
    return m_result->storedBytes(m_row, column);
}

ResultRow ResultRowView::toRow() const
{
    return m_result->row(m_row);
}

PGServerError::PGServerError(const QString &severity, const QString &sqlState, const QString &message,
                             std::optional<QString> detail, std::optional<QString> hint,
                             std::optional<qint64> position)
    : severity(severity)
    , sqlState(sqlState)
    , message(message)
    , detail(std::move(detail))
    , hint(std::move(hint))
    , position(position)
{
}

bool PGServerError::isFailedTransaction() const
{
    return sqlState == u"25P02";
}

QString PGServerError::userDescription() const
{
    // With severity "ERROR", message "x", no detail or hint, and SQLSTATE "42601", this gives
    // "ERROR: x [42601]".
    QString text = severity + QStringLiteral(": ") + message;
    if (detail)
        text += QStringLiteral("\nDetail: ") + *detail;
    if (hint)
        text += QStringLiteral("\nHint: ") + *hint;
    // On the last line: a line of its own for five characters is a line lost.
    text += QStringLiteral(" [") + sqlState + u']';
    return text;
}

size_t qHash(const QueryHistoryEntry &e, size_t seed)
{
    return hashing::hashFields(seed, e.id, e.sql, e.executedAt, e.durationSeconds, e.succeeded, e.connectionName);
}

QJsonObject toJson(const QueryHistoryEntry &e)
{
    QJsonObject object;
    object.insert(u"id", uuidUpperText(e.id));
    object.insert(u"sql", e.sql);
    // The date is written as its raw seconds double, so it reads back exactly.
    object.insert(u"executedAt", e.executedAt.seconds);
    object.insert(u"durationSeconds", e.durationSeconds);
    object.insert(u"succeeded", e.succeeded);
    object.insert(u"connectionName", e.connectionName);
    return object;
}

std::optional<QueryHistoryEntry> queryHistoryEntryFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = jsonReadUuid(object, u"id");
    const auto sql = jsonReadString(object, u"sql");
    const auto executedAt = jsonReadDate(object, u"executedAt");
    const auto durationSeconds = jsonReadDouble(object, u"durationSeconds");
    const auto succeeded = jsonReadBool(object, u"succeeded");
    const auto connectionName = jsonReadString(object, u"connectionName");
    if (!id || !sql || !executedAt || !durationSeconds || !succeeded || !connectionName)
        return std::nullopt;
    return QueryHistoryEntry{*id, *sql, *executedAt, *durationSeconds, *succeeded, *connectionName};
}

} // namespace varn
