// The vector search against the test cluster. pgvector is not packaged for
// this system, so a database of the test's own gets a stand-in `vector`
// type (text storage, a declared dimension) with the L2 and cosine
// operators written in SQL: the generated query really runs, and the
// nearest rows come back in order.

#include "model/QueryTabModel.h"
#include "query/VectorQueryBuilderSheet.h"
#include "QtPrinters.h"
#include "TestServerConfig.h"
#include "postgres/PostgresSession.h"
#include "model/AppModel.h"
#include "model/WorkspaceModel.h"

#include <QComboBox>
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

    // A sheet with the items table picked and the vector typed.
    VectorQueryBuilderSheet *sheetFor(const QString &vector, VectorMetric metric)
    {
        auto *sheet = new VectorQueryBuilderSheet(workspace.get());
        auto *picker = sheet->findChild<QComboBox *>("vector-table-picker");
        picker->setCurrentIndex(picker->findData(QStringLiteral("public.items")));
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->model() != nullptr; }, 10000));
        if (sheet->model()) {
            sheet->model()->setQueryVector(vector);
            sheet->model()->setMetric(metric);
        }
        return sheet;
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
    ASSERT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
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

} // namespace
