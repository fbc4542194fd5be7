/*
 * Turns result rows into CSV, TSV, JSON or SQL INSERT text along two paths. appendRow builds each
 * row as a QString and hands it to the sink at once. appendUtf8Row and writeUtf8Row write CSV, TSV
 * or JSON bytes straight from the cells' loadable UTF-8 texts. Static helpers for fields, SQL
 * literals, JSON values and the insert prefix are shared with CopyRendering. A writer keeps
 * per-export state between calls: whether a row has been written (which decides the JSON commas),
 * the cached insert prefix, a reused line buffer and the JSON member layout of the UTF-8 path.
 */
#include "ExportWriter.h"

#include "core/NumberText.h"
#include "core/SQLIdentifier.h"
#include "core/Utf8Text.h"

#include <cmath>
#include <cstring>

namespace varn {

namespace {

struct FormatInfo
{
    ExportFormat format;
    const char16_t *label;
    const char16_t *extension;
};

// toText and fileExtension index this table by the enum's integer value, so its entries must stay
// in the enum's declaration order.
constexpr FormatInfo kFormats[] = {
    {ExportFormat::csv, u"CSV", u"csv"},
    {ExportFormat::tsv, u"TSV", u"tsv"},
    {ExportFormat::json, u"JSON", u"json"},
    {ExportFormat::sqlInsert, u"SQL INSERT", u"sql"},
};

// Only ASCII 0-9 counts, so digits from other scripts never make a text read as a bare SQL number.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Optional sign, digits with an optional fraction (or a fraction alone),
// optional exponent: what SQL reads as a numeric constant. Anything else
// (NaN, Infinity, "$1,234.56") must be quoted or the statement will not run.
bool isPlainNumber(QStringView text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && (text[i] == u'+' || text[i] == u'-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && isAsciiDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && isAsciiDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    // At least one digit must appear before or after the point. "-.5" and "3." pass, while "." and
    // "+" alone fail here.
    if (digits == 0)
        return false;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        qsizetype exponentDigits = 0;
        while (i < n && isAsciiDigit(text[i])) {
            ++i;
            ++exponentDigits;
        }
        // "1e" and "1e+" fail, because an exponent needs digits of its own.
        if (exponentDigits == 0)
            return false;
    }
    // Any text left over rejects the whole value. "1,234" stops at the comma and "12abc" stops at
    // the a, so both get quoted.
    return i == n;
}

// The text between two quote characters, each quote inside doubled: the
// form of SQL string literals and of quoted CSV fields.
void appendEnclosed(QString &out, QStringView text, char16_t quote)
{
    out += QChar(quote);
    qsizetype runStart = 0;
    // Runs between quotes are copied whole, each ending with its quote, and a second quote is then
    // added. The text a"b with " as the quote becomes "a""b".
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == quote) {
            out += text.sliced(runStart, i + 1 - runStart);
            out += QChar(quote);
            runStart = i + 1;
        }
    }
    out += text.sliced(runStart);
    out += QChar(quote);
}

// An SQL string literal that reads the same whatever the session's
// standard_conforming_strings: with a backslash inside, the escape form
// with backslashes doubled, which reads them as written in both settings.
void appendStringLiteral(QString &out, QStringView text)
{
    // Without a backslash the plain form is enough: it's becomes 'it''s'.
    if (!text.contains(u'\\')) {
        appendEnclosed(out, text, u'\'');
        return;
    }
    out += QLatin1StringView("E'");
    for (const QChar c : text) {
        // In the E form both the backslash and the quote are doubled: a\b'c becomes E'a\\b''c'.
        if (c == u'\\' || c == u'\'')
            out += c;
        out += c;
    }
    out += u'\'';
}

// The text must not be empty, because text[0] is read. appendCsvField tests isEmpty() before
// calling this. A surrogate pair is joined so that a combining mark outside the BMP is still
// recognised.
char32_t firstCodePoint(QStringView text)
{
    if (text.size() > 1 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    return text[0].unicode();
}

} // namespace

