// The data browser's screen over a fake session: what the pagination bar
// enables, the delete confirmation and the rows it deletes, the page size
// picker, the error alert, the sheets, and the filter bar: which controls
// reload, the rule a new row starts with, the raw WHERE clause, and rule
// rows that stay the same widgets while the user types.

#include "browse/CellViewerSheet.h"
#include "browse/DataBrowseView.h"
#include "browse/FilterBar.h"
#include "browse/InsertRowSheet.h"
#include "BrowseFixture.h"
#include "grid/ResultGridView.h"
#include "transfer/ExportSheet.h"
#include "transfer/ImportSheet.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace varn;
using namespace varn::testing;

namespace {

// Screen tests over the browse fixture's items table, whose rows have id, flag, total and note
// columns and a key of id and flag.
class DataBrowseViewTest : public BrowseFixture
{
protected:
    std::unique_ptr<DataBrowseView> viewOf(const std::shared_ptr<DataBrowseModel> &model)
    {
        // A fixed size gives the grid and the bars room, so geometry checks do not depend on a
        // default size.
        auto view = std::make_unique<DataBrowseView>(model);
        view->resize(900, 500);
        return view;
    }

    // The page queries sent after the given count.
    QStringList pagesSince(qsizetype start) const
    {
        // Filters by the opening SELECT with a quoted column, which only page statements have.
        QStringList pages;
        for (const QString &sql : session->statements().mid(start)) {
            if (sql.startsWith("SELECT \""))
                pages.append(sql);
        }
        return pages;
    }

    // Waits until the loads and row changes started so far have ended.
    void settle(const std::shared_ptr<DataBrowseModel> &model)
    {
        // The short wait lets a load begun by a click or a signal start, so the check below does
        // not pass before the load has even begun.
        QTest::qWait(20);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(); }, 5000));
    }
};

TEST_F(DataBrowseViewTest, WhatThePaginationBarEnables)
{
    // The fixture's page has two rows, as the range "1–2" shows.
    const QList<QStringList> twoRows = page;
    // An OID with the items' columns but no constraints, so the table has no key.
    constexpr quint32 keylessOID = 23;
    session->catalog.columns[keylessOID] = session->catalog.columns[itemsOID];
    const QString noKey = "Read-only — no primary key or unique key of not-null columns";
    enum class Kind { table, view, keyless, parent };
    // Next is on only when the page is full, with as many rows as the page size; previous only
    // when the offset is above 0; delete needs a selection on an editable table; the range runs
    // from offset + 1, so offset 200 with two rows shows 201–202.
    const struct
    {
        const char *what;
        Kind kind;
        QList<QStringList> rows;
        qint64 pageSize;
        qint64 offset;
        IndexSet selection;
        QString range;
        bool insert, remove, previous, next, import;
        QString readOnly;
    } cases[] = {
        {"an empty first page", Kind::table, {}, 500, 0, {}, "No rows", true, false, false, false, true, ""},
        {"a full page", Kind::table, twoRows, 2, 0, {}, "1–2", true, false, false, true, true, ""},
        {"the empty page after a full one", Kind::table, {}, 2, 2, {}, "No rows", true, false, true, false, true, ""},
        {"a short page with a selection", Kind::table, twoRows, 100, 200, {1}, "201–202", true, true, true, false,
         true, ""},
        {"a read-only view", Kind::view, twoRows, 2, 0, {0}, "1–2", false, false, false, true, false,
         "Read-only — views are read-only"},
        {"a table without a key", Kind::keyless, twoRows, 100, 0, {0}, "1–2", false, false, false, false, false, noKey},
        {"a table with inheritance children", Kind::parent, twoRows, 100, 0, {0}, "1–2", false, false, false, false,
         false, "Read-only — a table with inheritance children"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        page = c.rows;
        // The keyless and parent cases use a table relation too; only the missing key or the
        // inheritance flag makes them read-only.
        RelationInfo relation =
            c.kind == Kind::view      ? sampleRelation(itemsViewOID, "public", "items_view", RelationKind::view)
            : c.kind == Kind::keyless ? sampleRelation(keylessOID, "public", "items", RelationKind::table)
                                      : sampleRelation(itemsOID, "public", "items", RelationKind::table);
        relation.hasInheritanceChildren = c.kind == Kind::parent;
        auto model = std::make_shared<DataBrowseModel>(workspace.get(), relation);
        // Page size and offset are set before the load so the page and the range use them.
        model->setPageSize(c.pageSize);
        model->setOffset(c.offset);
        QCoro::waitFor(model->load());
        auto view = viewOf(model);
        // The selection is set after the view exists, so the view has to follow the model's
        // change.
        model->setSelectedRowIndices(c.selection);
        EXPECT_EQ(view->rangeLabel()->text(), c.range);
        EXPECT_EQ(view->insertButton()->isEnabled(), c.insert);
        EXPECT_EQ(view->deleteButton()->isEnabled(), c.remove);
        EXPECT_EQ(view->previousButton()->isEnabled(), c.previous);
        EXPECT_EQ(view->nextButton()->isEnabled(), c.next);
        EXPECT_EQ(view->importAction()->isEnabled(), c.import);
        EXPECT_TRUE(view->exportAction()->isEnabled());
        // Disabled controls say why.
        EXPECT_EQ(view->insertButton()->toolTip(), c.insert ? "Insert row" : c.readOnly);
        // On an editable table the read-only reason is empty, so the delete button has no tooltip
        // whether or not a selection enables it.
        EXPECT_EQ(view->deleteButton()->toolTip(), c.readOnly);
        if (!c.import) {
            EXPECT_EQ(view->importAction()->toolTip(), c.readOnly);
        }
        // The grid allows editing exactly where inserting is allowed.
        EXPECT_EQ(view->grid()->spec().isEditable, c.insert);
        EXPECT_EQ(view->grid()->spec().result.rowCount(), c.rows.size());
        // Only the keyed table passes its key columns, id and flag, to the grid.
        EXPECT_EQ(view->grid()->spec().keyColumns,
                  c.kind == Kind::table ? QStringList({"id", "flag"}) : QStringList());
        // A page size of 2 is none of the picker's choices, so the picker shows no text.
        EXPECT_EQ(view->pageSizePicker()->currentText(), c.pageSize == 2 ? QString() : QString::number(c.pageSize))
            << "a size none of the choices shows no choice";
    }
}

TEST_F(DataBrowseViewTest, PagingButtonsAreOffWhileAPageLoads)
{
    // Two rows on pages of two make a full page, so next is on; an offset of 2 turns previous on.
    page = {page[0], page[1]};
    auto model = loadedModel();
    model->setPageSize(2);
    model->setOffset(2);
    QCoro::waitFor(model->load());
    auto view = viewOf(model);
    EXPECT_TRUE(view->nextButton()->isEnabled());
    EXPECT_TRUE(view->previousButton()->isEnabled());
    EXPECT_TRUE(view->progress()->isHidden());

    // Page statements carry LIMIT, so the load started by next stays in flight until released.
    session->holdStatementsContaining("LIMIT");
    view->nextButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->heldCount() == 1; }, 5000));
    EXPECT_TRUE(model->isLoading());
    EXPECT_FALSE(view->nextButton()->isEnabled());
    EXPECT_FALSE(view->previousButton()->isEnabled());
    EXPECT_FALSE(view->progress()->isHidden());
    session->release();
    settle(model);
    EXPECT_TRUE(view->progress()->isHidden());
    // Next moved the offset from 2 to 4, so the range reads 5–6.
    EXPECT_EQ(model->offset(), 4);
    EXPECT_EQ(view->rangeLabel()->text(), "5–6");
}

