#include "transfer/ImportSheetState.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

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

ImportSheetState::ImportSheetState(const QList<ColumnInfo> &columns)
{
    for (const ColumnInfo &column : columns) {
        if (!column.isGenerated)
            m_targets.append(column);
    }
}

std::optional<QString> ImportSheetState::readText(QString *error) const
{
    if (!m_filePath)
        return std::nullopt;
    QFile file(*m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Could not read \u201c%1\u201d: %2")
                         .arg(QFileInfo(*m_filePath).fileName(), file.errorString());
        return std::nullopt;
    }
    std::optional<QString> text = decodeImportText(file.readAll(), m_encoding);
    if (!text && error) {
        QStringList others;
        for (ImportEncoding encoding : {ImportEncoding::utf8, ImportEncoding::latin1, ImportEncoding::utf16}) {
            if (encoding != m_encoding)
                others.append(importEncodingLabel(encoding));
        }
        *error = QStringLiteral("The file is not valid %1. Try %2.")
                     .arg(importEncodingLabel(m_encoding), others.join(QStringLiteral(" or ")));
    }
    return text;
}

void ImportSheetState::chooseFile(const QString &path)
{
    m_filePath = path;
    // The outcome shown was that of another file.
    m_report.reset();
    if (const std::optional<QString> text = readText())
        m_hasHeader = CSVReader::looksLikeHeader(*text, m_delimiter);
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

void ImportSheetState::reload()
{
    m_readError.reset();
    QString error;
    const std::optional<QString> text = readText(&error);
    if (!text) {
        m_reader.reset();
        if (m_filePath)
            m_readError = error;
        return;
    }
    m_reader.emplace(*text, CSVReader::Options{m_delimiter, m_hasHeader, m_nullToken});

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

std::optional<QString> ImportSheetState::fieldCountRefusal() const
{
    if (!m_reader)
        return std::nullopt;
    const qsizetype expected = m_reader->header().size();
    const QList<CSVRow> &rows = m_reader->rows();
    for (qsizetype r = 0; r < rows.size(); ++r) {
        if (rows[r].size() == expected)
            continue;
        const auto fields = [](qsizetype count) {
            return QString::number(count) + (count == 1 ? QStringLiteral(" field") : QStringLiteral(" fields"));
        };
        return QStringLiteral("Import refused: row %1 has %2, but %3 has %4. Nothing was imported.")
            .arg(QString::number(r + 1), fields(rows[r].size()),
                 m_hasHeader ? QStringLiteral("the header") : QStringLiteral("row 1"), fields(expected));
    }
    return std::nullopt;
}

std::optional<QString> ImportSheetState::caption() const
{
    if (!m_reader)
        return std::nullopt;
    return QStringLiteral("Column mapping \u2014 ") + QString::number(m_reader->rows().size())
        + QStringLiteral(" data rows found");
}

QStringList ImportSheetState::previewLines() const
{
    QStringList lines;
    if (!m_reader)
        return lines;
    const QList<CSVRow> &rows = m_reader->rows();
    for (qsizetype r = 0; r < std::min<qsizetype>(3, rows.size()); ++r) {
        QStringList fields;
        for (const std::optional<QString> &field : rows[r])
            fields.append(field ? *field : QStringLiteral("\u2205"));
        lines.append(fields.join(QStringLiteral(" | ")));
    }
    return lines;
}

} // namespace varn
