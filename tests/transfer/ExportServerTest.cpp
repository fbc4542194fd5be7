// An entire-table export against the test server: 12,345 rows read by one
// statement whatever the browser's filter and sort, progress every 5,000
// rows and the total at the end, and the file loaded back with COPY equal to
// the table. Inside the user's open transaction, a cancelled export or a
// failed write ends the read alone: the user's change is still committed. An
// SQL INSERT file of a table with a generated column loads back with psql.

#include "transfer/ExportSheet.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "core/SQLIdentifier.h"
#include "postgres/PostgresSession.h"
#include "model/WorkspaceModel.h"

#include <QCoroTask>
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varn;
using namespace varn::testenv;

namespace {

ConnectionConfig serverConfig(const QString &user)
{
    return testServerConfig(get("VARN_TEST_PG_DATABASE"), user);
}

class ExportServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(dir.isValid());
        admin = std::make_unique<PostgresSession>(serverConfig(get("VARN_TEST_PG_ADMIN_USER")),
                                                  get("VARN_TEST_PG_ADMIN_PASSWORD"));
        admin->connect();
        admin->execute("DROP TABLE IF EXISTS public." + table + ", public." + table + "_back");
        admin->execute("CREATE TABLE public." + table
                       + " (id int PRIMARY KEY, label text, amount numeric(10,2), flag boolean, at timestamptz)");
        admin->execute("INSERT INTO public." + table
                       + " SELECT g, CASE WHEN g % 7 = 0 THEN NULL ELSE 'row ' || g"
                         " || CASE WHEN g % 5 = 0 THEN ', \"quoted\"' || chr(10) || 'line' ELSE '' END END,"
                         " g * 1.25, g % 2 = 0, '2024-01-01 00:00+00'::timestamptz + g * interval '1 minute'"
                         " FROM generate_series(1, 12345) g");
        admin->execute("GRANT SELECT ON public." + table + " TO " + get("VARN_TEST_PG_USER"));
    }

    void TearDown() override
    {
        if (admin)
            admin->execute("DROP TABLE IF EXISTS public." + table + ", public." + table + "_back");
    }

    QTemporaryDir dir;
    std::unique_ptr<PostgresSession> admin;
    const QString table = "export_rows_" + QString::number(::getpid());
};

TEST_F(ExportServerTest, TheEntireTableComesBackEqualThroughCopy)
{
    auto workspace = std::make_shared<WorkspaceModel>(serverConfig(get("VARN_TEST_PG_USER")),
                                                      get("VARN_TEST_PG_PASSWORD"), nullptr);
    QCoro::waitFor(workspace->connectAndLoad());
    ASSERT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or("").toStdString();

    RelationInfo relation;
    relation.oid = quint32(admin->execute("SELECT $1::regclass::oid::int8", {"public." + table}).value(0, 0).intValue());
    relation.schema = "public";
    relation.name = table;
    relation.kind = RelationKind::table;
    auto browse = std::make_shared<DataBrowseModel>(workspace.get(), relation);
    // A filter, a raw condition and a sort that the entire table ignores.
    browse->setFilterRules({FilterRule{QUuid::createUuid(), "id", "integer", PGTypeKind::integer,
                                       FilterOperator::lessThan, "10"}});
    browse->setFiltersEnabled(true);
    browse->setRawWhere("flag");
    browse->setRawWhereEnabled(true);
    QCoro::waitFor(browse->toggleSort("id"));
    QCoro::waitFor(browse->toggleSort("id"));
    ASSERT_EQ(browse->error(), std::nullopt);
    ASSERT_EQ(browse->rows().size(), 4) << "the page shows the filtered rows";
    EXPECT_EQ(browse->rows().first().values.first(), PGValue::fromInt(8));

    ExportSheet sheet(browse.get(), browse->resultColumns(), browse->rows(), SQLIdentifier::qualified(u"public", table));
    sheet.setScope(ExportScope::entireTable);
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0); // the server reads the file
    const QString path = dir.filePath("rows.csv");
    sheet.exportTo(path);
    ASSERT_TRUE(sheet.job());
    QStringList progress;
    QObject::connect(sheet.job(), &ExportJob::progressTextChanged, &sheet,
                     [&] { progress.append(sheet.job()->progressText()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isExporting(); }, 60000));
    ASSERT_EQ(sheet.error(), std::nullopt);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_EQ(progress, (QStringList{"5000 rows…", "10000 rows…", "12345 rows…"}));

    admin->execute("CREATE TABLE public." + table + "_back (LIKE public." + table + ")");
    const QueryResult copied = admin->execute("COPY public." + table + "_back FROM '" + path
                                              + "' WITH (FORMAT csv, HEADER true)");
    EXPECT_EQ(copied.affectedRows, 12345);
    const auto differing = [&](const QString &a, const QString &b) {
        return admin->execute("SELECT count(*)::int8 FROM (SELECT * FROM public." + a + " EXCEPT ALL SELECT * FROM public."
                              + b + ") d")
            .value(0, 0)
            .intValue();
    };
    EXPECT_EQ(differing(table, table + "_back"), 0);
    EXPECT_EQ(differing(table + "_back", table), 0);
}