TEST_F(DataBrowseViewTest, TheGridIsWiredToTheModel)
{
    auto model = loadedModel();
    auto view = viewOf(model);
    const ResultGridSpec &spec = view->grid()->spec();
    // The context menu gets the schema and table name quoted.
    EXPECT_EQ(spec.contextMenuActions->qualifiedTableName, "\"public\".\"items\"");

    // A row selected in the grid becomes the model's selection.
    view->grid()->table()->selectRow(1);
    EXPECT_EQ(model->selectedRowIndices(), IndexSet({1}));

    qsizetype start = session->statements().size();
    // Sorting from the grid reloads once and starts ascending.
    spec.onSortToggle("note");
    settle(model);
    EXPECT_EQ(view->grid()->spec().sortColumn, "note");
    EXPECT_TRUE(view->grid()->spec().sortAscending);
    EXPECT_EQ(pagesSince(start).size(), 1);

    start = session->statements().size();
    // Column 3 is the note; no value sets it to NULL, and the UPDATE finds the row by its key with
    // typed parameters.
    view->grid()->spec().onEdit(0, 3, std::nullopt);
    settle(model);
    EXPECT_TRUE(session->statements().mid(start).contains(
        "UPDATE \"public\".\"items\" SET \"note\" = NULL WHERE \"id\" = $1::integer AND \"flag\" = $2::boolean"));

    start = session->statements().size();
    // Duplicating row 1 sends an INSERT into the same table.
    view->grid()->spec().contextMenuActions->onDuplicateRow(1);
    settle(model);
    EXPECT_TRUE(session->statements().mid(start).value(0).startsWith("INSERT INTO \"public\".\"items\""));
}

