// The data browser's model over a fake session: page size setting, page
// loads and their statements, paging, filters, sort, the exact count and
// the status line.

#include "model/DataBrowseModel.h"
#include "WorkspaceFixture.h"

#include <QRegularExpression>
#include <QSettings>

using namespace varn;
using namespace varn::testing;

namespace {

// The fake catalog keys its columns and constraints by these OIDs, and its read log names them, so
// a read of the orders table shows up as "columns:10" and "constraints:10".
constexpr quint32 ordersOID = 10;
// The log table gets one text column and no constraint entry, so it has no key and its rows come
// out read-only in the status lines.
constexpr quint32 logOID = 11;

// Every test gets a connected workspace over a fake shop session whose page statements are
// answered from a generated table, sized and timed by the fields at the end of the class.
class DataBrowseModelTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        // QSettings keeps values between runs and tests, so the stored page size is dropped first;
        // without it every browser here starts at the default of 500.
        QSettings().remove("defaultPageSize");
        session = shopSession();
        FakeCatalog &catalog = session->catalog;
        // Column type OIDs 23 and 25 are integer and text; the primary key on id is what makes the
        // orders rows editable and orders every page.
        catalog.columns[ordersOID] = {sampleColumn(1, "id", 23, "integer", false), sampleColumn(2, "note", 25, "text")};
        catalog.constraints[ordersOID] = {primaryKey("orders_pkey", {"id"})};
        catalog.columns[logOID] = {sampleColumn(1, "line", 25, "text")};
        // A table of `tableRows` rows: id 1, 2, ... and a note that is NULL
        // for even ids. Pages follow LIMIT and OFFSET.
        session->setResponder([this](const QString &sql, const SQLParameters &) -> QueryResult {
            // The count answer is read from countText at call time, so a test can change it
            // between requests to check how the count text is parsed.
            if (sql.startsWith("SELECT count(*)"))
                return textResult({"count"}, {{countText}}, "SELECT", 1);
            // Any statement that names the column "bogus" fails as the server would, with SQLSTATE
            // 42703, which the raw condition test relies on.
            if (sql.contains("bogus"))
                throw PGServerError("ERROR", "42703", "column \"bogus\" does not exist");
            // Page statements end with their LIMIT and OFFSET; anything else that reaches this
            // point, such as other statements, gets an empty result.
            const auto match = QRegularExpression(" LIMIT (\\d+) OFFSET (\\d+)$").match(sql);
            if (!match.hasMatch())
                return QueryResult();
            const qint64 limit = match.captured(1).toLongLong();
            const qint64 offset = match.captured(2).toLongLong();
            QList<QStringList> rows;
            // Ids run from offset + 1 up to the smaller of tableRows and offset + limit: with 1000
            // rows, LIMIT 500 OFFSET 500 gives ids 501 to 1000, and OFFSET 1000 gives none.
            for (qint64 id = offset + 1; id <= std::min(tableRows, offset + limit); ++id)
                rows.append({QString::number(id), id % 2 ? "note " + QString::number(id) : "<null>"});
            // The page's duration comes from pageSeconds, so 0.0424 seconds shows in the status
            // line as 42 ms.
            return textResult({"id", "note"}, rows, "SELECT", rows.size(), pageSeconds);
        });
        // The workspace is made and connected only after the responder is in place, so it talks to
        // the fake session set up above.
        workspace = makeWorkspace();
        connect(*workspace);
    }

    // Builds a fresh browser over orders, or over log for any other OID, with the given row
    // estimate; the estimate is what the status line shows as "~1000".
    std::shared_ptr<DataBrowseModel> model(quint32 oid = ordersOID, qint64 estimate = 1000)
    {
        const QString name = oid == ordersOID ? "orders" : "log";
        return std::make_shared<DataBrowseModel>(workspace.get(),
                                                 sampleRelation(oid, "public", name, RelationKind::table, estimate));
    }

    // Page statements begin with the quoted column list, as in SELECT "id"::text, so this keeps
    // them apart from the count and other statements.
    QStringList pageQueries() const
    {
        QStringList pages;
        for (const QString &sql : session->statements()) {
            if (sql.startsWith("SELECT \""))
                pages.append(sql);
        }
        return pages;
    }

    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
    // Read by the responder when a page is asked for, so a test sets it before loading.
    qint64 tableRows = 1000;
    double pageSeconds = 0.0424;
    QString countText = "1234";
};