TEST_F(ExportServerTest, AStoppedExportLeavesTheUsersTransactionAsItWas)
{
    // A view whose read waits at row 6000 while the lock is held, so the
    // export is surely still reading when it is stopped.
    const QString gated = table + "_gated";
    admin->execute("CREATE VIEW public." + gated + " AS SELECT id, label, CASE WHEN id = 6000 THEN"
                   " pg_advisory_lock_shared(4242)::text END AS gate FROM public." + table);
    admin->execute("GRANT SELECT ON public." + gated + " TO " + get("VARN_TEST_PG_USER"));
    admin->execute("GRANT UPDATE ON public." + table + " TO " + get("VARN_TEST_PG_USER"));
    const auto dropView = qScopeGuard([&] { admin->execute("DROP VIEW IF EXISTS public." + gated); });

    enum class Stop { cancel, failedWrite };
    for (const Stop stop : {Stop::cancel, Stop::failedWrite}) {
        SCOPED_TRACE(stop == Stop::cancel ? "cancel" : "failed write");
        admin->execute("UPDATE public." + table + " SET label = 'before' WHERE id = 1");
        admin->execute("SELECT pg_advisory_lock(4242)");
        const auto unlock = qScopeGuard([&] { admin->execute("SELECT pg_advisory_unlock_all()"); });

        auto workspace = std::make_shared<WorkspaceModel>(serverConfig(get("VARN_TEST_PG_USER")),
                                                          get("VARN_TEST_PG_PASSWORD"), nullptr);
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or("").toStdString();
        RelationInfo relation;
        relation.oid = quint32(admin->execute("SELECT $1::regclass::oid::int8", {"public." + gated}).value(0, 0).intValue());
        relation.schema = "public";
        relation.name = gated;
        relation.kind = RelationKind::view;
        auto browse = std::make_shared<DataBrowseModel>(workspace.get(), relation);
        QCoro::waitFor(browse->load());
        ASSERT_EQ(browse->error(), std::nullopt);

        QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
        workspace->session()->execute("UPDATE public." + table + " SET label = 'mine' WHERE id = 1").waitForFinished();
        ASSERT_EQ(workspace->transactionState(), TransactionState::inTransaction);

        ExportSheet sheet(browse.get(), browse->resultColumns(), browse->rows(), SQLIdentifier::qualified(u"public", gated));
        sheet.setScope(ExportScope::entireTable);
        const QString path = dir.filePath("gated.csv");
        // Files of this process may not grow past 16 KiB, as on a full disk.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        if (stop == Stop::failedWrite) {
            rlimit small = previous;
            small.rlim_cur = 16 * 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        sheet.exportTo(path);
        ASSERT_TRUE(sheet.job());
        if (stop == Stop::cancel) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.job() || sheet.job()->progressText() == "5000 rows…"; }, 20000));
            sheet.findChild<QPushButton *>("export-cancel")->click();
        }
        const bool ended = QTest::qWaitFor([&] { return !sheet.isExporting(); }, 20000);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        ASSERT_TRUE(ended);
        if (stop == Stop::failedWrite) {
            EXPECT_TRUE(sheet.error().value_or("").startsWith("Could not write “" + path))
                << sheet.error().value_or("").toStdString();
        }
        EXPECT_FALSE(QFile::exists(path));

        // The window says what the server says, and the user's change commits.
        EXPECT_EQ(workspace->session()->transactionState(), TransactionState::inTransaction);
        EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
        QCoro::waitFor(workspace->runTransactionCommand("COMMIT"));
        EXPECT_EQ(workspace->lastError(), std::nullopt);
        EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
        EXPECT_EQ(admin->execute("SELECT label FROM public." + table + " WHERE id = 1").displayText(0, 0), "mine");
        QCoro::waitFor(workspace->disconnect());
    }
}

