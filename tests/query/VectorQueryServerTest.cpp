// The vector search against the test cluster. pgvector is not packaged for
// this system, so a database of the test's own gets a stand-in `vector`
// type (text storage, a declared dimension) with the L2 and cosine
// operators written in SQL: the generated query really runs, and the
// nearest rows come back in order. The stand-in also registers pgvector
// 0.8.1 as installed, so that runs set the search widths (placeholder
// settings for a server without the library), and has index methods named
// hnsw and ivfflat (the server's own hash method under those names), so
// the catalog describes vector indexes as it does with pgvector.

#include "model/QueryTabModel.h"
#include "query/QueryView.h"
#include "query/VectorQueryBuilderSheet.h"
#include "QtPrinters.h"
#include "TestServerConfig.h"
#include "postgres/PostgresSession.h"
#include "model/AppModel.h"
#include "model/WorkspaceModel.h"
#include "session/AsyncSession.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCoroTask>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testenv;

namespace {

ConnectionConfig serverConfig(const QString &database, const QString &user)
{
    ConnectionConfig config = testServerConfig(database, user);
    config.name = QStringLiteral("Vectors");
    return config;
}

std::unique_ptr<PostgresSession> adminSession(const QString &database)
{
    auto session = std::make_unique<PostgresSession>(serverConfig(database, get("VARN_TEST_PG_ADMIN_USER")),
                                                     get("VARN_TEST_PG_ADMIN_PASSWORD"));
    session->connect();
    return session;
}

const char *const standInVector[] = {
    "CREATE TYPE vector",
    "CREATE FUNCTION vector_in(cstring) RETURNS vector AS 'textin' LANGUAGE internal IMMUTABLE STRICT",
    "CREATE FUNCTION vector_out(vector) RETURNS cstring AS 'textout' LANGUAGE internal IMMUTABLE STRICT",
    // bit(n)'s modifier routines read and print "(n)".
    "CREATE FUNCTION vector_typmod_in(cstring[]) RETURNS integer AS 'bittypmodin' LANGUAGE internal IMMUTABLE STRICT",
    "CREATE FUNCTION vector_typmod_out(integer) RETURNS cstring AS 'bittypmodout' LANGUAGE internal IMMUTABLE STRICT",
    "CREATE TYPE vector (INPUT = vector_in, OUTPUT = vector_out, TYPMOD_IN = vector_typmod_in, "
    "TYPMOD_OUT = vector_typmod_out, INTERNALLENGTH = VARIABLE, STORAGE = extended)",
    "CREATE CAST (vector AS text) WITHOUT FUNCTION",
    // pgvector's binary layout: the dimension count, two unused bytes and
    // the components as float4, all in network order.
    "CREATE FUNCTION vector_send(vector) RETURNS bytea LANGUAGE sql IMMUTABLE STRICT "
    "AS $$ SELECT int2send(cardinality(c)::int2) || int2send(0::int2) "
    "|| coalesce((SELECT string_agg(float4send(x), ''::bytea ORDER BY i) FROM unnest(c) WITH ORDINALITY AS t(x, i)), "
    "''::bytea) FROM (SELECT string_to_array(btrim($1::text, '[]'), ',')::float4[] AS c) AS components $$",
    "ALTER TYPE vector SET (SEND = vector_send)",
    "CREATE FUNCTION vector_components(vector) RETURNS float8[] LANGUAGE sql IMMUTABLE STRICT "
    "AS $$ SELECT string_to_array(btrim($1::text, '[]'), ',')::float8[] $$",
    "CREATE FUNCTION vector_l2(vector, vector) RETURNS float8 LANGUAGE sql IMMUTABLE STRICT "
    "AS $$ SELECT sqrt(sum((x - y) ^ 2)) FROM unnest(vector_components($1), vector_components($2)) AS t(x, y) $$",
    "CREATE FUNCTION vector_cosine(vector, vector) RETURNS float8 LANGUAGE sql IMMUTABLE STRICT "
    "AS $$ SELECT 1 - sum(x * y) / (sqrt(sum(x * x)) * sqrt(sum(y * y))) "
    "FROM unnest(vector_components($1), vector_components($2)) AS t(x, y) $$",
    "CREATE OPERATOR <-> (LEFTARG = vector, RIGHTARG = vector, FUNCTION = vector_l2)",
    "CREATE OPERATOR <=> (LEFTARG = vector, RIGHTARG = vector, FUNCTION = vector_cosine)",
    "CREATE TABLE items (id int PRIMARY KEY, body text, embedding vector(3))",
    "INSERT INTO items VALUES (1, 'far', '[10,10,10]'), (2, 'near', '[1,2,4]'), (3, 'exact', '[1,2,3]'), "
    "(4, 'middle', '[3,3,3]'), (5, 'opposite', '[-1,-2,-3]')",
    "GRANT SELECT ON items TO PUBLIC",
    // Only the catalog row: what the session reads for the extension's version.
    "INSERT INTO pg_extension (oid, extname, extowner, extnamespace, extrelocatable, extversion) "
    "VALUES (999999, 'vector', 10, 'public'::regnamespace, true, '0.8.1')",
    "CREATE ACCESS METHOD hnsw TYPE INDEX HANDLER hashhandler",
    "CREATE ACCESS METHOD ivfflat TYPE INDEX HANDLER hashhandler",
    "CREATE FUNCTION vector_hash(vector) RETURNS int AS 'hashvarlena' LANGUAGE internal IMMUTABLE STRICT",
    "CREATE OPERATOR CLASS vector_l2_ops FOR TYPE vector USING hnsw AS FUNCTION 1 vector_hash(vector)",
    "CREATE OPERATOR CLASS vector_cosine_ops FOR TYPE vector USING ivfflat AS FUNCTION 1 vector_hash(vector)",
    // Vector indexes that cannot serve the query over the whole table: one
    // with a WHERE clause, one over an expression.
    "CREATE TABLE docs (id int PRIMARY KEY, embedding vector(3))",
    "CREATE INDEX docs_a_recent ON docs USING hnsw (embedding vector_l2_ops) WHERE id > 100",
    "CREATE INDEX docs_b_cast ON docs USING hnsw ((embedding::text::vector) vector_l2_ops)",
    // A name the server writes in quotes.
    "CREATE TABLE \"Notes\" (id int PRIMARY KEY, \"Embedding\" vector(3))",
    "CREATE INDEX \"Notes_cosine\" ON \"Notes\" USING ivfflat (\"Embedding\" vector_cosine_ops)",
    "CREATE INDEX \"Notes_l2\" ON \"Notes\" USING hnsw (\"Embedding\" vector_l2_ops)",
    "GRANT SELECT ON docs, \"Notes\" TO PUBLIC",
    // A vector column through a domain.
    "CREATE DOMAIN embedding3 AS vector(3)",
    "CREATE TABLE shelves (id int PRIMARY KEY, embedding embedding3, backup vector(3))",
    "GRANT SELECT ON shelves TO PUBLIC",
};

class VectorQueryServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(m_store.isValid());
        m_database = QStringLiteral("varn_vector_") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        adminSession(get("VARN_TEST_PG_DATABASE"))->execute("CREATE DATABASE " + m_database, {});
        auto admin = adminSession(m_database);
        for (const char *statement : standInVector)
            admin->execute(QString::fromUtf8(statement), {});
        appModel = std::make_unique<AppModel>(m_store.path(), keychain);
        workspace = std::make_shared<WorkspaceModel>(serverConfig(m_database, get("VARN_TEST_PG_USER")),
                                                     get("VARN_TEST_PG_PASSWORD"), appModel.get());
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_EQ(workspace->lastError(), std::nullopt);
    }

    void TearDown() override
    {
        if (workspace)
            QCoro::waitFor(workspace->disconnect());
        workspace.reset();
        if (!m_database.isEmpty() && has("VARN_TEST_PG_PORT"))
            adminSession(get("VARN_TEST_PG_DATABASE"))->execute("DROP DATABASE IF EXISTS " + m_database + " WITH (FORCE)", {});
    }

    // A sheet with the table picked and the vector typed.
    VectorQueryBuilderSheet *sheetFor(const QString &vector, VectorMetric metric,
                                      const QString &table = QStringLiteral("public.items"))
    {
        auto *sheet = new VectorQueryBuilderSheet(workspace.get());
        auto *picker = sheet->findChild<QComboBox *>("vector-table-picker");
        picker->setCurrentIndex(picker->findData(table));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->model() != nullptr; }, 10000));
        if (sheet->model()) {
            sheet->model()->setQueryVector(vector);
            sheet->model()->setMetric(metric);
        }
        return sheet;
    }

    // A statement in the workspace's own session, as a query tab sends it.
    QueryResult send(const QString &sql)
    {
        QFuture<QueryResult> running = workspace->session()->execute(sql);
        return running.result();
    }

    QString width() { return send("SELECT current_setting('hnsw.ef_search')").displayText(0, 0); }

    // The stand-in L2 distance becomes the search width in effect when it is
    // called, as the extension's distance reads its operands: a PL/pgSQL
    // function is not inlined, so its operands are ready before it runs.
    void useTheSearchWidthAsDistance()
    {
        adminSession(m_database)
            ->execute("CREATE OR REPLACE FUNCTION vector_l2(vector, vector) RETURNS float8 LANGUAGE plpgsql STABLE "
                      "AS $$ BEGIN RETURN current_setting('hnsw.ef_search')::float8; END $$",
                      {});
    }

    static QStringList ids(const QueryResult &result)
    {
        QStringList ids;
        for (qsizetype row = 0; row < result.rowCount(); ++row)
            ids.append(result.displayText(row, 0));
        return ids;
    }

    QTemporaryDir m_store;
    QString m_database;
    const KeychainStore keychain{QStringLiteral("com.varn.tests.vector.") +
                                 QUuid::createUuid().toString(QUuid::WithoutBraces)};
    std::unique_ptr<AppModel> appModel;
    std::shared_ptr<WorkspaceModel> workspace;
};

