// An entire-table export against the test server: 12,345 rows read by one
// statement whatever the browser's filter and sort, progress every 5,000
// rows and the total at the end, and the file loaded back with COPY equal to
// the table. Inside the user's open transaction, a cancelled export or a
// failed write ends the read alone: the user's change is still committed. An
// SQL INSERT file of a table with a generated column loads back with psql.
// Awkward cells and a table without columns come out as their page writes
// them; a server error or a server that goes away mid-read fails the export
// and keeps no file.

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

// The test server's configuration for the test database, connected as the given user; each test
// uses it for both the admin session and the ordinary user's workspace.
ConnectionConfig serverConfig(const QString &user)
{
    return testServerConfig(get("VARN_TEST_PG_DATABASE"), user);
}

// Gives the file's bytes, or the marker text "<unreadable>" when the file cannot be opened, so a
// failure message shows that the file was unreadable instead of showing nothing.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class ExportServerTest : public ::testing::Test
{
protected:
    // The admin user builds the shared table of 12,345 rows, and the ordinary test user only reads
    // it, so every export runs with the rights a real user would have.
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(dir.isValid());
        // The admin session stays open for the whole test, and TearDown uses it to drop whatever
        // the test created.
        admin = std::make_unique<PostgresSession>(serverConfig(get("VARN_TEST_PG_ADMIN_USER")),
                                                  get("VARN_TEST_PG_ADMIN_PASSWORD"));
        admin->connect();
        // Drops both the table and its COPY target first, in case an earlier run of a process with
        // the same pid left them behind.
        admin->execute("DROP TABLE IF EXISTS public." + table + ", public." + table + "_back");
        admin->execute("CREATE TABLE public." + table
                       + " (id int PRIMARY KEY, label text, amount numeric(10,2), flag boolean, at timestamptz)");
        // Row g gets label NULL when g % 7 == 0; otherwise "row g", followed by a comma, a quoted
        // word and a line break when g % 5 == 0. For example, g = 5 gives 'row 5, "quoted"' then a
        // newline then 'line', and g = 35 gives NULL. amount is g * 1.25, flag is true for even g,
        // and at is g minutes past the start instant.
        admin->execute("INSERT INTO public." + table
                       + " SELECT g, CASE WHEN g % 7 = 0 THEN NULL ELSE 'row ' || g"
                         " || CASE WHEN g % 5 = 0 THEN ', \"quoted\"' || chr(10) || 'line' ELSE '' END END,"
                         " g * 1.25, g % 2 = 0, '2024-01-01 00:00+00'::timestamptz + g * interval '1 minute'"
                         " FROM generate_series(1, 12345) g");
        // The workspace connects as the ordinary test user, who needs this grant to read a table
        // the admin owns.
        admin->execute("GRANT SELECT ON public." + table + " TO " + get("VARN_TEST_PG_USER"));
    }

    void TearDown() override
    {
        // If SetUp stopped before the admin session was made, there is nothing to drop and no
        // session to drop it with.
        if (!admin)
            return;
        // Views go first: they depend on the table, and DROP TABLE without CASCADE fails while a
        // view still depends on it.
        for (const QString &view : views)
            admin->execute("DROP VIEW IF EXISTS public." + view);
        admin->execute("DROP TABLE IF EXISTS public." + table + ", public." + table + "_back");
    }

    // Uses EXPECT rather than ASSERT because GoogleTest allows fatal assertions only in functions
    // that return void; a failed connection then shows up in the later checks.
    std::shared_ptr<WorkspaceModel> connectedWorkspace() const
    {
        auto workspace = std::make_shared<WorkspaceModel>(serverConfig(get("VARN_TEST_PG_USER")),
                                                          get("VARN_TEST_PG_PASSWORD"), nullptr);
        QCoro::waitFor(workspace->connectAndLoad());
        EXPECT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or("").toStdString();
        return workspace;
    }

    // A browser of public.<name>, its first page loaded.
    std::shared_ptr<DataBrowseModel> loadedBrowser(WorkspaceModel *workspace, const QString &name,
                                                   RelationKind kind) const
    {
        // Only these fields of the relation are filled; they are all the browser needs here to
        // load its first page.
        RelationInfo relation;
        // The regclass cast resolves the name to the relation's oid. The oid is read as int8
        // because oids go up to 2^32 - 1, beyond int4's range, and it is then narrowed back to
        // quint32.
        relation.oid = quint32(admin->execute("SELECT $1::regclass::oid::int8", {"public." + name}).value(0, 0).intValue());
        relation.schema = "public";
        relation.name = name;
        relation.kind = kind;
        auto browse = std::make_shared<DataBrowseModel>(workspace, relation);
        QCoro::waitFor(browse->load());
        EXPECT_EQ(browse->error(), std::nullopt);
        return browse;
    }

    // Exports the browser's rows in that scope and format; the sheet's error.
    std::optional<QString> exportRows(DataBrowseModel *browse, const QString &name, ExportScope scope,
                                      ExportFormat format, const QString &path) const
    {
        // The sheet is handed the browser's current columns and rows: currentPage writes those
        // rows as they are, and entireTable reads the relation again through the browser's
        // session.
        ExportSheet sheet(browse, browse->resultColumns(), browse->rows(), SQLIdentifier::qualified(u"public", name));
        sheet.setFormat(format);
        sheet.setScope(scope);
        sheet.exportTo(path);
        // Exports run asynchronously, so this waits up to 60 s for the sheet to finish. error() is
        // only meaningful once exporting has stopped.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet.isExporting(); }, 60000));
        return sheet.error();
    }

    // In every format, the entire table's file (whole.<extension>) equals
    // the file of the page that shows the same rows (page.<extension>).
    void expectEntireTableWrittenAsPage(DataBrowseModel *browse, const QString &name) const
    {
        // Each format writes to its own pair of files, because the extension differs. The CSV pair
        // stays in the directory for later checks, such as whole.csv in the tests of awkward cells
        // and types.
        for (const ExportFormat format : allExportFormats()) {
            SCOPED_TRACE(toText(format).toStdString());
            const QString page = dir.filePath("page." + fileExtension(format));
            const QString whole = dir.filePath("whole." + fileExtension(format));
            ASSERT_EQ(exportRows(browse, name, ExportScope::currentPage, format, page), std::nullopt);
            ASSERT_EQ(exportRows(browse, name, ExportScope::entireTable, format, whole), std::nullopt);
            EXPECT_EQ(readAll(whole), readAll(page));
        }
    }

    // A view of the table named <table>_<suffix> that the user may read,
    // whose column `column` is `expression` at row 6000 and NULL elsewhere:
    // it waits there or fails there while the export reads. Dropped with
    // the table's rows at the end of the test.
    QString createViewAtRow6000(const QString &suffix, const QString &column, const QString &expression)
    {
        // The view is named after the pid-specific table, so it does not collide with a parallel
        // run, and it keeps id and label so it has ordinary columns besides the gated one.
        const QString view = table + "_" + suffix;
        // CASE evaluates the expression only when id = 6000, so the read goes through rows 1 to
        // 5999 normally and blocks or fails exactly there.
        admin->execute("CREATE VIEW public." + view + " AS SELECT id, label, CASE WHEN id = 6000 THEN " + expression
                       + " END AS " + column + " FROM public." + table);
        admin->execute("GRANT SELECT ON public." + view + " TO " + get("VARN_TEST_PG_USER"));
        // TearDown drops the recorded views before the table they depend on.
        views.append(view);
        return view;
    }

    QTemporaryDir dir;
    std::unique_ptr<PostgresSession> admin;
    // The table name includes the process id, so test programs running at the same time against
    // the same server work on separate tables.
    const QString table = "export_rows_" + QString::number(::getpid());
    QStringList views;
};

