#include "CSVReader.h"

#include "core/DisplayText.h"
#include "core/NumberText.h"

#include <QSet>
#include <QTextBoundaryFinder>

#include <array>
#include <utility>

namespace varn {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kLineFeed = u'\n';
constexpr char16_t kCarriageReturn = u'\r';
constexpr qsizetype kHeaderGuessCharacters = 4096;

// Grapheme-cluster boundaries, asked only where the parser meets a quote or
// a delimiter. Line ends need no check: a line feed or carriage return is
// always a character of its own (carriage return plus line feed aside).
class Boundaries
{
public:
    explicit Boundaries(QStringView text) : m_text(text) {}

    // [begin, end) starts and ends on a character boundary.
    bool isWhole(qsizetype begin, qsizetype end) const { return isBoundary(begin) && isBoundary(end); }

    bool isBoundary(qsizetype p) const
    {
        if (p <= 0 || p >= m_text.size())
            return true;
        const char16_t before = m_text[p - 1].unicode();
        const char16_t after = m_text[p].unicode();
        if (before < 0x80 && after < 0x80)
            return !(before == kCarriageReturn && after == kLineFeed);
        // Before an ASCII character only a prepended concatenation mark can
        // join (U+0600 and above); after an ASCII character only a combining
        // or spacing mark, or a joiner, can (U+0300 and above).
        if (after < 0x80 && before < 0x600)
            return true;
        if (before < 0x80 && after < 0x300)
            return true;
        return isBoundarySlow(p);
    }

private:
    bool isBoundarySlow(qsizetype p) const
    {
        // A little context on the left is enough: around an ASCII quote or
        // delimiter the rules look at one character on each side; the extra
        // units serve delimiters that are themselves marks or emoji.
        qsizetype begin = qMax<qsizetype>(0, p - 32);
        if (begin > 0 && m_text[begin].isLowSurrogate())
            ++begin;
        const qsizetype end = qMin(m_text.size(), p + 2);
        std::array<unsigned char, 64> buffer;
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, m_text.sliced(begin, end - begin), buffer.data(),
                                   qsizetype(buffer.size()));
        finder.setPosition(p - begin);
        return finder.isAtBoundary();
    }

    QStringView m_text;
};

// Splits the text into records of fields. onRecord receives each record
// (a list of present fields) and returns false to stop early. At the end
// the current field and record are always delivered, so an empty text gives
// one record of one empty field.
template <typename OnRecord>
void parseRecords(QStringView text, QStringView delimiter, OnRecord &&onRecord)
{
    const Boundaries boundaries(text);
    const QChar *chars = text.data();
    const qsizetype size = text.size();
    const qsizetype delimiterSize = delimiter.size();
    const char16_t delimiterFirst = delimiterSize > 0 ? delimiter.front().unicode() : 0;

    CSVRow record;
    QString field;
    bool inQuotes = false;
    // Plain characters are copied in runs, not one by one.
    qsizetype runStart = 0;
    qsizetype i = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            field.append(chars + runStart, end - runStart);
    };
    const auto endField = [&] {
        record.append(std::optional<QString>(std::move(field)));
        field = QString();
    };

    while (i < size) {
        const char16_t c = chars[i].unicode();
        if (inQuotes) {
            if (c == kQuote && boundaries.isWhole(i, i + 1)) {
                flushRun(i);
                if (i + 1 < size && chars[i + 1].unicode() == kQuote && boundaries.isBoundary(i + 2)) {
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
        if (c == kQuote && boundaries.isWhole(i, i + 1)) {
            flushRun(i);
            inQuotes = true;
            runStart = ++i;
            continue;
        }
        if (delimiterSize > 0 && c == delimiterFirst
            && (delimiterSize == 1 || text.sliced(i).startsWith(delimiter))
            && boundaries.isWhole(i, i + delimiterSize)) {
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
    endField();
    onRecord(std::move(record));
}

bool isEmptyRecord(const CSVRow &record)
{
    return record.size() == 1 && record.front() && record.front()->isEmpty();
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
    // One record is held back: a last record of one empty field (after a
    // final line end, or the whole of an empty text) is dropped.
    std::optional<CSVRow> pending;

    const auto commit = [&](CSVRow &&record) {
        if (!haveFirstRecord) {
            haveFirstRecord = true;
            firstRecordWidth = record.size();
        }
        if (options.hasHeader && !headerTaken) {
            headerTaken = true;
            m_header.reserve(record.size());
            for (const std::optional<QString> &name : record)
                m_header.append(*name);
            return;
        }
        if (!options.nullToken.isEmpty()) {
            for (std::optional<QString> &value : record)
                if (*value == options.nullToken)
                    value.reset();
        }
        m_rows.append(std::move(record));
    };

    parseRecords(text, options.delimiter, [&](CSVRow &&record) {
        if (pending)
            commit(std::move(*pending));
        pending = std::move(record);
        return true;
    });
    if (pending && !isEmptyRecord(*pending))
        commit(std::move(*pending));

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
    parseRecords(start, delimiter, [&](CSVRow &&record) {
        first = std::move(record);
        return false;
    });
    if (first.isEmpty())
        return false;
    QSet<QString> seen;
    for (const std::optional<QString> &field : first) {
        if (field->isEmpty() || parseDoubleStrict(*field, DoubleSyntax::cLibrary) || seen.contains(*field))
            return false;
        seen.insert(*field);
    }
    return true;
}

} // namespace varn