// A stored size that is missing, zero, negative or not a number falls back to 500; a number stored
// as text, such as "100", is taken.
TEST_F(DataBrowseModelTest, PageSizeComesFromTheSetting)
{
    const struct
    {
        std::optional<QVariant> stored;
        qint64 expected;
    } cases[] = {
        {std::nullopt, 500}, {QVariant(0), 500}, {QVariant(-5), 500}, {QVariant(1000), 1000},
        {QVariant("100"), 100}, {QVariant("many"), 500},
    };
    for (const auto &c : cases) {
        if (c.stored)
            QSettings().setValue("defaultPageSize", *c.stored);
        else
            QSettings().remove("defaultPageSize");
        EXPECT_EQ(model()->pageSize(), c.expected) << (c.stored ? c.stored->toString().toStdString() : "missing");
    }
    // Leaves no stored size behind for the next test.
    QSettings().remove("defaultPageSize");
}

TEST_F(DataBrowseModelTest, TheFirstLoadReadsTheCatalogThenEveryLoadAPage)
{
    // Reads made while the fixture connected are counted here, so only the browser's own catalog
    // reads are compared below.
    const qsizetype readsBefore = session->catalogLog().size();
    auto data = model();
    EXPECT_EQ(data->statusText(), "No rows · read-only") << "before the first load";
    QCoro::waitFor(data->load());
    // Two loads send two page statements but read the catalog once: the columns and constraints
    // are kept after the first read.
    QCoro::waitFor(data->load());

    EXPECT_EQ(session->catalogLog().mid(readsBefore), (QStringList{"columns:10", "constraints:10"}));
    ASSERT_EQ(pageQueries().size(), 2);
    // Each column is cast to text and the page is ordered by the primary key, so that paging by
    // OFFSET meets each row once; LIMIT is the page size of 500.
    EXPECT_EQ(pageQueries().first(),
              "SELECT \"id\"::text AS \"id\", \"note\"::text AS \"note\" FROM \"public\".\"orders\" "
              "ORDER BY \"public\".\"orders\".\"id\" ASC LIMIT 500 OFFSET 0");
    // The page's own LIMIT bounds the rows, so the session call itself carries no row cap.
    EXPECT_EQ(session->calls().last().rowLimit, DatabaseSession::noRowLimit);

    EXPECT_EQ(data->rowIdentity(), RowIdentity::primaryKey({"id"}));
    EXPECT_TRUE(data->isEditable());
    EXPECT_EQ(data->resultColumns(),
              (QList<ResultColumn>{{"id", 23, "integer", PGTypeKind::integer}, {"note", 25, "text", PGTypeKind::text}}));
    ASSERT_EQ(data->rows().size(), 500);
    EXPECT_EQ(data->rows()[0].values, (QList<PGValue>{PGValue::fromInt(1), PGValue::string("note 1")}));
    EXPECT_EQ(data->rows()[1].values, (QList<PGValue>{PGValue::fromInt(2), PGValue::null()}));
    EXPECT_EQ(data->lastPageRowCount(), 500);
    EXPECT_EQ(data->loadDuration(), 0.0424);
    EXPECT_FALSE(data->isLoading());
    EXPECT_FALSE(data->error());
    // "~1000" comes from the estimate and 42 ms from the page's 0.0424 seconds.
    EXPECT_EQ(data->statusText(), "Rows 1–500 of ~1000 · 42 ms");
}