// Cells the server escapes or that read back only as their type: the whole
// table comes out as the page that shows the same rows, in every format.
TEST_F(ExportServerTest, AwkwardCellsOfTheEntireTableAreWrittenAsThePageWritesThem)
{
    // Each test's extra table starts from the pid-specific name and is dropped both before use and
    // by a scope guard, so a failing assertion still cleans it up.
    const QString awkward = table + "_awkward";
    admin->execute("DROP TABLE IF EXISTS public." + awkward);
    const auto drop = qScopeGuard([&] { admin->execute("DROP TABLE IF EXISTS public." + awkward); });
    admin->execute("CREATE TABLE public." + awkward + " (id int PRIMARY KEY, label text, data bytea, tags text[],"
                   " note varchar(40), amount numeric, flag bool, ratio float8, doc jsonb, at timestamptz)");
    // Each entry is an SQL expression, not a value. The same expression fills label, one array
    // element, the varchar(40) column and a jsonb field, so every awkward string is checked in
    // four encodings.
    const QStringList labels = {
        "NULL", "E'\\\\N'", "''", "E'tab\\there'", "E'line\\nbreak\\r\\nand more'",
        "E'back\\\\slash\\\\'", "chr(8) || chr(11) || chr(12) || 'controls'", "'grüße €😀 ünïcødé'",
        "'\"quoted\", with comma;'", "E'\\\\.'", "' '", "repeat(E'a\\\\\\t', 300)",
    };
    // Row ids are index + 1, so the 12 labels give ids 1 to 12. bytea is NULL for ids 4, 8 and 12
    // and differs per row elsewhere, numeric runs from -5.5 (id 1) upward in steps of 1.5, and
    // flag is true for ids 3, 6, 9 and 12.
    for (qsizetype index = 0; index < labels.size(); ++index) {
        const QString id = QString::number(index + 1);
        // An explicit cast to varchar(40) truncates longer text instead of failing, so the
        // 900-character repeated label still inserts.
        admin->execute("INSERT INTO public." + awkward + " VALUES (" + id + ", " + labels[index] + ", "
                       + "CASE WHEN " + id + " % 4 = 0 THEN NULL ELSE ('\\x00' || lpad(to_hex(" + id
                       + " * 4093), 8, '0') || '5c0a09')::bytea END, "
                       + "ARRAY['a\"b', E'c\\\\d', NULL, 'e,f', E'g\\th', '', " + labels[index] + "], "
                       + labels[index] + "::varchar(40), " + id + " * 1.5 - 7, " + id + " % 3 = 0, "
                       + "1.0 / " + id + ", jsonb_build_object('k', " + labels[index] + ", 'n', " + id + "), "
                       + "'2024-02-29 12:34:56.789+00'::timestamptz + " + id + " * interval '1 day')");
    }
    admin->execute("GRANT SELECT ON public." + awkward + " TO " + get("VARN_TEST_PG_USER"));

    auto workspace = connectedWorkspace();
    auto browse = loadedBrowser(workspace.get(), awkward, RelationKind::table);
    // The first page holds all 12 rows, which is what makes the page export and the entire-table
    // export comparable file for file.
    ASSERT_EQ(browse->rows().size(), labels.size());
    expectEntireTableWrittenAsPage(browse.get(), awkward);
    // Two equal files could both be empty; the size check shows the entire-table CSV actually
    // holds the long cells.
    EXPECT_GT(readAll(dir.filePath("whole.csv")).size(), 3000);
    // The entire-table reads leave no transaction open on the user's session.
    EXPECT_EQ(workspace->session()->transactionState(), TransactionState::idle);
}