TEST_F(DataBrowseViewTest, TheDeleteConfirmationDeletesTheRowsItWasOpenedFor)
{
    // The keys of the DELETE statements sent, as "id/flag".
    const auto deleted = [this] {
        // Collects the first two parameters of each DELETE, which hold the row's id and flag.
        QStringList keys;
        for (const FakeSession::Call &call : session->calls()) {
            if (call.sql.startsWith("DELETE"))
                keys.append(*call.parameters.value(0) + "/" + *call.parameters.value(1));
        }
        return keys;
    };
    // Six rows with ids 1 to 6 and flags alternating t and f, so each key is told apart.
    page = {{"1", "t", "0", "a", "0"}, {"2", "f", "0", "b", "1"}, {"3", "t", "0", "c", "2"},
            {"4", "f", "0", "d", "3"}, {"5", "t", "0", "e", "4"}, {"6", "f", "0", "f", "5"}};
    auto model = loadedModel();
    auto view = viewOf(model);
    // The selection is given out of order; the pending deletion holds the row indices sorted.
    model->setSelectedRowIndices({5, 2});
    ASSERT_TRUE(view->deleteButton()->isEnabled());

    // Cancel deletes nothing and forgets the rows.
    view->deleteButton()->click();
    QMessageBox *box = view->deleteConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Delete 2 row(s)?");
    EXPECT_EQ(box->informativeText(),
              "This runs DELETE statements inside a transaction and cannot be undone after commit.");
    EXPECT_EQ(view->pendingDeletion(), (QList<qsizetype>{2, 5}));
    // The message stands on one line, so the dialog is wide enough for its title too.
    const QLabel *message = box->findChild<QLabel *>("qt_msgbox_informativelabel");
    // The informative label is a child of the message box, found by its object name.
    ASSERT_TRUE(message);
    // Widths are only checked once the dialog is shown and laid out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return message->isVisible(); }, 2000));
    // The label is wide enough for the whole message on one line.
    EXPECT_GE(message->width(), message->fontMetrics().horizontalAdvance(box->informativeText()));
    // The box leaves at least 100 pixels beyond the width of its title.
    EXPECT_GE(box->width(), QFontMetrics(box->font()).horizontalAdvance(box->windowTitle()) + 100);
    // Cancel closes the dialog and forgets the rows it was opened for.
    box->findChild<QPushButton *>("cancel-delete")->click();
    EXPECT_EQ(view->deleteConfirmation(), nullptr);
    EXPECT_EQ(view->pendingDeletion(), std::nullopt);
    // A short wait gives any delete a chance to be sent before checking that none was.
    QTest::qWait(20);
    EXPECT_TRUE(deleted().isEmpty());

    // Escape closes it the same way.
    view->deleteButton()->click();
    ASSERT_TRUE(view->deleteConfirmation());
    // reject is what Escape calls on a dialog.
    view->deleteConfirmation()->reject();
    EXPECT_EQ(view->pendingDeletion(), std::nullopt);
    QTest::qWait(20);
    EXPECT_TRUE(deleted().isEmpty());

    // A page that lands while the dialog is open does not redirect it.
    view->deleteButton()->click();
    box = view->deleteConfirmation();
    ASSERT_TRUE(box);
    // The new page holds ids 7 to 12 at the same positions as the rows that were selected.
    page = {{"7", "t", "0", "g", "6"}, {"8", "f", "0", "h", "7"}, {"9", "t", "0", "i", "8"},
            {"10", "f", "0", "j", "9"}, {"11", "t", "0", "k", "10"}, {"12", "f", "0", "l", "11"}};
    // The page is replaced while the dialog is open.
    QCoro::waitFor(model->load());
    box->findChild<QPushButton *>("confirm-delete")->click();
    EXPECT_EQ(view->pendingDeletion(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted().size() == 2; }, 5000));
    // The deleted rows are ids 6 and 3 from the page the dialog was opened on, sent from the
    // higher row index to the lower.
    EXPECT_EQ(deleted(), (QStringList{"6/f", "3/t"}));
    settle(model);

    // The grid's own delete request asks the same question.
    view->grid()->spec().onDeleteRows({0});
    // The grid's request for row 0 opens the same confirmation with its own count.
    ASSERT_TRUE(view->deleteConfirmation());
    EXPECT_EQ(view->deleteConfirmation()->text(), "Delete 1 row(s)?");
    view->deleteConfirmation()->reject();
}

