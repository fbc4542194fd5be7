/*
 * Renders result rows as clipboard text in five shapes: TSV, CSV, a JSON array, INSERT statements
 * and UPDATE statements. Each function builds its whole string in one pass and returns it.
 * Per-cell escaping, SQL literals and JSON objects come from ExportWriter's static helpers, so
 * copied text is escaped the same way as an exported file. No state is kept between calls.
 */
#include "CopyRendering.h"

#include "ExportWriter.h"
#include "JsonNode.h"
#include "core/SQLIdentifier.h"

namespace varn::CopyRendering {

QString tsv(const QList<ResultColumn> &columns, const QList<ResultRow> &rows, bool includeHeader)
{
    QString out;
    if (includeHeader) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += u'\t';
            out += columns[i].name;
        }
        out += u'\n';
    }
    for (const ResultRow &row : rows) {
        // Each row writes as many fields as it has values, not as many as there are columns, so a
        // short or long row gives a line of its own width.
        for (qsizetype i = 0; i < row.values.size(); ++i) {
            if (i > 0)
                out += u'\t';
            if (row.values[i].isNull())
                out += QLatin1StringView("NULL");
            else
                ExportWriter::appendTsvField(out, row.values[i].loadableText());
        }
        out += u'\n';
    }
    return out;
}

QString csv(const QList<ResultColumn> &columns, const QList<ResultRow> &rows, bool includeHeader)
{
    QString out;
    if (includeHeader) {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i > 0)
                out += u',';
            ExportWriter::appendCsvField(out, columns[i].name);
        }
        out += QLatin1StringView("\r\n");
    }
    for (const ResultRow &row : rows) {
        for (qsizetype i = 0; i < row.values.size(); ++i) {
            if (i > 0)
                out += u',';
            // A NULL leaves the field empty, while an empty text is quoted by appendCsvField, so
            // the two stay apart: the row [NULL, ""] gives ,"" and then CRLF.
            if (!row.values[i].isNull())
                ExportWriter::appendCsvField(out, row.values[i].loadableText());
        }
        out += QLatin1StringView("\r\n");
    }
    return out;
}

QString json(const QList<ResultColumn> &columns, const QList<ResultRow> &rows)
{
    // Each row becomes an object through rowObject, which pairs columns and values up to the
    // shorter list. The objects are gathered first so that the array is pretty-printed in a single
    // pass.
    QList<JsonNode> objects;
    objects.reserve(rows.size());
    for (const ResultRow &row : rows)
        objects.append(ExportWriter::rowObject(columns, row));
    return JsonNode::array(std::move(objects)).toPrettyText();
}

QString sqlInsert(QStringView table, const QList<ResultColumn> &columns, const QList<ResultRow> &rows)
{
    // The prefix is built once and repeated for every row; the table text goes in as given, and
    // only the column names are quoted.
    const QString prefix = ExportWriter::insertPrefix(table, columns);
    QString out;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (r > 0)
            out += u'\n';
        out += prefix;
        const QList<PGValue> &values = rows[r].values;
        // Every value of the row is written even when the row and the column list differ in
        // length.
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (i > 0)
                out += QLatin1StringView(", ");
            ExportWriter::appendSqlLiteral(out, values[i]);
        }
        out += QLatin1StringView(");");
    }
    return out;
}

std::optional<QString> sqlUpdate(QStringView table, const QList<ResultColumn> &columns, const QList<ResultRow> &rows,
                                 const QStringList &keyColumns)
{
    // With no key there would be no WHERE clause at all, so nothing is produced.
    if (keyColumns.isEmpty())
        return std::nullopt;
    QStringList statements;
    for (const ResultRow &row : rows) {
        // Columns and values are paired only up to the shorter list; any surplus on either side is
        // ignored.
        const qsizetype count = qMin(columns.size(), row.values.size());
        QStringList setItems;
        QStringList conditions;
        QStringList keysSeen;
        for (qsizetype i = 0; i < count; ++i) {
            const QString &name = columns[i].name;
            const PGValue &value = row.values[i];
            QString item = SQLIdentifier::quote(name);
            // The match is on the exact, case-sensitive column name. For example, with key id and
            // a row id=7, name='x', the row gives UPDATE t SET name = 'x' WHERE id = 7, with both
            // names quoted.
            if (keyColumns.contains(name)) {
                if (value.isNull()) {
                    item += QLatin1StringView(" IS NULL");
                } else {
                    item += QLatin1StringView(" = ");
                    ExportWriter::appendSqlLiteral(item, value);
                }
                conditions.append(item);
                // When a key column appears twice, both copies join the WHERE clause, but keysSeen
                // records the name once.
                if (!keysSeen.contains(name))
                    keysSeen.append(name);
            } else {
                item += QLatin1StringView(" = ");
                ExportWriter::appendSqlLiteral(item, value);
                setItems.append(item);
            }
        }
        // A key only partly in the copied columns would match more rows than
        // the one copied; an empty SET list is no statement at all.
        bool keyComplete = true;
        for (const QString &key : keyColumns)
            keyComplete = keyComplete && keysSeen.contains(key);
        if (!keyComplete || setItems.isEmpty())
            continue;
        QString statement = QStringLiteral("UPDATE ");
        statement += table;
        statement += QLatin1StringView(" SET ") + setItems.join(QLatin1StringView(", "));
        statement += QLatin1StringView(" WHERE ") + conditions.join(QLatin1StringView(" AND ")) + u';';
        statements.append(statement);
    }
    // When every row was skipped, the result is none rather than an empty string.
    if (statements.isEmpty())
        return std::nullopt;
    return statements.join(u'\n');
}

} // namespace varn::CopyRendering
