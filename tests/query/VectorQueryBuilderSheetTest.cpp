// The vector search sheet over a fake session: the tables offered, picking
// one, Insert into the active (or a new) query tab, and Run, which fills
// the tab's results without being a run of the tab.

#include "model/QueryTabModel.h"
#include "common/ButtonKeys.h"
#include "postgres/LocalSettings.h"
#include "query/VectorQueryBuilderSheet.h"
#include "WorkspaceFixture.h"
#include "QtPrinters.h"

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testing;

namespace {

// The OID given to the test's vector type. The embedding column uses the same number, so the sheet
// sees it as a vector column.
constexpr quint32 vectorOID = 90001;

// A type map with one entry, vector in schema public, which is all the sheet needs to find the
// embedding column.
PGTypeMap vectorTypes()
{
    PGTypeInfo vector;
    vector.oid = vectorOID;
    vector.name = QStringLiteral("vector");
    vector.namespaceName = QStringLiteral("public");
    return PGTypeMap({vector});
}

// Capabilities whose only extension is pgvector at the given version. The fixture passes
// pgvectorVersion here, so a subclass can change it before SetUp runs.
ServerCapabilities withPgvector(const QString &version)
{
    ServerCapabilities capabilities;
    capabilities.versionNumber = 150004;
    capabilities.extensions = {ExtensionInfo{"vector", version, "public", std::nullopt}};
    return capabilities;
}

class VectorQueryBuilderSheetTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        session = shopSession();
        session->setTypeMap(vectorTypes());
        // The capabilities are set before the workspace connects, so the sheet built below sees
        // this pgvector version.
        session->setCapabilities(withPgvector(pgvectorVersion));
        // A schema "Public" sits beside "public" so that the picker's order can be checked by code
        // point.
        session->catalog.schemas.append(SchemaInfo{"Public", "alice", false});
        // One relation of each kind, so the picker test can show which kinds are offered: tables,
        // materialized views and partitioned tables, but not views, sequences or foreign tables.
        session->catalog.relations["public"] = {
            sampleRelation(42, "public", "items"), sampleRelation(43, "public", "a"),
            sampleRelation(44, "public", "items_view", RelationKind::view),
            sampleRelation(45, "public", "items_seq", RelationKind::sequence),
            sampleRelation(46, "public", "remote", RelationKind::foreignTable),
            sampleRelation(47, "public", "mat", RelationKind::materializedView),
            sampleRelation(48, "public", "parted", RelationKind::partitionedTable)};
        session->catalog.relations["Public"] = {sampleRelation(50, "Public", "b")};
        // Only items (42) has a vector column. The relation "a" (43) has none and serves the
        // no-vector case.
        session->catalog.columns[42] = {sampleColumn(1, "id", 20, "bigint"), sampleColumn(2, "body", 25, "text"),
                                        sampleColumn(3, "embedding", vectorOID, "vector(3)")};
        session->catalog.columns[43] = {sampleColumn(1, "id", 20, "bigint")};
        // The checks run in this order. A forced failure comes first, whether for every statement
        // or one chosen statement. Next comes the row count. Then any statement not starting with
        // SELECT gets an empty result tagged with its first word, for example "SAVEPOINT
        // varn_batch" becomes "SAVEPOINT". Everything else gets three rows.
        session->setResponder([this](const QString &sql, const SQLParameters &) -> QueryResult {
            if (failRun || sql == failingStatement)
                throw PGServerError("ERROR", "22000", "different vector dimensions 3 and 2");
            if (sql.startsWith("SELECT count(*)"))
                return textResult({"count"}, {{QString::number(availableRows)}}, "SELECT", 1);
            if (!sql.startsWith("SELECT"))
                return textResult({}, {}, sql.section(' ', 0, 0));
            // Three rows with a duration of 0.012 s, which appear in the summary as "3 rows · 12
            // ms".
            return textResult({"id", "distance"}, {{"1", "0"}, {"2", "1.5"}, {"3", "2"}}, "SELECT", 3, 0.012);
        });
        workspace = makeWorkspace();
        connect(*workspace);
        // The sheet is built after connect, so its picker is filled from this catalog. It is kept
        // in a QPointer because a closed sheet deletes itself.
        sheet = new VectorQueryBuilderSheet(workspace.get());
    }
    // If the sheet has already deleted itself, the QPointer is null and deleting null does
    // nothing.
    void TearDown() override { delete sheet.data(); }

    QComboBox *tablePicker() const { return sheet->findChild<QComboBox *>("vector-table-picker"); }

    // Finds the entry by its item data, such as "public.items", and selects it. It then waits for
    // the sheet's model to change, because each pick loads a new model object.
    void pick(const QString &id)
    {
        const int index = tablePicker()->findData(id);
        ASSERT_GE(index, 0) << id.toStdString();
        VectorQueryModel *before = sheet->model();
        tablePicker()->setCurrentIndex(index);
        ASSERT_TRUE(waitUntil([&] { return sheet->model() && sheet->model() != before; }));
    }

    // The statements the sheet sent since `from`.
    QStringList sentSince(qsizetype from) const
    {
        // Only the SQL text of each recorded call is kept, so sequences can be compared as plain
        // string lists.
        QStringList sent;
        for (const FakeSession::Call &call : session->calls().mid(from))
            sent.append(call.sql);
        return sent;
    }

    QString pgvectorVersion = "0.7.4";
    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
    QPointer<VectorQueryBuilderSheet> sheet;
    bool failRun = false;
    QString failingStatement;
    // Answers the count query. The summary compares this against the number of rows that came
    // back.
    qint64 availableRows = 3; // what counting the table's rows answers
};

