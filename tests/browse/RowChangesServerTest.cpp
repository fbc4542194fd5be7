// Row changes and the sheets that make them against the test server: cell
// updates of tables keyed by many types (session time zone not UTC), an
// update that touches two rows and is undone, a table changed since the
// sidebar listed it, a table with inheritance
// children read-only and editable again once its last child is dropped, a
// refresh during the first load that keeps the key, the savepoint road inside the user's transaction,
// values too long for varchar(3) or for a domain over a limited type (also
// in a filter), duplicates, a json value whose numbers and duplicate keys
// survive the cell viewer, edits typed into the grid that end without
// being saved as typed (the cell shows the table's value again; a row
// another session deleted leaves the page), edits planned through the key's index, paging
// that shows every row once while rows are edited, and a page whose first
// rows are shown while the rest arrives (read-only until it is complete,
// taken back when the page fails, none from a load a newer one overtook),
// and a page read again after a rollback to a savepoint or a connection the
// server ended inside the transaction.

#include "browse/CellViewerSheet.h"
#include "core/SQLIdentifier.h"
#include "browse/DataBrowseView.h"
#include "model/DataBrowseModel.h"
#include "model/QueryTabModel.h"
#include "browse/InsertRowSheet.h"
#include "grid/ResultGridView.h"
#include "postgres/PostgresSession.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "model/WorkspaceModel.h"

#include <QCoroTask>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTemporaryDir>
#include <QTest>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace varn;
using namespace varn::testenv;

namespace {

class RowChangesServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(m_store.isValid());
        // A schema per test, so that tests run side by side do not drop each
        // other's tables; within the server's 63 characters of a name.
        schema = "sheet_edits_"
            + QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name()).toLower().left(40);
        setup = std::make_unique<PostgresSession>(testServerConfig(), get("VARN_TEST_PG_PASSWORD"));
        setup->connect();
        setup->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
        setup->execute("CREATE SCHEMA " + schema);
    }

    void TearDown() override
    {
        workspace.reset();
        if (setup)
            setup->execute("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
    }

    // Runs the statements as the test user.
    void run(const QStringList &statements)
    {
        for (const QString &sql : statements)
            setup->execute(sql);
    }

    QString scalar(const QString &sql)
    {
        const QueryResult result = setup->execute(sql);
        return result.rowCount() ? result.displayText(0, 0) : QString();
    }

    // Connects a workspace (once) and makes a loaded browse model of the table.
    std::shared_ptr<DataBrowseModel> browse(const QString &table, const QString &timeZone = "Asia/Kolkata")
    {
        if (!workspace) {
            workspace = std::make_shared<WorkspaceModel>(testServerConfig(), get("VARN_TEST_PG_PASSWORD"), &appModel);
            QCoro::waitFor(workspace->connectAndLoad());
            EXPECT_EQ(workspace->lastError(), std::nullopt);
        }
        onWorkspace("SET TimeZone = '" + timeZone + "'");
        QCoro::waitFor(workspace->reloadSidebar());
        const QList<RelationInfo> relations = workspace->relationsBySchema().value(schema);
        const auto found = std::find_if(relations.begin(), relations.end(),
                                        [&](const RelationInfo &r) { return r.name == table; });
        EXPECT_NE(found, relations.end()) << table.toStdString();
        if (found == relations.end())
            return nullptr;
        auto model = std::make_shared<DataBrowseModel>(workspace.get(), *found);
        QCoro::waitFor(model->load());
        EXPECT_EQ(model->error(), std::nullopt);
        return model;
    }

    // Items 1 to 5 ("note 1" ...), browsed.
    std::shared_ptr<DataBrowseModel> fiveItems()
    {
        run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY, note text)",
             "INSERT INTO " + schema + ".items SELECT i, 'note ' || i FROM generate_series(1, 5) AS i"});
        return browse("items");
    }

    // A run of the text in the workspace's query tab.
    void runInTab(const QString &sql)
    {
        auto tab = workspace->activeQueryTab();
        tab->setSql(sql);
        tab->setSelectedRange({});
        QCoro::waitFor(tab->runAll());
    }

    // A statement on the workspace's own session, as a query tab runs it.
    void onWorkspace(const QString &sql) { workspace->session()->execute(sql).result(); }

    // The SQLSTATE an insert through the model failed with; none when it worked.
    static QCoro::Task<std::optional<QString>> insertFailure(DataBrowseModel &model,
                                                             QList<MutationSQL::InsertValue> values)
    {
        try {
            co_await model.insertRow(std::move(values));
        } catch (const PGServerError &error) {
            co_return error.sqlState;
        }
        co_return std::nullopt;
    }

    // A browser of that table showing a page of `rows` rows.
    struct Screen
    {
        std::shared_ptr<DataBrowseModel> model;
        std::unique_ptr<DataBrowseView> view;
        QAbstractItemModel *cells() const { return view->grid()->table()->model(); }
        QString cell(int row, int column) const { return cells()->index(row, column).data().toString(); }
        QPoint cellCenter(int row, int column) const
        {
            GridTableView *table = view->grid()->table();
            table->scrollTo(cells()->index(row, column));
            return table->visualRect(cells()->index(row, column)).center();
        }
        // Double-clicks the cell, types the text over it and presses Return.
        void typeInto(int row, int column, const QString &text) const
        {
            QWidget *viewport = view->grid()->table()->viewport();
            const QPoint at = cellCenter(row, column);
            QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, at);
            QLineEdit *editor = nullptr;
            for (QLineEdit *field : viewport->findChildren<QLineEdit *>()) {
                if (field->isVisible())
                    editor = field;
            }
            ASSERT_TRUE(editor) << "no editor over (" << row << ", " << column << ")";
            editor->selectAll();
            QTest::keyClicks(editor, text);
            QTest::keyClick(editor, Qt::Key_Return);
            // The table commits the text as the editor closes, from the event loop.
            const QPointer<QLineEdit> open(editor);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !open || !open->isVisible(); }, 5000));
        }
        // "Set to NULL" from the cell's context menu.
        void setNull(int row, int column) const
        {
            QMenu *menu = view->grid()->table()->menuAt(cellCenter(row, column));
            menu->findChild<QAction *>("set-null")->trigger();
            menu->hide();
        }
        // Waits for the "Data Error" alert and presses its OK; its text.
        QString dismissError() const
        {
            if (!QTest::qWaitFor([&] { return view->errorAlert() != nullptr; }, 10000))
                return QString();
            const QString text = view->errorAlert()->text();
            view->errorAlert()->findChild<QPushButton *>()->click();
            QCoreApplication::processEvents();
            return text;
        }
    };
    Screen browseScreen(const QString &table, qint64 rows)
    {
        Screen screen;
        screen.model = browse(table);
        if (!screen.model)
            return screen;
        screen.model->setPageSize(rows);
        QCoro::waitFor(screen.model->load());
        screen.view = std::make_unique<DataBrowseView>(screen.model);
        screen.view->resize(900, 600);
        screen.view->show();
        QCoreApplication::processEvents();
        return screen;
    }

    // Items 1 to 1500 ("note 1" ...) by id, on a page of 1000.
    Screen numberedItemsScreen()
    {
        run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY, note text)",
             "INSERT INTO " + schema + ".items SELECT i, 'note ' || i FROM generate_series(1, 1500) AS i"});
        return browseScreen("items", 1000);
    }

    // The numbered items, whose page query stops at item 900 while
    // holdPages() holds it back, so that the first rows of a page arrive
    // while the rest cannot until releasePages().
    Screen heldItemsScreen()
    {
        createHeldItems();
        Screen screen = browseScreen("items", 1000);
        // The rows in key order straight from the index, as they pass the
        // policy, not all of them first for a sort.
        if (workspace)
            onWorkspace("SET enable_sort = off");
        return screen;
    }

    // Items 1 to 1500 whose read waits at row 900 while holdPages() holds.
    void createHeldItems()
    {
        run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY, note text)",
             "INSERT INTO " + schema + ".items SELECT i, 'note ' || i FROM generate_series(1, 1500) AS i",
             "CREATE FUNCTION " + schema + ".pass(i int) RETURNS boolean LANGUAGE plpgsql AS "
             "$$BEGIN IF i = 900 THEN PERFORM pg_advisory_xact_lock_shared(" + QString::number(holdKey())
                 + "); END IF; RETURN true; END$$",
             "CREATE POLICY pass ON " + schema + ".items USING (" + schema + ".pass(id))",
             "ALTER TABLE " + schema + ".items ENABLE ROW LEVEL SECURITY",
             "ALTER TABLE " + schema + ".items FORCE ROW LEVEL SECURITY"});
    }

    void holdPages() { setup->execute("SELECT pg_advisory_lock(" + QString::number(holdKey()) + ")"); }
    void releasePages() { setup->execute("SELECT pg_advisory_unlock(" + QString::number(holdKey()) + ")"); }
    static qint64 holdKey() { return 7700000000LL + getpid(); }

    static qsizetype columnIndex(const DataBrowseModel &model, const QString &name)
    {
        const QList<ColumnInfo> &columns = model.columns();
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns[i].name == name)
                return i;
        }
        return -1;
    }

    QString schema;
    QTemporaryDir m_store;
    AppModel appModel{m_store.path(), KeychainStore(QStringLiteral("com.varn.tests.browse.") +
                                                    QUuid::createUuid().toString(QUuid::WithoutBraces))};
    std::unique_ptr<PostgresSession> setup;
    std::shared_ptr<WorkspaceModel> workspace;
};