TEST_F(VectorQueryServerTest, RunReturnsTheNearestRowsInOrder)
{
    QPointer sheet = sheetFor(QStringLiteral("[1, 2, 3]"), VectorMetric::l2);
    ASSERT_TRUE(sheet->model());
    EXPECT_EQ(sheet->model()->expectedDimensions(), 3);
    sheet->model()->setLimit(3);
    QCoro::waitFor(sheet->run());
    auto tab = workspace->activeQueryTab();
    ASSERT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
    EXPECT_EQ(ids(tab->results()[0]), (QStringList{"3", "2", "4"}));
    EXPECT_TRUE(tab->messages().value(0).startsWith(QStringLiteral("SELECT — 3 rows · ")));
    EXPECT_TRUE(appModel->queryHistory().isEmpty());
    delete sheet.data();
}

// What Insert puts into the editor runs as it stands and finds the same rows.
TEST_F(VectorQueryServerTest, InsertedSQLRunsInTheTab)
{
    QPointer sheet = sheetFor(QStringLiteral("[-1,-2,-3]"), VectorMetric::cosine);
    ASSERT_TRUE(sheet->model());
    auto tab = workspace->activeQueryTab();
    sheet->insertIntoEditor();
    QCoro::waitFor(tab->runAll());
    // One statement that sets the search widths itself.
    ASSERT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
    EXPECT_TRUE(tab->sql().contains(QStringLiteral("set_config('hnsw.ef_search'"))) << tab->sql().toStdString();
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    // Cosine distance: the same direction first, the opposite one last.
    const QStringList found = ids(tab->results()[0]);
    ASSERT_EQ(found.size(), 5);
    EXPECT_EQ(found.first(), "5");
    EXPECT_EQ(found.last(), "3");
    delete sheet.data();
}

