/*
 * Reads a UTF-8 CSV text once to find its header, count its data rows, keep the first few and note
 * an unclosed quote or a row of another width, and lets its data rows be read again later.
 * ByteFields gathers each record's fields as views of the bytes, or of a per-position buffer when
 * a field spans several runs. Rows::State drives csvrecords::parseRecords from a saved position
 * and passes each record through RecordGroups, which separates the header from the data rows and
 * holds back empty lines. next() wraps read() to hand rows out one at a time as strings.
 */
#include "CSVFile.h"

#include "data/CSVRecords.h"

#include <QList>
#include <QStringDecoder>
#include <deque>
#include <string>

namespace varn {

namespace {

// Builds records of byte views for csvrecords::parseRecords(): a field
// that is one run of the text is a view of it; one made of several runs
// (a doubled quote, quotes in the middle, a dropped carriage return) is put
// together in a buffer of its position, kept until the next record. NULL
// is read as CSVReader reads it.
struct ByteFields
{
    QByteArrayView nullToken;
    CSVFile::Fields record;
    // One buffer per field position; a deque keeps the earlier ones in
    // place while it grows.
    std::deque<std::string> joined;
    // While a field is one run it is only a pointer and length into the bytes; isJoined says it
    // has moved into its position's buffer instead.
    const char *run = nullptr;
    qsizetype runSize = 0;
    bool isJoined = false;

    std::string &joinedField()
    {
        const size_t position = size_t(record.size());
        if (joined.size() <= position)
            joined.resize(position + 1);
        std::string &field = joined[position];
        // The first run is copied in before anything is added to it; e.g. the quoted field a""b
        // gives run "a", then the buffer "a", then "a\"", then "a\"b".
        if (!isJoined) {
            field.assign(run, size_t(runSize));
            isJoined = true;
        }
        return field;
    }
    void append(const char *from, qsizetype count)
    {
        // parseRecords hands over only non-empty runs, so runSize == 0 means no text yet for this
        // field.
        if (!isJoined && runSize == 0) {
            run = from;
            runSize = count;
            return;
        }
        joinedField().append(from, size_t(count));
    }
    void appendQuote() { joinedField().push_back('"'); }
    bool fieldIsEmpty() const { return isJoined ? joined[size_t(record.size())].empty() : runSize == 0; }
    qsizetype fieldCount() const { return record.size(); }
    void endField(bool quoted)
    {
        // A view of a joined buffer stays valid until the same position is rebuilt by a later
        // record, which is why Fields last only until the next row is read.
        const QByteArrayView text = isJoined ? QByteArrayView(joined[size_t(record.size())]) : QByteArrayView(run, runSize);
        if (!quoted && (nullToken.isEmpty() ? text.isEmpty() : text == nullToken))
            record.append(std::nullopt);
        else
            record.append(text);
        run = nullptr;
        runSize = 0;
        isJoined = false;
    }
};

CSVRow rowOf(const CSVFile::Fields &fields)
{
    CSVRow row;
    row.reserve(fields.size());
    for (const std::optional<QByteArrayView> &field : fields)
        row.append(field ? std::optional(CSVFile::text(*field)) : std::nullopt);
    return row;
}

QString syntheticName(qsizetype position)
{
    return QStringLiteral("column") + QString::number(position);
}

} // namespace

struct CSVFile::Rows::State
{
    explicit State(const CSVFile &file)
        : bytes(file.bytes()), delimiter(file.options().delimiter.toUtf8()), nullToken(file.options().nullToken.toUtf8()),
          groups(file.options().hasHeader)
    {
        // An empty token view means an unquoted empty header name reads as absent; the header
        // callback turns that into an empty string.
        fields.nullToken = groups.readingHeader() ? QByteArrayView() : QByteArrayView(nullToken);
    }

    // Reads on from `position`; see Rows::read().
    bool read(const std::function<bool(const Fields &)> &take)
    {
        // Once the end is reached, nothing more is parsed and false is returned.
        if (position >= bytes.size())
            return false;
        position = csvrecords::parseRecords(
            bytes.constData(), bytes.size(), position, delimiter.constData(), delimiter.size(), fields,
            [&](bool emptyLine) {
                // take may hand on several rows (the held empty lines and this record); a false
                // from it stops parseRecords after this record and keeps its end in position.
                const bool goOn = groups.take(
                    std::move(fields.record), emptyLine,
                    [&](Fields &&names) {
                        for (const std::optional<QByteArrayView> &name : names)
                            header.append(name ? CSVFile::text(*name) : QString());
                    },
                    [&](Fields &&row) { return take(row); });
                fields.record.clear();
                // The NULL token applies only once the header has been taken.
                fields.nullToken = groups.readingHeader() ? QByteArrayView() : QByteArrayView(nullToken);
                return goOn;
            },
            &unclosedQuote);
        // True while bytes remain, even if take refused the last record.
        return position < bytes.size();
    }