QString toText(ExportFormat format)
{
    return QString::fromUtf16(kFormats[static_cast<int>(format)].label);
}

std::optional<ExportFormat> exportFormatFromText(QStringView text)
{
    // The labels are matched exactly and case-sensitively, so "csv" gives none.
    for (const FormatInfo &info : kFormats)
        if (text == QStringView(info.label))
            return info.format;
    return std::nullopt;
}

const QList<ExportFormat> &allExportFormats()
{
    // This list is kept apart from kFormats but holds the same four formats in the same order.
    static const QList<ExportFormat> all = {ExportFormat::csv, ExportFormat::tsv, ExportFormat::json,
                                            ExportFormat::sqlInsert};
    return all;
}

QString fileExtension(ExportFormat format)
{
    return QString::fromUtf16(kFormats[static_cast<int>(format)].extension);
}

size_t qHash(ExportFormat format, size_t seed)
{
    // The format hashes as its underlying integer.
    return ::qHash(static_cast<int>(format), seed);
}

ExportWriter::ExportWriter(ExportFormat format, QList<ResultColumn> columns, ExportOptions options, QString tableName,
                           ExportSink sink)
    : m_format(format),
      m_columns(std::move(columns)),
      m_options(std::move(options)),
      m_tableName(std::move(tableName)),
      m_sink(std::move(sink))
{
    // Only INSERT rows use the prefix, so it is built only for that format.
    if (m_format == ExportFormat::sqlInsert)
        m_insertPrefix = insertPrefix(m_tableName, m_columns);
    // A token that UTF-8 cannot hold as it is (a lone surrogate) would not
    // compare the same in bytes: such rows take the values' way.
    m_nullTokenUtf8 = m_options.nullToken.toUtf8();
    // The UTF-8 path is off for SQL INSERT. It is also off when the token does not survive a round
    // trip through UTF-8; an empty token always does.
    m_utf8Rows = m_format != ExportFormat::sqlInsert && QString::fromUtf8(m_nullTokenUtf8) == m_options.nullToken;
}

void ExportWriter::begin()
{
    switch (m_format) {
    case ExportFormat::csv:
    case ExportFormat::tsv: {
        if (!m_options.includeHeader)
            return;
        // The header goes through the same field escaping as the cells, so a column name holding a
        // comma is quoted in CSV.
        const bool csv = m_format == ExportFormat::csv;
        QString line;
        for (qsizetype i = 0; i < m_columns.size(); ++i) {
            if (i > 0)
                line += csv ? u',' : u'\t';
            if (csv)
                appendCsvField(line, m_columns[i].name);
            else
                appendTsvField(line, m_columns[i].name);
        }
        line += csv ? QLatin1StringView("\r\n") : QLatin1StringView("\n");
        send(line);
        return;
    }
    case ExportFormat::json:
        // Each row adds "\n" or ",\n" before its object and end() closes with "\n]\n", so an
        // export with no rows gives "[\n]\n".
        send(u"[");
        return;
    case ExportFormat::sqlInsert:
        return;
    }
}

namespace {

// A ResultRow read the way a ResultRowView is.
struct ListedRow
{
    // The row is held by reference, so a ListedRow must not outlive the ResultRow it wraps;
    // appendCells and objectOf use it only within the call.
    const ResultRow &row;

    qsizetype size() const { return row.values.size(); }
    bool isNull(qsizetype column) const { return row.values[column].isNull(); }
    const PGValue &value(qsizetype column) const { return row.values[column]; }
    QString loadableText(qsizetype column) const { return row.values[column].loadableText(); }
};

} // namespace

void ExportWriter::appendRow(const ResultRow &row)
{
    appendCells(ListedRow{row});
}

void ExportWriter::appendRow(const ResultRowView &row)
{
    appendCells(row);
}