TEST_F(VectorQueryServerTest, AFailingRunShowsTheServerError)
{
    QPointer sheet = sheetFor(QStringLiteral("[1,2,3]"), VectorMetric::l2);
    ASSERT_TRUE(sheet->model());
    // The stand-in rejects nothing itself; a missing operator fails the run.
    sheet->model()->setMetric(VectorMetric::innerProduct);
    QCoro::waitFor(sheet->run());
    ASSERT_TRUE(sheet->model()->validationError());
    EXPECT_TRUE(sheet->model()->validationError()->contains(QStringLiteral("[42883]")))
        << sheet->model()->validationError()->toStdString();
    EXPECT_TRUE(workspace->activeQueryTab()->results().isEmpty());
    delete sheet.data();
}

// The query reads the search width in effect, through a stand-in distance
// that is that width; afterwards the session's own value is back, also
// inside the user's open transaction. A wider width of the user's stays.
TEST_F(VectorQueryServerTest, TheSearchWidthHoldsForTheRunOnly)
{
    useTheSearchWidthAsDistance();
    const auto runWidth = [&](qint64 limit) {
        QPointer sheet = sheetFor(QStringLiteral("[1,2,3]"), VectorMetric::l2);
        EXPECT_TRUE(sheet->model());
        if (!sheet->model())
            return QString();
        sheet->model()->setLimit(limit);
        QCoro::waitFor(sheet->run());
        EXPECT_FALSE(sheet->model()->validationError());
        delete sheet.data();
        auto tab = workspace->activeQueryTab();
        return tab->results().isEmpty() ? QString() : tab->results()[0].displayText(0, 3);
    };

    send("SET hnsw.ef_search = 77");
    EXPECT_EQ(runWidth(100), "100");
    EXPECT_EQ(width(), "77");
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::idle);

    send("BEGIN");
    send("SET LOCAL hnsw.ef_search = 55");
    EXPECT_EQ(runWidth(100), "100");
    EXPECT_EQ(width(), "55");
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::inTransaction);
    send("ROLLBACK");
    EXPECT_EQ(width(), "77");

    // Never lowered: the user's 400 holds for a run of 10 rows.
    send("SET hnsw.ef_search = 400");
    EXPECT_EQ(runWidth(10), "400");
    EXPECT_EQ(width(), "400");
}

