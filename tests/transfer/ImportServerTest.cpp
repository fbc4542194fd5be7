// The CSV import against the PostgreSQL test server: a file with quotes,
// line breaks inside fields and a value too long for its column (or for a
// domain over varchar) imports nothing and names the row; a file with a
// short and a long record is refused by the sheet; a good file arrives
// exactly as written.

#include "ImportTestSupport.h"
#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "model/DataBrowseModel.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheet.h"
#include "transfer/ImportSheetState.h"
#include "model/WorkspaceModel.h"

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QtCore/qtestsupport_core.h>
#include <unistd.h>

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
        workspace = std::make_shared<WorkspaceModel>(testServerConfig(), get("VARN_TEST_PG_PASSWORD"), nullptr);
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

    QString import(const QByteArray &file) { return import(browse, file); }

    QString import(const std::shared_ptr<DataBrowseModel> &browse, const QByteArray &file)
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

// A record with fewer fields than the header would get NULLs and one with
// more would lose its extra field; the sheet refuses the file before
// anything is sent.
TEST_F(ImportServerTest, AFileWithAShortAndALongRecordIsRefusedWithNothingInserted)
{
    ImportSheet sheet(browse);
    sheet.takeFile(writeFile(folder, "import.csv", "code,note,amount\na,first,1\nb,second\nc,third,3,extra\nd,fourth,4\n"));
    auto *importButton = sheet.findChild<QPushButton *>("import-import");
    ASSERT_TRUE(importButton && importButton->isEnabled());
    importButton->click();
    EXPECT_FALSE(sheet.isImporting());
    auto *report = sheet.findChild<QLabel *>("import-report");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->text(),
              "Import refused: row 2 has 2 fields, but the header has 3 fields. Nothing was imported.");
    QTest::qWait(200); // a run, had one started, would be under way by now
    EXPECT_FALSE(sheet.isImporting());
    EXPECT_EQ(tableRows(), QStringList());
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
}

// A domain's own cast would cut the value to its base type's length.
TEST_F(ImportServerTest, ATooLongValueForADomainOverVarcharIsRefusedNotCut)
{
    const QString domain = QStringLiteral("import_code_%1").arg(getpid());
    const QString table = QStringLiteral("import_coded_%1").arg(getpid());
    execute("CREATE DOMAIN public." + domain + " AS varchar(3)").result();
    execute("CREATE TABLE public." + table + " (id serial PRIMARY KEY, code public." + domain + ")").result();
    const QString oid = execute("SELECT 'public." + table + "'::regclass::oid::text").result().displayText(0, 0);
    // A workspace that connects after the domain was made knows it.
    auto knowing = std::make_shared<WorkspaceModel>(testServerConfig(), get("VARN_TEST_PG_PASSWORD"), nullptr);
    QCoro::waitFor(knowing->connectAndLoad());
    RelationInfo relation;
    relation.oid = oid.toUInt();
    relation.schema = QStringLiteral("public");
    relation.name = table;
    relation.kind = RelationKind::table;
    auto coded = std::make_shared<DataBrowseModel>(knowing.get(), relation);
    QCoro::waitFor(coded->load());

    const QString report = import(coded, "code\nabc\nabcd\n");
    const QString count = execute("SELECT count(*)::text FROM public." + table).result().displayText(0, 0);
    execute("DROP TABLE public." + table).result();
    execute("DROP DOMAIN public." + domain).result();
    EXPECT_TRUE(report.startsWith("Import failed at row 2; transaction rolled back.")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("[22001]")) << report.toStdString();
    EXPECT_EQ(count, "0");
}

} // namespace
