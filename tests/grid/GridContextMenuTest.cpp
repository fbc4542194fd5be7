// The context menu: which items each kind of grid offers, which rows and
// cell an action takes, and every copy format byte for byte as read back
// from the clipboard.

#include "GridTestSupport.h"

using namespace varn;
using namespace varn::gridtest;

namespace {

// id int4, name text, price numeric, ok bool, doc jsonb
QueryResult fixture()
{
    // The type numbers are PostgreSQL's type oids for int4, numeric, bool and jsonb. Row 1 carries
    // a quote, a comma and jsonb with unsorted keys. Row 2 is mostly null, and row 3 holds a tab
    // and a line feed, so each copy format's escaping shows in its output.
    return makeResult({column("id", 23, "integer", PGTypeKind::integer), textColumn("name"),
                       column("price", 1700, "numeric", PGTypeKind::decimal),
                       column("ok", 16, "boolean", PGTypeKind::boolean),
                       column("doc", 3802, "jsonb", PGTypeKind::json)},
                      {{PGValue::fromInt(1), PGValue::string("O'Brien, \"Pat\""), PGValue::decimal("9.50"),
                        PGValue::fromBool(true), PGValue::json("{\"b\": 2, \"a\": [1]}")},
                       {PGValue::fromInt(2), PGValue::null(), PGValue::null(), PGValue::fromBool(false),
                        PGValue::null()},
                       {PGValue::fromInt(3), PGValue::string("tab\there\nline"), PGValue::decimal("-1"),
                        PGValue::null(), PGValue::json("[]")}});
}

// The fixture adds ways to show either kind of grid and helpers for reading the menu and the
// clipboard. m_grid, the recorded calls and the mouse helpers come from GridTest.
class GridContextMenuTest : public GridTest
{
protected:
    // The query tab's grid: no callbacks, no actions, read-only.
    void showReadOnly(const QueryResult &result)
    {
        // A spec holding only the result sets no callbacks, so the menu offers no editing items.
        ResultGridSpec spec;
        spec.result = result;
        m_grid.setSpec(spec);
    }

    // The data browser's grid.
    void showEditable(const QueryResult &result, const QStringList &keys = {QStringLiteral("id")})
    {
        // Passing false instead, as SetToNullChecksTheGridItself does, gives a read-only grid that
        // still records calls.
        ResultGridSpec spec = recordingSpec(result, true);
        spec.keyColumns = keys;
        // The table name contains a space and doubled quotes, so the SQL copy tests show that the
        // name is inserted exactly as given.
        spec.contextMenuActions->qualifiedTableName = QStringLiteral("\"public\".\"my \"\"items\"\"\"");
        m_grid.setSpec(spec);
    }

    // Copies rows 0 and 2 (selected, right-clicked on 2) in one format.
    QString copySelected(const char *action)
    {
        // The selection is given out of order, and the click lands on selected row 2. The copy
        // must therefore take both rows in ascending order.
        selectRows({2, 0});
        QMenu *menu = rightClick(2, 1);
        choose(menu, action);
        return clipboardText();
    }