// Run inside the user's open transaction, the inserted text commits and
// rolls back nothing, and still reads with the widths it asks for.
TEST_F(VectorQueryServerTest, TheInsertedSQLLeavesTheUsersTransactionAlone)
{
    useTheSearchWidthAsDistance();
    adminSession(m_database)->execute("GRANT UPDATE ON items TO PUBLIC", {});
    auto tab = workspace->activeQueryTab();
    const auto insertAndRun = [&](const QString &before, qint64 limit) {
        QPointer sheet = sheetFor(QStringLiteral("[1,2,3]"), VectorMetric::l2);
        EXPECT_TRUE(sheet->model());
        if (!sheet->model())
            return;
        sheet->model()->setLimit(limit);
        tab->setSql(before);
        sheet->insertIntoEditor();
        delete sheet.data();
        QCoro::waitFor(tab->runAll());
    };
    const auto storedBody = [&] {
        return adminSession(m_database)->execute("SELECT body FROM items WHERE id = 1", {}).displayText(0, 0);
    };

    send("SET hnsw.ef_search = 77");
    insertAndRun(QStringLiteral("BEGIN;\nUPDATE items SET body = 'changed' WHERE id = 1"), 100);
    ASSERT_EQ(tab->results().size(), 3) << tab->messages().join('\n').toStdString();
    EXPECT_EQ(tab->results()[2].rowCount(), 5);
    EXPECT_EQ(tab->results()[2].displayText(0, 3), "100");
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(storedBody(), "far") << "the user's change was committed";
    send("ROLLBACK");
    EXPECT_EQ(send("SELECT body FROM items WHERE id = 1").displayText(0, 0), "far");
    EXPECT_EQ(width(), "77");

    // Outside a transaction it leaves none open, and the settings end with it.
    insertAndRun(QString(), 2);
    ASSERT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
    EXPECT_EQ(tab->results()[0].rowCount(), 2);
    EXPECT_EQ(tab->results()[0].displayText(0, 3), "77");
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::idle);
    send("SET hnsw.ef_search = 30");
    insertAndRun(QString(), 2);
    ASSERT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
    EXPECT_EQ(tab->results()[0].displayText(0, 3), "40");
    EXPECT_EQ(width(), "30");
}