TEST_F(RowChangesServerTest, UpdatesFindTheirRowWhateverTheKeyType)
{
    const struct
    {
        const char *name;
        QString keyColumns; // definitions
        QString key;        // PRIMARY KEY list
        QStringList rows;   // VALUES tuples of the key columns
    } cases[] = {
        {"int", "k int", "k", {"(1)", "(2)"}},
        {"text", "k text", "k", {"('a b')", "('Grüße')"}},
        {"uuid", "k uuid", "k", {"('6F9619FF-8B86-D011-B42D-00C04FC964FF')", "(gen_random_uuid())"}},
        {"timestamptz", "k timestamptz", "k", {"('2024-03-10 01:30:00.123456+00')", "('1999-12-31 23:59:59+05')"}},
        {"real", "k real", "k", {"(0.1)", "(3.4028235e38)"}},
        {"inet", "k inet", "k", {"('2001:0db8:0000:0000:0000:0000:0000:0001')", "('::ffff:1.2.3.4/128')"}},
        {"numeric", "k numeric", "k", {"(1.50)", "(2.000)"}},
        {"two columns", "a int, b text", "a, b", {"(1, 'x')", "(1, 'y')"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = QString("keyed_") + QString(c.name).replace(' ', '_');
        run({QString("CREATE TABLE %1.%2 (%3, note text, PRIMARY KEY (%4))").arg(schema, table, c.keyColumns, c.key)});
        const QString columns = QString(c.key);
        for (const QString &row : c.rows)
            run({QString("INSERT INTO %1.%2 (%3) VALUES %4").arg(schema, table, columns, row)});
        auto model = browse(table);
        ASSERT_TRUE(model);
        ASSERT_TRUE(model->isEditable());
        ASSERT_EQ(model->rows().size(), 2);
        const qsizetype note = columnIndex(*model, "note");
        // Keys first, as a sheet takes them when it opens.
        const QList<MutationSQL::KeyValues> keys = {model->keyValues(0), model->keyValues(1)};
        for (qsizetype row = 0; row < 2; ++row) {
            QCoro::waitFor(model->updateCell(keys[row], note, "edited " + QString::number(row)));
            EXPECT_EQ(model->error(), std::nullopt);
        }
        EXPECT_EQ(scalar(QString("SELECT count(*) FROM %1.%2 WHERE note LIKE 'edited %'").arg(schema, table)), "2");
        EXPECT_EQ(scalar(QString("SELECT count(DISTINCT note) FROM %1.%2").arg(schema, table)), "2");
    }
}

// An edit finds its row through the key's index, whatever the key's type:
// a comparison of the key's text would read the whole table.
TEST_F(RowChangesServerTest, UpdatesAndDeletesUseTheKeysIndex)
{
    const struct
    {
        const char *name;
        QString keyColumns; // definitions
        QString key;        // PRIMARY KEY list
        QString values;     // the key columns' values for generate_series g
    } cases[] = {
        {"int", "k int", "k", "g"},
        {"uuid", "k uuid", "k", "gen_random_uuid()"},
        {"text", "k text", "k", "'key ' || g"},
        {"varchar", "k varchar(20)", "k", "'key ' || g"},
        {"two columns", "a int, b text", "a, b", "g / 10, 'b' || g % 10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = QString("indexed_") + QString(c.name).replace(' ', '_');
        run({QString("CREATE TABLE %1.%2 (%3, note text, CONSTRAINT %2_key PRIMARY KEY (%4))")
                 .arg(schema, table, c.keyColumns, c.key),
             QString("INSERT INTO %1.%2 (%3) SELECT %4 FROM generate_series(1, 5000) g")
                 .arg(schema, table, c.key, c.values),
             QString("ANALYZE %1.%2").arg(schema, table)});
        auto model = browse(table);
        ASSERT_TRUE(model);
        ASSERT_TRUE(model->isEditable());
        const MutationSQL::KeyValues key = model->keyValues(3);
        const MutationStatement statements[] = {model->updateStatement(key, columnIndex(*model, "note"), "x"),
                                                model->deleteStatement(key)};
        for (const MutationStatement &statement : statements) {
            const QueryResult plan = setup->execute("EXPLAIN " + statement.sql, statement.parameters);
            QStringList lines;
            for (qsizetype r = 0; r < plan.rowCount(); ++r)
                lines.append(plan.displayText(r, 0));
            const QString text = lines.join('\n');
            EXPECT_TRUE(text.contains("Index Scan using " + table + "_key")) << text.toStdString();
            EXPECT_FALSE(text.contains("Seq Scan")) << text.toStdString();
            const QueryResult done = setup->execute(statement.sql, statement.parameters);
            EXPECT_EQ(done.affectedRows, 1) << statement.sql.toStdString() << " finds its row";
        }
    }
}

// Paging shows every row exactly once, unsorted and sorted by a column with
// many equal values, in a table whose physical order is not its key order
// and changes while the user pages: each page's first row is edited before
// the next page is read, and an edited row goes to the end of the heap.
TEST_F(RowChangesServerTest, PagingVisitsEveryRowOnceWhileRowsAreEdited)
{
    run({"CREATE TABLE " + schema + ".paged (id int PRIMARY KEY, grp int NOT NULL, note text)",
         "INSERT INTO " + schema + ".paged SELECT g, g % 7, 'row ' || g FROM generate_series(1, 1000) g"
         " ORDER BY md5(g::text)",
         "ANALYZE " + schema + ".paged"});
    for (const QString &sortColumn : {QString(), QString("grp")}) {
        SCOPED_TRACE(sortColumn.isEmpty() ? "unsorted" : "sorted by grp");
        auto model = browse("paged");
        ASSERT_TRUE(model);
        model->setPageSize(100);
        if (sortColumn.isEmpty())
            QCoro::waitFor(model->reloadFromStart());
        else
            QCoro::waitFor(model->toggleSort(sortColumn));
        const qsizetype note = columnIndex(*model, "note");
        const qsizetype grp = columnIndex(*model, "grp");
        QList<qint64> seen;
        qint64 lastGroup = -1;
        for (int page = 0; page < 20; ++page) {
            ASSERT_EQ(model->error(), std::nullopt);
            for (const ResultRow &row : model->rows()) {
                seen.append(row.values.value(0).intValue());
                if (!sortColumn.isEmpty()) {
                    EXPECT_GE(row.values.value(grp).intValue(), lastGroup) << "sorted by grp";
                    lastGroup = row.values.value(grp).intValue();
                }
            }
            if (model->lastPageRowCount() < model->pageSize())
                break;
            QCoro::waitFor(model->updateCell(0, note, "edited on page " + QString::number(page)));
            ASSERT_EQ(model->error(), std::nullopt);
            QCoro::waitFor(model->nextPage());
        }
        QList<qint64> sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        QList<qint64> everyKey;
        for (qint64 id = 1; id <= 1000; ++id)
            everyKey.append(id);
        const qsizetype distinct = std::unique(sorted.begin(), sorted.end()) - sorted.begin();
        EXPECT_EQ(seen.size(), 1000) << distinct << " distinct rows";
        sorted = seen;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, everyKey) << "every key exactly once";
        EXPECT_EQ(model->statusText().contains("row order not stable"), false);
    }
}

// Every column header sorts: a type without an ordering of its own (json,
// xml, the geometric types, arrays, composites and domains of them) sorts
// by its text, both ways; a number still sorts as a number.
TEST_F(RowChangesServerTest, EveryColumnSortsThoseWithoutAnOrderingByTheirText)
{
    run({"CREATE TYPE " + schema + ".pair AS (a integer, b json)",
         "CREATE DOMAIN " + schema + ".doc AS json",
         "CREATE TABLE " + schema + ".shapes (id int PRIMARY KEY, n int, j json, x xml, p point, b box, c circle,"
         " l line, s lseg, pa path, pg polygon, ja json[], pr " + schema + ".pair, d " + schema + ".doc)",
         "INSERT INTO " + schema + ".shapes SELECT g, 11 - g, format('{\"k\": %s}', g)::json,"
         " format('<k>%s</k>', g)::xml, point(g, 0), box(point(g, 0), point(0, 0)), circle(point(g, 0), 1),"
         " line(point(g, 0), point(0, 1)), lseg(point(g, 0), point(0, 1)), path(polygon(box(point(g, 0), point(0, 0)))),"
         " polygon(box(point(g, 0), point(0, 0))), ARRAY[format('%s', g)::json],"
         " ROW(g, format('%s', g)::json)::" + schema + ".pair, format('[%s]', g)::" + schema + ".doc"
         " FROM generate_series(1, 10) g"});
    auto model = browse("shapes");
    ASSERT_TRUE(model);
    const auto column = [&](qsizetype index) {
        QStringList texts;
        for (const ResultRow &row : model->rows())
            texts.append(row.values.value(index).displayText());
        return texts;
    };
    for (qsizetype index = 1; index < model->columns().size(); ++index) {
        const QString name = model->columns()[index].name;
        SCOPED_TRACE(name.toStdString());
        QCoro::waitFor(model->toggleSort(name));
        ASSERT_EQ(model->error(), std::nullopt);
        ASSERT_EQ(model->rows().size(), 10);
        const QStringList ascending = column(index);
        const QString ids = column(0).join(',');
        QCoro::waitFor(model->toggleSort(name));
        ASSERT_EQ(model->error(), std::nullopt);
        const QStringList descending = column(index);
        QCoro::waitFor(model->toggleSort(name)); // unsorted again
        if (name == "n") {
            EXPECT_EQ(ascending.first(), "1") << "numbers as numbers";
            EXPECT_EQ(ascending.last(), "10");
            continue;
        }
        // By text the value of row 10 is not the last.
        const QueryResult byText = setup->execute("SELECT string_agg(id::text, ',' ORDER BY "
                                                  + SQLIdentifier::quote(name) + "::text) FROM " + schema + ".shapes");
        EXPECT_EQ(ids, byText.displayText(0, 0));
        EXPECT_NE(ids, "1,2,3,4,5,6,7,8,9,10") << "the order of the heap, which no sort gives here";
        QStringList reversed(descending.rbegin(), descending.rend());
        EXPECT_EQ(reversed, ascending);
    }
}

// A page read inside the user's transaction shows what it changed; when the
// transaction ends, however it ends, the page is read again and a count
// made inside it is dropped. An edit of a row someone deleted meanwhile
// says the row is gone, in Varn's own words.
TEST_F(RowChangesServerTest, WhenTheTransactionEndsThePageShowsTheTableAsItIs)
{
    auto model = fiveItems();
    ASSERT_TRUE(model);
    const auto ending = [&](const QString &how) {
        if (how == "the Query menu's Rollback")
            QCoro::waitFor(workspace->runTransactionCommand("ROLLBACK"));
        else
            runInTab(how == "ROLLBACK in a query tab" ? "ROLLBACK" : "COMMIT");
    };
    const struct
    {
        const char *how;
        qsizetype rowsAfter;
    } cases[] = {
        {"the Query menu's Rollback", 5},
        {"ROLLBACK in a query tab", 5},
        {"COMMIT in a query tab", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
        ASSERT_EQ(workspace->transactionState(), TransactionState::inTransaction);
        QCoro::waitFor(model->insertRow({{"id", "integer", PGValue::string("6")}, {"note", "text", PGValue::string("new")}}));
        QCoro::waitFor(model->requestExactCount());
        ASSERT_EQ(model->rows().size(), 6);
        ASSERT_EQ(model->exactCount(), 6);

        ending(c.how);
        EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading() && model->rows().size() == c.rowsAfter; }, 10000))
            << model->rows().size() << " rows shown";
        EXPECT_EQ(model->exactCount(), std::nullopt) << "a count made inside the transaction is not shown after it";
        EXPECT_EQ(model->error(), std::nullopt);
        run({"DELETE FROM " + schema + ".items WHERE id = 6"});
        QCoro::waitFor(model->load());
    }

    // A page read outside any transaction is not read again for one that
    // ends later.
    const qsizetype pagesBefore = model->rows().size();
    QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
    run({"INSERT INTO " + schema + ".items VALUES (7, 'other session')"});
    QCoro::waitFor(workspace->runTransactionCommand("ROLLBACK"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(model->rows().size(), pagesBefore);

    // Another session deletes a shown row; editing it says it is gone.
    run({"DELETE FROM " + schema + ".items WHERE id = 1"});
    QCoro::waitFor(model->updateCell(0, 1, "changed"));
    EXPECT_EQ(model->error(), "The row is gone: it was changed or deleted since it was read. Nothing was changed; "
                              "reload the page to see the rows as they are now.");
}

// A page read inside the user's transaction may hold rows that a rollback to
// a savepoint took back while the transaction stays open: the page is read
// again then, as after the end of a transaction. A released savepoint keeps
// its rows. The server ending the connection rolls back too: the page is
// read again once Reconnect brings the connection back.
TEST_F(RowChangesServerTest, AfterARollbackToASavepointThePageShowsTheTableAsItIs)
{
    auto model = fiveItems();
    ASSERT_TRUE(model);
    const QString insert = "INSERT INTO " + schema + ".items VALUES (6, 'new')";
    const struct
    {
        const char *name;
        QString begin;      // the page is read after it
        QStringList undo;   // one statement a run
        qsizetype rowsAfter;
    } cases[] = {
        {"ROLLBACK TO SAVEPOINT", "BEGIN;\nSAVEPOINT s;\n" + insert, {"ROLLBACK TO SAVEPOINT s"}, 5},
        {"ROLLBACK TO in a failed transaction", "BEGIN;\nSAVEPOINT s;\n" + insert,
         {"SELECT 1 / 0", "ROLLBACK TO SAVEPOINT s"}, 5},
        {"ROLLBACK AND CHAIN", "BEGIN;\n" + insert, {"ROLLBACK AND CHAIN"}, 5},
        {"RELEASE SAVEPOINT", "BEGIN;\nSAVEPOINT s;\n" + insert, {"RELEASE SAVEPOINT s"}, 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        runInTab(c.begin);
        QCoro::waitFor(model->load());
        ASSERT_EQ(model->rows().size(), 6) << "the page shows the row the transaction inserted";
        for (const QString &sql : c.undo)
            runInTab(sql);
        EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading() && model->rows().size() == c.rowsAfter; }, 10000))
            << model->rows().size() << " rows shown";
        EXPECT_EQ(model->error(), std::nullopt);
        runInTab("ROLLBACK");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading() && model->rows().size() == 5; }, 10000));
    }

    // With settings of the user's own in the transaction the page is read in
    // a unit that rolls back to a savepoint of the program's: that undid
    // nothing a page shows, and each load reads the page once.
    runInTab("BEGIN;\nSET LOCAL DateStyle = 'SQL, DMY'");
    for (int load = 0; load < 2; ++load) {
        QCoro::waitFor(model->load());
        EXPECT_FALSE(model->isLoading()) << "another load started behind load " << load;
    }
    EXPECT_EQ(model->rows().size(), 5);
    runInTab("ROLLBACK");
    QTest::qWait(100);

    // The server ends the connection inside the transaction.
    runInTab("BEGIN;\n" + insert);
    QCoro::waitFor(model->load());
    ASSERT_EQ(model->rows().size(), 6);
    const QString pid = QString::number(*dynamic_cast<PostgresSession &>(*workspace->session()->session()).backendPID());
    run({"SELECT pg_terminate_backend(" + pid + ")"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return workspace->status().kind() == ConnectionStatus::Kind::Lost; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->isLoading()) << "nothing to read the page with until Reconnect";
    QCoro::waitFor(workspace->connectAndLoad());
    ASSERT_TRUE(workspace->status().isConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading() && model->rows().size() == 5; }, 10000))
        << model->rows().size() << " rows shown";
    EXPECT_EQ(model->error(), std::nullopt);
}

