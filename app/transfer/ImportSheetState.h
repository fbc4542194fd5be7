#pragma once

#include "core/Catalog.h"
#include "data/CSVFile.h"
#include "transfer/ImportJob.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace varn {

// The text encodings a CSV file may be read in.
enum class ImportEncoding { utf8, latin1, utf16 };

// "UTF-8", "ISO Latin 1", "UTF-16".
QString importEncodingLabel(ImportEncoding encoding);

// The file's bytes as text, or none when they are not valid in the
// encoding. A byte order mark is never part of the text. UTF-16 follows its
// byte order mark; without one it is big-endian unless the first character
// reads as ASCII only in little-endian order.
std::optional<QString> decodeImportText(const QByteArray &bytes, ImportEncoding encoding);

// How much of a file a read takes before it asks whether to stop.
constexpr qsizetype importReadChunkBytes = 4 * 1024 * 1024;

// Whether bytes are well-formed UTF-8, as Qt's decoder reads them.
bool isWellFormedUtf8(QByteArrayView bytes);

// The same text as UTF-8 bytes; a UTF-8 file is only checked, not decoded.
// `stop` is asked after each chunk of the check (importReadChunkBytes) and
// after a decoding; when it says so, none, with `stopped` set.
std::optional<QByteArray> importTextAsUtf8(QByteArray bytes, ImportEncoding encoding,
                                           const CSVFile::StopCheck &stop = {}, bool *stopped = nullptr);

// Table column name to the 0-based CSV field it takes its value from; an
// absent entry, or no entry at all, skips the column.
using ImportMapping = QHash<QString, std::optional<qsizetype>>;

// One read of a file: what it takes.
struct ImportReadRequest
{
    QString path;
    ImportEncoding encoding = ImportEncoding::utf8;
    CSVReader::Options options;
    // Whether the first record is a header is guessed from the text, and
    // the guess replaces options.hasHeader.
    bool guessHeader = false;
};

// ... and what it gives: the read file, or why there is none.
struct ImportFileRead
{
    std::optional<CSVFile> reader;
    std::optional<QString> error;
    // The header guess, when one was asked for and the file read.
    std::optional<bool> hasHeader;
    // The read was stopped before its end, and gives nothing else.
    bool stopped = false;
};

// Reads the file once, checks its text and goes through its records once
// (the rows are read again by the import); safe on any thread. `stop` is
// asked between chunks of the reading (importReadChunkBytes each), of the
// check of the text and of the records; once it says so, the read lets go
// of what it holds and gives a stopped read.
ImportFileRead readImportFile(const ImportReadRequest &request, const CSVFile::StopCheck &stop = {});

// What the import sheet shows and edits, apart from a running import: the
// chosen file, its reading options, the parsed file, the column mapping and
// the last report. No widgets; the sheet observes it after each change.
class ImportSheetState
{
public:
    // atOnce: each file choice and option change reads the file before it
    // returns. byOwner: they only record the choice; the owner runs
    // readImportFile(readRequest()) where it likes (the sheet, on a worker)
    // and hands the outcome to takeRead().
    enum class Reads { atOnce, byOwner };

    // The browser's columns; generated ones are never offered.
    explicit ImportSheetState(const QList<ColumnInfo> &columns, Reads reads = Reads::atOnce);

    // The columns a mapping may fill, in the browser's order.
    const QList<ColumnInfo> &targets() const { return m_targets; }

    // Takes a chosen file: guesses whether its first record is a header
    // (when it reads in the current encoding), then reads it.
    void chooseFile(const QString &path);
    const std::optional<QString> &filePath() const { return m_filePath; }

    // Each option change reads the file again (see Reads).
    const QString &delimiter() const { return m_delimiter; }
    void setDelimiter(const QString &delimiter);
    bool hasHeader() const { return m_hasHeader; }
    void setHasHeader(bool hasHeader);
    const QString &nullToken() const { return m_nullToken; }
    void setNullToken(const QString &token);
    ImportEncoding encoding() const { return m_encoding; }
    void setEncoding(ImportEncoding encoding);

    // The read file; none without a file or when it does not read in the
    // encoding.
    const std::optional<CSVFile> &reader() const { return m_reader; }
    // Why a chosen file gave no reader: it cannot be opened, or it is not
    // valid in the encoding (the text names the other encodings to try).
    const std::optional<QString> &readError() const { return m_readError; }

    const ImportMapping &mapping() const { return m_mapping; }
    std::optional<qsizetype> fieldFor(const QString &column) const;
    void setFieldFor(const QString &column, std::optional<qsizetype> field);
    // The mapped columns in the browser's order, as an import takes them.
    QList<ImportColumn> mappedColumns() const;

    // The read the present file and options need.
    ImportReadRequest readRequest() const;
    // Takes the outcome of readImportFile(readRequest()).
    void takeRead(ImportFileRead read);

    const std::optional<QString> &report() const { return m_report; }
    void setReport(const std::optional<QString> &report) { m_report = report; }

    // Why the file cannot be imported as it is: a quote that never closes
    // (it would take the rest of the file into one value), by the line
    // where it opened; else the first data row with more or fewer fields
    // than the header (or, without one, the first row), by its number and
    // field count (such a row would be cut or filled up with NULL). The
    // sheet says so once the file is read, and imports nothing. None when
    // the file reads cleanly or there is no reader.
    std::optional<QString> refusal() const;

    // "Column mapping — 3 data rows found"; none without a reader.
    std::optional<QString> caption() const;
    // The first three data rows, fields joined by " | ", NULL as "∅".
    QStringList previewLines() const;

private:
    // Reads and parses the file with the current options when reads are
    // atOnce.
    void reload();

    QList<ColumnInfo> m_targets;
    Reads m_reads;
    std::optional<QString> m_filePath;
    // A file was chosen and its header not yet guessed or set by hand.
    bool m_guessHeader = false;
    QString m_delimiter = QStringLiteral(",");
    bool m_hasHeader = true;
    QString m_nullToken;
    ImportEncoding m_encoding = ImportEncoding::utf8;
    std::optional<CSVFile> m_reader;
    std::optional<QString> m_readError;
    ImportMapping m_mapping;
    // The header the mapping was made for; none before the first one.
    std::optional<QStringList> m_mappedHeader;
    std::optional<QString> m_report;
};

} // namespace varn