// The entire table reads some columns bare and casts others to text: a
// column of each kind comes out as on the page, which casts them all. Among
// them the types whose cast writes other text than the type itself: char(n)
// without its padding, inet and cidr with the netmask, xml with its
// declaration, "true" for t, and domains over them.
TEST_F(ExportServerTest, EveryTypeOfTheEntireTableIsWrittenAsThePageWritesIt)
{
    const QString typed = table + "_typed";
    const QString padded = table + "_padded", flag = table + "_flag";
    // The table is dropped before the domains because a domain still used by a column cannot be
    // dropped.
    const auto drop = [&] {
        admin->execute("DROP TABLE IF EXISTS public." + typed);
        admin->execute("DROP DOMAIN IF EXISTS public." + padded + ", public." + flag);
    };
    // Called once up front to clear leftovers, and once more by the guard when the test ends.
    drop();
    const auto dropLater = qScopeGuard(drop);
    admin->execute("CREATE DOMAIN public." + padded + " AS char(6)");
    admin->execute("CREATE DOMAIN public." + flag + " AS bool");
    admin->execute("CREATE TABLE public." + typed + " (id int PRIMARY KEY, small int2, big int8, o oid, f4 float4,"
                   " f8 float8, cash money, n numeric, t text, v varchar(9), b bytea, u uuid, j json, jb jsonb,"
                   " d date, tm time, tmz timetz, ts timestamp, tsz timestamptz, span interval, yes bool,"
                   " letter \"char\", label name, fixed char(6), host inet, net cidr, doc xml, ints int4[],"
                   " dpadded " + padded + ", dflag " + flag + ")");
    // Row 1 holds edge values (the int2 minimum, the int8 maximum, the oid maximum, NaN,
    // -infinity, 24:00, a BC timestamp, a mixed-sign interval) together with the types whose text
    // cast differs from their own output.
    admin->execute("INSERT INTO public." + typed + " VALUES (1, -32768, 9223372036854775807, 4294967295,"
                   " 1.0 / 3, -0.1, -1234.5, 'NaN', 'tab\there', 'a,b ', '\\x00ff', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11',"
                   " '{\"a\" : [1, 2.50]}', '{\"b\": {\"c\": 1e3}}', '-infinity', '24:00', '23:59:59.999999-15:59',"
                   " '2000-02-29 01:02:03.456789', '0044-03-15 12:00 BC', '1 year -2 mons 3 days -04:05:06.7', true,"
                   " 'x', 'a name', 'ab', '10.0.0.1', '10.1.0.0/16', '<?xml version=\"1.0\"?><a>b</a>',"
                   " '{1,NULL,3}', 'cd', false)");
    // Row 2 is NULL in every column but id, so each type is also written as NULL.
    admin->execute("INSERT INTO public." + typed + " (id) VALUES (2)");
    admin->execute("GRANT SELECT ON public." + typed + " TO " + get("VARN_TEST_PG_USER"));

    auto workspace = connectedWorkspace();
    auto browse = loadedBrowser(workspace.get(), typed, RelationKind::table);
    ASSERT_EQ(browse->rows().size(), 2);
    expectEntireTableWrittenAsPage(browse.get(), typed);
    const QByteArray csv = readAll(dir.filePath("whole.csv"));
    for (const QByteArray &text : {QByteArray(",ab,"), QByteArray("10.0.0.1/32"), QByteArray("<?xml"),
                                   QByteArray(",cd,false")})
        EXPECT_TRUE(csv.contains(text)) << text.constData() << " in " << csv.constData();
}