// The menu opened on id 1; a reload that reorders the page to 2, 3, 1 lands
// before the item is chosen: every row action still reaches id 1.
TEST_F(DataBrowseViewTest, ContextMenuActionsKeepTheRowTheMenuWasOpenedOn)
{
    // The reload moves id 1 from the first row to the last.
    const QList<QStringList> first = {{"1", "t", "0", "a", "0"}, {"2", "f", "0", "b", "1"}, {"3", "t", "0", "c", "2"}};
    const QList<QStringList> reordered = {first[1], first[2], first[0]};
    // The key (id/flag) and the parameters of the statements of one kind.
    const auto sent = [this](const QString &verb, qsizetype since) {
        // Collects the parameters of the statements that start with the given verb, sent after the
        // given call count.
        QList<SQLParameters> found;
        for (const FakeSession::Call &call : session->calls().mid(since)) {
            if (call.sql.startsWith(verb))
                found.append(call.parameters);
        }
        return found;
    };
    // Each menu item is found by its object name and gets a fresh browser and view.
    for (const char *item : {"set-null", "view-cell", "duplicate-row", "delete-rows"}) {
        SCOPED_TRACE(item);
        page = first;
        auto model = loadedModel();
        auto view = viewOf(model);
        view->show();
        GridTableView *table = view->grid()->table();
        // The centre of the note cell in row 0, the row with id 1.
        const QPoint noteOfId1 = table->visualRect(table->model()->index(0, 3)).center();
        // The menu is built for that cell before the reload, so its actions belong to id 1.
        QMenu *menu = table->menuAt(noteOfId1);
        page = reordered;
        QCoro::waitFor(model->load());
        // Row 0 is now id 2, so an action that looked the row up by position again would reach id
        // 2.
        ASSERT_EQ(model->rows().first().values.first(), PGValue::fromInt(2));

        const qsizetype since = session->calls().size();
        QAction *action = menu->findChild<QAction *>(QString::fromLatin1(item));
        ASSERT_TRUE(action);
        action->trigger();
        settle(model);
        if (QString::fromLatin1(item) == "set-null") {
            ASSERT_EQ(sent("UPDATE", since).size(), 1);
            // The UPDATE is keyed by id 1 and flag t, the row the menu was opened on.
            EXPECT_EQ(sent("UPDATE", since)[0], (SQLParameters{QString("1"), QString("t")}));
        } else if (QString::fromLatin1(item) == "view-cell") {
            auto *sheet = qobject_cast<CellViewerSheet *>(view->openSheet());
            ASSERT_TRUE(sheet);
            // The viewer shows id 1's note, "a", and id 1's key.
            EXPECT_EQ(sheet->context().value, PGValue::string("a"));
            EXPECT_EQ(sheet->context().rowKey.value("id"), PGValue::string("1"));
            sheet->reject();
        } else if (QString::fromLatin1(item) == "duplicate-row") {
            ASSERT_EQ(sent("INSERT", since).size(), 1);
            // The copy holds id 1's note "a".
            EXPECT_TRUE(sent("INSERT", since)[0].contains(QString("a")));
        } else {
            ASSERT_TRUE(view->deleteConfirmation());
            view->deleteConfirmation()->findChild<QPushButton *>("confirm-delete")->click();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sent("DELETE", since).isEmpty(); }, 5000));
            // The DELETE is keyed by id 1 and flag t.
            EXPECT_EQ(sent("DELETE", since)[0], (SQLParameters{QString("1"), QString("t")}));
        }
        // Any change started by the action ends before the next item's browser is made.
        settle(model);
    }
}

TEST_F(DataBrowseViewTest, ChoosingAPageSize)
{
    auto model = loadedModel();
    // An offset well past the first page, so that choosing a new size can be seen to start again
    // at 0.
    model->setOffset(1000);
    auto view = viewOf(model);
    QComboBox *picker = view->pageSizePicker();
    EXPECT_EQ(picker->currentText(), "500");
    QStringList items;
    for (int i = 0; i < picker->count(); ++i)
        items.append(picker->itemText(i));
    EXPECT_EQ(items, (QStringList{"100", "500", "1000", "5000"}));

    qsizetype start = session->statements().size();
    // Choosing the size already set sends nothing and keeps the offset.
    emit picker->activated(picker->findText("500"));
    QTest::qWait(20);
    EXPECT_EQ(pagesSince(start), QStringList()) << "the size already set";
    EXPECT_EQ(model->offset(), 1000);

    // The index is set first and the signal is sent after, as a pick in the picker does both.
    picker->setCurrentIndex(picker->findText("1000"));
    emit picker->activated(picker->findText("1000"));
    settle(model);
    ASSERT_EQ(pagesSince(start).size(), 1);
    // The new size reloads once from the first row.
    EXPECT_TRUE(pagesSince(start).first().endsWith(" LIMIT 1000 OFFSET 0"));
    EXPECT_EQ(model->pageSize(), 1000);
}

TEST_F(DataBrowseViewTest, TheDataErrorAlert)
{
    auto model = loadedModel();
    auto view = viewOf(model);
    EXPECT_EQ(view->errorAlert(), nullptr);
    // Setting an error on the model opens the alert at once.
    model->setError("ERROR: boom [XX000]");
    QMessageBox *alert = view->errorAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowTitle(), "Data Error");
    EXPECT_EQ(alert->text(), "ERROR: boom [XX000]");
    // The alert's only button clears the model's error and closes the alert.
    alert->findChild<QPushButton *>()->click();
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(view->errorAlert(), nullptr);

    // The next failure opens it again; a later successful load takes it away.
    model->setError("again");
    ASSERT_TRUE(view->errorAlert());
    // A successful load clears the error, and with it the alert.
    QCoro::waitFor(model->load());
    EXPECT_EQ(view->errorAlert(), nullptr);
}

