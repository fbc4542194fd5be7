// The CSV import against the PostgreSQL test server: a file with quotes,
// line breaks inside fields and a value too long for its column (or for a
// domain over varchar) imports nothing and names the row; a file with a
// short and a long record is refused by the sheet; a good file arrives
// exactly as written, sent as one COPY where that stores the same rows and
// fires the same triggers as one INSERT per row, and as INSERTs where it
// would not.

#include "ImportTestSupport.h"
#include "QtPrinters.h"
#include "TestEnv.h"
#include "TestServerConfig.h"
#include "data/ExportWriter.h"
#include "model/DataBrowseModel.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheet.h"
#include "transfer/ImportSheetState.h"
#include "model/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "postgres/TransactionBatch.h"

#include <QCoroTask>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtCore/qtestsupport_core.h>
#include <functional>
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
        browse = browseTemporary("import_t");
        ASSERT_EQ(browse->columns().size(), 5);
    }

    // A loaded browser of a table (by default a temporary one of the
    // workspace's session).
    std::shared_ptr<DataBrowseModel> browseTemporary(const QString &table, const QString &schema = "pg_temp")
    {
        const QueryResult oid = execute("SELECT '" + schema + "." + table + "'::regclass::oid::text").result();
        RelationInfo relation;
        relation.oid = oid.displayText(0, 0).toUInt();
        relation.schema = schema;
        relation.name = table;
        relation.kind = RelationKind::table;
        auto model = std::make_shared<DataBrowseModel>(workspace.get(), relation);
        QCoro::waitFor(model->load());
        return model;
    }

    QFuture<QueryResult> execute(const QString &sql) { return workspace->session()->execute(sql); }

    // Runs `body` with imports into `table` sent as one COPY, then again as
    // INSERTs, which a statement trigger asks for (a COPY would fire it once,
    // not once per row).
    void byCopyThenByInserts(const QString &table, const std::function<void(const QString &path)> &body)
    {
        body(QStringLiteral("COPY"));
        execute("CREATE FUNCTION pg_temp.import_nothing() RETURNS trigger LANGUAGE plpgsql AS "
                "'BEGIN RETURN NULL; END'").result();
        execute("CREATE TRIGGER import_once AFTER INSERT ON " + table
                + " FOR EACH STATEMENT EXECUTE FUNCTION pg_temp.import_nothing()").result();
        body(QStringLiteral("INSERT"));
    }

    QString import(const QByteArray &file) { return import(browse, file); }

    QString import(const std::shared_ptr<DataBrowseModel> &browse, const QByteArray &file)
    {
        ImportSheetState state(browse->columns());
        state.chooseFile(writeFile(folder, "import.csv", file));
        state.setNullToken(QStringLiteral("NULL"));
        return import(browse, state);
    }

    // Imports what the sheet's state has read and mapped; the report.
    static QString import(const std::shared_ptr<DataBrowseModel> &browse, const ImportSheetState &state)
    {
        EXPECT_TRUE(state.reader());
        if (!state.reader())
            return QString();
        QPointer<ImportJob> job = ImportJob::start(browse, state.mappedColumns(), *state.reader());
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

// A file of one column keeps every empty line as a row, the last ones too,
// as COPY reads it: Varn's own export of NULLs, and the same file without
// its final line end, with line feeds, without a header or with a NULL
// token. Imported by one COPY and by INSERTs (a statement trigger asks for
// them), the stored rows are those COPY FROM stores from the same bytes.
TEST_F(ImportServerTest, AOneColumnFileKeepsItsEmptyLinesAsCopyReadsThem)
{
    QByteArray exported;
    ExportWriter writer(ExportFormat::csv, {ResultColumn{"v", 0, QString(), PGTypeKind::text}}, ExportOptions{true, {}},
                        QString(), [&exported](QStringView text) { exported += text.toUtf8(); });
    writer.begin();
    for (const PGValue &value : {PGValue::string("a"), PGValue::null(), PGValue::string("b"), PGValue::null(),
                                 PGValue::null()})
        writer.appendRow(ResultRow{{value}});
    writer.end();
    ASSERT_EQ(exported, "v\r\na\r\n\r\nb\r\n\r\n\r\n");

    const struct
    {
        const char *name;
        QByteArray bytes;
        bool hasHeader;
        QString nullToken;
        qsizetype rows;
    } cases[] = {
        {"Varn's export", exported, true, "", 5},
        {"line feeds, as psql writes it", "v\na\n\nb\n\n\n", true, "", 5},
        {"no final line end", "v\na\n\nb\n\n", true, "", 4},
        {"no header", "a\n\nb\n\n\n", false, "", 5},
        {"a NULL token: empty lines are empty texts", "v\na\n\nNULL\n\n\n", true, "NULL", 5},
    };
    execute("CREATE TEMP TABLE one_v (id serial PRIMARY KEY, v text)").result();
    execute("CREATE TEMP TABLE copied_v (id serial PRIMARY KEY, v text)").result();
    const std::shared_ptr<DataBrowseModel> one = browseTemporary("one_v");
    const auto stored = [this](const QString &table) {
        return execute("SELECT coalesce(string_agg(coalesce(quote_literal(v), 'NULL'), ' ' ORDER BY id), '') FROM "
                       + table)
            .result()
            .displayText(0, 0);
    };
    byCopyThenByInserts("one_v", [&](const QString &path) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name + (" by " + path).toStdString());
            execute("TRUNCATE one_v, copied_v RESTART IDENTITY").result();
            ImportSheetState state(one->columns());
            state.setNullToken(c.nullToken);
            state.chooseFile(writeFile(folder, "one.csv", c.bytes));
            state.setHasHeader(c.hasHeader);
            ASSERT_TRUE(state.reader());
            EXPECT_EQ(state.refusal(), std::nullopt);
            EXPECT_EQ(state.caption(), QStringLiteral("Column mapping \u2014 %1 data rows found").arg(c.rows));
            state.setFieldFor("v", 0);
            EXPECT_EQ(import(one, state), QStringLiteral("Imported %1 rows.").arg(c.rows));

            const QString copy = QStringLiteral("COPY copied_v (v) FROM STDIN (FORMAT csv, HEADER %1, NULL '%2')")
                                     .arg(c.hasHeader ? "true" : "false", c.nullToken);
            workspace->session()
                ->run([&](const std::shared_ptr<DatabaseSession> &session) {
                    bool sent = false;
                    return session->copyIn(copy, [&]() -> std::optional<QByteArray> {
                        if (std::exchange(sent, true))
                            return std::nullopt;
                        return c.bytes;
                    });
                })
                .result();
            EXPECT_EQ(execute("SELECT count(*)::int FROM copied_v").result().displayText(0, 0).toLongLong(), c.rows);
            EXPECT_EQ(stored("one_v"), stored("copied_v"));
        }
    });
}