    const QByteArray bytes;
    const QByteArray delimiter;
    const QByteArray nullToken;
    ByteFields fields;
    csvrecords::RecordGroups<Fields> groups;
    qsizetype position = 0;
    // What the first pass keeps.
    QStringList header;
    std::optional<qsizetype> unclosedQuote;
    // Rows read by next() and not handed out yet.
    QList<CSVRow> pending;
};

CSVFile::Rows::Rows(const CSVFile &file) : m_state(std::make_unique<State>(file)) {}

CSVFile::Rows::~Rows() = default;

bool CSVFile::Rows::read(const std::function<bool(const Fields &)> &take)
{
    return m_state->read(take);
}

std::optional<CSVRow> CSVFile::Rows::next()
{
    while (m_state->pending.isEmpty()) {
        // Refusing after one row makes read() stop after that record; held empty lines arriving
        // with it can still put more than one row in pending.
        const bool more = m_state->read([this](const Fields &fields) {
            m_state->pending.append(rowOf(fields));
            return false;
        });
        if (!more)
            break;
    }
    if (m_state->pending.isEmpty())
        return std::nullopt;
    return m_state->pending.takeFirst();
}

QString CSVFile::text(QByteArrayView utf8)
{
    // QString::fromUtf8 would drop a leading byte order mark; the decoder with ConvertInitialBom
    // keeps it as U+FEFF.
    if (!utf8.startsWith("\xef\xbb\xbf"))
        return QString::fromUtf8(utf8);
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(utf8);
}

CSVFile::CSVFile(QByteArray utf8, const CSVReader::Options &options)
    : CSVFile(std::move(utf8), options, StopCheck(), nullptr)
{
}

std::optional<CSVFile> CSVFile::read(QByteArray utf8, const CSVReader::Options &options, const StopCheck &stop)
{
    bool stopped = false;
    CSVFile file(std::move(utf8), options, stop, &stopped);
    if (stopped)
        return std::nullopt;
    return file;
}

CSVFile::CSVFile(QByteArray utf8, const CSVReader::Options &options, const StopCheck &stop, bool *stopped)
    : m_bytes(std::move(utf8)), m_options(options)
{
    Rows rows(*this);
    Rows::State &state = *rows.m_state;
    // -1 until the first data row sets the width the others are compared with.
    qsizetype expected = -1;
    qsizetype sinceCheck = 0;
    const auto take = [&](const Fields &fields) {
        ++m_rowCount;
        if (m_firstRows.size() < keptRows)
            m_firstRows.append(rowOf(fields));
        // Without a header, the first row sets the width.
        if (expected < 0)
            expected = m_options.hasHeader ? state.header.size() : fields.size();
        // Only the first mismatch is kept; m_rowCount was already incremented, so the row number
        // is 1-based.
        if (!m_otherWidth && fields.size() != expected)
            m_otherWidth = OtherWidth{m_rowCount, fields.size()};
        // Handing back now and then lets a stop be looked at.
        return !stop || ++sinceCheck < rowsPerStopCheck;
    };
    while (rows.read(take)) {
        sinceCheck = 0;
        if (stop && stop()) {
            *stopped = true;
            return;
        }
    }
    if (state.unclosedQuote)
        m_unclosedQuoteLine = csvrecords::lineAt(m_bytes.constData(), *state.unclosedQuote);

    if (m_options.hasHeader) {
        m_header = state.header;
        // A header-only reading with no records at all still yields one column name.
        if (!state.groups.haveFirstRecord())
            m_header.append(syntheticName(1));
    } else {
        // Without a header the first record's width sets the names, and at least one is given even
        // for an empty text.
        const qsizetype count = qMax<qsizetype>(1, state.groups.firstRecordWidth());
        m_header.reserve(count);
        for (qsizetype position = 1; position <= count; ++position)
            m_header.append(syntheticName(position));
    }
}

} // namespace varn
