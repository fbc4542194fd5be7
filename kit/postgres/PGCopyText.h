#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <vector>

namespace varn {

// One row of COPY's text format split into its fields, escapes undone: "\N"
// alone is NULL; "\b", "\f", "\n", "\r", "\t", "\v", "\\", octal ("\101")
// and hex ("\x41") escapes stand for their byte; a backslash before any
// other character stands for that character. The fields stay valid until
// the next read().
class PGCopyTextRow
{
public:
    // Reads a row, its line end ("\n") included or not; a row always has
    // at least one field.
    void read(QByteArrayView line);

    qsizetype size() const { return qsizetype(m_fields.size()); }
    // The field's bytes; a null view for NULL.
    QByteArrayView field(qsizetype index) const { return m_fields[size_t(index)]; }
    // The row's text as given to read(), without its line end: no field
    // holds more bytes. Valid as long as the text given.
    QByteArrayView text() const { return m_text; }
    // Whether every field is ASCII, so valid UTF-8 as it is; false for a
    // row with an escape other than NULL's, whichever bytes it stands for.
    bool isAscii() const { return m_ascii; }

private:
    // Undoes the escapes of the fields of a row of `length` bytes with a
    // backslash; returns whether the row has an escape other than NULL's.
    bool readEscaped(qsizetype length);
    // Undoes the escapes of a field that has a backslash, into m_unescaped.
    QByteArrayView unescape(const char *begin, const char *end);

    std::vector<QByteArrayView> m_fields;
    QByteArray m_unescaped;
    QByteArrayView m_text;
    bool m_ascii = false;
};

} // namespace varn
