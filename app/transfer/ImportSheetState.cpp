#include "transfer/ImportSheetState.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <cstring>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace varn {

QString importEncodingLabel(ImportEncoding encoding)
{
    switch (encoding) {
    case ImportEncoding::utf8: return QStringLiteral("UTF-8");
    case ImportEncoding::latin1: return QStringLiteral("ISO Latin 1");
    case ImportEncoding::utf16: return QStringLiteral("UTF-16");
    }
    return {};
}

namespace {

// Qt's decoders replace what they cannot read instead of failing; this
// decodes with an error check. The caller has taken off the file's own
// byte order mark: a U+FEFF after it is content and is kept.
std::optional<QString> decodeStrictly(QByteArrayView bytes, QStringConverter::Encoding encoding)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    // A lone surrogate is no character in any of these encodings.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return std::nullopt;
    }
    return text;
}

std::optional<QString> decodeUtf16(QByteArrayView bytes)
{
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    const auto byte = [&bytes](qsizetype i) { return quint8(bytes[i]); };
    if (bytes.size() >= 2 && byte(0) == 0xff && byte(1) == 0xfe)
        return decodeStrictly(bytes.sliced(2), QStringConverter::Utf16LE);
    if (bytes.size() >= 2 && byte(0) == 0xfe && byte(1) == 0xff)
        return decodeStrictly(bytes.sliced(2), QStringConverter::Utf16BE);
    // Unmarked UTF-16 is big-endian by the standard, but files written on
    // Windows are little-endian: a first character that is ASCII only when
    // read that way tells.
    const bool littleEndian = bytes.size() >= 2 && byte(0) != 0 && byte(0) < 0x80 && byte(1) == 0;
    return decodeStrictly(bytes, littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
}

} // namespace

std::optional<QString> decodeImportText(const QByteArray &bytes, ImportEncoding encoding)
{
    switch (encoding) {
    case ImportEncoding::utf8: {
        const bool marked = bytes.startsWith("\xef\xbb\xbf");
        return decodeStrictly(QByteArrayView(bytes).sliced(marked ? 3 : 0), QStringConverter::Utf8);
    }
    case ImportEncoding::latin1: return QString::fromLatin1(bytes);
    case ImportEncoding::utf16: return decodeUtf16(bytes);
    }
    return std::nullopt;
}

bool isWellFormedUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.data());
    const uchar *const end = p + bytes.size();
    while (p < end) {
        // ASCII, eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const uchar lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        // The well-formed sequences: no overlong forms, no surrogates,
        // nothing past U+10FFFF.
        qsizetype length = 0;
        uchar low = 0x80, high = 0xbf; // the second byte's range
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (qsizetype k = 2; k < length; ++k) {
            if ((p[k] & 0xc0) != 0x80)
                return false;
        }
        p += length;
    }
    return true;
}

std::optional<QByteArray> importTextAsUtf8(QByteArray bytes, ImportEncoding encoding, const CSVFile::StopCheck &stop,
                                           bool *stopped)
{
    const auto stopHere = [&] {
        if (!stop || !stop())
            return false;
        if (stopped)
            *stopped = true;
        return true;
    };
    if (encoding != ImportEncoding::utf8) {
        const std::optional<QString> text = decodeImportText(bytes, encoding);
        if (stopHere())
            return std::nullopt;
        return text ? std::optional(text->toUtf8()) : std::nullopt;
    }
    if (bytes.startsWith("\xef\xbb\xbf"))
        bytes.remove(0, 3);
    // A chunk at a time, each ending before a character's first byte. A
    // character has at most three bytes after its first: more than that in
    // a row is no UTF-8 wherever the cut falls.
    const QByteArrayView all(bytes);
    for (qsizetype at = 0; at < all.size();) {
        qsizetype end = qMin(all.size(), at + importReadChunkBytes);
        for (int back = 0; back < 3 && end < all.size() && end > at + 1 && (quint8(all[end]) & 0xc0) == 0x80; ++back)
            --end;
        if (!isWellFormedUtf8(all.sliced(at, end - at)))
            return std::nullopt;
        at = end;
        if (stopHere())
            return std::nullopt;
    }
    return bytes;
}

