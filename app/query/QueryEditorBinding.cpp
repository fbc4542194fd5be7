#include "query/QueryEditorBinding.h"

#include "editor/SQLEditorView.h"
#include "model/QueryTabModel.h"

#include <utility>

namespace varn {

QueryEditorBinding::QueryEditorBinding(SQLEditorView *editor) : QObject(editor), m_editor(editor) {}

void QueryEditorBinding::setTab(QueryTabModel *tab)
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_tab = tab;
    if (!tab)
        return;
    SQLEditorView *editor = m_editor;
    m_connections = {
        // A change from outside (Insert into Editor) is one step the user
        // can undo; only binding another tab starts the editor afresh.
        connect(tab, &QueryTabModel::sqlChanged, editor,
                [this, editor, tab] {
                    // The editor's own edit coming back: it holds that text already.
                    if (!std::exchange(m_echo, false))
                        editor->editText(tab->sql());
                }),
        connect(tab, &QueryTabModel::lastErrorPositionChanged, editor,
                [editor, tab] { editor->setErrorPosition(tab->lastErrorPosition()); }),
        connect(editor, &SQLEditorView::textEdited, tab,
                [this, editor, tab](qint64 position, qint64 removed, const QString &typed) {
                    m_echo = true;
                    if (!tab->editSql(position, removed, typed))
                        tab->setSql(editor->text()); // the two had parted: the editor's text holds
                    m_echo = false;
                }),
        connect(editor, &SQLEditorView::selectedRangeChanged, tab,
                [tab](qint64 location, qint64 length) { tab->setSelectedRange(TextRange{location, length}); }),
    };
    // Bound first, so that a text with foreign line breaks goes back to the
    // tab normalised.
    editor->setText(tab->sql());
    editor->setErrorPosition(tab->lastErrorPosition());
    // The model hears the selection the editor already has.
    const std::pair<qint64, qint64> selection = editor->selectedRange();
    tab->setSelectedRange(TextRange{selection.first, selection.second});
}

} // namespace varn