TEST_F(RowChangesServerTest, AnUpdateThatTouchesTwoRowsIsUndone)
{
    // A rule turns the update of one row into an update of two others: the
    // server counts those.
    run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY, note text)",
         "CREATE TABLE " + schema + ".shadow (note text)",
         "INSERT INTO " + schema + ".items VALUES (1, 'original')",
         "INSERT INTO " + schema + ".shadow VALUES ('original'), ('original')",
         "CREATE RULE twice AS ON UPDATE TO " + schema + ".items DO INSTEAD UPDATE " + schema
             + ".shadow SET note = NEW.note",
         "CREATE TABLE " + schema + ".plain (id int PRIMARY KEY, note text)",
         "INSERT INTO " + schema + ".plain VALUES (2, 'single')"});
    auto model = browse("items");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->rows().size(), 1);
    QCoro::waitFor(model->updateCell(0, 1, "changed"));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->startsWith("The change would have touched 2 rows instead of 1, so nothing was "
                                           "changed: the table's key may not be unique. Reload the page.\n"
                                           "Statement: UPDATE "))
        << model->error()->toStdString();
    EXPECT_EQ(scalar("SELECT string_agg(note, ',') FROM " + schema + ".shadow"), "original,original");
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::idle);

    // Inside the user's transaction: a savepoint, and the transaction stays open.
    onWorkspace("BEGIN");
    QCoro::waitFor(model->updateCell(0, 1, "changed"));
    EXPECT_TRUE(model->error());
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::inTransaction);
    auto plain = browse("plain");
    ASSERT_TRUE(plain);
    QCoro::waitFor(plain->updateCell(0, 1, "inside"));
    EXPECT_EQ(plain->error(), std::nullopt);
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::inTransaction);
    onWorkspace("ROLLBACK");
    EXPECT_EQ(scalar("SELECT note FROM " + schema + ".plain WHERE id = 2"), "single")
        << "the user's ROLLBACK undid the change made inside the transaction";
    EXPECT_EQ(scalar("SELECT string_agg(note, ',') FROM " + schema + ".shadow"), "original,original");
}