namespace {

// The header is guessed from the text's head: enough of it decoded that
// the guess sees what it would see in the whole text (it looks at no more
// than 64 UTF-16 units per character it counts; a UTF-8 byte gives at
// least a third of a unit).
QString headOf(const QByteArray &utf8, qsizetype characters)
{
    qsizetype size = qMin(utf8.size(), 3 * 64 * characters + 16);
    while (size < utf8.size() && (quint8(utf8[size]) & 0xc0) == 0x80)
        --size; // not inside a character
    return CSVFile::text(utf8.first(size));
}

// The whole file in one buffer, read a chunk at a time; none once `stop`
// says so between chunks. A large one is asked for huge pages where the
// system has them: filling it then takes one page fault per 2 MiB instead
// of one per 4 KiB, which is most of the time a read of a large file takes.
std::optional<QByteArray> readWholeFile(QFile &file, const CSVFile::StopCheck &stop)
{
    const qint64 size = file.isSequential() ? 0 : file.size();
    QByteArray bytes;
    if (size > 0) {
        bytes = QByteArray(size, Qt::Uninitialized);
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
        constexpr quintptr hugePage = 2 * 1024 * 1024;
        const auto start = (quintptr(bytes.data()) + hugePage - 1) & ~(hugePage - 1);
        const auto end = (quintptr(bytes.data()) + quintptr(size)) & ~(hugePage - 1);
        if (end > start)
            ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#endif
    }
    qint64 got = 0;
    for (;;) {
        qint64 read = 0;
        if (got < bytes.size()) {
            read = file.read(bytes.data() + got, qMin<qint64>(importReadChunkBytes, bytes.size() - got));
            got += qMax<qint64>(read, 0);
        } else {
            // Past the size taken at first: a pipe, or a file that grew.
            const QByteArray more = file.read(importReadChunkBytes);
            read = more.size();
            bytes += more;
            got += read;
        }
        if (read <= 0)
            break;
        if (stop && stop())
            return std::nullopt;
    }
    bytes.truncate(got);
    return bytes;
}

} // namespace

ImportFileRead readImportFile(const ImportReadRequest &request, const CSVFile::StopCheck &stop)
{
    ImportFileRead read;
    ImportFileRead stopped;
    stopped.stopped = true;
    QFile file(request.path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        read.error = QStringLiteral("Could not read \u201c%1\u201d: %2")
                         .arg(QFileInfo(request.path).fileName(), file.errorString());
        return read;
    }
    std::optional<QByteArray> bytes = readWholeFile(file, stop);
    file.close();
    if (!bytes)
        return stopped;
    bool textStopped = false;
    std::optional<QByteArray> text = importTextAsUtf8(std::move(*bytes), request.encoding, stop, &textStopped);
    if (textStopped)
        return stopped;
    if (!text) {
        QStringList others;
        for (ImportEncoding encoding : {ImportEncoding::utf8, ImportEncoding::latin1, ImportEncoding::utf16}) {
            if (encoding != request.encoding)
                others.append(importEncodingLabel(encoding));
        }
        read.error = QStringLiteral("The file is not valid %1. Try %2.")
                         .arg(importEncodingLabel(request.encoding), others.join(QStringLiteral(" or ")));
        return read;
    }
    CSVReader::Options options = request.options;
    if (request.guessHeader) {
        options.hasHeader = CSVReader::looksLikeHeader(headOf(*text, CSVReader::headerGuessCharacters),
                                                       options.delimiter);
        read.hasHeader = options.hasHeader;
    }
    read.reader = CSVFile::read(std::move(*text), options, stop);
    if (!read.reader)
        return stopped;
    return read;
}

ImportSheetState::ImportSheetState(const QList<ColumnInfo> &columns, Reads reads) : m_reads(reads)
{
    for (const ColumnInfo &column : columns) {
        if (!column.isGenerated)
            m_targets.append(column);
    }
}