// A record with fewer fields than the header would get NULLs and one with
// more would lose its extra field; the sheet refuses the file as soon as it
// reads it, and nothing is sent.
TEST_F(ImportServerTest, AFileWithAShortAndALongRecordIsRefusedWithNothingInserted)
{
    ImportSheet sheet(browse);
    sheet.takeFile(writeFile(folder, "import.csv", "code,note,amount\na,first,1\nb,second\nc,third,3,extra\nd,fourth,4\n"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.isReading(); }, 10000));
    auto *importButton = sheet.findChild<QPushButton *>("import-import");
    auto *refusal = sheet.findChild<QLabel *>("import-refusal");
    ASSERT_TRUE(importButton && refusal);
    EXPECT_EQ(refusal->text(), "This file cannot be imported: row 2 has 2 fields, but the header has 3 fields.");
    EXPECT_FALSE(importButton->isEnabled());
    importButton->click();
    EXPECT_FALSE(sheet.isImporting());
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

// What the rows of a file leave behind is what one INSERT per row leaves:
// foreign keys to the same table, constraint triggers and AFTER ROW
// triggers (also on a partition only) see the rows one by one, as INSERTs
// show them, so those imports take the INSERTs; a foreign key to another
// table and a BEFORE ROW trigger keep the one COPY, which stores rows with
// one command id, but not both together.
TEST_F(ImportServerTest, RowsArriveOneByOneWhereTriggersOrKeysWouldSeeTheDifference)
{
    execute("CREATE FUNCTION pg_temp.count_nodes() RETURNS trigger LANGUAGE plpgsql AS "
            "'BEGIN INSERT INTO seen SELECT count(*) FROM node; RETURN NEW; END'").result();
    execute("CREATE FUNCTION pg_temp.add_owner() RETURNS trigger LANGUAGE plpgsql AS "
            "'BEGIN INSERT INTO owner VALUES (NEW.id) ON CONFLICT DO NOTHING; RETURN NEW; END'").result();
    const QString counted = "SELECT coalesce(string_agg(n::text, ',' ORDER BY n), '') FROM seen";
    const QString commands = "SELECT count(*) || ' rows, ' || count(DISTINCT cmin::text) || ' commands' FROM node";
    const struct
    {
        const char *name;
        QStringList setup;
        QByteArray file;
        QString report; // its first line
        QString sqlState; // the report's last line, for a failure
        QString outcome;
        QString expected;
    } cases[] = {
        {"a foreign key to its own table",
         {"CREATE TEMP TABLE node (id int PRIMARY KEY, parent int REFERENCES node (id))"},
         "id,parent\n2,1\n1,NULL\n",
         "Import failed at row 1; transaction rolled back.", "[23503]", commands, "0 rows, 0 commands"},
        {"a foreign key to its own partitioned table",
         {"CREATE TEMP TABLE node (id int PRIMARY KEY, parent int) PARTITION BY RANGE (id)",
          "CREATE TEMP TABLE node_low PARTITION OF node FOR VALUES FROM (0) TO (100)",
          "ALTER TABLE node ADD FOREIGN KEY (parent) REFERENCES node (id)"},
         "id,parent\n2,1\n1,NULL\n",
         "Import failed at row 1; transaction rolled back.", "[23503]", commands, "0 rows, 0 commands"},
        {"an AFTER ROW trigger that reads the table",
         {"CREATE TEMP TABLE node (id int)",
          "CREATE TRIGGER count_nodes AFTER INSERT ON node FOR EACH ROW EXECUTE FUNCTION pg_temp.count_nodes()"},
         "id\n1\n2\n3\n", "Imported 3 rows.", "", counted, "1,2,3"},
        {"an AFTER ROW trigger on the partition that takes the rows",
         {"CREATE TEMP TABLE node (id int) PARTITION BY RANGE (id)",
          "CREATE TEMP TABLE node_low PARTITION OF node FOR VALUES FROM (0) TO (100)",
          "CREATE TRIGGER count_nodes AFTER INSERT ON node_low FOR EACH ROW EXECUTE FUNCTION pg_temp.count_nodes()"},
         "id\n1\n2\n3\n", "Imported 3 rows.", "", counted, "1,2,3"},
        {"a constraint trigger",
         {"CREATE TEMP TABLE node (id int)",
          "CREATE CONSTRAINT TRIGGER count_nodes AFTER INSERT ON node FOR EACH ROW "
          "EXECUTE FUNCTION pg_temp.count_nodes()"},
         "id\n1\n2\n3\n", "Imported 3 rows.", "", counted, "1,2,3"},
        {"a BEFORE ROW trigger that reads the table: one COPY, which it sees row by row",
         {"CREATE TEMP TABLE node (id int)",
          "CREATE TRIGGER count_nodes BEFORE INSERT ON node FOR EACH ROW EXECUTE FUNCTION pg_temp.count_nodes()"},
         "id\n1\n2\n3\n", "Imported 3 rows.", "", "SELECT (" + counted + ") || ' ' || (" + commands + ")",
         "0,1,2 3 rows, 1 commands"},
        {"a foreign key to another table: one COPY",
         {"CREATE TEMP TABLE owner (id int PRIMARY KEY)", "INSERT INTO owner VALUES (1), (2)",
          "CREATE TEMP TABLE node (id int PRIMARY KEY, owner int REFERENCES owner (id))"},
         "id,owner\n1,1\n2,2\n3,1\n", "Imported 3 rows.", "", commands, "3 rows, 1 commands"},
        {"a foreign key to another table whose row is missing",
         {"CREATE TEMP TABLE owner (id int PRIMARY KEY)", "INSERT INTO owner VALUES (1)",
          "CREATE TEMP TABLE node (id int PRIMARY KEY, owner int REFERENCES owner (id))"},
         "id,owner\n1,1\n2,9\n3,1\n",
         "Import failed at row 2; transaction rolled back.", "[23503]", commands, "0 rows, 0 commands"},
        {"a foreign key to another table that a BEFORE ROW trigger adds to",
         {"CREATE TEMP TABLE owner (id int PRIMARY KEY)",
          "CREATE TEMP TABLE node (id int PRIMARY KEY, owner int REFERENCES owner (id))",
          "CREATE TRIGGER add_owner BEFORE INSERT ON node FOR EACH ROW EXECUTE FUNCTION pg_temp.add_owner()"},
         "id,owner\n1,2\n2,2\n",
         "Import failed at row 1; transaction rolled back.", "[23503]", commands, "0 rows, 0 commands"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        execute("DROP TABLE IF EXISTS node, seen, owner CASCADE").result();
        execute("CREATE TEMP TABLE seen (n bigint)").result();
        for (const QString &sql : c.setup)
            execute(sql).result();
        const QString report = import(browseTemporary("node"), c.file);
        EXPECT_EQ(report.section('\n', 0, 0), c.report) << report.toStdString();
        if (!c.sqlState.isEmpty()) {
            EXPECT_TRUE(report.endsWith(c.sqlState)) << report.toStdString();
        }
        EXPECT_EQ(execute(c.outcome).result().displayText(0, 0), c.expected);
        EXPECT_EQ(workspace->transactionState(), TransactionState::idle);
    }
}

// The server ends the connection while a COPY waits for the table: the
// report says the connection was lost while the rows went out, with the
// server's own message, and the window shows no transaction, since the
// user had none open.
TEST_F(ImportServerTest, ACopyCutOffByTheServerSaysTheConnectionWasLostAndWhy)
{
    const QString table = QStringLiteral("import_cut_%1").arg(getpid());
    PostgresSession other(testServerConfig(), get("VARN_TEST_PG_PASSWORD"));
    other.connect();
    other.execute("DROP TABLE IF EXISTS public." + table);
    other.execute("CREATE TABLE public." + table + " (id int, note text)");
    const std::shared_ptr<DataBrowseModel> cut = browseTemporary(table, "public");
    const QString pid = execute("SELECT pg_backend_pid()::text").result().displayText(0, 0);
    // The COPY waits for this lock (which lets readers by), so it cannot
    // end before the server does.
    other.execute("BEGIN");
    other.execute("LOCK TABLE public." + table + " IN SHARE MODE");

    constexpr int total = 100000;
    QByteArray rows;
    for (int i = 0; i < total; ++i)
        rows += QByteArray::number(i) + ",row " + QByteArray::number(i) + "\n";
    QPointer<ImportJob> job = ImportJob::start(cut, {{"id", "integer", 0}, {"note", "text", 1}},
                                               CSVFile(rows, CSVReader::Options{",", false, QString()}));
    QString report;
    QObject::connect(job, &ImportJob::reportChanged, [&report](const QString &text) { report = text; });
    // Read from the locks: the activity view holds still inside the
    // transaction that holds the lock.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return other.execute("SELECT count(*)::text FROM pg_locks WHERE pid = " + pid
                                 + " AND relation = 'public." + table + "'::regclass AND NOT granted")
                       .displayText(0, 0)
                == "1";
        },
        20000));
    other.execute("SELECT pg_terminate_backend(" + pid + ")");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !job; }, 20000));
    other.execute("ROLLBACK");
    const QString stored = other.execute("SELECT count(*)::text FROM public." + table).displayText(0, 0);
    other.execute("DROP TABLE public." + table);

    const QRegularExpression expected(
        "^Import failed: the connection was lost after (\\d+) of 100000 rows were sent; transaction rolled back\\.\\n"
        "FATAL: terminating connection due to administrator command \\[57P01\\]$");
    const QRegularExpressionMatch match = expected.match(report);
    EXPECT_TRUE(match.hasMatch()) << report.toStdString();
    EXPECT_LE(match.captured(1).toInt(), total);
    EXPECT_EQ(stored, "0");
    EXPECT_EQ(workspace->status().kind(), ConnectionStatus::Kind::Lost);
    EXPECT_EQ(workspace->transactionState(), TransactionState::idle) << "the user had no transaction open";
}