TEST_F(DataBrowseModelTest, StatusLines)
{
    // A full page with no usable estimate shows no total; an estimate below the rows already
    // shown, such as 10 against a full page of 500, is dropped; a short first page gives the exact
    // total; a requested count replaces any estimate.
    const struct
    {
        const char *what;
        quint32 oid;
        qint64 estimate;
        qint64 rows;
        double seconds;
        bool count;
        QString expected;
    } cases[] = {
        {"empty read-only table", logOID, 0, 0, 0.003, false, "No rows · 3 ms · read-only"},
        {"no estimate", ordersOID, -1, 1000, 0.035, false, "Rows 1–500 · 35 ms"},
        {"exact count", ordersOID, -1, 1000, 0.035, true, "Rows 1–500 of 1234 · 35 ms"},
        {"keyless rows on one page", logOID, 3, 3, 0.035, false, "Rows 1–3 of 3 · 35 ms · read-only"},
        {"keyless rows over more than one page", logOID, 1000, 1000, 0.035, false,
         "Rows 1–500 of ~1000 · 35 ms · read-only · row order not stable"},
        // A short first page is the whole table, whatever the estimate says.
        {"rows beyond a stale estimate", ordersOID, 0, 5, 0.003, false, "Rows 1–5 of 5 · 3 ms"},
        {"estimate below the page", ordersOID, 10, 1000, 0.035, false, "Rows 1–500 · 35 ms"},
        {"estimate above the page", ordersOID, 9000, 1000, 0.035, false, "Rows 1–500 of ~9000 · 35 ms"},
    };
    for (const auto &c : cases) {
        // Set before the model is made and loaded, since the responder reads both fields when the
        // page is asked for.
        tableRows = c.rows;
        pageSeconds = c.seconds;
        auto data = model(c.oid, c.estimate);
        QCoro::waitFor(data->load());
        // Only the "exact count" case asks for the count, which turns "Rows 1–500" into "Rows
        // 1–500 of 1234".
        if (c.count)
            QCoro::waitFor(data->requestExactCount());
        EXPECT_EQ(data->statusText(), c.expected) << c.what;
    }
}

TEST_F(DataBrowseModelTest, Paging)
{
    auto data = model();
    QCoro::waitFor(data->load());
    // Each next page moves the offset on by the page size: 0, then 500, then 1000.
    QCoro::waitFor(data->nextPage());
    EXPECT_EQ(data->offset(), 500);
    EXPECT_EQ(data->rows().size(), 500);
    // At offset 1000 the table of 1000 rows has nothing left, so the page is empty and the status
    // names the offset.
    QCoro::waitFor(data->nextPage());
    EXPECT_EQ(data->offset(), 1000);
    EXPECT_TRUE(data->rows().isEmpty());
    EXPECT_TRUE(data->statusText().startsWith("No rows after row 1000"));
    const qsizetype pages = pageQueries().size();
    // A page shorter than the page size ends the table, so a further next page sends nothing and
    // keeps the offset.
    QCoro::waitFor(data->nextPage());
    EXPECT_EQ(pageQueries().size(), pages) << "after a short page there is no next one";
    EXPECT_EQ(data->offset(), 1000);

    // Back by one page: at offset 0 nothing is read; 250 with size 100 loads offset 150; 50 with
    // size 100 stops at 0 rather than going below it.
    const struct
    {
        qint64 offset;
        qint64 pageSize;
        std::optional<qint64> loaded;
    } back[] = {{0, 100, std::nullopt}, {250, 100, 150}, {50, 100, 0}};
    for (const auto &c : back) {
        data->setOffset(c.offset);
        data->setPageSize(c.pageSize);
        const qsizetype before = pageQueries().size();
        QCoro::waitFor(data->previousPage());
        if (c.loaded) {
            EXPECT_EQ(data->offset(), *c.loaded);
            ASSERT_EQ(pageQueries().size(), before + 1);
            EXPECT_TRUE(pageQueries().last().endsWith(QStringLiteral("OFFSET %1").arg(*c.loaded)));
        } else {
            EXPECT_EQ(pageQueries().size(), before);
        }
    }
}