void ImportSheetState::chooseFile(const QString &path)
{
    m_filePath = path;
    // The outcome shown was that of another file.
    m_report.reset();
    m_guessHeader = true;
    reload();
}

void ImportSheetState::setDelimiter(const QString &delimiter)
{
    m_delimiter = delimiter;
    reload();
}

void ImportSheetState::setHasHeader(bool hasHeader)
{
    m_hasHeader = hasHeader;
    m_guessHeader = false;
    reload();
}

void ImportSheetState::setNullToken(const QString &token)
{
    m_nullToken = token;
    reload();
}

void ImportSheetState::setEncoding(ImportEncoding encoding)
{
    m_encoding = encoding;
    reload();
}

ImportReadRequest ImportSheetState::readRequest() const
{
    return ImportReadRequest{m_filePath.value_or(QString()), m_encoding,
                             CSVReader::Options{m_delimiter, m_hasHeader, m_nullToken}, m_guessHeader};
}

void ImportSheetState::reload()
{
    if (m_reads == Reads::atOnce && m_filePath)
        takeRead(readImportFile(readRequest()));
}

void ImportSheetState::takeRead(ImportFileRead read)
{
    m_reader = std::move(read.reader);
    m_readError = std::move(read.error);
    if (read.hasHeader) {
        m_hasHeader = *read.hasHeader;
        m_guessHeader = false;
    }
    if (!m_reader)
        return;

    const QStringList &header = m_reader->header();
    if (m_mappedHeader != header) {
        m_mapping.clear();
        for (const ColumnInfo &column : m_targets) {
            std::optional<qsizetype> field;
            for (qsizetype i = 0; i < header.size(); ++i) {
                if (header[i].compare(column.name, Qt::CaseInsensitive) == 0) {
                    field = i;
                    break;
                }
            }
            m_mapping.insert(column.name, field);
        }
        m_mappedHeader = header;
    }
    m_report.reset();
}

std::optional<qsizetype> ImportSheetState::fieldFor(const QString &column) const
{
    return m_mapping.value(column, std::nullopt);
}

void ImportSheetState::setFieldFor(const QString &column, std::optional<qsizetype> field)
{
    m_mapping.insert(column, field);
}

QList<ImportColumn> ImportSheetState::mappedColumns() const
{
    QList<ImportColumn> columns;
    for (const ColumnInfo &column : m_targets) {
        if (const std::optional<qsizetype> field = fieldFor(column.name))
            columns.append(ImportColumn{column.name, column.typeName, *field});
    }
    return columns;
}

std::optional<QString> ImportSheetState::refusal() const
{
    if (!m_reader)
        return std::nullopt;
    if (const std::optional<qsizetype> line = m_reader->unclosedQuoteLine()) {
        return QStringLiteral("This file cannot be imported: the quoted field that opens on line %1 never closes.")
            .arg(*line);
    }
    if (const std::optional<CSVFile::OtherWidth> &other = m_reader->firstRowOfOtherWidth()) {
        const auto fields = [](qsizetype count) {
            return QString::number(count) + (count == 1 ? QStringLiteral(" field") : QStringLiteral(" fields"));
        };
        return QStringLiteral("This file cannot be imported: row %1 has %2, but %3 has %4.")
            .arg(QString::number(other->row), fields(other->fields),
                 m_hasHeader ? QStringLiteral("the header") : QStringLiteral("row 1"),
                 fields(m_reader->header().size()));
    }
    return std::nullopt;
}

std::optional<QString> ImportSheetState::caption() const
{
    if (!m_reader)
        return std::nullopt;
    return QStringLiteral("Column mapping \u2014 ") + QString::number(m_reader->rowCount())
        + QStringLiteral(" data rows found");
}

QStringList ImportSheetState::previewLines() const
{
    QStringList lines;
    if (!m_reader)
        return lines;
    for (const CSVRow &row : m_reader->firstRows()) {
        QStringList fields;
        for (const std::optional<QString> &field : row)
            fields.append(field ? *field : QStringLiteral("\u2205"));
        lines.append(fields.join(QStringLiteral(" | ")));
    }
    return lines;
}

} // namespace varn