// The statement that stored each row, as a row trigger saw it.
class ImportPathTest : public ImportServerTest
{
protected:
    void SetUp() override
    {
        ImportServerTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        execute("CREATE TEMP TABLE import_log (query text)").result();
        execute("CREATE FUNCTION pg_temp.import_note() RETURNS trigger LANGUAGE plpgsql AS "
                "'BEGIN INSERT INTO import_log VALUES (split_part(current_query(), '' '', 1)); RETURN NEW; END'")
            .result();
        execute("CREATE TRIGGER import_note BEFORE INSERT ON import_t FOR EACH ROW "
                "EXECUTE FUNCTION pg_temp.import_note()").result();
    }

    QString statements()
    {
        return execute("SELECT coalesce(string_agg(query, ','), '') FROM import_log").result().displayText(0, 0);
    }
};

TEST_F(ImportPathTest, ValuesThatCopyEscapesArriveExactlyInOneCopy)
{
    const QByteArray file = "code,note\n"
                            "a,back\\slash\n"
                            "b,\\N\n"
                            "c,\"\\.\"\n"
                            "d,\"tab\there\"\n"
                            "e,\"cr\rlf\r\nlf\n\"\n"
                            "f,\xc3\xa9 \xf0\x9f\x98\x80\n"
                            "g,\n"
                            "h,NULL\n";
    EXPECT_EQ(import(file), "Imported 8 rows.");
    EXPECT_EQ(tableRows(), QStringList({"1|a|back\\slash|∅|2", "2|b|\\N|∅|4", "3|c|\\.|∅|6", "4|d|tab\there|∅|8",
                                        "5|e|cr\rlf\r\nlf\n|∅|10", "6|f|é 😀|∅|12", "7|g||∅|14", "8|h|∅|∅|16"}));
    EXPECT_EQ(statements(), "COPY,COPY,COPY,COPY,COPY,COPY,COPY,COPY");
}