// A server whose pgvector scans iteratively.
class VectorQueryBuilderIterativeTest : public VectorQueryBuilderSheetTest
{
protected:
    // The constructor runs before SetUp, so the version is in place when SetUp builds the
    // capabilities. In this test file, 0.8.1 adds the iterative-scan settings to a run.
    VectorQueryBuilderIterativeTest() { pgvectorVersion = "0.8.1"; }
};

TEST(VectorQueryBuilderTexts, ExtensionLinePerVersionAndMetricEntries)
{
    // Below 0.7 the line adds which metrics and types that version lacks. From 0.7.0 on it names
    // only the version.
    EXPECT_EQ(VectorQueryBuilderSheet::extensionLine(withPgvector("0.6.1")),
              QString("pgvector 0.6.1 installed — L1/halfvec/sparsevec need ≥ 0.7"));
    EXPECT_EQ(VectorQueryBuilderSheet::extensionLine(withPgvector("0.7.0")), QString("pgvector 0.7.0 installed"));
    // No pgvector among the extensions and no capabilities at all both give no line.
    EXPECT_FALSE(VectorQueryBuilderSheet::extensionLine(ServerCapabilities{}));
    EXPECT_FALSE(VectorQueryBuilderSheet::extensionLine(std::nullopt));
    EXPECT_EQ(VectorQueryBuilderSheet::metricEntry(VectorMetric::l2), "L2 distance  (<->)");
    EXPECT_EQ(VectorQueryBuilderSheet::metricEntry(VectorMetric::innerProduct), "Negative inner product  (<#>)");
}

// "Choose…" comes first. After it, "Public.b" sorts before "public.a" because 'P' precedes 'p' in
// code point order.
TEST_F(VectorQueryBuilderSheetTest, OffersTablesAndMaterializedViewsInCodePointOrder)
{
    QStringList entries;
    for (int i = 0; i < tablePicker()->count(); ++i)
        entries.append(tablePicker()->itemText(i));
    EXPECT_EQ(entries, (QStringList{"Choose…", "Public.b", "public.a", "public.items", "public.mat", "public.parted"}));
    // Run stays disabled until a table with a vector column is picked.
    EXPECT_FALSE(sheet->findChild<QPushButton *>("vector-run")->isEnabled());
}

TEST_F(VectorQueryBuilderSheetTest, PickingATableShowsItsQueryAndChooseKeepsIt)
{
    pick("public.items");
    VectorQueryModel *model = sheet->model();
    EXPECT_EQ(model->selectedColumn()->name, "embedding");
    EXPECT_EQ(model->indexNote(),
              QString("No vector index on this table — the query will use an exact (sequential) scan."));
    // With pgvector 0.7.4 all four metrics are offered, L1 included.
    EXPECT_EQ(model->availableMetrics().size(), 4);
    EXPECT_TRUE(sheet->findChild<QPushButton *>("vector-run")->isEnabled());

    // Index 0 is the "Choose…" placeholder. Selecting it keeps the loaded model instead of
    // clearing it.
    tablePicker()->setCurrentIndex(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->model(), model);

    // A table without a vector column still gets a new model, but with no selected column, so Run
    // is disabled.
    pick("public.a"); // no vector column
    EXPECT_FALSE(sheet->model()->selectedColumn());
    EXPECT_FALSE(sheet->findChild<QPushButton *>("vector-run")->isEnabled());
}