TEST_F(DataBrowseModelTest, FilterRulesThatApply)
{
    // Each rule gets its own id, as rules made in the filter bar do.
    auto rule = [](const QString &column, FilterOperator op, const QString &value) {
        return FilterRule{QUuid::createUuid(), column, "text", PGTypeKind::text, op, value};
    };
    auto data = model();
    // The equals rule has an empty value and adds no condition, as the WHERE clause checked below
    // shows; the IS NULL and contains rules do.
    data->setFilterRules({rule("note", FilterOperator::equals, ""), rule("note", FilterOperator::isNull, ""),
                          rule("note", FilterOperator::contains, " ")});
    QCoro::waitFor(data->load());
    // Rules are kept while filters are off and only enter the statement once they are on.
    EXPECT_FALSE(pageQueries().last().contains("WHERE")) << "rules apply only when enabled";

    data->setFiltersEnabled(true);
    QCoro::waitFor(data->load());
    // The contains value is sent as parameter $1, not written into the SQL, and a value of one
    // space is kept as it is.
    EXPECT_TRUE(pageQueries().last().contains(
        " WHERE \"note\" IS NULL AND \"note\"::text ILIKE '%' || $1 || '%' ORDER BY \"public\".\"orders\".\"id\" ASC LIMIT 500 OFFSET 0"));
    EXPECT_EQ(session->calls().last().parameters, SQLParameters{QString(" ")});

    // A rule the builder refuses fails before anything is sent.
    const QList<ResultRow> page = data->rows();
    const qsizetype sent = session->statements().size();
    // A list of only a comma holds no items; the builder refuses it, so nothing is sent, the old
    // page stays and the error names the rule's column.
    data->setFilterRules({rule("id", FilterOperator::inList, ",")});
    QCoro::waitFor(data->load());
    EXPECT_EQ(session->statements().size(), sent);
    EXPECT_EQ(data->error(), std::optional<QString>("emptyList(column: \"id\")"));
    EXPECT_EQ(data->rows(), page);
    EXPECT_FALSE(data->isLoading());
}

TEST_F(DataBrowseModelTest, ARejectedRawConditionKeepsThePage)
{
    auto data = model();
    QCoro::waitFor(data->load());
    const QList<ResultRow> page = data->rows();
    // The raw condition is kept but enters the statement only once it is enabled.
    data->setRawWhere("bogus > 1");
    data->setRawWhereEnabled(true);
    QCoro::waitFor(data->load());
    // A server error is shown as severity, message and SQLSTATE in brackets.
    EXPECT_EQ(data->error(), std::optional<QString>("ERROR: column \"bogus\" does not exist [42703]"));
    EXPECT_EQ(data->rows(), page);
    // The old page and its row count stay after the failed load.
    EXPECT_EQ(data->lastPageRowCount(), 500);
    EXPECT_FALSE(data->isLoading());

    // With the raw condition off the statement no longer names the bogus column, so the load
    // succeeds and clears the error.
    data->setRawWhereEnabled(false);
    QCoro::waitFor(data->load());
    EXPECT_FALSE(data->error()) << "a good load clears the error";
}

TEST_F(DataBrowseModelTest, SortCyclesAndReloadsFromTheStart)
{
    // Say the note's type has no ordering of its own (json, say).
    session->catalog.unorderedColumns[ordersOID] = {"note"};
    // The browser is loaded before sorting so that the first toggle below is the first sort the
    // catalog is asked about.
    auto data = model();
    QCoro::waitFor(data->load());
    // One column cycles ascending, descending, then unsorted, where the primary key still orders
    // the page; the note, whose type has no ordering, is sorted by its text and then by the key to
    // keep ties stable.
    const struct
    {
        QString column;
        QList<SortDescriptor> sort;
        QString orderBy;
    } steps[] = {
        {"id", {{"id", true}}, " ORDER BY \"public\".\"orders\".\"id\" ASC LIMIT"},
        {"id", {{"id", false}}, " ORDER BY \"public\".\"orders\".\"id\" DESC LIMIT"},
        {"id", {}, " ORDER BY \"public\".\"orders\".\"id\" ASC LIMIT"},
        {"id", {{"id", true}}, " ORDER BY \"public\".\"orders\".\"id\" ASC LIMIT"},
        {"note", {{"note", true}}, " ORDER BY \"public\".\"orders\".\"note\"::text ASC, \"public\".\"orders\".\"id\" ASC LIMIT"},
        {"note", {{"note", false}}, " ORDER BY \"public\".\"orders\".\"note\"::text DESC, \"public\".\"orders\".\"id\" ASC LIMIT"},
    };
    for (const auto &step : steps) {
        // Set past the first page each time to show that every toggle reloads from offset 0.
        data->setOffset(500);
        const qsizetype before = pageQueries().size();
        QCoro::waitFor(data->toggleSort(step.column));
        EXPECT_EQ(data->sort(), step.sort);
        EXPECT_EQ(data->offset(), 0);
        ASSERT_EQ(pageQueries().size(), before + 1);
        EXPECT_TRUE(pageQueries().last().contains(step.orderBy + " 500 OFFSET 0")) << pageQueries().last().toStdString();
    }
    // The columns without an ordering are read with the first sort and kept for later ones.
    EXPECT_EQ(session->catalogLog().filter("unorderedColumns").size(), 1) << "read with the first sort only";
}

