// The CSV import against the PostgreSQL test server: a file with quotes,
// line breaks inside fields and a value too long for its column imports
// nothing and names the row; a good file arrives exactly as written.

#include "ImportTestSupport.h"
#include "QtPrinters.h"
#include "TestEnv.h"
#include "browse/DataBrowseModel.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheetState.h"
#include "workspace/WorkspaceModel.h"

#include <QCoroTask>
#include <QtCore/qtestsupport_core.h>

using namespace varn;
using namespace varn::importtest;
using namespace varn::testenv;

namespace {

class ImportServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ConnectionConfig config;
        config.id = QUuid::createUuid();
        config.host = get("VARN_TEST_PG_HOST");
        config.port = getInt("VARN_TEST_PG_PORT");
        config.database = get("VARN_TEST_PG_DATABASE");
        config.username = get("VARN_TEST_PG_USER");
        config.sslMode = SSLMode::prefer;
        workspace = std::make_shared<WorkspaceModel>(config, get("VARN_TEST_PG_PASSWORD"), nullptr);
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected());

        // A temporary table lives in the workspace session's own schema.
        execute("CREATE TEMP TABLE import_t (id serial PRIMARY KEY, code varchar(3), "
                               "note text, amount numeric, doubled integer GENERATED ALWAYS AS (2 * id) STORED)").result();
        const QueryResult oid = execute("SELECT 'pg_temp.import_t'::regclass::oid::text").result();
        RelationInfo relation;
        relation.oid = oid.displayText(0, 0).toUInt();
        relation.schema = QStringLiteral("pg_temp");
        relation.name = QStringLiteral("import_t");
        relation.kind = RelationKind::table;
        browse = std::make_shared<DataBrowseModel>(workspace.get(), relation);
        QCoro::waitFor(browse->load());
        ASSERT_EQ(browse->columns().size(), 5);
    }

    QFuture<QueryResult> execute(const QString &sql) { return workspace->session()->execute(sql); }

    QString import(const QByteArray &file)
    {
        ImportSheetState state(browse->columns());
        state.chooseFile(writeFile(folder, "import.csv", file));
        state.setNullToken(QStringLiteral("NULL"));
        EXPECT_TRUE(state.reader());
        QPointer<ImportJob> job = ImportJob::start(browse, state.mappedColumns(), state.reader()->rows());
        QString report;
        QObject::connect(job, &ImportJob::reportChanged, [&report](const QString &text) { report = text; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return !job; }, 20000));
        return report;
    }

    QStringList tableRows()
    {
        const QueryResult result = execute(
            "SELECT id || '|' || coalesce(code, '∅') || '|' || coalesce(note, '∅') || '|' || coalesce(amount::text, '∅')"
            " || '|' || doubled FROM import_t ORDER BY id").result();
        QStringList rows;
        for (qsizetype r = 0; r < result.rowCount(); ++r)
            rows << result.displayText(r, 0);
        return rows;
    }

    QTemporaryDir folder;
    std::shared_ptr<WorkspaceModel> workspace;
    std::shared_ptr<DataBrowseModel> browse;
};

TEST_F(ImportServerTest, ATooLongValueImportsNothingAndNamesItsRow)
{
    const QByteArray file = "code,note,amount\n"
                            "a,\"quoted \"\"word\"\"\",1.5\n"
                            "b,\"two\nlines\",2\n"
                            "c,\"comma, inside\",3\n"
                            "d,plain,4\n"
                            "e,NULL,NULL\n"
                            "f,,6\n"
                            "long,seventh,7\n"
                            "h,eighth,8\n";
    const QString report = import(file);
    EXPECT_TRUE(report.startsWith("Import failed at row 7; transaction rolled back.\nERROR: ")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("[22001]")) << report.toStdString();
    EXPECT_EQ(tableRows(), QStringList());
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
}

TEST_F(ImportServerTest, AGoodFileArrivesExactly)
{
    const QByteArray file = "code,note,amount,doubled\n"
                            "a,\"quoted \"\"word\"\"\",1.5,99\n"
                            "b,\"two\r\nlines\",2,99\n"
                            "c,\"comma, inside\",3,99\n"
                            "d,NULL,NULL,99\n"
                            "e,,4\n"
                            "f\n";
    EXPECT_EQ(import(file), "Imported 6 rows.");
    EXPECT_EQ(tableRows(), QStringList({"1|a|quoted \"word\"|1.5|2", "2|b|two\r\nlines|2|4", "3|c|comma, inside|3|6",
                                        "4|d|∅|∅|8", "5|e||4|10", "6|f|∅|∅|12"}));
    EXPECT_EQ(browse->rows().size(), 6) << "the browser shows the new rows";
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
}

} // namespace