// An edit typed into the grid that the server refuses, that Varn refuses
// itself, or that the server stores as a text other than the one typed (far
// down the page, where the reload's first rows do not reach): once it ends,
// and after the alert's OK, the cell shows what the table holds, and the
// page and its count are as they were.
TEST_F(RowChangesServerTest, AnEditedCellShowsWhatTheTableHoldsOnceTheEditEnds)
{
    run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY, qty int, code varchar(3), "
         "total int GENERATED ALWAYS AS (qty * 2) STORED)",
         "INSERT INTO " + schema + ".items SELECT i, i * 10, 'c' || i % 100 FROM generate_series(1, 300) AS i"});
    Screen screen = browseScreen("items", 500);
    ASSERT_TRUE(screen.model);
    ASSERT_EQ(screen.cells()->rowCount(), 300);
    const QString rows = "Rows 1\u2013300 of 300";
    ASSERT_EQ(screen.model->statusText().section(" \u00b7 ", 0, 0), rows);
    const struct
    {
        const char *what;
        int row;
        int column;
        QString typed;
        QString error; // the alert's text ends with it; empty: no alert
        QString shown;
    } cases[] = {
        {"text in an integer column", 0, 1, "abc", "[22P02]", "10"},
        {"too long for varchar(3)", 1, 2, "wxyz", "[22001]", "c2"},
        {"a generated column", 2, 3, "1", "Column total is generated and cannot be edited.", "60"},
        {"stored as the value the cell held", 279, 1, "+2800", "", "2800"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString column = screen.model->columns().at(c.column).name;
        const QString stored = scalar("SELECT " + column + " FROM " + schema + ".items WHERE id = "
                                      + QString::number(c.row + 1));
        screen.typeInto(c.row, c.column, c.typed);
        if (!c.error.isEmpty()) {
            const QString alert = screen.dismissError();
            EXPECT_TRUE(alert.endsWith(c.error)) << alert.toStdString();
        }
        // Up to a few seconds for the edit to end: the typed text shows until then.
        Q_UNUSED(QTest::qWaitFor(
            [&] { return screen.cell(c.row, c.column) == c.shown && !screen.model->isLoading(); }, 5000));
        EXPECT_EQ(screen.cell(c.row, c.column), c.shown);
        EXPECT_EQ(screen.view->errorAlert(), nullptr);
        EXPECT_EQ(screen.model->error(), std::nullopt);
        EXPECT_EQ(scalar("SELECT " + column + " FROM " + schema + ".items WHERE id = " + QString::number(c.row + 1)),
                  stored);
        EXPECT_EQ(screen.cells()->rowCount(), 300);
        EXPECT_EQ(screen.model->statusText().section(" \u00b7 ", 0, 0), rows);
    }
}

