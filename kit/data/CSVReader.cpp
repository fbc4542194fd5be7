#include "CSVReader.h"

#include "core/DisplayText.h"
#include "core/NumberText.h"
#include "data/CSVRecords.h"

#include <QSet>

#include <utility>

namespace varn {

namespace {

// Builds records of strings for csvrecords::parseRecords(). A field that
// was never quoted is absent (COPY's NULL) when it equals nullToken, or,
// with no token, when it is empty; a quoted field is always text, so "" is
// an empty text and a quoted token is the token's text.
struct StringFields
{
    QString nullToken;
    CSVRow record;
    QString field;

    void append(const char16_t *from, qsizetype count) { field.append(reinterpret_cast<const QChar *>(from), count); }
    void appendQuote() { field.append(QLatin1Char('"')); }
    bool fieldIsEmpty() const { return field.isEmpty(); }
    qsizetype fieldCount() const { return record.size(); }
    void endField(bool quoted)
    {
        if (!quoted && (nullToken.isEmpty() ? field.isEmpty() : field == nullToken))
            record.append(std::nullopt);
        else
            record.append(std::optional<QString>(std::move(field)));
        field = QString();
    }
    CSVRow takeRecord()
    {
        const qsizetype width = record.size();
        CSVRow taken = std::move(record);
        record = CSVRow();
        record.reserve(width);
        return taken;
    }
};

// Hands each record of the text to onRecord(CSVRow &&, bool emptyLine)
// until it returns false; the fields read NULL by `nullToken`, which
// onRecord may change between records.
template <typename OnRecord>
void parseRecords(QStringView text, QStringView delimiter, StringFields &fields, OnRecord &&onRecord,
                  std::optional<qsizetype> *unclosedQuote = nullptr)
{
    const auto *chars = reinterpret_cast<const char16_t *>(text.data());
    csvrecords::parseRecords(
        chars, text.size(), 0, reinterpret_cast<const char16_t *>(delimiter.data()), delimiter.size(), fields,
        [&](bool emptyLine) { return onRecord(fields.takeRecord(), emptyLine); }, unclosedQuote);
}

QString syntheticName(qsizetype position)
{
    return QStringLiteral("column") + QString::number(position);
}

} // namespace

CSVReader::CSVReader(QStringView text, const Options &options)
{
    csvrecords::RecordGroups<CSVRow> groups(options.hasHeader);
    StringFields fields;
    // The header's names are read without the NULL token.
    fields.nullToken = groups.readingHeader() ? QString() : options.nullToken;
    std::optional<qsizetype> unclosedQuote;
    parseRecords(
        text, options.delimiter, fields,
        [&](CSVRow &&record, bool emptyLine) {
            groups.take(
                std::move(record), emptyLine,
                [&](CSVRow &&names) {
                    m_header.reserve(names.size());
                    for (const std::optional<QString> &name : names)
                        m_header.append(name.value_or(QString()));
                },
                [&](CSVRow &&row) {
                    m_rows.append(std::move(row));
                    return true;
                });
            fields.nullToken = groups.readingHeader() ? QString() : options.nullToken;
            return true;
        },
        &unclosedQuote);
    if (unclosedQuote)
        m_unclosedQuoteLine = csvrecords::lineAt(reinterpret_cast<const char16_t *>(text.data()), *unclosedQuote);

    if (options.hasHeader) {
        if (!groups.haveFirstRecord())
            m_header.append(syntheticName(1));
    } else {
        const qsizetype count = qMax<qsizetype>(1, groups.firstRecordWidth());
        m_header.reserve(count);
        for (qsizetype position = 1; position <= count; ++position)
            m_header.append(syntheticName(position));
    }
}

bool CSVReader::looksLikeHeader(QStringView text, QStringView delimiter)
{
    const QStringView start = text.first(leadingCharactersLength(text, headerGuessCharacters));
    CSVRow first;
    StringFields fields;
    parseRecords(start, delimiter, fields, [&](CSVRow &&record, bool) {
        first = std::move(record);
        return false;
    });
    if (first.isEmpty())
        return false;
    QSet<QString> seen;
    for (const std::optional<QString> &field : first) {
        if (!field || field->isEmpty() || parseDoubleStrict(*field, DoubleSyntax::cLibrary) || seen.contains(*field))
            return false;
        seen.insert(*field);
    }
    return true;
}

} // namespace varn
