// Settings that change behind Varn's back, against the PostgreSQL test
// server: an administrator reloads the server's configuration, or a browsed
// view calls a function that sets the session's settings. The data
// browser's page and the entire-table export stay in the text that loads
// back the same, and the user's own statements see the settings as the
// server and the user left them.
//
// The role is made here, with no settings of its own, so that the reloaded
// configuration reaches it; the test server's own roles keep theirs.

#include "../postgres/SessionTestSupport.h"
#include "BrowsedTableSupport.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "model/QueryTabModel.h"

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace varn;
using namespace varn::testenv;

namespace {

class ChangedSettingsServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(dir.isValid());
        admin = sessiontest::adminSession();
        cleanUp();
        admin->execute("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
        admin->execute("CREATE TABLE " + qualified(table) + " (id int PRIMARY KEY, d date, r real)");
        admin->execute("INSERT INTO " + qualified(table) + " VALUES (1, '2026-02-01', 3.4028235e38)");
        // Runs in every read of the view, as a function a view or a filter
        // calls may.
        admin->execute("CREATE FUNCTION " + qualified(function) + "() RETURNS int LANGUAGE sql VOLATILE AS $$ "
                       "SELECT set_config('DateStyle', 'SQL, DMY', false), "
                       "set_config('extra_float_digits', '0', false); SELECT 1 $$");
        admin->execute("CREATE VIEW " + qualified(view) + " AS SELECT id, d, r FROM " + qualified(table)
                       + " WHERE " + qualified(function) + "() = 1");
        admin->execute("GRANT ALL ON " + qualified(table) + ", " + qualified(view) + " TO " + role);
    }

    void TearDown() override
    {
        closeWorkspace(browse, workspace);
        if (!admin)
            return;
        if (reloaded) {
            admin->execute("ALTER SYSTEM RESET DateStyle");
            admin->execute("ALTER SYSTEM RESET extra_float_digits");
            admin->execute("SELECT pg_reload_conf()");
        }
        cleanUp();
    }

    void cleanUp()
    {
        admin->execute("DROP VIEW IF EXISTS " + qualified(view));
        admin->execute("DROP FUNCTION IF EXISTS " + qualified(function) + "()");
        admin->execute("DROP TABLE IF EXISTS " + qualified(table));
        admin->execute("DROP ROLE IF EXISTS " + role);
    }

    static QString qualified(const QString &name) { return SQLIdentifier::qualified(u"public", name); }

    ConnectionConfig config() const { return testServerConfig(get("VARN_TEST_PG_DATABASE"), role); }

    void connectWorkspace()
    {
        workspace = std::make_shared<WorkspaceModel>(config(), password, nullptr);
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or("").toStdString();
    }

    std::shared_ptr<DataBrowseModel> browseView()
    {
        RelationInfo relation;
        relation.oid = quint32(
            admin->execute("SELECT $1::regclass::oid::int8", {qualified(view)}).value(0, 0).intValue());
        relation.schema = QStringLiteral("public");
        relation.name = view;
        relation.kind = RelationKind::view;
        auto model = std::make_shared<DataBrowseModel>(workspace.get(), relation);
        QCoro::waitFor(model->load());
        EXPECT_EQ(model->error(), std::nullopt) << model->error().value_or("").toStdString();
        return model;
    }

    // The page as the browser shows it, read again from the start.
    std::string reloadedPage()
    {
        QCoro::waitFor(browse->reloadFromStart());
        EXPECT_EQ(browse->error(), std::nullopt) << browse->error().value_or("").toStdString();
        QStringList cells;
        for (const ResultRow &row : browse->rows())
            for (const PGValue &value : row.values)
                cells.append(value.displayText());
        return cells.join(QStringLiteral(" | ")).toStdString();
    }

    // The entire table exported as CSV, without a header.
    std::string exportedTable()
    {
        const QString path = dir.filePath(QStringLiteral("export-%1.csv").arg(++exports));
        exportBrowsed(*browse, qualified(table), path, ExportFormat::csv, ExportScope::entireTable, QString(), false);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll().toStdString();
    }

    // What a statement of the user's in a query tab answers.
    std::string userStatement(const QString &sql)
    {
        auto tab = workspace->activeQueryTab();
        tab->setSql(sql);
        QCoro::waitFor(tab->runAll());
        EXPECT_EQ(tab->results().size(), 1) << tab->messages().join('\n').toStdString();
        return tab->results().isEmpty() ? std::string() : tab->results()[0].displayText(0, 0).toStdString();
    }

    QTemporaryDir dir;
    std::unique_ptr<PostgresSession> admin;
    const QString suffix = QString::number(::getpid());
    const QString role = "varn_changed_" + suffix;
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    const QString table = "changed_" + suffix;
    const QString view = "changed_view_" + suffix;
    const QString function = "changed_sets_" + suffix;
    std::shared_ptr<WorkspaceModel> workspace;
    std::shared_ptr<DataBrowseModel> browse;
    bool reloaded = false;
    int exports = 0;
};

const std::string loadablePage = "1 | 2026-02-01 | 3.4028235e+38";
const std::string loadableFile = "1,2026-02-01,3.4028235e+38\r\n";

// ALTER SYSTEM and a reload while Varn is connected: no statement of
// Varn's session set anything, yet the next read meets other settings.
TEST_F(ChangedSettingsServerTest, AReloadedServerConfigurationChangesNoPageAndNoExport)
{
    connectWorkspace();
    browse = loadedBrowser(*workspace, *admin, "public", table);
    EXPECT_EQ(reloadedPage(), loadablePage);
    EXPECT_EQ(exportedTable(), loadableFile);

    // A session that was open before the reload sees it once its server
    // process has been told; Varn's was told at the same moment.
    PostgresSession observer(config(), password);
    observer.connect();
    reloaded = true;
    admin->execute("ALTER SYSTEM SET DateStyle = 'SQL, DMY'");
    admin->execute("ALTER SYSTEM SET extra_float_digits = 0");
    admin->execute("SELECT pg_reload_conf()");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return observer.execute("SHOW DateStyle").displayText(0, 0) == QLatin1String("SQL, DMY"); }, 10000));
    QTest::qWait(100);

    EXPECT_EQ(exportedTable(), loadableFile);
    EXPECT_EQ(reloadedPage(), loadablePage);
    EXPECT_EQ(exportedTable(), loadableFile);
    // The user's own statements see the server's new configuration.
    EXPECT_EQ(userStatement("SHOW DateStyle"), "SQL, DMY");
    EXPECT_EQ(userStatement("SELECT '2026-02-01'::date::text"), "01/02/2026");
}

// A view whose function sets the session's settings as it is read: the
// table's page and export stay loadable, and the user's settings stay as
// the user left them, since the function ran inside Varn's own read.
TEST_F(ChangedSettingsServerTest, AViewThatSetsTheSessionsSettingsChangesNoOtherRead)
{
    connectWorkspace();
    browse = loadedBrowser(*workspace, *admin, "public", table);
    EXPECT_EQ(reloadedPage(), loadablePage);

    const std::shared_ptr<DataBrowseModel> viewBrowser = browseView();
    EXPECT_EQ(viewBrowser->rows().size(), 1);

    EXPECT_EQ(reloadedPage(), loadablePage);
    EXPECT_EQ(exportedTable(), loadableFile);
    EXPECT_EQ(userStatement("SHOW DateStyle"), "ISO, MDY");
    EXPECT_EQ(userStatement("SHOW extra_float_digits"), "1");
}

} // namespace