// Another session deletes a row shown on the page; editing it, in place or
// with "Set to NULL", says the row is gone, and after OK the page no longer
// shows it or counts it.
TEST_F(RowChangesServerTest, AnEditOfARowAnotherSessionDeletedTakesItOffThePage)
{
    for (const char *how : {"typed in place", "Set to NULL"}) {
        SCOPED_TRACE(how);
        run({"DROP TABLE IF EXISTS " + schema + ".items",
             "CREATE TABLE " + schema + ".items (id int PRIMARY KEY, note text)",
             "INSERT INTO " + schema + ".items VALUES (1, 'one'), (2, 'two'), (3, 'three')"});
        Screen screen = browseScreen("items", 100);
        ASSERT_TRUE(screen.model);
        ASSERT_EQ(screen.cells()->rowCount(), 3);
        ASSERT_EQ(screen.view->rangeLabel()->text(), "1\u20133");

        run({"DELETE FROM " + schema + ".items WHERE id = 2"});
        if (QString(how) == "Set to NULL")
            screen.setNull(1, 1);
        else
            screen.typeInto(1, 1, "changed");
        EXPECT_TRUE(screen.dismissError().startsWith("The row is gone: it was changed or deleted since it was read."));
        Q_UNUSED(QTest::qWaitFor([&] { return screen.cells()->rowCount() == 2 && !screen.model->isLoading(); }, 5000));

        EXPECT_EQ(screen.cells()->rowCount(), 2);
        EXPECT_EQ(screen.cell(0, 0), "1");
        EXPECT_EQ(screen.cell(1, 0), "3");
        EXPECT_EQ(screen.cell(1, 1), "three");
        EXPECT_EQ(screen.model->rowCount(), 2);
        EXPECT_EQ(screen.model->statusText().section(" \u00b7 ", 0, 0), "Rows 1\u20132 of 2");
        EXPECT_EQ(screen.view->rangeLabel()->text(), "1\u20132");
        EXPECT_EQ(screen.view->errorAlert(), nullptr);
        EXPECT_EQ(scalar("SELECT string_agg(note, ',' ORDER BY id) FROM " + schema + ".items"), "one,three");
    }
}

// The parent's key is not unique across the children's rows that its browse
// shows: an update keyed on it would change a child's row as well.
TEST_F(RowChangesServerTest, ATableWithInheritanceChildrenIsReadOnly)
{
    run({"CREATE TABLE " + schema + ".parent (id int PRIMARY KEY, note text)",
         "CREATE TABLE " + schema + ".child () INHERITS (" + schema + ".parent)",
         "INSERT INTO " + schema + ".parent VALUES (1, 'original')",
         "INSERT INTO " + schema + ".child VALUES (1, 'original')"});
    auto model = browse("parent");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->rows().size(), 2);
    EXPECT_FALSE(model->isEditable());
    EXPECT_TRUE(model->statusText().endsWith(" · read-only")) << model->statusText().toStdString();
    QCoro::waitFor(model->updateCell(0, 1, "changed"));
    EXPECT_EQ(scalar("SELECT string_agg(note, ',') FROM " + schema + ".parent"), "original,original");
}

TEST_F(RowChangesServerTest, ATableWhoseLastChildWasDroppedIsEditableAgain)
{
    run({"CREATE TABLE " + schema + ".parent (id int PRIMARY KEY, note text)",
         "CREATE TABLE " + schema + ".child () INHERITS (" + schema + ".parent)",
         "INSERT INTO " + schema + ".parent VALUES (1, 'original')",
         "DROP TABLE " + schema + ".child"});
    ASSERT_EQ(scalar("SELECT relhassubclass::text FROM pg_class WHERE oid = '" + schema + ".parent'::regclass"), "true")
        << "the catalog's flag stays until VACUUM or ANALYZE";
    auto model = browse("parent");
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->isEditable());
    QCoro::waitFor(model->updateCell(0, 1, "changed"));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(scalar("SELECT note FROM " + schema + ".parent"), "changed");
}

// A refresh while the first load still reads the key: both loads complete,
// and the table is editable whichever of them wrote the page.
TEST_F(RowChangesServerTest, ARefreshDuringTheFirstLoadLeavesTheKey)
{
    run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY, note text)",
         "INSERT INTO " + schema + ".items VALUES (1, 'a'), (2, 'b')"});
    auto loaded = browse("items");
    ASSERT_TRUE(loaded);
    auto model = std::make_shared<DataBrowseModel>(workspace.get(), loaded->relation());
    std::optional<QCoro::Task<>> refresh;
    QObject::connect(model.get(), &DataBrowseModel::columnsChanged, model.get(), [&] {
        // The columns are in; the first load now waits for the key.
        if (!refresh)
            refresh.emplace(model->reloadFromStart());
    });
    auto first = model->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refresh && first.isReady() && refresh->isReady(); }, 10000));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(model->rows().size(), 2);
    EXPECT_EQ(model->rowIdentity(), RowIdentity::primaryKey({"id"}));
    EXPECT_TRUE(model->isEditable());
    QCoro::waitFor(model->updateCell(0, 1, "changed"));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(scalar("SELECT count(*) FROM " + schema + ".items WHERE note = 'changed'"), "1");
}

// The sidebar's entry of a table stays as it was read; a browser opened
// from it after the table changed reads the columns and the key as they are
// now, and its first page (filtered and sorted before anything was read)
// selects, filters and sorts by those.
TEST_F(RowChangesServerTest, ATableChangedSinceItWasListedOpensAsItIsNow)
{
    run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY, code text, j json, gone text)",
         "INSERT INTO " + schema + ".items SELECT g, 'c' || g, format('{\"k\": %s}', g)::json, 'x'"
         " FROM generate_series(1, 12) g"});
    auto before = browse("items");
    ASSERT_TRUE(before);
    ASSERT_EQ(before->rowIdentity(), RowIdentity::primaryKey({"id"}));
    run({"ALTER TABLE " + schema + ".items DROP COLUMN gone, ADD COLUMN extra int DEFAULT 7,"
         " ALTER code SET NOT NULL, ADD CONSTRAINT items_code UNIQUE (code), DROP CONSTRAINT items_pkey"});

    auto model = std::make_shared<DataBrowseModel>(workspace.get(), before->relation());
    // Typed as text by whoever made the rule: as text "10" is not above "9".
    model->setFilterRules({FilterRule{QUuid::createUuid(), "id", "text", PGTypeKind::text,
                                      FilterOperator::greaterThan, "9"}});
    model->setFiltersEnabled(true);
    QCoro::waitFor(model->toggleSort("j")); // json has no ordering: by its text
    ASSERT_EQ(model->error(), std::nullopt);
    QStringList names;
    for (const ColumnInfo &column : model->columns())
        names.append(column.name);
    EXPECT_EQ(names, QStringList({"id", "code", "j", "extra"}));
    EXPECT_EQ(model->rowIdentity(), RowIdentity::uniqueColumns({"code"}));
    EXPECT_TRUE(model->isEditable());
    QStringList rows;
    for (const ResultRow &row : model->rows()) {
        QStringList cells;
        for (const PGValue &value : row.values)
            cells.append(value.displayText());
        rows.append(cells.join(':'));
    }
    EXPECT_EQ(rows, QStringList({"10:c10:{\"k\": 10}:7", "11:c11:{\"k\": 11}:7", "12:c12:{\"k\": 12}:7"}));

    // Edits go by the new key.
    QCoro::waitFor(model->updateCell(0, columnIndex(*model, "extra"), "8"));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(scalar("SELECT string_agg(code, ',') FROM " + schema + ".items WHERE extra = 8"), "c10");
}