TEST_F(DataBrowseViewTest, TheSheets)
{
    auto model = loadedModel();
    auto view = viewOf(model);

    // Double-clicking row 1, column 3 opens the cell viewer on that cell.
    view->grid()->spec().onDoubleClickCell(1, 3);
    auto *viewer = qobject_cast<CellViewerSheet *>(view->openSheet());
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->context().rowIndex, 1);
    EXPECT_EQ(viewer->context().columnIndex, 3);
    // Each opening gets a new id, so a viewer opened again on the same cell is a new one.
    const QUuid first = viewer->context().id;
    viewer->reject();
    view->grid()->spec().onDoubleClickCell(1, 3);
    viewer = qobject_cast<CellViewerSheet *>(view->openSheet());
    ASSERT_TRUE(viewer);
    EXPECT_NE(viewer->context().id, first) << "a new opening starts afresh";
    viewer->reject();

    // Each sheet is closed before the next opens, since the view checks one open sheet at a time.
    view->insertButton()->click();
    ASSERT_TRUE(qobject_cast<InsertRowSheet *>(view->openSheet()));
    view->openSheet()->reject();

    view->exportAction()->trigger();
    auto *exporting = qobject_cast<ExportSheet *>(view->openSheet());
    ASSERT_TRUE(exporting);
    exporting->reject();

    view->importAction()->trigger();
    ASSERT_TRUE(qobject_cast<ImportSheet *>(view->openSheet()));
    view->openSheet()->reject();
}

TEST_F(DataBrowseViewTest, DefaultRulePerKind)
{
    // A column with only a name and type; its type OID plays no part here.
    const auto columnOf = [](const QString &name, const QString &type) {
        return sampleColumn(1, name, 0, type);
    };
    // The kind is taken from the page's result columns: boolean starts at IS TRUE, json at
    // contains, arrays at contains, text search at its match, others at equals; with no result
    // columns yet, the column's kind is text.
    const struct
    {
        const char *what;
        QList<ColumnInfo> columns;
        QList<ResultColumn> resultColumns;
        QString column, type;
        PGTypeKind kind;
        FilterOperator op;
    } cases[] = {
        {"no columns yet", {}, {}, "", "text", PGTypeKind::text, FilterOperator::equals},
        {"boolean", {columnOf("ok", "boolean")}, {{"ok", 16, "boolean", PGTypeKind::boolean}}, "ok", "boolean",
         PGTypeKind::boolean, FilterOperator::isTrue},
        {"json", {columnOf("doc", "jsonb")}, {{"doc", 3802, "jsonb", PGTypeKind::json}}, "doc", "jsonb",
         PGTypeKind::json, FilterOperator::jsonContains},
        {"array", {columnOf("tags", "text[]")}, {{"tags", 1009, "text[]", PGTypeKind::array}}, "tags", "text[]",
         PGTypeKind::array, FilterOperator::arrayContains},
        {"text search", {columnOf("tsv", "tsvector")}, {{"tsv", 3614, "tsvector", PGTypeKind::textsearch}}, "tsv",
         "tsvector", PGTypeKind::textsearch, FilterOperator::textSearch},
        {"integer", {columnOf("id", "integer")}, {{"id", 23, "integer", PGTypeKind::integer}}, "id", "integer",
         PGTypeKind::integer, FilterOperator::equals},
        {"columns before their page", {columnOf("id", "integer")}, {}, "id", "integer", PGTypeKind::text,
         FilterOperator::equals},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const FilterRule rule = defaultFilterRule(c.columns, c.resultColumns);
        // Each default rule gets a fresh id, so two made alike are still told apart.
        EXPECT_FALSE(rule.id.isNull());
        EXPECT_EQ(rule.column, c.column);
        EXPECT_EQ(rule.columnType, c.type);
        EXPECT_EQ(rule.columnKind, c.kind);
        EXPECT_EQ(rule.op, c.op);
        EXPECT_EQ(rule.value, "");
    }
    EXPECT_NE(defaultFilterRule({}, {}).id, defaultFilterRule({}, {}).id);
}

TEST_F(DataBrowseViewTest, ChangingARulesColumnChangesItsKindAndAnOperatorItNoLongerOffers)
{
    auto model = loadedModel();
    // id integer, flag boolean, total integer, note text.
    FilterRule rule = defaultFilterRule(model->columns(), model->resultColumns());
    // A rule on id that is greater than 3.
    rule.op = FilterOperator::greaterThan;
    rule.value = "3";

    // Integers offer greater than too, so the operator stays.
    const FilterRule onTotal = ruleOnColumn(rule, "total", model->columns(), model->resultColumns());
    EXPECT_EQ(onTotal.op, FilterOperator::greaterThan) << "offered for integers too";
    // A boolean column does not offer greater than, so the rule falls back to its default IS TRUE
    // and keeps the value.
    const FilterRule onFlag = ruleOnColumn(rule, "flag", model->columns(), model->resultColumns());
    EXPECT_EQ(onFlag.columnType, "boolean");
    EXPECT_EQ(onFlag.columnKind, PGTypeKind::boolean);
    EXPECT_EQ(onFlag.op, FilterOperator::isTrue);
    EXPECT_EQ(onFlag.value, "3") << "the value stays";
    // A text column has no IS TRUE, so the rule falls back to equals.
    const FilterRule onNote = ruleOnColumn(onFlag, "note", model->columns(), model->resultColumns());
    EXPECT_EQ(onNote.columnKind, PGTypeKind::text);
    EXPECT_EQ(onNote.op, FilterOperator::equals) << "no IS TRUE on a text column";
    // An unknown column leaves the rule as it was.
    EXPECT_EQ(ruleOnColumn(rule, "nope", model->columns(), model->resultColumns()), rule);
}