    QStringList visibleItems(QMenu *menu)
    {
        QStringList titles;
        // Separators become "-" and hidden actions become empty strings, which are then removed.
        // What remains is the visible items and separators in menu order.
        for (QAction *action : menu->actions())
            titles.append(action->isSeparator() ? QStringLiteral("-") : action->isVisible() ? action->text() : QString());
        titles.removeAll(QString());
        return titles;
    }
};

TEST_F(GridContextMenuTest, ItemsPerKindOfGrid)
{
    showReadOnly(fixture());
    QMenu *menu = rightClick(0, 0);
    // Even the read-only grid lists SQL UPDATE, which then copies an explanatory comment instead
    // of statements.
    EXPECT_EQ(visibleItems(menu), (QStringList{"Copy Cell", "Copy Row(s) as TSV", "Copy Row(s) as CSV",
                                               "Copy Row(s) as JSON", "Copy Row(s) as SQL INSERT",
                                               "Copy Row(s) as SQL UPDATE", "-", "View Cell\u2026", "-"}));
    // Each menu is hidden before the next right-click opens another one.
    menu->hide();
    showEditable(fixture());
    menu = rightClick(0, 0);
    // The editable grid adds Set to NULL, Duplicate Row and Delete Row(s).
    EXPECT_EQ(visibleItems(menu), (QStringList{"Copy Cell", "Copy Row(s) as TSV", "Copy Row(s) as CSV",
                                               "Copy Row(s) as JSON", "Copy Row(s) as SQL INSERT",
                                               "Copy Row(s) as SQL UPDATE", "-", "View Cell\u2026", "Set to NULL",
                                               "-", "Duplicate Row", "Delete Row(s)\u2026"}));
    menu->hide();
}

TEST_F(GridContextMenuTest, ARightClickKeepsTheSelectionAndPicksItsRows)
{
    showEditable(fixture());
    selectRows({2, 0});
    // The number of selection reports so far, used to check that a right-click on an unselected
    // row sends no new report.
    const qsizetype reports = selections.size();
    // An unselected row: it alone, and the selection stays as it was.
    choose(rightClick(1, 0), "copy-tsv");
    EXPECT_EQ(m_grid.selectedRows(), (QList<qsizetype>{0, 2}));
    EXPECT_EQ(selections.size(), reports);
    // In TSV, nulls are written as NULL and booleans as true or false.
    EXPECT_EQ(clipboardText(), "id\tname\tprice\tok\tdoc\n2\tNULL\tNULL\tfalse\tNULL\n");
    // A selected row: the whole selection, ascending.
    choose(rightClick(2, 0), "copy-tsv");
    // Row 3's tab and line feed are escaped as backslash sequences, so each row stays on one line.
    EXPECT_EQ(clipboardText(), "id\tname\tprice\tok\tdoc\n"
                               "1\tO'Brien, \"Pat\"\t9.50\ttrue\t{\"b\": 2, \"a\": [1]}\n"
                               "3\ttab\\there\\nline\t-1\tNULL\t[]\n");
}

TEST_F(GridContextMenuTest, BelowTheLastRowWithoutASelectionNothingIsCopied)
{
    showReadOnly(fixture());
    setClipboardText(QStringLiteral("before"));
    // The point lies 30 pixels below the bottom edge of row 2, the last row.
    const QPoint below(20, table()->rowViewportPosition(2) + table()->rowHeight(2) + 30);
    // Without a selection, no copy format touches the clipboard.
    for (const char *action : {"copy-cell", "copy-tsv", "copy-csv", "copy-json", "copy-insert", "copy-update"}) {
        choose(rightClickAt(below), action);
        EXPECT_EQ(clipboardText(), "before") << action;
    }
    // With a selection, a menu outside the rows takes the selection.
    selectRows({1});
    choose(rightClickAt(below), "copy-csv");
    // CSV ends each line with CR LF and writes nulls as empty fields.
    EXPECT_EQ(clipboardText(), "id,name,price,ok,doc\r\n2,,,false,\r\n");
}

TEST_F(GridContextMenuTest, RightOfTheLastColumnTheRowCountsButThereIsNoCell)
{
    showReadOnly(numberedRows(3));
    setClipboardText(QStringLiteral("before"));
    // x lies past the end of the header, so the point is outside every column, while y lies in row
    // 1.
    const QPoint right(header()->length() + 40, cellCenter(1, 0).y());
    choose(rightClickAt(right), "copy-cell");
    EXPECT_EQ(clipboardText(), "before");
    choose(rightClickAt(right), "copy-tsv");
    // numberedRows gives an id column and a name column, where row index 0 holds "row 1".
    EXPECT_EQ(clipboardText(), "id\tname\n1\trow 1\n");
}

TEST_F(GridContextMenuTest, CopyFormatsByteForByte)
{
    showEditable(fixture());
    // Fields containing a comma, a quote, a tab or a line feed are quoted, with inner quotes
    // doubled. "[]" and "9.50" need no quoting.
    EXPECT_EQ(copySelected("copy-csv"), "id,name,price,ok,doc\r\n"
                                        "1,\"O'Brien, \"\"Pat\"\"\",9.50,true,\"{\"\"b\"\": 2, \"\"a\"\": [1]}\"\r\n"
                                        "3,\"tab\there\nline\",-1,,[]\r\n");
    // Keys are sorted in every object, including the nested doc. jsonb is embedded as structure,
    // numeric stays a string so "9.50" keeps its digits, and SQL null becomes JSON null.
    EXPECT_EQ(copySelected("copy-json"), "[\n"
                                         "  {\n"
                                         "    \"doc\" : {\n"
                                         "      \"a\" : [\n"
                                         "        1\n"
                                         "      ],\n"
                                         "      \"b\" : 2\n"
                                         "    },\n"
                                         "    \"id\" : 1,\n"
                                         "    \"name\" : \"O'Brien, \\\"Pat\\\"\",\n"
                                         "    \"ok\" : true,\n"
                                         "    \"price\" : \"9.50\"\n"
                                         "  },\n"
                                         "  {\n"
                                         "    \"doc\" : [],\n"
                                         "    \"id\" : 3,\n"
                                         "    \"name\" : \"tab\\there\\nline\",\n"
                                         "    \"ok\" : null,\n"
                                         "    \"price\" : \"-1\"\n"
                                         "  }\n"
                                         "]");
    // There is one statement per row, joined by line feeds with none after the last. Text is
    // single-quoted with ' doubled, while tab and line feed stay raw inside the literal. Numeric
    // is left bare, booleans become TRUE/FALSE, and jsonb becomes a quoted literal.
    EXPECT_EQ(copySelected("copy-insert"),
              "INSERT INTO \"public\".\"my \"\"items\"\"\" (\"id\", \"name\", \"price\", \"ok\", \"doc\") VALUES "
              "(1, 'O''Brien, \"Pat\"', 9.50, TRUE, '{\"b\": 2, \"a\": [1]}');\n"
              "INSERT INTO \"public\".\"my \"\"items\"\"\" (\"id\", \"name\", \"price\", \"ok\", \"doc\") VALUES "
              "(3, 'tab\there\nline', -1, NULL, '[]');");
    // The key column id moves to WHERE and every other column goes to SET, with null assigned as
    // NULL.
    EXPECT_EQ(copySelected("copy-update"),
              "UPDATE \"public\".\"my \"\"items\"\"\" SET \"name\" = 'O''Brien, \"Pat\"', \"price\" = 9.50, "
              "\"ok\" = TRUE, \"doc\" = '{\"b\": 2, \"a\": [1]}' WHERE \"id\" = 1;\n"
              "UPDATE \"public\".\"my \"\"items\"\"\" SET \"name\" = 'tab\there\nline', \"price\" = -1, "
              "\"ok\" = NULL, \"doc\" = '[]' WHERE \"id\" = 3;");
}

TEST_F(GridContextMenuTest, QueryTabSqlCopiesNameAPlaceholderAndHaveNoUpdate)
{
    // With no table name, INSERT uses the placeholder "table".
    showReadOnly(fixture());
    selectRows({1});
    choose(rightClick(1, 0), "copy-insert");
    EXPECT_EQ(clipboardText(), "INSERT INTO \"table\" (\"id\", \"name\", \"price\", \"ok\", \"doc\") VALUES "
                               "(2, NULL, NULL, FALSE, NULL);");
    choose(rightClick(1, 0), "copy-update");
    EXPECT_EQ(clipboardText(), "-- no stable key: UPDATE generation unavailable");
    // A relation without an editing key gives the same text.
    showEditable(fixture(), {});
    choose(rightClick(1, 0), "copy-update");
    EXPECT_EQ(clipboardText(), "-- no stable key: UPDATE generation unavailable");
}

TEST_F(GridContextMenuTest, CopyCellTakesTheWholeValue)
{
    // 300 + 1 + 299 makes 600 characters with a line feed. Copy Cell returns them whole, unlike
    // the 500-character cap and U+2424 mark of the cell text.
    const QString long600 = QString(300, u'a') + u'\n' + QString(299, u'b');
    showReadOnly(makeResult({textColumn("a"), textColumn("b")},
                            {{PGValue::null(), PGValue::string(long600)}}));
    choose(rightClick(0, 0), "copy-cell");
    EXPECT_EQ(clipboardText(), "NULL");
    choose(rightClick(0, 1), "copy-cell");
    EXPECT_EQ(clipboardText(), long600);
    EXPECT_EQ(clipboardText().size(), 600);
}

TEST_F(GridContextMenuTest, ViewCellSetToNullDuplicateAndDelete)
{
    showEditable(numberedRows(10));
    choose(rightClick(3, 1), "view-cell");
    // View Cell is recorded as a double click on the same (row, column).
    EXPECT_EQ(doubleClicks, (QList<QPair<qsizetype, qsizetype>>{{3, 1}}));
    choose(rightClick(6, 1), "set-null");
    // Set to NULL records an edit whose value is std::nullopt.
    EXPECT_EQ(edits, (QList<EditCall>{{6, 1, std::nullopt}}));

    selectRows({7, 4});
    choose(rightClick(7, 0), "duplicate-row");
    // Only one row is duplicated: 4, the lowest selected row, not the clicked row 7.
    EXPECT_EQ(duplicates, QList<qsizetype>{4});

    selectRows({9, 2, 5});
    choose(rightClick(5, 0), "delete-rows");
    // Delete receives the whole selection in one call, in ascending order.
    EXPECT_EQ(deletes, (QList<QList<qsizetype>>{{2, 5, 9}}));
    // An unselected row alone.
    choose(rightClick(8, 0), "delete-rows");
    // A click on unselected row 8 deletes that row alone.
    EXPECT_EQ(deletes.last(), QList<qsizetype>{8});
}

TEST_F(GridContextMenuTest, SetToNullChecksTheGridItself)
{
    // A read-only grid that still carries an edit callback: the hidden item,
    // triggered anyway, does not reach it.
    m_grid.setSpec(recordingSpec(numberedRows(2), false));
    // recordingSpec with false makes the grid read-only, yet the edit callback stays in place.
    QMenu *menu = rightClick(1, 1);
    QAction *setNull = menu->findChild<QAction *>(QStringLiteral("set-null"));
    ASSERT_NE(setNull, nullptr);
    EXPECT_FALSE(setNull->isVisible());
    // Triggering bypasses the hidden state, so the empty edit list shows that the grid itself
    // checks editability.
    setNull->trigger();
    menu->hide();
    EXPECT_TRUE(edits.isEmpty());
}

} // namespace