// A table may have no columns at all; its rows are still rows.
TEST_F(ExportServerTest, ATableWithoutColumnsIsWrittenAsItsPageIs)
{
    const QString empty = table + "_empty";
    admin->execute("DROP TABLE IF EXISTS public." + empty);
    const auto drop = qScopeGuard([&] { admin->execute("DROP TABLE IF EXISTS public." + empty); });
    // PostgreSQL allows a table with zero columns; SELECT with no select list then produces three
    // rows that have no values.
    admin->execute("CREATE TABLE public." + empty + " ()");
    admin->execute("INSERT INTO public." + empty + " SELECT FROM generate_series(1, 3)");
    admin->execute("GRANT SELECT ON public." + empty + " TO " + get("VARN_TEST_PG_USER"));

    auto workspace = connectedWorkspace();
    auto browse = loadedBrowser(workspace.get(), empty, RelationKind::table);
    ASSERT_EQ(browse->rows().size(), 3);
    expectEntireTableWrittenAsPage(browse.get(), empty);
}

// A cell that fails mid-read ends the export with the server's error and no
// file, outside and inside the user's transaction, and the session goes on.
TEST_F(ExportServerTest, AFailureMidReadIsTheServersErrorAndTheSessionGoesOn)
{
    // Reading the view divides by zero at row 6000, so the export has already received rows when
    // the server's error arrives.
    const QString failing = createViewAtRow6000("failing", "broken", "(1 / (id - 6000))::text");
    // The update in the transactional pass needs this grant, since the user otherwise only has
    // SELECT.
    admin->execute("GRANT UPDATE ON public." + table + " TO " + get("VARN_TEST_PG_USER"));

    // Each pass uses a new workspace, so the first pass's outcome cannot affect the second.
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in the user's transaction" : "alone");
        auto workspace = connectedWorkspace();
        auto browse = loadedBrowser(workspace.get(), failing, RelationKind::view);
        if (inTransaction) {
            // BEGIN goes through the workspace, not straight to the session, so the workspace's
            // own transaction state follows along and can be checked below.
            QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
            workspace->session()->execute("UPDATE public." + table + " SET label = 'kept' WHERE id = 2").waitForFinished();
        }
        const QString path = dir.filePath("failing.csv");
        // The message is the server's text followed by its SQLSTATE in brackets; 22012 is
        // division_by_zero.
        EXPECT_EQ(exportRows(browse.get(), failing, ExportScope::entireTable, ExportFormat::csv, path),
                  "ERROR: division by zero [22012]");
        // A failed export leaves no partial file at the target path.
        EXPECT_FALSE(QFile::exists(path));

        // Both the session and the workspace must still report the state they had before the
        // export: idle outside a transaction, in transaction inside one.
        const TransactionState expected = inTransaction ? TransactionState::inTransaction : TransactionState::idle;
        EXPECT_EQ(workspace->session()->transactionState(), expected);
        EXPECT_EQ(workspace->transactionState(), expected);
        if (inTransaction) {
            // In PostgreSQL an error inside a transaction aborts it. A COMMIT without error that
            // keeps 'kept' shows that the failed read did not abort the user's transaction.
            QCoro::waitFor(workspace->runTransactionCommand("COMMIT"));
            EXPECT_EQ(workspace->lastError(), std::nullopt);
            EXPECT_EQ(admin->execute("SELECT label FROM public." + table + " WHERE id = 2").displayText(0, 0), "kept");
        }
        // The next export on the same session reads the whole table.
        auto whole = loadedBrowser(workspace.get(), table, RelationKind::table);
        const QString next = dir.filePath("next.csv");
        EXPECT_EQ(exportRows(whole.get(), table, ExportScope::entireTable, ExportFormat::csv, next), std::nullopt);
        // The line count is one per row plus a header, plus one embedded newline for each id
        // divisible by 5 whose label is not NULL: 12345 + 1 + 2469 - 352 = 14463. The 352 rows
        // divisible by 35 have NULL labels and no newline.
        EXPECT_EQ(readAll(next).count('\n'), 12345 + 1 + 12345 / 5 - 12345 / 35);
        // Disconnects before the next pass builds its own workspace.
        QCoro::waitFor(workspace->disconnect());
    }
}