template <typename Row>
void ExportWriter::appendCells(const Row &row)
{
    // resize(0) keeps the buffer's capacity, so later rows of similar length reuse it without
    // allocating.
    m_line.resize(0);
    switch (m_format) {
    case ExportFormat::csv:
    case ExportFormat::tsv: {
        const bool csv = m_format == ExportFormat::csv;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                m_line += csv ? u',' : u'\t';
            // A NULL writes the token unescaped. In CSV, a text equal to the token is quoted
            // because the token is passed to appendCsvField, so the two can still be told apart.
            if (row.isNull(i))
                m_line += m_options.nullToken;
            else if (csv)
                appendCsvField(m_line, row.loadableText(i), m_options.nullToken);
            else
                appendTsvField(m_line, row.loadableText(i));
        }
        m_line += csv ? QLatin1StringView("\r\n") : QLatin1StringView("\n");
        break;
    }
    case ExportFormat::json:
        // The comma goes before every object except the first, which is why m_firstRow is cleared
        // only after the text has been sent.
        m_line += m_firstRow ? QLatin1StringView("\n") : QLatin1StringView(",\n");
        m_line += objectOf(m_columns, row).toCompactText();
        break;
    case ExportFormat::sqlInsert:
        m_line += m_insertPrefix;
        for (qsizetype i = 0; i < row.size(); ++i) {
            if (i > 0)
                m_line += QLatin1StringView(", ");
            appendSqlLiteral(m_line, row.value(i));
        }
        m_line += QLatin1StringView(");\n");
        break;
    }
    // The sink sees a view of m_line that the next row overwrites, so the view is valid only
    // during this call.
    send(m_line);
    m_firstRow = false;
}

namespace {

// A JSON string of valid UTF-8, escaped as JsonNode writes strings.
void appendJsonStringUtf8(QByteArray &out, QByteArrayView text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const uchar c = uchar(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Plain runs are copied whole at each escape rather than byte by byte.
        out += text.sliced(runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xf];
    }
    out += text.sliced(runStart);
    out += '"';
}

// jsonValue() of the value the cell stands for.
void appendJsonValueUtf8(QByteArray &out, const LoadableUtf8 &cell)
{
    switch (cell.valueCase) {
    // Each case mirrors jsonValue, so the bytes equal the UTF-8 of what appendRow writes for the
    // same value. Decimals and texts fall to the default case and become strings.
    case PGValue::Case::Null:
        out += "null";
        return;
    case PGValue::Case::Bool:
    case PGValue::Case::Int:
        out += cell.text;
        return;
    case PGValue::Case::Float:
        // "nan", "inf" and "-inf" are strings; numbers are bare.
        if (cell.text == "nan" || cell.text == "inf" || cell.text == "-inf")
            appendJsonStringUtf8(out, cell.text);
        else
            out += cell.text;
        return;
    case PGValue::Case::Json:
        // A json cell takes the QString path so that verbatim parsing and the fallback to a string
        // match jsonValue exactly.
        out += ExportWriter::jsonValue(PGValue::json(utf8Text(cell.text))).toCompactText().toUtf8();
        return;
    default:
        appendJsonStringUtf8(out, cell.text);
        return;
    }
}

} // namespace

