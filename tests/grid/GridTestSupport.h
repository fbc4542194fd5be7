#pragma once

// A shown ResultGridView over a small result, with helpers that click,
// double-click, right-click and type into it like a user, and that record
// every callback.

#include "grid/ResultGridModel.h"
#include "grid/ResultGridView.h"

#include "QtPrinters.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace varn::gridtest {

inline ResultColumn column(const QString &name, quint32 oid, const QString &typeName, PGTypeKind kind)
{
    return ResultColumn{name, oid, typeName, kind};
}

inline ResultColumn textColumn(const QString &name)
{
    return column(name, 25, QStringLiteral("text"), PGTypeKind::text);
}

inline QueryResult makeResult(const QList<ResultColumn> &columns, const QList<QList<PGValue>> &rows)
{
    QueryResult result;
    result.columns = columns;
    for (const QList<PGValue> &values : rows)
        result.appendRow(ResultRow{values});
    return result;
}

// n rows of (id int8, name text): (i, "row i").
inline QueryResult numberedRows(int n)
{
    QList<QList<PGValue>> rows;
    for (int i = 0; i < n; ++i)
        rows.append({PGValue::fromInt(i), PGValue::string(QStringLiteral("row %1").arg(i))});
    return makeResult({column(QStringLiteral("id"), 20, QStringLiteral("bigint"), PGTypeKind::integer),
                       textColumn(QStringLiteral("name"))},
                      rows);
}

// Counts the paint events a widget gets.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
    int paints = 0;
};

struct EditCall
{
    qsizetype row;
    qsizetype column;
    std::optional<QString> text;
    bool operator==(const EditCall &) const = default;
};

inline void PrintTo(const EditCall &call, std::ostream *out)
{
    *out << "(" << call.row << ", " << call.column << ", "
         << (call.text ? ('"' + call.text->toStdString() + '"') : std::string("NULL")) << ")";
}

class GridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_grid.resize(900, 420);
        m_grid.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_grid));
    }

    // A spec over the result with every callback recording into this
    // fixture.
    ResultGridSpec recordingSpec(const QueryResult &result, bool editable)
    {
        ResultGridSpec spec;
        spec.result = result;
        spec.isEditable = editable;
        spec.onEdit = [this](qsizetype r, qsizetype c, const std::optional<QString> &text) {
            edits.append({r, c, text});
        };
        spec.onSortToggle = [this](const QString &name) { sortToggles.append(name); };
        spec.onSelectionChange = [this](const QList<qsizetype> &rows) { selections.append(rows); };
        spec.onDoubleClickCell = [this](qsizetype r, qsizetype c) { doubleClicks.append({r, c}); };
        spec.onDeleteRows = [this](const QList<qsizetype> &rows) { deletes.append(rows); };
        GridContextActions actions;
        actions.onDuplicateRow = [this](qsizetype row) { duplicates.append(row); };
        spec.contextMenuActions = actions;
        return spec;
    }

    GridTableView *table() { return m_grid.table(); }
    QWidget *viewport() { return m_grid.table()->viewport(); }
    QHeaderView *header() { return m_grid.table()->horizontalHeader(); }
    QAbstractItemModel *model() { return m_grid.table()->model(); }

    QPoint cellCenter(int row, int column)
    {
        const QModelIndex index = model()->index(row, column);
        table()->scrollTo(index);
        return table()->visualRect(index).center();
    }

    void click(int row, int column, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(viewport(), Qt::LeftButton, modifiers, cellCenter(row, column));
    }

    void doubleClick(int row, int column)
    {
        const QPoint at = cellCenter(row, column);
        QTest::mousePress(viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, at);
    }

    // Whether an in-place editor is open over a cell.
    bool editorOpen()
    {
        const auto editors = viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        return std::any_of(editors.begin(), editors.end(), [](QWidget *w) { return w->isVisible(); });
    }

    // Selects these rows with control-clicks, as a user would.
    void selectRows(const QList<int> &rows)
    {
        table()->clearSelection();
        for (int row : rows)
            click(row, 0, Qt::ControlModifier);
    }

    // A right click at a point of the viewport: the press, then the menu
    // event the platform sends; the menu pops up (without an event loop of
    // its own) and is returned.
    QMenu *rightClickAt(const QPoint &at)
    {
        QTest::mousePress(viewport(), Qt::RightButton, Qt::NoModifier, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport()->mapToGlobal(at));
        QApplication::sendEvent(viewport(), &event);
        QTest::mouseRelease(viewport(), Qt::RightButton, Qt::NoModifier, at);
        QMenu *menu = m_grid.contextMenu();
        EXPECT_TRUE(menu->isVisible());
        return menu;
    }

    QMenu *rightClick(int row, int column) { return rightClickAt(cellCenter(row, column)); }

    // Triggers a menu item by its object name and closes the menu.
    void choose(QMenu *menu, const char *name)
    {
        QAction *action = menu->findChild<QAction *>(QString::fromLatin1(name));
        ASSERT_NE(action, nullptr) << name;
        ASSERT_TRUE(action->isVisible()) << name;
        action->trigger();
        menu->hide();
    }

    static QString clipboardText() { return QGuiApplication::clipboard()->text(); }
    static void setClipboardText(const QString &text) { QGuiApplication::clipboard()->setText(text); }

    ResultGridView m_grid;
    QList<EditCall> edits;
    QStringList sortToggles;
    QList<QList<qsizetype>> selections;
    QList<QPair<qsizetype, qsizetype>> doubleClicks;
    QList<QList<qsizetype>> deletes;
    QList<qsizetype> duplicates;
};

} // namespace varn::gridtest
