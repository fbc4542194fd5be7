#pragma once

// The CSV reading rules shared by CSVReader (UTF-16 text, a string per
// field) and CSVFile (UTF-8 bytes, fields as views): the quote, the line
// ends and the delimiters the sheet offers are ASCII, so both read their
// code units alike. Private to the readers.

#include <QList>
#include <QtGlobal>

#include <array>
#include <optional>
#include <utility>

namespace varn::csvrecords {

// Splits chars[from, size) into records of fields, by code point as COPY
// does: a quote or delimiter followed by a combining mark is still a quote
// or delimiter. `fields` builds each record:
//   append(const Char *, qsizetype)  a run of the current field's text;
//   appendQuote()                    one quote character of it;
//   fieldIsEmpty(), fieldCount()     the current field, the ended ones;
//   endField(bool quoted)            ends the field: a field that was never
//                                    quoted may read as NULL;
// and onRecord(bool emptyLine) takes the record built so far (the fields
// start a new one after it) and returns false to stop. Gives the position
// after the record it stopped at, or size. A text that ends inside quotes
// gives the position of the quote that opened them in `unclosedQuote`.
// Records start with no quote open, so a later call may go on from a
// position this one gave.
template <typename Char, typename Fields, typename OnRecord>
qsizetype parseRecords(const Char *chars, qsizetype size, qsizetype from, const Char *delimiter,
                       qsizetype delimiterSize, Fields &fields, OnRecord &&onRecord,
                       std::optional<qsizetype> *unclosedQuote = nullptr)
{
    constexpr Char quote = '"';
    constexpr Char lineFeed = '\n';
    constexpr Char carriageReturn = '\r';
    const Char delimiterFirst = delimiterSize > 0 ? delimiter[0] : Char(0);
    const auto unit = [](Char c) { return quint32(std::make_unsigned_t<Char>(c)); };
    // The units that end a run of plain text; the delimiter's first unit
    // among them when it is below 256, else compared on its own.
    std::array<bool, 256> special{};
    special[unit(quote)] = special[unit(lineFeed)] = special[unit(carriageReturn)] = true;
    const bool wideDelimiter = delimiterSize > 0 && unit(delimiterFirst) >= 256;
    if (delimiterSize > 0 && !wideDelimiter)
        special[unit(delimiterFirst)] = true;
    const auto isSpecial = [&](Char c) {
        const quint32 u = unit(c);
        return u < 256 ? special[u] : (wideDelimiter && c == delimiterFirst);
    };
    const auto isDelimiterAt = [&](qsizetype i) {
        if (delimiterSize == 0 || chars[i] != delimiterFirst)
            return false;
        if (delimiterSize == 1)
            return true;
        if (size - i < delimiterSize)
            return false;
        for (qsizetype k = 1; k < delimiterSize; ++k) {
            if (chars[i + k] != delimiter[k])
                return false;
        }
        return true;
    };

    bool inQuotes = false;
    qsizetype quoteOpenedAt = 0;
    bool quoted = false; // the current field had quotes somewhere
    // Plain characters are handed over in runs, not one by one.
    qsizetype runStart = from;
    qsizetype i = from;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            fields.append(chars + runStart, end - runStart);
    };
    const auto endField = [&] {
        fields.endField(quoted);
        quoted = false;
    };

    while (i < size) {
        if (inQuotes) {
            while (i < size && chars[i] != quote)
                ++i;
            if (i == size)
                break;
            flushRun(i);
            if (i + 1 < size && chars[i + 1] == quote) {
                fields.appendQuote();
                i += 2;
            } else {
                inQuotes = false;
                i += 1;
            }
            runStart = i;
            continue;
        }
        while (i < size && !isSpecial(chars[i]))
            ++i;
        if (i == size)
            break;
        const Char c = chars[i];
        if (c == quote) {
            flushRun(i);
            inQuotes = true;
            quoteOpenedAt = i;
            quoted = true;
            runStart = ++i;
            continue;
        }
        if (isDelimiterAt(i)) {
            flushRun(i);
            endField();
            i += delimiterSize;
            runStart = i;
            continue;
        }
        if (c == carriageReturn || c == lineFeed) {
            flushRun(i);
            const bool crlf = c == carriageReturn && i + 1 < size && chars[i + 1] == lineFeed;
            i += crlf ? 2 : 1;
            runStart = i;
            if (c == lineFeed || crlf) {
                const bool emptyLine = fields.fieldCount() == 0 && fields.fieldIsEmpty() && !quoted;
                endField();
                if (!onRecord(emptyLine))
                    return i;
            }
            // A lone carriage return is dropped.
            continue;
        }
        ++i; // a wide delimiter's first unit without the rest
    }
    flushRun(size);
    if (inQuotes && unclosedQuote)
        *unclosedQuote = quoteOpenedAt;
    // A final line end leaves nothing behind; a final "" is a value.
    if (fields.fieldCount() > 0 || !fields.fieldIsEmpty() || quoted) {
        endField();
        onRecord(false);
    }
    return size;
}

// The 1-based line (counting line feeds) of a position.
template <typename Char>
qsizetype lineAt(const Char *chars, qsizetype position)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < position; ++i)
        line += chars[i] == Char('\n');
    return line;
}

// How records become the header and the data rows: with a header, the
// first record is it, read without the NULL token. An empty line is a
// record of one empty field, as COPY reads it. Where a record has more
// than one field (the first record's width), empty lines count only when a
// record follows them, so those a file ends with are none; in a file of one
// field each of them is a value.
template <typename Record>
class RecordGroups
{
public:
    explicit RecordGroups(bool hasHeader) : m_hasHeader(hasHeader) {}

    // The header is still to come: its fields take no NULL token.
    bool readingHeader() const { return m_hasHeader && !m_headerTaken; }
    // Whether a first record was taken, and its field count.
    bool haveFirstRecord() const { return m_haveFirst; }
    qsizetype firstRecordWidth() const { return m_firstWidth; }

    // Hands a parsed record on: to onHeader(Record &&), or to
    // onRow(Record &&) after the empty lines waiting before it. False when
    // onRow asked to stop (the rows of this record's group are all handed
    // on even so).
    template <typename OnHeader, typename OnRow>
    bool take(Record &&record, bool emptyLine, OnHeader &&onHeader, OnRow &&onRow)
    {
        if (emptyLine && m_haveFirst && m_firstWidth > 1) {
            m_emptyLines.append(std::move(record));
            return true;
        }
        bool goOn = true;
        for (Record &empty : m_emptyLines)
            goOn = takeOne(std::move(empty), onHeader, onRow) && goOn;
        m_emptyLines.clear();
        return takeOne(std::move(record), onHeader, onRow) && goOn;
    }

private:
    template <typename OnHeader, typename OnRow>
    bool takeOne(Record &&record, OnHeader &onHeader, OnRow &onRow)
    {
        if (!m_haveFirst) {
            m_haveFirst = true;
            m_firstWidth = record.size();
        }
        if (readingHeader()) {
            m_headerTaken = true;
            onHeader(std::move(record));
            return true;
        }
        return onRow(std::move(record));
    }

    bool m_hasHeader;
    bool m_headerTaken = false;
    bool m_haveFirst = false;
    qsizetype m_firstWidth = 0;
    QList<Record> m_emptyLines;
};

} // namespace varn::csvrecords