void ExportWriter::appendUtf8Row(const QList<LoadableUtf8> &cells, QByteArray &out)
{
    // Only the CSV, TSV and JSON formats reach this method; SQL INSERT and a token that fails the
    // UTF-8 round trip are excluded in the constructor.
    Q_ASSERT(m_utf8Rows);
    switch (m_format) {
    case ExportFormat::csv:
    case ExportFormat::tsv: {
        // The row is written in place after one resize to the most it can
        // take: appending each piece to the array cost more than the rest.
        qsizetype textBytes = 0;
        for (const LoadableUtf8 &cell : cells)
            textBytes += cell.text.size();
        const qsizetype start = out.size();
        // The bound makes room for the worst case. Two cells "a" and "b" with an empty token give
        // 2*2 + 2*(3+0) + 2 = 12 bytes, and "a,b\r\n" then truncates the array to 5.
        out.resize(start + utf8RowBound(cells.size(), textBytes));
        char *const end = writeUtf8Row(out.data() + start, cells.size(),
                                       [&](qsizetype i) { return std::optional<LoadableUtf8>(cells[i]); });
        out.truncate(end - out.constData());
        return;
    }
    case ExportFormat::json:
        // The member layout is rebuilt only when the row width changes. A JsonNode object whose
        // values are the column indexes lets JsonNode's own rules decide the order and which
        // duplicate name survives; each surviving number then names the cell that the member
        // reads. With columns a, b, a, only one a remains, and its number says which cell
        // appendRow's object would show.
        if (m_jsonWidth != cells.size()) {
            // The members' order and which of equal names wins, as a row
            // object of the same columns has them.
            const qsizetype count = qMin(m_columns.size(), cells.size());
            QList<JsonNode::Member> members;
            for (qsizetype i = 0; i < count; ++i)
                members.append({m_columns[i].name, JsonNode::number(QString::number(i))});
            const JsonNode object = JsonNode::object(std::move(members));
            m_jsonMembers.clear();
            for (const JsonNode::Member &member : object.members()) {
                const QString prefix = (m_jsonMembers.isEmpty() ? QString() : QStringLiteral(","))
                                       + JsonNode::quote(member.first) + u':';
                // Every prefix after the first starts with a comma, so the members join without
                // separators of their own.
                m_jsonMembers.append({prefix.toUtf8(), member.second.text().toLongLong()});
            }
            m_jsonWidth = cells.size();
        }
        out += m_firstRow ? "\n{" : ",\n{";
        for (const JsonMember &member : std::as_const(m_jsonMembers)) {
            out += member.prefix;
            appendJsonValueUtf8(out, cells[member.column]);
        }
        out += '}';
        break;
    case ExportFormat::sqlInsert:
        // Nothing is written here: m_utf8Rows is never true for this format.
        break;
    }
    m_firstRow = false;
}

void ExportWriter::end()
{
    if (m_format == ExportFormat::json)
        send(u"\n]\n");
}

JsonNode ExportWriter::jsonValue(const PGValue &value)
{
    switch (value.caseOf()) {
    case PGValue::Case::Null:
        return JsonNode::null();
    case PGValue::Case::Bool:
        return JsonNode::boolean(value.boolValue());
    case PGValue::Case::Int:
        return JsonNode::number(QString::number(value.intValue()));
    case PGValue::Case::Float: {
        const double number = value.floatValue();
        if (!std::isfinite(number))
            return JsonNode::string(formatDouble(number)); // "nan", "inf", "-inf"
        return JsonNode::number(formatDouble(number));
    }
    case PGValue::Case::Decimal:
        // A decimal is written as its text in a JSON string, not as a JSON number.
        return JsonNode::string(value.text());
    case PGValue::Case::Json: {
        // Verbatim: duplicate keys, escapes and numbers stay as stored.
        std::optional<JsonNode> parsed = JsonNode::parse(value.text(), JsonNode::Reading::verbatim);
        if (parsed)
            return std::move(*parsed);
        // A json cell that does not parse is kept as a string of its raw text.
        return JsonNode::string(value.text());
    }
    case PGValue::Case::String:
    case PGValue::Case::Uuid:
    case PGValue::Case::Bytea:
    case PGValue::Case::TypedText:
    case PGValue::Case::UnknownBinary:
        break;
    }
    // Every remaining case is written as a string of its loadable text.
    return JsonNode::string(value.loadableText());
}

void ExportWriter::appendCsvField(QString &out, QStringView text, QStringView nullToken)
{
    // "" keeps an empty text apart from NULL's empty field, as in COPY, and
    // a text equal to the NULL token is quoted for the same reason. A
    // leading combining mark is quoted so that readers that go by
    // user-perceived characters do not join it with the delimiter before.
    bool needsQuotes = text.isEmpty() || QChar::isMark(firstCodePoint(text))
                       || (!nullToken.isEmpty() && text == nullToken);
    // The scan stops at the first comma, double quote, line feed or carriage return, since one of
    // them is enough to need quotes.
    for (QChar c : text) {
        if (c == u',' || c == u'"' || c == u'\n' || c == u'\r') {
            needsQuotes = true;
            break;
        }
    }
    if (needsQuotes)
        appendEnclosed(out, text, u'"');
    else
        out += text;
}

