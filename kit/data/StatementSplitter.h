#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace varn::StatementSplitter {

// One statement of an editor text: trimmed, without its terminating
// semicolon; comments before or inside it stay in it.
struct Statement
{
    QString sql;
    // UTF-16 offset of the first non-white character (a leading comment
    // counts) in the text given to split().
    qint64 startOffset = 0;

    bool operator==(const Statement &) const = default;
};

// The statements of a text in text order, cut at top-level semicolons the
// way the server's lexer reads them: strings (with backslash escapes in
// E'...'), quoted identifiers, line and nested block comments and
// dollar-quoted bodies keep their semicolons. Empty statements are left out.
QList<Statement> split(QStringView text);

// The last statement of split(text) that starts at or before the UTF-16
// offset; none when there is none.
std::optional<Statement> statement(qint64 offset, QStringView text);

// The text with its last statement ended, so that what follows it starts a
// statement of its own: ";" right after that statement, or on a line of its
// own when a line comment ends it. Comments after an ended statement need
// nothing. Unchanged when the text holds no statement, its last one is ended
// already, or it ends inside a string, a quoted name or a comment that
// nothing can close here.
QString terminated(QStringView text);

// `text` put after an editor's text: alone in an empty one, else after one
// empty line. Both texts get their last statement ended, so that a run of
// the whole never joins the inserted SQL with its neighbours.
QString appended(QStringView current, QStringView text);

} // namespace varn::StatementSplitter