// An empty editor gets no prefix. Text ending in ";" gets a blank line after it. Text without ";"
// first gets one added, then the blank line.
TEST_F(VectorQueryBuilderSheetTest, InsertAppendsAfterABlankLineAndSwitchesToQuery)
{
    const struct
    {
        QString before;
        QString prefix;
    } cases[] = {{"", ""}, {"SELECT 1;", "SELECT 1;\n\n"}, {"SELECT 1", "SELECT 1;\n\n"}};
    for (const auto &c : cases) {
        delete sheet.data();
        sheet = new VectorQueryBuilderSheet(workspace.get());
        // The workspace is moved away from the query tab so that Insert switching back to it can
        // be observed.
        workspace->setSelectedTab(WorkspaceTab::structure);
        auto tab = workspace->activeQueryTab();
        tab->setSql(c.before);
        pick("public.items");
        sheet->model()->setQueryVector("[1,2,3]");
        // With the default limit of 10, pgvector 0.7.4 widens ef_search to 40. set_config with
        // true as its third argument makes that setting local to the transaction. The trailing ";"
        // ends the inserted statement, so text typed after it stays separate.
        sheet->insertIntoEditor();
        // The search width a run sets comes along, so the editor finds the same rows.
        // One statement: it neither opens nor ends a transaction.
        EXPECT_EQ(tab->sql(),
                  c.prefix + "WITH search_settings AS MATERIALIZED (\n"
                             "       SELECT set_config('hnsw.ef_search', greatest(coalesce(substring(current_setting("
                             "'hnsw.ef_search', true) FROM '^ *([0-9]{1,9}) *$')::int, 0), 40)::text, true)\n"
                             ")\n"
                             "SELECT \"id\", \"body\", \"embedding\",\n"
                             "       (\"embedding\" <-> (SELECT '[1,2,3]' FROM search_settings)::vector(3))::float8 AS "
                             "distance\n"
                             "FROM \"public\".\"items\"\n"
                             "ORDER BY \"embedding\" <-> (SELECT '[1,2,3]' FROM search_settings)::vector(3)\n"
                             "LIMIT 10::int;");
        EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::query);
        EXPECT_EQ(sheet->result(), QDialog::Accepted);
    }
}

// Closing the only tab leaves no active tab. The test checks that a refused insert creates none,
// and that a valid one does.
TEST_F(VectorQueryBuilderSheetTest, InsertOpensATabWhenNoneIsOpenAndRefusesAnInvalidVector)
{
    workspace->closeQueryTab(*workspace->activeQueryTab());
    ASSERT_FALSE(workspace->activeQueryTab());
    pick("public.items");
    sheet->model()->setQueryVector("[1,2]");
    sheet->insertIntoEditor();
    EXPECT_FALSE(workspace->activeQueryTab());
    EXPECT_EQ(sheet->model()->validationError(), QString("Invalid vector: dimensionMismatch(expected: 3, found: 2)"));
    EXPECT_TRUE(sheet->findChild<QLabel *>("vector-error")->isVisibleTo(sheet));

    sheet->model()->setQueryVector("[1,2,3]");
    sheet->insertIntoEditor();
    ASSERT_TRUE(workspace->activeQueryTab());
    // The new tab's text opens with the settings CTE, so its SELECT follows a line break.
    EXPECT_TRUE(workspace->activeQueryTab()->sql().contains("\nSELECT"));
}