// Files with what CSV allows and what it gets wrong, read by the sheet and
// imported as one COPY, then again as INSERTs (a statement trigger asks
// for them): both store the same rows, and a file the sheet cannot read
// or would cut differently is stopped before anything is sent.
TEST_F(ImportPathTest, EdgeCasesArriveTheSameByCopyAndByInserts)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        ImportEncoding encoding = ImportEncoding::utf8;
        QString nullToken;
        QStringList rows; // id|code|note|amount|doubled
        std::optional<QString> stopped = std::nullopt; // the read error or the refusal
    } cases[] = {
        {"doubled quotes and a quoted delimiter", "code,note\na,\"say \"\"hi\"\"\"\nb,\"x,y\"\nc,ab\"c,d\"e\n",
         ImportEncoding::utf8, "", {"1|a|say \"hi\"|∅|2", "2|b|x,y|∅|4", "3|c|abc,de|∅|6"}},
        {"line breaks inside quotes", "code,note\na,\"1\n2\"\nb,\"3\r\n4\"\nc,\"5\r6\"\n", ImportEncoding::utf8, "",
         {"1|a|1\n2|∅|2", "2|b|3\r\n4|∅|4", "3|c|5\r6|∅|6"}},
        {"CR LF line ends and a lone CR outside quotes", "code,note\r\na,x\r\nb,y\rz\r\n", ImportEncoding::utf8, "",
         {"1|a|x|∅|2", "2|b|yz|∅|4"}},
        {"a byte order mark goes, a U+FEFF after it stays", "\xef\xbb\xbf" "code,note\na,\xef\xbb\xbfx\n",
         ImportEncoding::utf8, "", {QStringLiteral("1|a|\uFEFFx|∅|2")}},
        {"the NULL token only unquoted", "code,note,amount\na,NULL,1\nb,\"NULL\",NULL\nc,,3\n", ImportEncoding::utf8,
         "NULL", {"1|a|∅|1|2", "2|b|NULL|∅|4", "3|c||3|6"}},
        {"without a token an empty field is NULL and \"\" is empty", "code,note,amount\na,,1\nb,\"\",\n",
         ImportEncoding::utf8, "", {"1|a|∅|1|2", "2|b||∅|4"}},
        {"a blank line inside two fields is a row of one field", "code,note\na,x\n\nb,y\n", ImportEncoding::utf8, "",
         {}, "This file cannot be imported: row 2 has 1 field, but the header has 2 fields."},
        {"blank lines at the end of two fields are no rows", "code,note\na,x\nb,y\n\n\r\n\n", ImportEncoding::utf8, "",
         {"1|a|x|∅|2", "2|b|y|∅|4"}},
        {"blank lines of one field are NULL, at the end too", "code\na\n\nb\n\n\r\n\n", ImportEncoding::utf8, "",
         {"1|a|∅|∅|2", "2|∅|∅|∅|4", "3|b|∅|∅|6", "4|∅|∅|∅|8", "5|∅|∅|∅|10", "6|∅|∅|∅|12"}},
        {"a quote that never closes", "code,note\na,x\nb,\"open\nc,y\n", ImportEncoding::utf8, "", {},
         "This file cannot be imported: the quoted field that opens on line 3 never closes."},
        {"Latin 1 bytes read as UTF-8", "code,note\na,caf\xe9\n", ImportEncoding::utf8, "", {},
         "The file is not valid UTF-8. Try ISO Latin 1 or UTF-16."},
        {"the same bytes read as Latin 1", "code,note\na,caf\xe9\n", ImportEncoding::latin1, "", {"1|a|café|∅|2"}},
        {"UTF-16 with its mark", QByteArray("\xff\xfe" "c\0o\0d\0e\0\n\0\xe9\0\n\0", 16), ImportEncoding::utf16, "",
         {"1|é|∅|∅|2"}},
    };
    byCopyThenByInserts("import_t", [&](const QString &path) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name + (" by " + path).toStdString());
            execute("TRUNCATE import_t, import_log RESTART IDENTITY").result();
            ImportSheetState state(browse->columns());
            state.setEncoding(c.encoding);
            state.setNullToken(c.nullToken);
            state.chooseFile(writeFile(folder, "edge.csv", c.bytes));
            const std::optional<QString> stopped = state.readError() ? state.readError() : state.refusal();
            EXPECT_EQ(stopped, c.stopped);
            if (stopped) {
                EXPECT_EQ(state.readError().has_value(), !state.reader().has_value());
                continue;
            }
            EXPECT_EQ(import(browse, state), QStringLiteral("Imported %1 rows.").arg(c.rows.size()));
            EXPECT_EQ(tableRows(), c.rows);
            EXPECT_TRUE(statements().startsWith(path)) << statements().toStdString();
        }
    });
}