// The server ending the export's connection mid-read fails the export, keeps
// no file and leaves the connection lost.
TEST_F(ExportServerTest, AServerThatGoesAwayMidReadFailsTheExport)
{
    // Uses its own advisory-lock key, 4243, apart from the stop test's 4242, so the two gates
    // never share a lock.
    const QString gated = createViewAtRow6000("gated", "gate", "pg_advisory_lock_shared(4243)::text");
    // The admin holds the exclusive lock, so the view's shared-lock request at row 6000 waits
    // until the admin releases it.
    admin->execute("SELECT pg_advisory_lock(4243)");
    // Releases every advisory lock the admin session holds when the test ends, including after a
    // failed assertion.
    const auto unlock = qScopeGuard([&] { admin->execute("SELECT pg_advisory_unlock_all()"); });

    auto workspace = connectedWorkspace();
    auto browse = loadedBrowser(workspace.get(), gated, RelationKind::view);
    // The sheet is kept here instead of using exportRows, because the test must act while the
    // export is still running.
    ExportSheet sheet(browse.get(), browse->resultColumns(), browse->rows(), SQLIdentifier::qualified(u"public", gated));
    sheet.setScope(ExportScope::entireTable);
    const QString path = dir.filePath("gone.csv");
    sheet.exportTo(path);
    // Only the export's read, running as the ordinary user, waits on an advisory lock; one such
    // backend means the export is blocked at row 6000.
    const QString waiting = "SELECT pid FROM pg_stat_activity WHERE wait_event = 'advisory' AND usename = $1";
    ASSERT_TRUE(QTest::qWaitFor([&] { return admin->execute(waiting, {get("VARN_TEST_PG_USER")}).rowCount() == 1; },
                                20000));
    // Ends that backend from the server side, much as a server going away mid-read would.
    admin->execute("SELECT pg_terminate_backend(pid) FROM (" + waiting + ") w", {get("VARN_TEST_PG_USER")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isExporting(); }, 20000));
    // Checks that the error holds the server's termination message.
    EXPECT_TRUE(sheet.error().value_or("").contains("terminating connection due to administrator command"))
        << sheet.error().value_or("<none>").toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // After the termination the session reports the connection as lost, with this exact reason.
    EXPECT_EQ(workspace->session()->status(), ConnectionStatus::lost("Server closed the connection"));
}