TEST_F(DataBrowseViewTest, OnlyFourControlsOfTheFilterBarReload)
{
    auto model = loadedModel();
    auto view = viewOf(model);
    FilterBar *bar = view->filterBar();
    // Page statements are counted from here, after the first page was loaded.
    qsizetype start = session->statements().size();

    // Edits that do not reload.
    EXPECT_FALSE(bar->filterSwitch()->isChecked());
    EXPECT_TRUE(bar->ruleRows().isEmpty());
    // Adding a rule turns filtering on and starts on the first column, id, with equals.
    bar->addButton()->click();
    EXPECT_TRUE(model->filtersEnabled());
    EXPECT_TRUE(bar->filterSwitch()->isChecked());
    ASSERT_EQ(bar->ruleRows().size(), 1);
    FilterRuleRow *row = bar->ruleRows().first();
    EXPECT_EQ(row->columnPicker()->currentText(), "id");
    EXPECT_EQ(row->operatorPicker()->currentText(), "=");
    bar->addButton()->click();
    ASSERT_EQ(bar->ruleRows().size(), 2);
    bar->ruleRows().last()->removeButton()->click();
    EXPECT_EQ(bar->ruleRows().size(), 1);
    // Index 3 is the note, the fourth of id, flag, total and note.
    row->columnPicker()->setCurrentIndex(3);
    // setCurrentIndex sends no activated signal, so it is sent here as a choice by the user would.
    emit row->columnPicker()->activated(3);
    EXPECT_EQ(model->filterRules().first().column, "note");
    // On a text column the third operator is contains, as the model shows below.
    row->operatorPicker()->setCurrentIndex(2);
    emit row->operatorPicker()->activated(2);
    EXPECT_EQ(model->filterRules().first().op, FilterOperator::contains);
    row->valueField()->setText("ab");
    // setText sends no textEdited signal, so it is sent by hand.
    emit row->valueField()->textEdited("ab");
    EXPECT_EQ(model->filterRules().first().value, "ab");
    bar->rawWhereSwitch()->click();
    EXPECT_TRUE(model->rawWhereEnabled());
    bar->rawWhereField()->setText("id > 1");
    emit bar->rawWhereField()->textEdited("id > 1");
    EXPECT_EQ(model->rawWhere(), "id > 1");
    // Filters off and on again; neither reloads.
    bar->filterSwitch()->click();
    EXPECT_FALSE(model->filtersEnabled());
    bar->filterSwitch()->click();
    QTest::qWait(20);
    // None of the edits above sent a page statement.
    EXPECT_EQ(pagesSince(start), QStringList());

    // The four that do, each from the first row.
    const std::function<void()> triggers[] = {
        [&] { emit bar->rawWhereField()->returnPressed(); },
        [&] { bar->refreshButton()->click(); },
        [&] { emit bar->ruleRows().first()->valueField()->returnPressed(); },
        [&] { bar->ruleRows().first()->applyButton()->click(); },
    };
    // The offset is set to 500 before each trigger to show each reload starts at OFFSET 0.
    for (const auto &trigger : triggers) {
        model->setOffset(500);
        start = session->statements().size();
        trigger();
        settle(model);
        QList<FakeSession::Call> pages;
        for (const FakeSession::Call &call : session->calls().mid(start)) {
            if (call.sql.startsWith("SELECT \""))
                pages.append(call);
        }
        ASSERT_EQ(pages.size(), 1);
        // The raw clause sits in parentheses with a newline before the closing one, so a trailing
        // SQL line comment in the clause ends before the parenthesis.
        EXPECT_TRUE(pages.first().sql.contains("(id > 1\n)")) << pages.first().sql.toStdString();
        // One parameter: the value "ab" of the contains rule on the note.
        EXPECT_EQ(pages.first().parameters.size(), 1) << "the rule on note";
        EXPECT_TRUE(pages.first().sql.endsWith(" OFFSET 0"));
    }
    // Refresh also answers Ctrl+Shift+R.
    EXPECT_EQ(bar->refreshButton()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
}

TEST_F(DataBrowseViewTest, RemovingAnAppliedRuleReloadsWithoutIt)
{
    auto model = loadedModel();
    auto view = viewOf(model);
    FilterBar *bar = view->filterBar();
    // One rule with the value 7 is applied and the page reloaded with it.
    bar->addButton()->click();
    FilterRuleRow *applied = bar->ruleRows().first();
    applied->valueField()->setText("7");
    emit applied->valueField()->textEdited("7");
    applied->applyButton()->click();
    settle(model);

    // A rule added after the page was loaded filtered nothing yet.
    bar->addButton()->click();
    ASSERT_EQ(bar->ruleRows().size(), 2);
    qsizetype start = session->statements().size();
    // The second rule was never applied, so removing it reloads nothing.
    bar->ruleRows().last()->removeButton()->click();
    QTest::qWait(20);
    EXPECT_EQ(pagesSince(start), QStringList());

    // The last rule, which filtered the page, goes: the page is read again
    // from its first row without it.
    model->setOffset(500);
    start = session->statements().size();
    // The applied rule was the last; removing it reloads without any WHERE, from the first row.
    applied->removeButton()->click();
    settle(model);
    const QStringList pages = pagesSince(start);
    ASSERT_EQ(pages.size(), 1);
    EXPECT_FALSE(pages.first().contains("WHERE")) << pages.first().toStdString();
    EXPECT_TRUE(pages.first().endsWith(" OFFSET 0"));
    EXPECT_TRUE(bar->ruleRows().isEmpty());
}

TEST_F(DataBrowseViewTest, RawWhereOnAndOff)
{
    auto model = loadedModel();
    auto view = viewOf(model);
    view->show();
    FilterBar *bar = view->filterBar();
    // The field is hidden while the raw WHERE switch is off.
    EXPECT_FALSE(bar->rawWhereField()->isVisible());
    bar->rawWhereSwitch()->click();
    EXPECT_TRUE(bar->rawWhereField()->isVisible());
    EXPECT_EQ(bar->rawWhereField()->placeholderText(), "WHERE …");
    bar->rawWhereField()->setText("note IS NULL");
    emit bar->rawWhereField()->textEdited("note IS NULL");
    // Turning the switch off hides the field but the model keeps the clause.
    bar->rawWhereSwitch()->click();
    EXPECT_FALSE(bar->rawWhereField()->isVisible());
    EXPECT_EQ(model->rawWhere(), "note IS NULL") << "hidden, not forgotten";

    qsizetype start = session->statements().size();
    bar->refreshButton()->click();
    settle(model);
    ASSERT_EQ(pagesSince(start).size(), 1);
    // With the switch off, a refresh leaves the clause out of the page.
    EXPECT_FALSE(pagesSince(start).first().contains("note IS NULL"));

    bar->rawWhereSwitch()->click();
    EXPECT_EQ(bar->rawWhereField()->text(), "note IS NULL");
    start = session->statements().size();
    bar->refreshButton()->click();
    settle(model);
    ASSERT_EQ(pagesSince(start).size(), 1);
    // Turned on again, the kept clause is back in the page.
    EXPECT_TRUE(pagesSince(start).first().contains("(note IS NULL\n)"));
}

// The pagination bar and the progress indicator are made after the view,
// when the event loop next runs: they are there and shown by the view's
// first paint, below the grid, without an accessor asking for them.
TEST_F(DataBrowseViewTest, ThePaginationBarIsThereAtTheFirstPaint)
{
    // Records at the view's first paint only whether the bar is shown below the grid and whether
    // the progress bar matches loading.
    struct FirstPaint : QObject
    {
        DataBrowseView *view = nullptr;
        bool painted = false, barShown = false, barBelowGrid = false, progressAsLoading = false;
        bool eventFilter(QObject *, QEvent *event) override
        {
            // Later paints are ignored, and false lets every paint go on as usual.
            if (event->type() != QEvent::Paint || painted)
                return false;
            painted = true;
            const auto *insert = view->findChild<QToolButton *>("insert-row");
            const auto *count = view->findChild<QPushButton *>("count-rows");
            const auto *progress = view->findChild<QProgressBar *>("data-progress");
            barShown = insert && count && insert->isVisible() && count->isVisible();
            // The insert button's top, in the view's coordinates, lies below the grid's bottom
            // edge.
            barBelowGrid = insert && insert->mapTo(view, QPoint()).y() > view->grid()->geometry().bottom();
            // The progress bar is visible exactly when a load runs at that paint.
            progressAsLoading = progress && progress->isVisible() == view->model()->isLoading();
            return false;
        }
    } watch;
    auto model = loadedModel();
    auto view = viewOf(model);
    watch.view = view.get();
    view->installEventFilter(&watch);
    view->show();
    // Not awaited, so a load may be running at the first paint; the check compares with whatever
    // state holds.
    model->reloadFromStart();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.painted; }, 5000));
    EXPECT_TRUE(watch.barShown);
    EXPECT_TRUE(watch.barBelowGrid);
    EXPECT_TRUE(watch.progressAsLoading);
    // The filter is removed before waiting, so no later paint reaches it.
    view->removeEventFilter(&watch);
    settle(model);
}