// A COPY would fire a statement trigger once instead of once per row.
TEST_F(ImportPathTest, AStatementTriggerKeepsOneInsertPerRow)
{
    execute("CREATE TRIGGER import_once AFTER INSERT ON import_t FOR EACH STATEMENT "
            "EXECUTE FUNCTION pg_temp.import_note()").result();
    EXPECT_EQ(import("code,note\na,x\nb,y\n"), "Imported 2 rows.");
    EXPECT_EQ(tableRows(), QStringList({"1|a|x|∅|2", "2|b|y|∅|4"}));
    EXPECT_EQ(statements(), "INSERT,INSERT,INSERT,INSERT");
}

// The failing row of a COPY is found by the INSERTs, which name it.
TEST_F(ImportPathTest, AFailingCopyIsRetriedAsInsertsThatNameTheRow)
{
    execute("BEGIN").result();
    execute("INSERT INTO import_t (code) VALUES ('own')").result();
    QCoro::waitFor(workspace->refreshTransactionState());
    const QString report = import("code,amount\na,1\nb,x\nc,3\n");
    EXPECT_TRUE(report.startsWith("Import failed at row 2; transaction rolled back.\nERROR: ")) << report.toStdString();
    EXPECT_TRUE(report.endsWith("[22P02]")) << report.toStdString();
    EXPECT_EQ(workspace->transactionState(), TransactionState::inTransaction) << "the user's transaction stays open";
    EXPECT_EQ(statements(), "INSERT") << "the user's own row; the import's rows are rolled back";
    execute("ROLLBACK").result();
}