TEST_F(ExportServerTest, TheEntireTableComesBackEqualThroughCopy)
{
    // Built inline rather than through connectedWorkspace, so a failed connection stops the test
    // with ASSERT.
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
    // The first toggle sorts id ascending and the second makes it descending, which is why the
    // first row below is 8.
    QCoro::waitFor(browse->toggleSort("id"));
    QCoro::waitFor(browse->toggleSort("id"));
    ASSERT_EQ(browse->error(), std::nullopt);
    ASSERT_EQ(browse->rows().size(), 4) << "the page shows the filtered rows";
    EXPECT_EQ(browse->rows().first().values.first(), PGValue::fromInt(8));

    ExportSheet sheet(browse.get(), browse->resultColumns(), browse->rows(), SQLIdentifier::qualified(u"public", table));
    sheet.setScope(ExportScope::entireTable);
    // Server-side COPY FROM reads the file as the server's operating-system user. The temporary
    // directory is created private to this user, so it must be opened up for the server to reach
    // the file.
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0); // the server reads the file
    const QString path = dir.filePath("rows.csv");
    sheet.exportTo(path);
    // The job exists as soon as exportTo returns, so the progress handler is connected before the
    // first batch can report.
    ASSERT_TRUE(sheet.job());
    QStringList progress;
    QObject::connect(sheet.job(), &ExportJob::progressTextChanged, &sheet,
                     [&] { progress.append(sheet.job()->progressText()); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isExporting(); }, 60000));
    ASSERT_EQ(sheet.error(), std::nullopt);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Progress is reported every 5,000 rows and then once with the total, 12345.
    EXPECT_EQ(progress, (QStringList{"5000 rows…", "10000 rows…", "12345 rows…"}));

    // LIKE copies the column definitions, so the CSV's columns load back into the same types.
    admin->execute("CREATE TABLE public." + table + "_back (LIKE public." + table + ")");
    // HEADER true skips the header line that the export writes.
    const QueryResult copied = admin->execute("COPY public." + table + "_back FROM '" + path
                                              + "' WITH (FORMAT csv, HEADER true)");
    EXPECT_EQ(copied.affectedRows, 12345);
    // EXCEPT ALL counts rows of a missing from b, duplicates included. Zero in both directions
    // means the tables hold the same multiset of rows.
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
    const QString gated = createViewAtRow6000("gated", "gate", "pg_advisory_lock_shared(4242)::text");
    // The user's own update inside the transaction needs this grant.
    admin->execute("GRANT UPDATE ON public." + table + " TO " + get("VARN_TEST_PG_USER"));

    enum class Stop { cancel, failedWrite };
    for (const Stop stop : {Stop::cancel, Stop::failedWrite}) {
        SCOPED_TRACE(stop == Stop::cancel ? "cancel" : "failed write");
        // Resetting the label each pass makes the final 'mine' prove that this pass's commit took
        // effect.
        admin->execute("UPDATE public." + table + " SET label = 'before' WHERE id = 1");
        // Taken again each pass, because the guard below releases it at the end of every pass.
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

        // The export then starts while the user's transaction is open and holds an uncommitted
        // change.
        QCoro::waitFor(workspace->runTransactionCommand("BEGIN"));
        workspace->session()->execute("UPDATE public." + table + " SET label = 'mine' WHERE id = 1").waitForFinished();
        ASSERT_EQ(workspace->transactionState(), TransactionState::inTransaction);

        ExportSheet sheet(browse.get(), browse->resultColumns(), browse->rows(), SQLIdentifier::qualified(u"public", gated));
        sheet.setScope(ExportScope::entireTable);
        const QString path = dir.filePath("gated.csv");
        // Files of this process may not grow past 16 KiB, as on a full disk.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        // The previous limit is saved so both passes, and later tests, get it back.
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
        if (stop == Stop::failedWrite) {
            rlimit small = previous;
            // 16 KiB is far less than the rows before row 6000 need, so the write fails while the
            // read is still under way.
            small.rlim_cur = 16 * 1024;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        sheet.exportTo(path);
        ASSERT_TRUE(sheet.job());
        if (stop == Stop::cancel) {
            // Cancels only after the 5,000-row progress has shown, which places the read between
            // row 5000 and the gate at row 6000. The wait also ends if the job is already gone.
            ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.job() || sheet.job()->progressText() == "5000 rows…"; }, 20000));
            sheet.findChild<QPushButton *>("export-cancel")->click();
        }
        // The result is kept rather than asserted, so the file-size limit and the signal handler
        // are restored even when the wait times out.
        const bool ended = QTest::qWaitFor([&] { return !sheet.isExporting(); }, 20000);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        ASSERT_TRUE(ended);
        if (stop == Stop::failedWrite) {
            // A failed write gives the sheet's own message naming the path, not a server error.
            EXPECT_TRUE(sheet.error().value_or("").startsWith("Could not write “" + path))
                << sheet.error().value_or("").toStdString();
        }
        EXPECT_FALSE(QFile::exists(path));

        // The window says what the server says, and the user's change commits.
        EXPECT_EQ(workspace->session()->transactionState(), TransactionState::inTransaction);
        EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction);
        // The commit succeeds and keeps 'mine', so stopping the export ended only its read, not
        // the user's transaction.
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
    // Named apart from the fixture's table, so TearDown does not drop it; the test drops it itself
    // at the end.
    const QString generated = "export_generated_" + QString::number(::getpid());
    // SQLIdentifier::qualified gives the quoted schema-qualified name used in all the statements
    // below and as the export's target.
    const QString qualified = SQLIdentifier::qualified(u"public", generated);
    const QString before = SQLIdentifier::qualified(u"public", generated + "_before");
    admin->execute("DROP TABLE IF EXISTS " + qualified + ", " + before);
    // The quoted column name with a space and embedded quotes checks identifier quoting, and
    // labels like it's 1 check literal quoting; every third label is NULL.
    admin->execute("CREATE TABLE " + qualified + " (id int PRIMARY KEY, label text, amount numeric,"
                   " doubled numeric GENERATED ALWAYS AS (amount * 2) STORED, \"Note \"\"q\"\"\" text)");
    admin->execute("INSERT INTO " + qualified + " (id, label, amount, \"Note \"\"q\"\"\")"
                   " SELECT g, CASE WHEN g % 3 = 0 THEN NULL ELSE 'it''s ' || g END,"
                   " g * 1.5, 'n' || g FROM generate_series(1, 30) g");
    admin->execute("GRANT SELECT, INSERT ON " + qualified + " TO " + user);
    // A snapshot including the stored generated values, against which each reload is compared.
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

    // Both scopes write the same 30 rows, since the page holds the whole table.
    for (const ExportScope scope : {ExportScope::currentPage, ExportScope::entireTable}) {
        SCOPED_TRACE(toText(scope).toStdString());
        ExportSheet sheet(browse.get(), browse->resultColumns(), browse->rows(), qualified);
        sheet.setFormat(ExportFormat::sqlInsert);
        sheet.setScope(scope);
        const QString path = dir.filePath("rows.sql");
        sheet.exportTo(path);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isExporting(); }, 60000));
        ASSERT_EQ(sheet.error(), std::nullopt);

        // The table is emptied so the file's INSERTs must recreate every row; any leftover row
        // would break the comparison.
        admin->execute("DELETE FROM " + qualified);
        QProcess psql;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PGPASSWORD", get("VARN_TEST_PG_PASSWORD"));
        psql.setProcessEnvironment(environment);
        // -X skips the psqlrc file and ON_ERROR_STOP=1 makes any failing statement end psql with a
        // nonzero exit code; the password comes from PGPASSWORD.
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
        // doubled matches the snapshot only if the server computed it again from amount.
        EXPECT_EQ(differing(qualified, before), 0);
        EXPECT_EQ(differing(before, qualified), 0);
    }
    workspace.reset();
    // Dropped here because this table's name is not one TearDown knows about.
    admin->execute("DROP TABLE IF EXISTS " + qualified + ", " + before);
}

} // namespace
