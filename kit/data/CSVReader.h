#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace varn {

// One CSV record after the header; an absent field is SQL NULL.
using CSVRow = QList<std::optional<QString>>;

// The whole text of a CSV file read into a header and rows, for the import.
// Fields may be quoted with double quotes (a doubled quote inside stands for
// one, and quoting may start anywhere in a field); a line feed or a carriage
// return with line feed ends a record; a lone carriage return outside quotes
// is dropped; an empty line is a record of one empty field, but where
// records have more than one field those at the end of the text are none
// (COPY would refuse them). The text is read by code point, as COPY reads
// it: a quote or delimiter followed by a combining mark is still a quote
// or delimiter. Any text gives a result: bad
// quoting changes where fields are cut, and a quote left open runs to the
// end of the text, which unclosedQuoteLine() tells.
class CSVReader
{
public:
    struct Options
    {
        // The field separator: one character, compared as a whole character.
        QString delimiter = QStringLiteral(",");
        // The first record holds the column names.
        bool hasHeader = true;
        // An unquoted field exactly equal to it reads as NULL; quoted, it is
        // text. When empty, an unquoted empty field reads as NULL and "" as
        // an empty text, as in COPY.
        QString nullToken;

        bool operator==(const Options &) const = default;
    };

    CSVReader(QStringView text, const Options &options);

    // The first record's fields with hasHeader ("column1" when there is no
    // record), otherwise "column1", "column2", ... as many as the first
    // record has fields, at least one.
    const QStringList &header() const { return m_header; }
    // The records after the header; not padded or cut to the header's length.
    const QList<CSVRow> &rows() const { return m_rows; }
    // The text ends inside quotes: the line (from 1, counting line feeds)
    // of the quote that opened them.
    std::optional<qsizetype> unclosedQuoteLine() const { return m_unclosedQuoteLine; }

    // Whether the first record of the text's first headerGuessCharacters
    // characters looks like column names: at least one field, none empty,
    // none reading as a number (C-locale strtod), no two equal.
    static bool looksLikeHeader(QStringView text, QStringView delimiter);
    static constexpr qsizetype headerGuessCharacters = 4096;

private:
    QStringList m_header;
    QList<CSVRow> m_rows;
    std::optional<qsizetype> m_unclosedQuoteLine;
};

} // namespace varn