// A browser opened in a window already on screen makes its pagination bar
// while the view's first paint is pending: the bar is laid out with its
// texts as soon as it is made, so that a paint that runs before anything
// else shows it whole and in place, not as a later layout moves it.
TEST_F(DataBrowseViewTest, APaginationBarMadeOnScreenIsLaidOutAtOnce)
{
    // The window is on screen before the browser is made in it.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.resize(900, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto model = loadedModel();
    auto view = std::make_unique<DataBrowseView>(model, &window);
    layout->addWidget(view.get());
    view->show();
    // Dispatches only pending layout requests, so the window and view are laid out before the bar
    // is made.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

    const QToolButton *insert = view->insertButton(); // made now, as the event loop would
    const QLabel *range = view->rangeLabel();
    // The range label already has its text for the loaded page.
    ASSERT_EQ(range->text(), DataBrowseView::rangeText(0, model->rowCount()));
    // The label is sized to its text at once, not by a later layout pass.
    EXPECT_EQ(range->width(), range->sizeHint().width());
    // The bar is placed below the grid.
    EXPECT_GT(insert->mapTo(view.get(), QPoint()).y(), view->grid()->geometry().bottom());
}

// The clause field is made when first needed; it then stands where it
// always would: right of its switch, left of Refresh, next in tab order, and
// showing the clause the model holds.
TEST_F(DataBrowseViewTest, TheRawWhereFieldStandsBetweenItsSwitchAndRefresh)
{
    // The clause is set on the model both before the view exists and after it is shown, by the
    // switch.
    for (const bool enabledFirst : {false, true}) {
        SCOPED_TRACE(enabledFirst ? "on when the view is made" : "turned on later");
        auto model = loadedModel();
        model->setRawWhere("id > 1");
        model->setRawWhereEnabled(enabledFirst);
        auto view = viewOf(model);
        view->show();
        FilterBar *bar = view->filterBar();
        if (!enabledFirst)
            bar->rawWhereSwitch()->click();
        // Lets the field be made and placed before its geometry is read.
        QApplication::processEvents();
        QLineEdit *field = bar->rawWhereField();
        ASSERT_TRUE(field->isVisible());
        EXPECT_EQ(field->text(), "id > 1");
        // Left to right: switch, field, Refresh.
        EXPECT_LT(bar->rawWhereSwitch()->geometry().right(), field->geometry().left());
        EXPECT_LT(field->geometry().right(), bar->refreshButton()->geometry().left());
        // Tab moves from the switch to the field, then to Refresh.
        EXPECT_EQ(bar->rawWhereSwitch()->nextInFocusChain(), field);
        EXPECT_EQ(field->nextInFocusChain(), bar->refreshButton());
    }
}

