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
template <typename OnRecord>
void parseRecords(QStringView text, QStringView delimiter, const QString &nullToken, OnRecord &&onRecord)
{
    const QChar *chars = text.data();
    const qsizetype size = text.size();
    const qsizetype delimiterSize = delimiter.size();
    const char16_t delimiterFirst = delimiterSize > 0 ? delimiter.front().unicode() : 0;

    CSVRow record;
    QString field;
    bool inQuotes = false;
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
                endField();
                const qsizetype width = record.size();
                if (!onRecord(std::move(record)))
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
    // A final line end leaves nothing behind; a final "" is a value.
    if (!record.isEmpty() || !field.isEmpty() || quoted) {
        endField();
        onRecord(std::move(record));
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

    parseRecords(text, options.delimiter, nullToken, [&](CSVRow &&record) {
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
            return true;
        }
        m_rows.append(std::move(record));
        return true;
    });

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
    parseRecords(start, delimiter, QString(), [&](CSVRow &&record) {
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
