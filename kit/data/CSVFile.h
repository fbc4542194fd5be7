#pragma once

#include "data/CSVReader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>
#include <QVarLengthArray>
#include <functional>
#include <memory>
#include <optional>

namespace varn {

// A CSV text kept as its UTF-8 bytes and read by CSVReader's rules without
// a string per field. Made in one pass that finds the header, counts the
// data rows, keeps the first few and notes what would make an import go
// wrong; the rows themselves are read again, in order, by whoever needs
// them (CSVFile::Rows). Copies share the bytes.
class CSVFile
{
public:
    // A data row's fields: each one's UTF-8 bytes, none for NULL. Valid
    // only until the next row is read.
    using Fields = QVarLengthArray<std::optional<QByteArrayView>, 16>;

    // How many data rows firstRows() keeps.
    static constexpr qsizetype keptRows = 3;

    struct OtherWidth
    {
        qsizetype row = 0; // 1-based among the data rows
        qsizetype fields = 0;

        bool operator==(const OtherWidth &) const = default;
    };

    // UTF-8 bytes as a string, a U+FEFF they start with kept (it is
    // content here; QString::fromUtf8() drops it).
    static QString text(QByteArrayView utf8);

    // Asked between chunks of a long pass whether to stop it there.
    using StopCheck = std::function<bool()>;

    // An empty text.
    CSVFile() : CSVFile(QByteArray(), CSVReader::Options()) {}
    // `utf8` is valid UTF-8 without a byte order mark.
    CSVFile(QByteArray utf8, const CSVReader::Options &options);
    // The same, or none when `stop` said so between chunks of rows
    // (rowsPerStopCheck each).
    static std::optional<CSVFile> read(QByteArray utf8, const CSVReader::Options &options, const StopCheck &stop);
    static constexpr qsizetype rowsPerStopCheck = 16384;

    const QByteArray &bytes() const { return m_bytes; }
    const CSVReader::Options &options() const { return m_options; }
    // The same as CSVReader's header() and unclosedQuoteLine().
    const QStringList &header() const { return m_header; }
    std::optional<qsizetype> unclosedQuoteLine() const { return m_unclosedQuoteLine; }
    // How many rows CSVReader's rows() would hold.
    qsizetype rowCount() const { return m_rowCount; }
    // The first keptRows data rows, fewer when there are fewer.
    const QList<CSVRow> &firstRows() const { return m_firstRows; }
    // The first data row with more or fewer fields than the header has
    // names.
    const std::optional<OtherWidth> &firstRowOfOtherWidth() const { return m_otherWidth; }

    // Reads a file's data rows, from the first on.
    class Rows
    {
    public:
        explicit Rows(const CSVFile &file);
        ~Rows();
        Rows(const Rows &) = delete;
        Rows &operator=(const Rows &) = delete;

        // Hands the next data rows to `take` until it returns false or the
        // rows end; false once they have ended. A row or two may follow the
        // one `take` refused (the empty lines before a record come with it).
        bool read(const std::function<bool(const Fields &)> &take);
        // The next data row as strings; none after the last.
        std::optional<CSVRow> next();

    private:
        friend class CSVFile;
        struct State;
        std::unique_ptr<State> m_state;
    };

private:
    CSVFile(QByteArray utf8, const CSVReader::Options &options, const StopCheck &stop, bool *stopped);

    QByteArray m_bytes;
    CSVReader::Options m_options;
    QStringList m_header;
    qsizetype m_rowCount = 0;
    QList<CSVRow> m_firstRows;
    std::optional<qsizetype> m_unclosedQuoteLine;
    std::optional<OtherWidth> m_otherWidth;
};

} // namespace varn