TEST_F(DataBrowseViewTest, RuleRowsStayTheSameWidgetsWhileTheUserTypes)
{
    auto model = loadedModel();
    auto view = viewOf(model);
    view->show();
    FilterBar *bar = view->filterBar();
    bar->addButton()->click();
    bar->addButton()->click();
    ASSERT_EQ(bar->ruleRows().size(), 2);
    FilterRuleRow *first = bar->ruleRows().at(0);
    FilterRuleRow *second = bar->ruleRows().at(1);
    QLineEdit *field = second->valueField();
    view->activateWindow();
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 2000));
    // Typing 12, stepping back one place and typing 3 gives 132 with the cursor after the 3.
    QTest::keyClicks(field, "12");
    field->cursorBackward(false, 1);
    QTest::keyClicks(field, "3");
    EXPECT_EQ(model->filterRules().at(1).value, "132");
    // The bar kept the same row widgets as the rule changed, so focus and cursor stayed in the
    // field.
    EXPECT_EQ(bar->ruleRows(), (QList<FilterRuleRow *>{first, second}));
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->cursorPosition(), 2);

    // A rule taking the IS NULL test hides its value field and keeps the text.
    second->operatorPicker()->setCurrentIndex(second->operatorPicker()->findText("is NULL"));
    // activated is sent by hand, as setCurrentIndex does not send it.
    emit second->operatorPicker()->activated(second->operatorPicker()->currentIndex());
    // IS NULL takes no value, so the field is hidden while the rule keeps its text.
    EXPECT_FALSE(second->valueField()->isVisible());
    EXPECT_EQ(model->filterRules().at(1).value, "132");

    // Removing the first rule keeps the second row; removing the last keeps Filter on.
    first->removeButton()->click();
    // The second row survives the first row's removal as the same widget.
    EXPECT_EQ(bar->ruleRows(), QList<FilterRuleRow *>{second});
    second->removeButton()->click();
    EXPECT_TRUE(bar->ruleRows().isEmpty());
    // With no rules left, filtering stays on and the switch stays checked.
    EXPECT_TRUE(model->filtersEnabled());
    EXPECT_TRUE(bar->filterSwitch()->isChecked());
}

} // namespace
