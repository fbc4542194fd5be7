#include "CSVReader.h"

#include "core/DisplayText.h"
#include "core/NumberText.h"

#include <QSet>

#include <utility>

namespace varn {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kLineFeed = u'\n';
constexpr char16_t kCarriageReturn = u'\r';
constexpr qsizetype kHeaderGuessCharacters = 4096;

// Splits the text into records of fields, by code point as COPY does: a
// quote or delimiter followed by a combining mark is still a quote or
// delimiter. onRecord receives each record and returns false to stop early.
// A field that was never quoted is absent (COPY's NULL) when it equals
// nullToken, or, with no token, when it is empty; a quoted field is always
// text, so "" is an empty text and a quoted token is the token's text. The
// caller may change nullToken between records (the header takes none).
// onRecord also hears whether the record was an empty line. A text that
// ends inside quotes gives the position of the quote that opened them in
// `unclosedQuote`.
template <typename OnRecord>
void parseRecords(QStringView text, QStringView delimiter, const QString &nullToken, OnRecord &&onRecord,
                  std::optional<qsizetype> *unclosedQuote = nullptr)
{
    const QChar *chars = text.data();
    const qsizetype size = text.size();
    const qsizetype delimiterSize = delimiter.size();
    const char16_t delimiterFirst = delimiterSize > 0 ? delimiter.front().unicode() : 0;

    CSVRow record;
    QString field;
    bool inQuotes = false;
    qsizetype quoteOpenedAt = 0;
    bool quoted = false; // the current field had quotes somewhere
    // Plain characters are copied in runs, not one by one.
    qsizetype runStart = 0;
    qsizetype i = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            field.append(chars + runStart, end - runStart);
    };
    const auto endField = [&] {
        if (!quoted && (nullToken.isEmpty() ? field.isEmpty() : field == nullToken))
            record.append(std::nullopt);
        else
            record.append(std::optional<QString>(std::move(field)));
        field = QString();
        quoted = false;
    };

    while (i < size) {
        const char16_t c = chars[i].unicode();
        if (inQuotes) {
            if (c == kQuote) {
                flushRun(i);
                if (i + 1 < size && chars[i + 1].unicode() == kQuote) {
                    field.append(QChar(kQuote));
                    i += 2;
                } else {
                    inQuotes = false;
                    i += 1;
                }
                runStart = i;
                continue;
            }
            ++i;
            continue;
        }
        if (c == kQuote) {
            flushRun(i);
            inQuotes = true;
            quoteOpenedAt = i;
            quoted = true;
            runStart = ++i;
            continue;
        }
        if (delimiterSize > 0 && c == delimiterFirst
            && (delimiterSize == 1 || text.sliced(i).startsWith(delimiter))) {
            flushRun(i);
            endField();
            i += delimiterSize;
            runStart = i;
            continue;
        }
        if (c == kCarriageReturn || c == kLineFeed) {
            flushRun(i);
            const bool crlf = c == kCarriageReturn && i + 1 < size && chars[i + 1].unicode() == kLineFeed;
            if (c == kLineFeed || crlf) {
                const bool emptyLine = record.isEmpty() && field.isEmpty() && !quoted;
                endField();
                const qsizetype width = record.size();
                if (!onRecord(std::move(record), emptyLine))
                    return;
                record = CSVRow();
                record.reserve(width);
            }
            // A lone carriage return is dropped.
            i += crlf ? 2 : 1;
            runStart = i;
            continue;
        }
        ++i;
    }
    flushRun(size);
    if (inQuotes && unclosedQuote)
        *unclosedQuote = quoteOpenedAt;
    // A final line end leaves nothing behind; a final "" is a value.
    if (!record.isEmpty() || !field.isEmpty() || quoted) {
        endField();
        onRecord(std::move(record), false);
    }
}

QString syntheticName(qsizetype position)
{
    return QStringLiteral("column") + QString::number(position);
}

} // namespace

CSVReader::CSVReader(QStringView text, const Options &options)
{
    bool headerTaken = false;
    bool haveFirstRecord = false;
    qsizetype firstRecordWidth = 0;
    // The header's names are read without the NULL token.
    QString nullToken = options.hasHeader ? QString() : options.nullToken;

    const auto take = [&](CSVRow &&record) {
        if (!haveFirstRecord) {
            haveFirstRecord = true;
            firstRecordWidth = record.size();
        }
        if (options.hasHeader && !headerTaken) {
            headerTaken = true;
            nullToken = options.nullToken;
            m_header.reserve(record.size());
            for (const std::optional<QString> &name : record)
                m_header.append(name.value_or(QString()));
            return;
        }
        m_rows.append(std::move(record));
    };
    // Empty lines count as records only when a record follows them: those
    // a file ends with are none.
    QList<CSVRow> emptyLines;
    std::optional<qsizetype> unclosedQuote;
    parseRecords(
        text, options.delimiter, nullToken,
        [&](CSVRow &&record, bool emptyLine) {
            if (emptyLine) {
                emptyLines.append(std::move(record));
                return true;
            }
            for (CSVRow &empty : emptyLines)
                take(std::move(empty));
            emptyLines.clear();
            take(std::move(record));
            return true;
        },
        &unclosedQuote);
    if (unclosedQuote)
        m_unclosedQuoteLine = 1 + text.first(*unclosedQuote).count(QChar(kLineFeed));

    if (options.hasHeader) {
        if (!headerTaken)
            m_header.append(syntheticName(1));
    } else {
        const qsizetype count = qMax<qsizetype>(1, firstRecordWidth);
        m_header.reserve(count);
        for (qsizetype position = 1; position <= count; ++position)
            m_header.append(syntheticName(position));
    }
}

bool CSVReader::looksLikeHeader(QStringView text, QStringView delimiter)
{
    const QStringView start = text.first(leadingCharactersLength(text, kHeaderGuessCharacters));
    CSVRow first;
    parseRecords(start, delimiter, QString(), [&](CSVRow &&record, bool) {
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