TEST_F(RowChangesServerTest, TooLongForVarcharIsRefusedNotCut)
{
    run({"CREATE TABLE " + schema + ".codes (id serial PRIMARY KEY, code varchar(3) NOT NULL)",
         "INSERT INTO " + schema + ".codes (code) VALUES ('abc')"});
    auto model = browse("codes");
    ASSERT_TRUE(model);
    QCoro::waitFor(model->updateCell(0, 1, "abcd"));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->endsWith("[22001]")) << model->error()->toStdString();
    EXPECT_EQ(scalar("SELECT code FROM " + schema + ".codes"), "abc");

    InsertRowSheet sheet(model.get());
    sheet.open();
    auto *field = sheet.findChild<QLineEdit *>("insert-field-code");
    ASSERT_TRUE(field);
    field->setText("wxyz");
    emit field->textEdited("wxyz");
    sheet.findChild<QPushButton *>("insert-confirm")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.error().has_value(); }, 10000));
    EXPECT_TRUE(sheet.error()->contains("value too long for type character varying(3)"))
        << sheet.error()->toStdString();
    EXPECT_TRUE(sheet.error()->endsWith("[22001]"));
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(scalar("SELECT count(*) FROM " + schema + ".codes"), "1");

    field->setText("xyz");
    emit field->textEdited("xyz");
    sheet.findChild<QPushButton *>("insert-confirm")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isVisible(); }, 10000));
    EXPECT_EQ(scalar("SELECT string_agg(code, ',' ORDER BY id) FROM " + schema + ".codes"), "abc,xyz");
    EXPECT_EQ(model->rows().size(), 2) << "the page was read again";
}

// A domain's cast would cut the value to the base type's length: updates,
// inserts and filters of the browser go through its base type instead.
TEST_F(RowChangesServerTest, TooLongForADomainOverALimitedTypeIsRefusedNotCut)
{
    run({"CREATE DOMAIN " + schema + ".code AS varchar(3)", "CREATE DOMAIN " + schema + ".tag AS char(3)",
         "CREATE DOMAIN " + schema + ".flags AS bit(3)",
         "CREATE TABLE " + schema + ".coded (id serial PRIMARY KEY, code " + schema + ".code, tag " + schema
             + ".tag, flags " + schema + ".flags)",
         "INSERT INTO " + schema + ".coded (code, tag, flags) VALUES ('abc', 'abc', B'101')"});
    auto model = browse("coded");
    ASSERT_TRUE(model);
    const QString contents = "SELECT string_agg(concat_ws(':', id, code, tag, flags), ',' ORDER BY id) FROM "
                             + schema + ".coded";
    const struct
    {
        QString column;
        QString tooLong;
        QString sqlState;
        QString stored;
    } cases[] = {
        {"code", "abcd", "22001", "abc"},
        {"tag", "abcd", "22001", "abc"},
        {"flags", "1010", "22026", "101"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.column.toStdString());
        const qsizetype column = columnIndex(*model, c.column);
        QCoro::waitFor(model->updateCell(0, column, c.tooLong));
        ASSERT_TRUE(model->error());
        EXPECT_TRUE(model->error()->endsWith("[" + c.sqlState + "]")) << model->error()->toStdString();

        EXPECT_EQ(QCoro::waitFor(insertFailure(*model, {{c.column, model->columns()[column].typeName,
                                                        PGValue::string(c.tooLong)}})),
                  c.sqlState);
        EXPECT_EQ(scalar(contents), "1:abc:abc:101");

        const auto filterRows = [&](const QString &value) {
            model->setFilterRules({FilterRule{QUuid::createUuid(), c.column, model->columns()[column].typeName,
                                              PGTypeKind::unknown, FilterOperator::equals, value}});
            model->setFiltersEnabled(true);
            QCoro::waitFor(model->load());
            EXPECT_EQ(model->error(), std::nullopt);
            return model->rows().size();
        };
        EXPECT_EQ(filterRows(c.stored), 1);
        EXPECT_EQ(filterRows(c.tooLong), 0) << "the value was cut before the comparison";
        model->setFiltersEnabled(false);
        QCoro::waitFor(model->load());
    }

    // Values that fit still go in.
    QCoro::waitFor(model->updateCell(0, columnIndex(*model, "code"), QStringLiteral("xyz")));
    EXPECT_EQ(model->error(), std::nullopt);
    const auto typeOf = [&](const QString &name) { return model->columns()[columnIndex(*model, name)].typeName; };
    EXPECT_EQ(QCoro::waitFor(insertFailure(*model, {{"code", typeOf("code"), PGValue::string("ab")},
                                                    {"tag", typeOf("tag"), PGValue::string("ab")},
                                                    {"flags", typeOf("flags"), PGValue::string("011")}})),
              std::nullopt);
    EXPECT_EQ(scalar(contents), "1:xyz:abc:101,2:ab:ab :011");
}

TEST_F(RowChangesServerTest, Duplicates)
{
    run({"CREATE TABLE " + schema + ".serials (id serial PRIMARY KEY, name text, twice int GENERATED ALWAYS AS "
         "(length(name) * 2) STORED, tag int GENERATED ALWAYS AS IDENTITY, gone text)",
         "INSERT INTO " + schema + ".serials (name) VALUES ('one')",
         "CREATE TABLE " + schema + ".fixed (code text PRIMARY KEY, name text)",
         "INSERT INTO " + schema + ".fixed VALUES ('A', 'one')"});
    auto serials = browse("serials");
    ASSERT_TRUE(serials);
    QCoro::waitFor(serials->duplicateRow(0));
    EXPECT_EQ(serials->error(), std::nullopt);
    EXPECT_EQ(scalar("SELECT string_agg(id || ':' || name || ':' || twice || ':' || tag || ':' || "
                     "coalesce(gone, 'NULL'), ',' ORDER BY id) FROM " + schema + ".serials"),
              "1:one:6:1:NULL,2:one:6:2:NULL");

    auto fixed = browse("fixed");
    ASSERT_TRUE(fixed);
    QCoro::waitFor(fixed->duplicateRow(0));
    ASSERT_TRUE(fixed->error());
    EXPECT_TRUE(fixed->error()->endsWith("[23505]")) << fixed->error()->toStdString();
}

TEST_F(RowChangesServerTest, AJsonValueKeepsItsNumbersAndKeysThroughTheCellViewer)
{
    const QString stored = "{\"big\": 12345678901234567890, \"pi\": 3.14159265358979323846264338327950288, "
                           "\"k\": 1, \"k\": \"\\u00e9\"}";
    run({"CREATE TABLE " + schema + ".docs (id int PRIMARY KEY, doc json)",
         "INSERT INTO " + schema + ".docs VALUES (1, '" + stored + "')"});
    auto model = browse("docs");
    ASSERT_TRUE(model);

    // Opened and saved unchanged: the stored text stays byte for byte.
    {
        const CellViewerContext context = CellViewerContext::open(model.get(), 0, 1);
        CellViewerSheet sheet(context, CellViewerSheet::updateInModel(context));
        sheet.open();
        sheet.findChild<QPushButton *>("cell-save")->click();
        QTest::qWait(100);
        EXPECT_EQ(scalar("SELECT doc::text FROM " + schema + ".docs"), stored);
    }

    const CellViewerContext context = CellViewerContext::open(model.get(), 0, 1);
    CellViewerSheet sheet(context, CellViewerSheet::updateInModel(context));
    sheet.open();
    auto *editor = sheet.findChild<QPlainTextEdit *>("cell-editor");
    const QString pretty = "{\n  \"big\" : 12345678901234567890,\n  \"k\" : 1,\n  \"k\" : \"\\u00e9\",\n"
                           "  \"pi\" : 3.14159265358979323846264338327950288\n}";
    EXPECT_EQ(editor->toPlainText(), pretty);
    const QString edited = QString(pretty).replace("\"k\" : 1", "\"k\" : 100000000000000000001");
    editor->setPlainText(edited);
    sheet.findChild<QPushButton *>("cell-save")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return scalar("SELECT doc::text FROM " + schema + ".docs") == edited; },
                                10000))
        << scalar("SELECT doc::text FROM " + schema + ".docs").toStdString();
    EXPECT_EQ(scalar("SELECT doc->>'big' FROM " + schema + ".docs"), "12345678901234567890");
}

} // namespace