// The server refuses the sparse form for a domain over vector(3); the
// builder says so before anything is sent.
TEST_F(VectorQueryServerTest, ADomainTakesTheFormOfItsBaseType)
{
    QPointer sheet = sheetFor(QStringLiteral("{1:1}/3"), VectorMetric::l2, QStringLiteral("public.shelves"));
    ASSERT_TRUE(sheet->model());
    ASSERT_TRUE(sheet->model()->selectedColumn());
    QCoro::waitFor(sheet->run());
    EXPECT_EQ(sheet->model()->validationError().value_or(QString()),
              "Invalid vector: a embedding3 column takes the dense form [x,y,…], not the sparse form "
              "{index:value,…}/dimensions.");
    EXPECT_TRUE(workspace->activeQueryTab()->results().isEmpty());
    delete sheet.data();
}

// The note reads the index's key and operator class from the catalog.
TEST_F(VectorQueryServerTest, TheIndexNoteCountsOnlyIndexesOnTheWholeColumn)
{
    const struct
    {
        const char *table;
        VectorMetric metric;
        QString note;
    } cases[] = {
        {"public.docs", VectorMetric::l2,
         "Vector index exists but none matches operator class vector_l2_ops — this query will not use it."},
        {"public.Notes", VectorMetric::l2, "HNSW index “Notes_l2” matches this metric (vector_l2_ops)."},
        {"public.Notes", VectorMetric::cosine, "IVFFLAT index “Notes_cosine” matches this metric (vector_cosine_ops)."},
    };
    for (const auto &c : cases) {
        QPointer sheet = sheetFor(QString(), c.metric, c.table);
        ASSERT_TRUE(sheet->model()) << c.table;
        EXPECT_EQ(sheet->model()->indexNote(), c.note) << c.table;
        delete sheet.data();
    }
}

} // namespace

// Opened again in the same query tab, the sheet shows the table, column,
// distance, vector and limit chosen before; another tab starts afresh.
TEST_F(VectorQueryServerTest, TheSheetKeepsItsChoicesInTheSameTab)
{
    QueryView view(workspace.get());
    const auto open = [&]() -> QPointer<VectorQueryBuilderSheet> {
        view.showVectorBuilder();
        return view.vectorBuilder();
    };
    QPointer sheet = open();
    ASSERT_TRUE(sheet);
    auto *picker = sheet->findChild<QComboBox *>("vector-table-picker");
    picker->setCurrentIndex(picker->findData(QStringLiteral("public.shelves")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->model() != nullptr; }, 10000));
    VectorQueryModel *model = sheet->model();
    ASSERT_EQ(model->vectorColumns().size(), 2);
    model->setSelectedColumn(model->vectorColumns()[1]);
    model->setMetric(VectorMetric::cosine);
    model->setQueryVector(QStringLiteral("[1,2,3]"));
    model->setLimit(7);
    sheet->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));

    sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->model() != nullptr; }, 10000));
    model = sheet->model();
    ASSERT_TRUE(model->relation());
    EXPECT_EQ(model->relation()->name, QStringLiteral("shelves"));
    EXPECT_EQ(model->selectedColumn().value_or(ColumnInfo()).name, QStringLiteral("backup"));
    EXPECT_EQ(model->metric(), VectorMetric::cosine);
    EXPECT_EQ(model->queryVector(), QStringLiteral("[1,2,3]"));
    EXPECT_EQ(model->limit(), 7);
    EXPECT_EQ(sheet->findChild<QComboBox *>("vector-table-picker")->currentData().toString(),
              QStringLiteral("public.shelves"));
    EXPECT_EQ(sheet->findChild<QPlainTextEdit *>("vector-input")->toPlainText(), QStringLiteral("[1,2,3]"));
    EXPECT_EQ(sheet->findChild<QLineEdit *>("vector-limit")->text(), QStringLiteral("7"));
    // Closed by a run, it keeps them too.
    QCoro::waitFor(sheet->run());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));
    sheet = open();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->model() != nullptr; }, 10000));
    EXPECT_EQ(sheet->model()->limit(), 7);
    sheet->reject();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.isNull(); }, 10000));

    workspace->newQueryTab();
    sheet = open();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->model(), nullptr);
    EXPECT_EQ(sheet->findChild<QComboBox *>("vector-table-picker")->currentIndex(), 0);
    sheet->reject();
}
