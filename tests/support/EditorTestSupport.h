#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>

namespace varn::test {

// Puts the cursor of an editor at a position, with a selection from anchor
// when one is given.
inline void placeCursor(QPlainTextEdit *edit, int position, int anchor = -1)
{
    QTextCursor cursor = edit->textCursor();
    cursor.setPosition(anchor < 0 ? position : anchor);
    cursor.setPosition(position, QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
}

} // namespace varn::test