namespace {

TEST_F(RowChangesServerTest, DeletesFindTheirRowsWhateverTheKeyType)
{
    // Display forms differ from the server's text for several of these
    // (UTC timestamptz, widened real, uncompressed IPv6): the key must not.
    const struct
    {
        const char *name;
        QString columns;
        QString key;
        QStringList rows;
    } cases[] = {
        {"int", "k int", "k", {"(1)", "(2)", "(3)"}},
        {"text", "k text", "k", {"('a b')", "('Grüße')", "('')"}},
        {"uuid", "k uuid", "k", {"('6F9619FF-8B86-D011-B42D-00C04FC964FF')", "(gen_random_uuid())", "(gen_random_uuid())"}},
        {"timestamptz", "k timestamptz", "k",
         {"('2024-03-10 01:30:00.123456+00')", "('1999-12-31 23:59:59+05')", "('infinity')"}},
        {"real", "k real", "k", {"(0.1)", "(3.4028235e38)", "(-1.5)"}},
        {"inet", "k inet", "k", {"('2001:0db8:0000:0000:0000:0000:0000:0001')", "('::ffff:1.2.3.4/128')", "('10.0.0.1')"}},
        {"numeric", "k numeric", "k", {"(1.50)", "(2.000)", "(3)"}},
        {"two columns", "a int, b text", "a, b", {"(1, 'x')", "(1, 'y')", "(2, 'x')"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString table = QString("deleted_") + QString(c.name).replace(' ', '_');
        run({QString("CREATE TABLE %1.%2 (%3, PRIMARY KEY (%4))").arg(schema, table, c.columns, c.key),
             QString("INSERT INTO %1.%2 (%3) VALUES %4").arg(schema, table, c.key, c.rows.join(", "))});
        auto model = browse(table);
        ASSERT_TRUE(model);
        ASSERT_EQ(model->rows().size(), 3);
        const QString middle = model->rows()[1].values[0].displayText();
        QCoro::waitFor(model->deleteRows({0, 2}));
        EXPECT_EQ(model->error(), std::nullopt);
        EXPECT_EQ(scalar(QString("SELECT count(*) FROM %1.%2").arg(schema, table)), "1");
        ASSERT_EQ(model->rows().size(), 1) << "the page was read again";
        EXPECT_EQ(model->rows()[0].values[0].displayText(), middle);
    }
}

TEST_F(RowChangesServerTest, ADeleteInsideTheUsersTransactionLeavesItOpen)
{
    run({"CREATE TABLE " + schema + ".items (id int PRIMARY KEY)",
         "INSERT INTO " + schema + ".items SELECT generate_series(1, 4)"});
    auto model = browse("items");
    ASSERT_TRUE(model);
    ASSERT_EQ(model->rows().size(), 4);

    // A failing batch inside the user's transaction: only the savepoint is undone.
    onWorkspace("BEGIN");
    onWorkspace("INSERT INTO " + schema + ".items VALUES (5)");
    run({"DELETE FROM " + schema + ".items WHERE id = 3"}); // gone under the page
    QCoro::waitFor(model->deleteRows({0, 2}));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->startsWith("The row is gone: it was changed or deleted since it was read."))
        << model->error()->toStdString();
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(scalar("SELECT count(*) FROM " + schema + ".items"), "3") << "outside: nothing committed yet";

    QCoro::waitFor(model->load());
    QCoro::waitFor(model->deleteRows({0}));
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
    onWorkspace("COMMIT");
    EXPECT_EQ(scalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM " + schema + ".items"), "2,4,5")
        << "the user's insert and the delete of row 1 committed together";

    // In a failed transaction the delete is refused and nothing is sent.
    QCoro::waitFor(model->load());
    onWorkspace("BEGIN");
    EXPECT_ANY_THROW(onWorkspace("SELECT 1/0"));
    QCoro::waitFor(model->deleteRows({0}));
    ASSERT_TRUE(model->error());
    EXPECT_TRUE(model->error()->endsWith("[25P02]")) << model->error()->toStdString();
    EXPECT_EQ(workspace->transactionState(), TransactionState::failed);
    onWorkspace("ROLLBACK");
    EXPECT_EQ(scalar("SELECT count(*) FROM " + schema + ".items"), "3");
}

// The paints of a widget's area that cover a point, counted while watched.
class PaintsAt : public QObject
{
public:
    PaintsAt(QWidget &widget, QPoint point) : m_widget(widget), m_point(point) { widget.installEventFilter(this); }
    ~PaintsAt() override { m_widget.removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && static_cast<QPaintEvent *>(event)->region().contains(m_point))
            ++count;
        return false;
    }

private:
    QWidget &m_widget;
    QPoint m_point;
};

TEST_F(RowChangesServerTest, APageShowsItsFirstRowsReadOnlyWhileTheRestArrives)
{
    Screen screen = heldItemsScreen();
    ASSERT_TRUE(screen.model);
    DataBrowseModel &model = *screen.model;
    DataBrowseView &view = *screen.view;
    ASSERT_EQ(screen.cells()->rowCount(), 1000);
    view.grid()->table()->selectRow(2);
    ASSERT_TRUE(view.deleteButton()->isEnabled());
    run({"UPDATE " + schema + ".items SET note = 'changed ' || id WHERE id <= 3"});
    const QString status = model.statusText();

    QWidget *viewport = view.grid()->table()->viewport();
    std::optional<PaintsAt> paints;
    int handedOver = 0;
    QObject::connect(&model, &DataBrowseModel::firstRowsChanged, &view, [&] {
        if (model.firstRows().rowCount() == 0)
            return;
        ++handedOver;
        EXPECT_TRUE(model.isLoading());
        EXPECT_EQ(model.firstRows().rowCount(), DataBrowseModel::firstRowCount);
        // The model's page, its count and its status line are still the old ones.
        EXPECT_EQ(model.rowCount(), 1000);
        EXPECT_EQ(model.page().displayText(0, 1), "note 1");
        EXPECT_EQ(model.statusText(), status);
        // The grid shows the new first rows, and nothing in it acts on them.
        EXPECT_EQ(screen.cells()->rowCount(), DataBrowseModel::firstRowCount);
        EXPECT_EQ(screen.cell(0, 1), "changed 1");
        EXPECT_FALSE(view.grid()->spec().isEditable);
        EXPECT_FALSE(screen.cells()->flags(screen.cells()->index(0, 1)) & Qt::ItemIsEditable);
        EXPECT_FALSE(view.grid()->spec().onEdit || view.grid()->spec().onDeleteRows
                     || view.grid()->spec().onDoubleClickCell || view.grid()->spec().contextMenuActions);
        EXPECT_FALSE(view.deleteButton()->isEnabled());
        EXPECT_FALSE(view.nextButton()->isEnabled());
        emit view.grid()->table()->horizontalHeader()->sectionClicked(1);
        EXPECT_TRUE(model.sort().isEmpty()) << "a header click sorts nothing";
        // Painted now, as the screen would be while the rest still arrives.
        viewport->repaint();
        paints.emplace(*viewport, QPoint(5, 5));
        releasePages();
    });
    holdPages();
    QCoro::waitFor(model.reloadFromStart());
    QCoreApplication::processEvents();

    EXPECT_EQ(handedOver, 1);
    EXPECT_EQ(model.error(), std::nullopt);
    EXPECT_EQ(model.firstRows().rowCount(), 0);
    EXPECT_EQ(model.rowCount(), 1000);
    EXPECT_EQ(screen.cells()->rowCount(), 1000);
    EXPECT_EQ(screen.cell(0, 1), "changed 1");
    EXPECT_EQ(screen.cell(999, 1), "note 1000");
    EXPECT_TRUE(view.grid()->spec().isEditable);
    EXPECT_TRUE(screen.cells()->flags(screen.cells()->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_EQ(view.grid()->selectedRows(), QList<qsizetype>{2});
    EXPECT_TRUE(view.deleteButton()->isEnabled());
    EXPECT_TRUE(view.nextButton()->isEnabled());
    ASSERT_TRUE(paints);
    EXPECT_EQ(paints->count, 0) << "the first screen, unchanged, is not painted again";
}

TEST_F(RowChangesServerTest, ATableJustOpenedAddsTheRestOfItsPageBelowTheFirstRows)
{
    createHeldItems();
    const std::shared_ptr<DataBrowseModel> read = browse("items");
    ASSERT_TRUE(read);
    onWorkspace("SET enable_sort = off");
    // The view of a table not read yet: no columns, no key, no rows.
    const auto model = std::make_shared<DataBrowseModel>(workspace.get(), read->relation());
    model->setPageSize(1000);
    DataBrowseView view(model);
    view.resize(900, 600);
    view.show();
    QCoreApplication::processEvents();
    QAbstractItemModel *cells = view.grid()->table()->model();
    QWidget *viewport = view.grid()->table()->viewport();

    std::optional<PaintsAt> paints;
    int resets = 0;
    QObject::connect(cells, &QAbstractItemModel::modelReset, &view, [&] { ++resets; });
    QObject::connect(model.get(), &DataBrowseModel::firstRowsChanged, &view, [&] {
        if (model->firstRows().rowCount() == 0)
            return;
        EXPECT_EQ(cells->rowCount(), DataBrowseModel::firstRowCount);
        EXPECT_EQ(cells->index(0, 1).data().toString(), "note 1");
        viewport->repaint();
        paints.emplace(*viewport, QPoint(5, 5));
        resets = 0;
        releasePages();
    });
    holdPages();
    QCoro::waitFor(model->load());
    QCoreApplication::processEvents();

    ASSERT_TRUE(paints) << "the first rows were shown";
    EXPECT_EQ(model->error(), std::nullopt);
    EXPECT_EQ(cells->rowCount(), 1000);
    EXPECT_EQ(cells->index(999, 1).data().toString(), "note 1000");
    EXPECT_TRUE(view.grid()->spec().isEditable);
    EXPECT_EQ(resets, 0) << "the first rows are not dropped and set again";
    EXPECT_EQ(paints->count, 0) << "the first screen, unchanged, is not painted again";
}

TEST_F(RowChangesServerTest, AReloadWhereTheFirstRowsDoNotReachWaitsForTheWholePage)
{
    Screen screen = heldItemsScreen();
    ASSERT_TRUE(screen.model);
    DataBrowseModel &model = *screen.model;
    GridTableView *table = screen.view->grid()->table();
    const struct
    {
        const char *name;
        std::function<void()> place;
    } cases[] = {
        {"scrolled down", [&] { table->scrollTo(screen.cells()->index(800, 0), QAbstractItemView::PositionAtTop); }},
        {"a row selected far down", [&] { table->selectRow(700); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        table->scrollToTop();
        table->clearSelection();
        c.place();
        QCoreApplication::processEvents();
        const int top = table->rowAt(0);
        const QList<qsizetype> selected = screen.view->grid()->selectedRows();
        int handedOver = 0;
        const QMetaObject::Connection watch =
            QObject::connect(&model, &DataBrowseModel::firstRowsChanged, screen.view.get(), [&] {
                if (model.firstRows().rowCount() > 0) {
                    ++handedOver;
                    EXPECT_EQ(screen.cells()->rowCount(), 1000) << "the page stays where the user is";
                    releasePages();
                }
            });
        holdPages();
        QCoro::waitFor(model.reloadFromStart());
        QCoreApplication::processEvents();
        QObject::disconnect(watch);
        EXPECT_EQ(handedOver, 1);
        EXPECT_EQ(table->rowAt(0), top);
        EXPECT_EQ(screen.view->grid()->selectedRows(), selected);
    }
}

TEST_F(RowChangesServerTest, APageThatFailsAfterItsFirstRowsLeavesThePreviousPage)
{
    // Row 900 fails its cast only when the server reaches it, and the server
    // reaches it only once holdPages() lets go: after the first rows are
    // shown, however slowly they are handed over.
    run({"CREATE FUNCTION " + schema + ".late_n(i int) RETURNS int LANGUAGE plpgsql AS "
         "$$BEGIN IF i = 900 THEN PERFORM pg_advisory_xact_lock_shared(" + QString::number(holdKey())
             + "); END IF; RETURN (CASE WHEN i = 900 THEN 'x' ELSE i::text END)::int; END$$",
         "CREATE VIEW " + schema + ".late AS SELECT i, " + schema + ".late_n(i) AS n FROM generate_series(1, 1000) AS i"});
    Screen screen = browseScreen("late", 400);
    ASSERT_TRUE(screen.model);
    DataBrowseModel &model = *screen.model;
    ASSERT_EQ(model.error(), std::nullopt);

    int handedOver = 0;
    QObject::connect(&model, &DataBrowseModel::firstRowsChanged, screen.view.get(), [&] {
        if (model.firstRows().rowCount() > 0) {
            ++handedOver;
            EXPECT_EQ(screen.cells()->rowCount(), DataBrowseModel::firstRowCount);
            releasePages();
        }
    });
    model.setPageSize(1000);
    holdPages();
    QCoro::waitFor(model.reloadFromStart());
    QCoreApplication::processEvents();

    EXPECT_EQ(handedOver, 1);
    ASSERT_TRUE(model.error());
    EXPECT_TRUE(model.error()->contains("invalid input syntax for type integer")) << model.error()->toStdString();
    EXPECT_FALSE(model.isLoading());
    EXPECT_EQ(model.firstRows().rowCount(), 0);
    EXPECT_EQ(model.rowCount(), 400);
    EXPECT_EQ(model.lastPageRowCount(), 400);
    EXPECT_EQ(screen.cells()->rowCount(), 400) << "the previous page, not the failed one's first rows";
    EXPECT_EQ(screen.cell(399, 1), "400");
    EXPECT_EQ(screen.view->rangeLabel()->text(), "1–400");
    EXPECT_TRUE(model.statusText().startsWith("Rows 1–400")) << model.statusText().toStdString();
}

TEST_F(RowChangesServerTest, ALoadThatANewerOneOvertookShowsNoneOfItsFirstRows)
{
    Screen screen = numberedItemsScreen();
    ASSERT_TRUE(screen.model);
    DataBrowseModel &model = *screen.model;

    QStringList firstIDs; // the first row of each first rows shown
    QObject::connect(&model, &DataBrowseModel::firstRowsChanged, screen.view.get(), [&] {
        if (model.firstRows().rowCount() > 0)
            firstIDs.append(screen.cell(0, 0));
    });
    // Ascending, then at once descending: the second load overtakes the first.
    QCoro::Task<> ascending = model.toggleSort("id");
    QCoro::Task<> descending = model.toggleSort("id");
    QCoro::waitFor(std::move(descending));
    QCoro::waitFor(std::move(ascending));
    QCoreApplication::processEvents();

    EXPECT_EQ(firstIDs, QStringList{"1500"});
    EXPECT_EQ(model.page().displayText(0, 0), "1500");
    EXPECT_EQ(screen.cells()->rowCount(), 1000);
    EXPECT_EQ(screen.cell(0, 0), "1500");
    EXPECT_EQ(screen.cell(999, 0), "501");
}

} // namespace