TEST_F(VectorQueryBuilderSheetTest, RunFillsTheTabWithoutBeingARunOfIt)
{
    auto tab = workspace->activeQueryTab();
    tab->setSql("SELECT 1;");
    // The tab runs once by itself first, leaving a history entry and its own results. Later checks
    // show the sheet's run replaces the results without adding history.
    QCoro::waitFor(tab->runAll());
    const qsizetype historyBefore = appModel.queryHistory().size();
    pick("public.items");
    sheet->model()->setQueryVector("[1, 2, 3]");
    sheet->model()->setLimit(5);
    const qsizetype sentBefore = session->calls().size();
    // Trace for limit 5: BEGIN, then ef_search raised to 40, then the search. Only three rows come
    // back, fewer than the five asked for, so the rows are counted. ROLLBACK then ends the
    // transaction along with its local setting.
    QCoro::waitFor(sheet->run());

    // The search width holds for the run only; three rows came back for
    // five asked, so the table's rows are counted, and hold no more.
    const QList<FakeSession::Call> calls = session->calls().mid(sentBefore);
    EXPECT_EQ(sentSince(sentBefore),
              (QStringList{"BEGIN", setLocalStatement({"hnsw.ef_search", "40", SessionSetting::Rule::raise}),
                           *sheet->model()->generatedSQL(),
                           "SELECT count(*) FROM (SELECT 1 FROM \"public\".\"items\" LIMIT $1::int) AS available",
                           "ROLLBACK"}));
    ASSERT_EQ(calls.size(), 5);
    // "[1, 2, 3]" is sent normalised as "[1,2,3]", and the limit is sent as the text "5".
    EXPECT_EQ(calls[2].parameters, (SQLParameters{QString("[1,2,3]"), QString("5")}));
    EXPECT_EQ(calls[2].rowLimit, 10000);
    EXPECT_EQ(calls[3].parameters, (SQLParameters{QString("5")}));
    EXPECT_EQ(session->transactionState(), TransactionState::idle);
    ASSERT_EQ(tab->results().size(), 1);
    EXPECT_EQ(tab->results()[0].rowCount(), 3);
    // The 0.012 s from the responder is shown as 12 ms.
    EXPECT_EQ(tab->messages(), QStringList{"SELECT — 3 rows · 12 ms"});
    EXPECT_DOUBLE_EQ(tab->runDuration(), 0.012) << "the time shown beside the result is the search's";
    // The tab's own text is untouched; only its results, messages and duration come from the
    // sheet.
    EXPECT_EQ(tab->sql(), "SELECT 1;");
    EXPECT_FALSE(tab->isRunning());
    EXPECT_EQ(appModel.queryHistory().size(), historyBefore);
    EXPECT_EQ(workspace->selectedTab(), WorkspaceTab::query);
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// Return presses the button that has the focus: Insert into Editor or
// Cancel, not Run. In the limit field it presses Run, the default button.
TEST_F(VectorQueryBuilderSheetTest, ReturnPressesTheFocusedButtonAndInAFieldRun)
{
    ButtonKeys::install();
    // Return on Insert inserts without running, and Return on Cancel rejects. Return in the limit
    // field triggers Run, the default button, which accepts once the search has been sent.
    const struct
    {
        const char *focus;
        QDialog::DialogCode result;
        bool inserted;
        bool ran;
    } cases[] = {
        {"vector-insert", QDialog::Accepted, true, false},
        {"vector-cancel", QDialog::Rejected, false, false},
        {"vector-limit", QDialog::Accepted, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.focus);
        delete sheet.data();
        sheet = new VectorQueryBuilderSheet(workspace.get());
        auto tab = workspace->activeQueryTab();
        tab->setSql(QString());
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data()));
        pick("public.items");
        sheet->model()->setQueryVector("[1,2,3]");
        const qsizetype sentBefore = session->calls().size();
        QWidget *target = sheet->findChild<QWidget *>(c.focus);
        // When the case is Cancel, the button found by its "Cancel" label replaces whatever the
        // name lookup returned.
        for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
            if (QByteArray(c.focus) == "vector-cancel" && button->text() == "Cancel")
                target = button;
        }
        ASSERT_NE(target, nullptr);
        const QString search = *sheet->model()->generatedSQL();
        // The sheet deletes itself once closed.
        QSignalSpy finished(sheet.data(), &QDialog::finished);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        EXPECT_EQ(finished.at(0).at(0).toInt(), c.result);
        // Each case cleared the tab's text, so a non-empty text means Insert ran.
        EXPECT_EQ(!tab->sql().isEmpty(), c.inserted);
        // The generated search appearing among the sent calls is what marks a run.
        EXPECT_EQ(sentSince(sentBefore).contains(search), c.ran);
    }
}

TEST_F(VectorQueryBuilderSheetTest, AFailedRunKeepsTheSheetOpenWithTheServerError)
{
    // Every statement now throws, BEGIN included, with SQLSTATE 22000.
    failRun = true;
    auto tab = workspace->activeQueryTab();
    pick("public.items");
    sheet->model()->setQueryVector("[1,2,3]");
    sheet->show();
    QCoro::waitFor(sheet->run());
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(sheet->model()->validationError());
    EXPECT_TRUE(sheet->model()->validationError()->contains("different vector dimensions")) ;
    // The error text carries the server's SQLSTATE in brackets.
    EXPECT_TRUE(sheet->model()->validationError()->contains("[22000]"));
    // A failed run leaves the tab's results and messages as they were.
    EXPECT_TRUE(tab->results().isEmpty());
    EXPECT_TRUE(tab->messages().isEmpty());
}