// SQL INSERT leaves generated columns out, so psql loads the file back into
// the emptied table and the server computes them again.
TEST_F(ExportServerTest, AnSQLExportOfATableWithAGeneratedColumnLoadsBackWithPsql)
{
    const QString user = get("VARN_TEST_PG_USER");
    const QString generated = "export_generated_" + QString::number(::getpid());
    const QString qualified = SQLIdentifier::qualified(u"public", generated);
    const QString before = SQLIdentifier::qualified(u"public", generated + "_before");
    admin->execute("DROP TABLE IF EXISTS " + qualified + ", " + before);
    admin->execute("CREATE TABLE " + qualified + " (id int PRIMARY KEY, label text, amount numeric,"
                   " doubled numeric GENERATED ALWAYS AS (amount * 2) STORED, \"Note \"\"q\"\"\" text)");
    admin->execute("INSERT INTO " + qualified + " (id, label, amount, \"Note \"\"q\"\"\")"
                   " SELECT g, CASE WHEN g % 3 = 0 THEN NULL ELSE 'it''s ' || g END,"
                   " g * 1.5, 'n' || g FROM generate_series(1, 30) g");
    admin->execute("GRANT SELECT, INSERT ON " + qualified + " TO " + user);
    admin->execute("CREATE TABLE " + before + " AS SELECT * FROM " + qualified);

    auto workspace = std::make_shared<WorkspaceModel>(serverConfig(user), get("VARN_TEST_PG_PASSWORD"), nullptr);
    QCoro::waitFor(workspace->connectAndLoad());
    ASSERT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or("").toStdString();
    RelationInfo relation;
    relation.oid = quint32(admin->execute("SELECT $1::regclass::oid::int8", {qualified}).value(0, 0).intValue());
    relation.schema = "public";
    relation.name = generated;
    relation.kind = RelationKind::table;
    auto browse = std::make_shared<DataBrowseModel>(workspace.get(), relation);
    QCoro::waitFor(browse->load());
    ASSERT_EQ(browse->error(), std::nullopt);
    ASSERT_EQ(browse->rows().size(), 30);

    for (const ExportScope scope : {ExportScope::currentPage, ExportScope::entireTable}) {
        SCOPED_TRACE(toText(scope).toStdString());
        ExportSheet sheet(browse.get(), browse->resultColumns(), browse->rows(), qualified);
        sheet.setFormat(ExportFormat::sqlInsert);
        sheet.setScope(scope);
        const QString path = dir.filePath("rows.sql");
        sheet.exportTo(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isExporting(); }, 60000));
        ASSERT_EQ(sheet.error(), std::nullopt);

        admin->execute("DELETE FROM " + qualified);
        QProcess psql;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PGPASSWORD", get("VARN_TEST_PG_PASSWORD"));
        psql.setProcessEnvironment(environment);
        psql.start("psql", {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", get("VARN_TEST_PG_HOST"), "-p",
                            get("VARN_TEST_PG_PORT"), "-U", user, "-d", get("VARN_TEST_PG_DATABASE"), "-f", path});
        ASSERT_TRUE(psql.waitForFinished(60000));
        EXPECT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();

        const auto differing = [&](const QString &a, const QString &b) {
            return admin->execute("SELECT count(*)::int8 FROM (SELECT * FROM " + a + " EXCEPT ALL SELECT * FROM " + b
                                  + ") d")
                .value(0, 0)
                .intValue();
        };
        EXPECT_EQ(differing(qualified, before), 0);
        EXPECT_EQ(differing(before, qualified), 0);
    }
    workspace.reset();
    admin->execute("DROP TABLE IF EXISTS " + qualified + ", " + before);
}

} // namespace