namespace {

// Ctrl+C typed on the table, through the window as a user's key press
// comes: the selected rows, as the menu item that shows the shortcut
// copies them, also after a menu was opened on another row.
TEST_F(GridContextMenuTest, CtrlCCopiesTheSelectedRowsAsTheMenuShowsIt)
{
    // This uses the editable grid with the fixture rows.
    showEditable(fixture());
    // A menu opened earlier on row 1 must not make Ctrl+C copy row 1 later.
    choose(rightClick(1, 0), "copy-cell"); // an earlier menu on another row
    selectRows({2, 0});
    table()->setFocus();
    // The key goes to the window handle so that shortcut handling runs as it does for a real key
    // press.
    QTest::keyClick(table()->window()->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), "id\tname\tprice\tok\tdoc\n"
                               "1\tO'Brien, \"Pat\"\t9.50\ttrue\t{\"b\": 2, \"a\": [1]}\n"
                               "3\ttab\\there\\nline\t-1\tNULL\t[]\n");

    QMenu *menu = rightClick(0, 0);
    auto *item = menu->findChild<QAction *>(QStringLiteral("copy-tsv"));
    ASSERT_NE(item, nullptr);
    // The TSV item carries the platform's standard Copy sequence and shows it in the menu.
    EXPECT_EQ(item->shortcut(), QKeySequence(QKeySequence::Copy));
    EXPECT_TRUE(item->isShortcutVisibleInContextMenu());
    menu->hide();

    // No selection: nothing to copy, the clipboard keeps its text.
    table()->clearSelection();
    setClipboardText(QStringLiteral("before"));
    table()->setFocus();
    QTest::keyClick(table()->window()->windowHandle(), Qt::Key_C, Qt::ControlModifier);
    // With no selection the clipboard keeps its earlier text.
    EXPECT_EQ(clipboardText(), "before");
}

} // namespace