TEST_F(DataBrowseModelTest, ExactCount)
{
    // A leading plus sign is accepted; text with other characters, an empty answer and a number
    // beyond the range of qint64 leave no count.
    const struct
    {
        QString text;
        std::optional<qint64> expected;
    } cases[] = {{"42", 42}, {"+7", 7}, {"4x2", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt}};
    auto data = model();
    for (const auto &c : cases) {
        countText = c.text;
        QCoro::waitFor(data->requestExactCount());
        EXPECT_EQ(data->exactCount(), c.expected) << c.text.toStdString();
    }
    // Ends on a good count so the later load and sort can be shown to keep it.
    countText = "1234";
    QCoro::waitFor(data->requestExactCount());
    QCoro::waitFor(data->load());
    QCoro::waitFor(data->toggleSort("id"));
    EXPECT_EQ(data->exactCount(), 1234) << "kept through loads and sorts";
    // The count is cast to text in the statement, so the answer is parsed from text as in the
    // cases above.
    EXPECT_EQ(session->statements().filter("count(*)").last(), "SELECT count(*)::text FROM \"public\".\"orders\"");
}

TEST_F(DataBrowseModelTest, OnlyTheNewestOfOverlappingLoadsIsApplied)
{
    auto data = model();
    // A first completed load at offset 250 leaves rows that start at id 251, the mark for whether
    // the older load below wrote anything.
    data->setOffset(250);
    QCoro::waitFor(data->load());
    data->setOffset(0);
    // The fake session holds back any statement with OFFSET 0, so the older load stops in flight.
    session->holdStatementsContaining("OFFSET 0");
    auto older = data->load();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    data->setOffset(500);
    // The newer load for offset 500 starts while the older one is still held.
    auto newer = data->load();
    // The older page arrives while the newer load still waits for its own.
    session->holdStatementsContaining("OFFSET 500");
    // Releases the older statement; the hold set just before catches the newer one.
    session->release();
    // Both statements have reached a hold and only the newer one is still waiting.
    ASSERT_TRUE(waitUntil([&] { return session->holdsEntered() == 2 && session->heldCount() == 1; }));
    QCoro::waitFor(older);
    // The older load finished after a newer one started, so its page was dropped and the rows
    // still begin at 251.
    EXPECT_EQ(data->rows()[0].values[0], PGValue::fromInt(251)) << "the overtaken load wrote nothing";
    EXPECT_TRUE(data->isLoading()) << "the newer load still runs";

    session->release();
    QCoro::waitFor(newer);
    // The newest load's page, starting at id 501, is the one applied.
    EXPECT_EQ(data->rows()[0].values[0], PGValue::fromInt(501));
    EXPECT_FALSE(data->isLoading());
}

