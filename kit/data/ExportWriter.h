#pragma once

#include "ExportFieldsUtf8.h"
#include "JsonNode.h"
#include "core/LoadableUtf8.h"
#include "core/PGValue.h"
#include "core/QueryResult.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

namespace varn {

// The file formats of the export. The text is the format's label and
// identity.
enum class ExportFormat { csv, tsv, json, sqlInsert };

QString toText(ExportFormat format);
// Exactly "CSV", "TSV", "JSON" or "SQL INSERT"; anything else is none.
std::optional<ExportFormat> exportFormatFromText(QStringView text);
// All formats in picker order.
const QList<ExportFormat> &allExportFormats();
// "csv", "tsv", "json", "sql".
QString fileExtension(ExportFormat format);
size_t qHash(ExportFormat format, size_t seed = 0);

// Used by the CSV and TSV formats only.
struct ExportOptions
{
    bool includeHeader = true;
    // What a NULL cell becomes, written unchanged.
    QString nullToken;

    bool operator==(const ExportOptions &) const = default;
};

// Receives each piece of output in order. The view is valid during the call
// only.
using ExportSink = std::function<void(QStringView)>;

// Writes result rows in one export format, piece by piece: every call hands
// its text to the sink at once and nothing is kept, so an export of any size
// can be streamed page by page. begin() once, appendRow() per row, end() once.
class ExportWriter
{
public:
    ExportWriter(ExportFormat format, QList<ResultColumn> columns, ExportOptions options, QString tableName,
                 ExportSink sink);

    // The CSV or TSV header line when includeHeader; "[" for JSON.
    void begin();
    void appendRow(const ResultRow &row);
    // The same, read in place from a result: a CSV or TSV row makes no
    // values, only the cells' display text.
    void appendRow(const ResultRowView &row);
    // "\n]\n" for JSON; nothing for the others.
    void end();

    // Whether appendUtf8Row() can write this format: CSV, TSV and JSON.
    bool writesUtf8Rows() const { return m_utf8Rows; }
    // A row given by its cells' loadable texts (Case::Null for NULL),
    // written to `out` as the UTF-8 of what appendRow() sends for the same
    // values, without making them.
    void appendUtf8Row(const QList<LoadableUtf8> &cells, QByteArray &out);

    // Whether writeUtf8Row() can write this format: CSV and TSV, whose
    // cells are written one after the other.
    bool writesUtf8Fields() const { return m_utf8Rows && m_format != ExportFormat::json; }
    // The most bytes writeUtf8Row() writes for `width` cells whose texts
    // hold at most `textBytes` bytes in all.
    qsizetype utf8RowBound(qsizetype width, qsizetype textBytes) const
    {
        return 2 * textBytes + width * (3 + m_nullTokenUtf8.size()) + 2;
    }
    // appendUtf8Row() for a format whose writesUtf8Fields(), written at `to`
    // (room for utf8RowBound()) with the cells given one by one by
    // `cell(i)`, the end of what it wrote returned. A row for which `cell`
    // gives nothing is not written: then nullptr. `whole`, a text that
    // holds the bytes of most cells (the row as it came), is looked at once
    // for what a CSV field quotes; the cells within it are then not looked
    // at one by one for it.
    template <typename Cell>
    char *writeUtf8Row(char *to, qsizetype width, Cell &&cell, QByteArrayView whole = {})
    {
        Q_ASSERT(writesUtf8Fields());
        const bool csv = m_format == ExportFormat::csv;
        const bool wholePlain = csv && !whole.isEmpty() && !ExportFieldsUtf8::holdsCsvSpecial(whole);
        const std::less_equal<const char *> atOrBefore;
        const auto inWhole = [&](QByteArrayView text) {
            return atOrBefore(whole.data(), text.data())
                   && atOrBefore(text.data() + text.size(), whole.data() + whole.size());
        };
        for (qsizetype i = 0; i < width; ++i) {
            const std::optional<LoadableUtf8> text = cell(i);
            if (!text)
                return nullptr;
            if (i > 0)
                *to++ = csv ? ',' : '\t';
            if (text->valueCase == PGValue::Case::Null) {
                to = ExportFieldsUtf8::copy(to, m_nullTokenUtf8);
            } else if (csv) {
                to = ExportFieldsUtf8::writeCsv(to, text->text, m_nullTokenUtf8, wholePlain && inWhole(text->text));
            } else {
                to = ExportFieldsUtf8::writeTsv(to, text->text);
            }
        }
        if (csv)
            *to++ = '\r';
        *to++ = '\n';
        m_firstRow = false;
        return to;
    }

    ExportFormat format() const { return m_format; }
    const QList<ResultColumn> &columns() const { return m_columns; }
    const ExportOptions &options() const { return m_options; }
    const QString &tableName() const { return m_tableName; }
    // True until the first row has been written.
    bool firstRow() const { return m_firstRow; }

    // The JSON value of a cell: booleans, integers and finite doubles as JSON
    // values, other doubles as "inf", "-inf", "nan" strings, decimals as
    // strings, a json cell as its own document read verbatim (duplicate
    // keys, escapes and numbers kept as written; a string when it does not
    // parse), NULL as null, anything else as its display text.
    static JsonNode jsonValue(const PGValue &value);
    // Quoted, with quotes doubled, when the text holds a comma, a double
    // quote, a line feed or a carriage return; otherwise unchanged.
    static QString csvEscape(QStringView text);
    // Backslash, tab, line feed and carriage return written as \\, \t, \n, \r.
    static QString tsvEscape(QStringView text);
    // The SQL literal of a cell. A decimal is written bare only when it is
    // a plain number; NaN, Infinity or money text are quoted like text. A
    // text with a backslash (and bytea) is written E'...', which reads the
    // same whatever the session's standard_conforming_strings.
    static QString sqlLiteral(const PGValue &value);

    // Internal pieces shared with CopyRendering.
    static void appendCsvField(QString &out, QStringView text, QStringView nullToken = {});
    static void appendTsvField(QString &out, QStringView text);
    static void appendSqlLiteral(QString &out, const PGValue &value);
    // "INSERT INTO <table> (<quoted columns>) VALUES (" for the columns.
    static QString insertPrefix(QStringView table, const QList<ResultColumn> &columns);
    // The row as one JSON object, pairwise with the columns up to the
    // shorter list; a later column with the same name wins.
    static JsonNode rowObject(const QList<ResultColumn> &columns, const ResultRow &row);

private:
    void send(QStringView text) { m_sink(text); }
    template <typename Row>
    void appendCells(const Row &row);
    template <typename Row>
    static JsonNode objectOf(const QList<ResultColumn> &columns, const Row &row);

    ExportFormat m_format;
    QList<ResultColumn> m_columns;
    ExportOptions m_options;
    QString m_tableName;
    ExportSink m_sink;
    bool m_firstRow = true;
    QString m_insertPrefix; // made once, used per row
    QString m_line;         // reused for every row to spare allocations
    bool m_utf8Rows = false;
    QByteArray m_nullTokenUtf8;
    // JSON members of a row in written order: `"key":` (after a comma but
    // for the first) and the column whose value it takes; made for the
    // row width first seen.
    struct JsonMember
    {
        QByteArray prefix;
        qsizetype column = 0;
    };
    QList<JsonMember> m_jsonMembers;
    qsizetype m_jsonWidth = -1;
};

} // namespace varn