// Stop during a COPY, or after it took every row while the server still
// reads them (the stop is looked at once more after the COPY): what the
// server took is rolled back, and the row it stopped at is named.
TEST_F(ImportPathTest, StopDuringOrAfterACopyRollsItBack)
{
    const struct
    {
        const char *name;
        int total;
        int stopAfter; // rows sent
    } cases[] = {
        // Enough rows for the copy to send some before the stop.
        {"during the copy", 60000, 60000 - 10},
        {"after the last row went out", 1000, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray rows;
        for (int i = 0; i < c.total; ++i)
            rows += "row " + QByteArray::number(i) + "\n";
        const ImportRows plan{QStringLiteral("pg_temp"), QStringLiteral("import_t"), {{"note", "text", 0}},
                              CSVFile(rows, CSVReader::Options{",", false, QString()})};
        std::atomic<bool> stop{false};
        std::atomic<qint64> inserted{0};
        const auto body = [&](DatabaseSession &session) {
            insertImportRows(session, plan, stop, inserted, [&](qint64 count) {
                if (count == c.stopAfter)
                    stop = true;
            });
        };
        const TransactionBatchOutcome outcome =
            workspace->session()
                ->run([&](const std::shared_ptr<DatabaseSession> &s) { return runTransactionBatch(*s, body); })
                .result();
        ASSERT_TRUE(outcome.error) << "committed";
        try {
            std::rethrow_exception(outcome.error);
        } catch (const PGServerError &error) {
            EXPECT_EQ(error.sqlState, "57014");
            EXPECT_EQ(error.message, QStringLiteral("Import cancelled at row %1").arg(c.stopAfter + 1));
        }
        EXPECT_EQ(tableRows(), QStringList());
        EXPECT_EQ(statements(), "") << "rolled back with the rows";
        // The sequence is not rolled back: it shows that rows reached the
        // server as a COPY.
        EXPECT_EQ(execute("SELECT is_called::text FROM import_t_id_seq").result().displayText(0, 0), "true");
    }
}

} // namespace