void ExportWriter::appendTsvField(QString &out, QStringView text)
{
    // Only the backslash, tab, line feed and carriage return are escaped, with plain runs between
    // them copied whole: a, tab, b becomes a\tb.
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const char16_t escaped = c == u'\\' ? u'\\' : c == u'\t' ? u't' : c == u'\n' ? u'n' : c == u'\r' ? u'r' : 0;
        if (!escaped)
            continue;
        out += text.sliced(runStart, i - runStart);
        out += u'\\';
        out += QChar(escaped);
        runStart = i + 1;
    }
    out += text.sliced(runStart);
}

void ExportWriter::appendSqlLiteral(QString &out, const PGValue &value)
{
    switch (value.caseOf()) {
    case PGValue::Case::Null:
        out += QLatin1StringView("NULL");
        return;
    case PGValue::Case::Bool:
        out += value.boolValue() ? QLatin1StringView("TRUE") : QLatin1StringView("FALSE");
        return;
    case PGValue::Case::Int:
        out += QString::number(value.intValue());
        return;
    case PGValue::Case::Float: {
        const double number = value.floatValue();
        // Quoted where a bare literal would not read back: nan, inf, and
        // -0, which SQL reads as the integer 0 negated.
        if (std::isfinite(number) && !(number == 0 && std::signbit(number))) {
            out += formatDouble(number);
        } else {
            out += u'\'';
            out += formatDouble(number);
            out += u'\'';
        }
        return;
    }
    case PGValue::Case::Decimal:
        // "12.50" is written bare, while "NaN" or "$1.00" become string literals.
        if (isPlainNumber(value.text()))
            out += value.text();
        else
            appendStringLiteral(out, value.text());
        return;
    case PGValue::Case::Bytea:
        // The escape form with a doubled backslash gives bytea's \x hex input whatever the setting
        // of standard_conforming_strings.
        out += QLatin1StringView("E'\\\\x");
        out += hexString(value.bytes());
        out += u'\'';
        return;
    case PGValue::Case::String:
    case PGValue::Case::Uuid:
    case PGValue::Case::Json:
    case PGValue::Case::TypedText:
    case PGValue::Case::UnknownBinary:
        break;
    }
    appendStringLiteral(out, value.loadableText());
}

QString ExportWriter::csvEscape(QStringView text)
{
    QString out;
    // No NULL token is passed, so only an empty text, a leading combining mark or a special
    // character leads to quotes.
    appendCsvField(out, text);
    return out;
}

QString ExportWriter::tsvEscape(QStringView text)
{
    QString out;
    appendTsvField(out, text);
    return out;
}

QString ExportWriter::sqlLiteral(const PGValue &value)
{
    QString out;
    appendSqlLiteral(out, value);
    return out;
}

QString ExportWriter::insertPrefix(QStringView table, const QList<ResultColumn> &columns)
{
    // The table text goes in as given and only the column names are quoted, so a caller must pass
    // a table name that is already quoted where it needs to be.
    QString out = QStringLiteral("INSERT INTO ");
    out += table;
    out += QLatin1StringView(" (");
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i > 0)
            out += QLatin1StringView(", ");
        out += SQLIdentifier::quote(columns[i].name);
    }
    out += QLatin1StringView(") VALUES (");
    return out;
}

JsonNode ExportWriter::rowObject(const QList<ResultColumn> &columns, const ResultRow &row)
{
    return objectOf(columns, ListedRow{row});
}

template <typename Row>
JsonNode ExportWriter::objectOf(const QList<ResultColumn> &columns, const Row &row)
{
    // Columns and values are paired only up to the shorter list.
    const qsizetype count = qMin(columns.size(), row.size());
    QList<JsonNode::Member> members;
    members.reserve(count);
    // The members are appended in column order, and JsonNode::object decides what happens to
    // repeated names.
    for (qsizetype i = 0; i < count; ++i)
        members.append({columns[i].name, jsonValue(row.value(i))});
    return JsonNode::object(std::move(members));
}

} // namespace varn
