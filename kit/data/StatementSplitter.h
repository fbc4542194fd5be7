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

} // namespace varn::StatementSplitter