// The columns and keys are read as soon as the browser is made, before its
// first load asks for them; a read that failed then is made again by the load.
TEST_F(DataBrowseModelTest, TheCatalogIsReadAsTheBrowserIsMade)
{
    // The catalog may already have been read while the fixture connected, so only reads after this
    // point count.
    const qsizetype readsBefore = session->catalogLog().size();
    auto data = model();
    ASSERT_TRUE(waitUntil([&] { return session->catalogLog().size() == readsBefore + 2; }));
    EXPECT_EQ(session->catalogLog().mid(readsBefore), (QStringList{"columns:10", "constraints:10"}));
    // The columns are read but not shown until the first load takes them.
    EXPECT_TRUE(data->columns().isEmpty()) << "kept for the first load";
    QCoro::waitFor(data->load());
    // The load used the reads made at construction instead of asking again.
    EXPECT_EQ(session->catalogLog().size(), readsBefore + 2) << "not read again";
    EXPECT_EQ(data->rowIdentity(), RowIdentity::primaryKey({"id"}));
    EXPECT_EQ(data->columns().size(), 2);
    EXPECT_EQ(data->rows().size(), 500);

    // The constraint read made at construction fails; waiting for both reads to be logged keeps
    // the clearing below from coming too early.
    session->failCatalog("constraints", std::make_exception_ptr(PGServerError("ERROR", "XX000", "broken")));
    auto failed = model();
    ASSERT_TRUE(waitUntil([&] { return session->catalogLog().size() == readsBefore + 4; }));
    // With the failure cleared, the load reads the columns and constraints again, as the log from
    // readsBefore + 4 shows.
    session->failCatalog("constraints", nullptr);
    QCoro::waitFor(failed->load());
    EXPECT_EQ(session->catalogLog().mid(readsBefore + 4), (QStringList{"columns:10", "constraints:10"}));
    EXPECT_EQ(failed->rowIdentity(), RowIdentity::primaryKey({"id"}));
    EXPECT_FALSE(failed->error());

    // Where the page waits for the Data tab, which may come after the table
    // changed, nothing is read before the first load.
    for (const WorkspaceTab tab : {WorkspaceTab::structure, WorkspaceTab::relations, WorkspaceTab::info}) {
        // While a tab other than Data is selected, making a browser reads nothing from the
        // catalog.
        SCOPED_TRACE(toText(tab).toStdString());
        workspace->setSelectedTab(tab);
        const qsizetype sent = session->statements().size();
        auto waiting = model();
        // One SELECT 1 makes a round trip through the session; the count rising by exactly one
        // shows that making the browser sent nothing.
        workspace->session()->execute("SELECT 1").waitForFinished();
        EXPECT_EQ(session->statements().size(), sent + 1);
    }
}

TEST_F(DataBrowseModelTest, AFailedConstraintReadLeavesTheRowsReadOnly)
{
    // The constraint read fails both at construction and at the first load, so that load ends in
    // the error with no rows.
    session->failCatalog("constraints", std::make_exception_ptr(PGServerError("ERROR", "XX000", "broken")));
    auto data = model();
    QCoro::waitFor(data->load());
    // The columns were read even though the constraints were not.
    EXPECT_EQ(data->columns().size(), 2);
    EXPECT_EQ(data->error(), std::optional<QString>("ERROR: broken [XX000]"));
    EXPECT_TRUE(data->rows().isEmpty());
    const qsizetype reads = session->catalogLog().size();
    QCoro::waitFor(data->load());
    // The second load neither reads the columns again nor retries the constraints, so no key is
    // known and the rows stay read-only.
    EXPECT_EQ(session->catalogLog().size(), reads) << "the columns are not read again";
    EXPECT_EQ(data->rows().size(), 500);
    EXPECT_EQ(data->rowIdentity(), RowIdentity::none());
    EXPECT_FALSE(data->isEditable());
}

TEST_F(DataBrowseModelTest, WithoutWorkspaceOrSession)
{
    {
        SCOPED_TRACE("workspace gone");
        auto other = makeWorkspace();
        DataBrowseModel data(other.get(), sampleRelation(ordersOID, "public", "orders"));
        // The browser outlives its workspace; load and count then do nothing, raise no error and
        // send nothing.
        other.reset();
        const qsizetype sent = session->statements().size();
        QCoro::waitFor(data.load());
        QCoro::waitFor(data.requestExactCount());
        EXPECT_FALSE(data.isLoading());
        EXPECT_FALSE(data.error());
        EXPECT_EQ(session->statements().size(), sent);
    }
    {
        SCOPED_TRACE("no session");
        auto unconnected = makeWorkspace();
        DataBrowseModel data(unconnected.get(), sampleRelation(ordersOID, "public", "orders"));
        // A workspace that never connected has no session, so the load and the count each report
        // the same error.
        QCoro::waitFor(data.load());
        EXPECT_EQ(data.error(), std::optional<QString>("Not connected."));
        EXPECT_FALSE(data.isLoading());
        // Cleared so that the count request can be seen to set the error again.
        data.setError(std::nullopt);
        QCoro::waitFor(data.requestExactCount());
        EXPECT_EQ(data.error(), std::optional<QString>("Not connected."));
    }
}

} // namespace