// Inside the user's transaction the run's settings live in a savepoint that
// is rolled back, not released: a setting made local to a released
// savepoint would last to the end of the user's transaction.
TEST_F(VectorQueryBuilderIterativeTest, InsideTheUsersTransactionTheSettingsAreRolledBack)
{
    // Opening a transaction on the fake session makes the run use a savepoint instead of BEGIN.
    session->execute("BEGIN");
    pick("public.items");
    sheet->model()->setQueryVector("[1,2,3]");
    sheet->model()->setLimit(3);
    const qsizetype sentBefore = session->calls().size();
    QCoro::waitFor(sheet->run());
    // Trace for limit 3 with pgvector 0.8.1: ef_search goes to 40, max_scan_tuples to 20000, and
    // both iterative-scan modes are set. Three rows came back for three asked, so no count is
    // sent.
    EXPECT_EQ(sentSince(sentBefore),
              (QStringList{"SAVEPOINT varn_batch",
                           setLocalStatement({"hnsw.ef_search", "40", SessionSetting::Rule::raise}),
                           "SET LOCAL hnsw.iterative_scan = strict_order",
                           setLocalStatement({"hnsw.max_scan_tuples", "20000", SessionSetting::Rule::raise}),
                           "SET LOCAL ivfflat.iterative_scan = relaxed_order",
                           setLocalStatement({"ivfflat.max_probes", "32768", SessionSetting::Rule::raise}),
                           *sheet->model()->generatedSQL(), "ROLLBACK TO SAVEPOINT varn_batch",
                           "RELEASE SAVEPOINT varn_batch"}));
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(workspace->activeQueryTab()->messages(), QStringList{"SELECT — 3 rows · 12 ms"});
}

TEST_F(VectorQueryBuilderIterativeTest, AFailingRunLeavesTheUsersTransactionOpenAndAFailedOneIsRefused)
{
    session->execute("BEGIN");
    pick("public.items");
    sheet->model()->setQueryVector("[1,2,3]");
    failingStatement = *sheet->model()->generatedSQL();
    const qsizetype sentBefore = session->calls().size();
    QCoro::waitFor(sheet->run());
    // The first seven calls are the savepoint, five settings and the failing search. After the
    // failure the savepoint is still rolled back to and released, which keeps the user's
    // transaction usable.
    EXPECT_EQ(sentSince(sentBefore).mid(7), (QStringList{"ROLLBACK TO SAVEPOINT varn_batch", "RELEASE SAVEPOINT varn_batch"}));
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    EXPECT_TRUE(sheet->model()->validationError()->contains("[22000]"));

    // A transaction that has failed takes nothing more.
    EXPECT_THROW(session->execute(failingStatement), PGServerError);
    ASSERT_EQ(session->transactionState(), TransactionState::failed);
    const qsizetype sentAfterFailure = session->calls().size();
    QCoro::waitFor(sheet->run());
    // Against a failed transaction the sheet sends nothing, and reports SQLSTATE 25P02 without
    // asking the server.
    EXPECT_EQ(session->calls().size(), sentAfterFailure);
    EXPECT_TRUE(sheet->model()->validationError()->contains("[25P02]")) << sheet->model()->validationError()->toStdString();
}

TEST_F(VectorQueryBuilderSheetTest, TheSummarySaysWhenTheTableHoldsMoreThanCameBack)
{
    const struct
    {
        // The cases trace the summary rule. With limit 100, three rows come back and 100 are
        // available, so the note is added. With only 3 available, it is not. With limit 3, the
        // rows equal the limit and nothing is counted. When the count fails, the three rows still
        // stand and the summary stays short.
        const char *name;
        qint64 limit;
        qint64 available;
        bool countFails;
        QString message;
    } cases[] = {
        {"the table holds more", 100, 100, false,
         "SELECT — 3 rows · 12 ms · fewer than the 100 asked for, though the table holds more rows"},
        {"the table holds no more", 100, 3, false, "SELECT — 3 rows · 12 ms"},
        {"as many as asked", 3, 100, false, "SELECT — 3 rows · 12 ms"},
        {"the count fails: the rows stand", 100, 100, true, "SELECT — 3 rows · 12 ms"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        delete sheet.data();
        sheet = new VectorQueryBuilderSheet(workspace.get());
        pick("public.items");
        sheet->model()->setQueryVector("[1,2,3]");
        sheet->model()->setLimit(c.limit);
        availableRows = c.available;
        // Only the failing-count case names a statement to fail, namely the count SQL for the
        // picked relation.
        failingStatement = c.countFails ? VectorQuery::availableRowsSQL(*sheet->model()->relation()) : QString();
        QCoro::waitFor(sheet->run());
        EXPECT_EQ(workspace->activeQueryTab()->messages(), QStringList{c.message});
        EXPECT_EQ(workspace->activeQueryTab()->results().value(0).rowCount(), 3);
        // Whatever the count does, the run's own transaction is always closed.
        EXPECT_EQ(session->transactionState(), TransactionState::idle);
    }
}

} // namespace
