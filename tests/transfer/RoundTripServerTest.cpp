// Values come back exactly as they went in, against the test server: a
// table with a column of every type family and text values that trip up
// editors and CSV readers, browsed by a role whose floats are rounded
// (extra_float_digits = 0), once as it connects and once after each setting
// that changes how the server reads or writes text was changed by a
// statement in a query tab (or by the role). Every export format of the
// page and of the entire table loads back equal to the table into a
// session with default settings (CSV and TSV with COPY, SQL INSERT with
// psql, JSON with json_populate_record, CSV with Varn's own import), floats
// bit for bit; rows copied as SQL INSERT and run in the tab store the same;
// a cell viewer Save without an edit sends nothing; a duplicated row, a row
// inserted and a row edited from the texts shown equal their source but for
// the key; the tab's settings are what the user left them.

#include "BrowsedTableSupport.h"
#include "browse/CellViewerSheet.h"
#include "common/ErrorText.h"
#include "TestEnv.h"
#include "data/CopyRendering.h"
#include "model/QueryTabModel.h"
#include "TestServerConfig.h"
#include "core/SQLIdentifier.h"
#include "model/DataBrowseModel.h"
#include "model/WorkspaceModel.h"
#include "postgres/PostgresSession.h"
#include "transfer/ExportSheet.h"
#include "transfer/ImportJob.h"
#include "transfer/ImportSheetState.h"

#include <QCoroTask>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QPlainTextEdit>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varn;
using namespace varn::testenv;

namespace {

// The text column's values, one row each.
const QStringList trickyTexts = {
    QStringLiteral("crlf\r\nend"),
    QStringLiteral("lone\rcr"),
    QStringLiteral("line\u2028separator"),
    QStringLiteral("paragraph\u2029separator"),
    QStringLiteral("no\u00a0break"),
    QStringLiteral("\ufeffleading mark"),
    QStringLiteral("\u0301leading accent"),
    QStringLiteral("trailing prepend\u0600"),
    QStringLiteral(",\u0308"),
    QStringLiteral("say \"hi\", 'you'"),
    QStringLiteral("back\\slash \\N \\x00"),
    QStringLiteral("gr\u00fc\u00dfe \u20ac\U0001F600"),
    QString(),
};

// A change to the session's settings made before the operations: the
// role's own settings (the session starts with them) and statements run in
// a query tab once the table is open.
struct SettingsCase
{
    const char *name;
    QStringList roleSettings;
    QStringList tabStatements;
};

void PrintTo(const SettingsCase &settings, std::ostream *out)
{
    *out << settings.name;
}

// "%shadow%" stands for a schema that holds a table and types of the same
// names as the browsed table's, empty and of other shapes.
const SettingsCase settingsCases[] = {
    {"RoundingRole", {}, {}},
    {"FloatDigitsReset", {}, {"SET extra_float_digits = 0"}},
    {"DateStyleSQLDMY", {}, {"SET DateStyle = 'SQL, DMY'"}},
    {"DateStyleOfTheRole", {"DateStyle = 'SQL, DMY'"}, {}},
    {"DateStylePostgres", {}, {"SET DateStyle = 'Postgres, DMY'"}},
    {"IntervalStyleSQLStandard", {}, {"SET IntervalStyle = 'sql_standard'"}},
    {"IntervalStyleISO8601", {}, {"SET IntervalStyle = 'iso_8601'"}},
    {"ByteaOutputEscape", {}, {"SET bytea_output = 'escape'"}},
    {"StandardConformingStringsOff", {}, {"SET standard_conforming_strings = off"}},
    {"TimeZone", {}, {"SET TimeZone = 'America/St_Johns'"}},
    {"SearchPath", {}, {"SET search_path = %shadow%, public"}},
    {"ClientEncoding", {}, {"SET client_encoding = 'LATIN1'"}},
};

// The settings a user's statement may change, as the tab reads them.
const QString userSettings = QStringLiteral(
    "SELECT string_agg(name || '=' || setting, ', ' ORDER BY name) FROM pg_settings WHERE name IN "
    "('DateStyle', 'IntervalStyle', 'extra_float_digits', 'bytea_output', 'standard_conforming_strings', "
    "'TimeZone', 'search_path')");

class RoundTripServerTest : public ::testing::TestWithParam<SettingsCase>
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0); // the server reads the files
        admin = std::make_unique<PostgresSession>(testServerConfig(get("VARN_TEST_PG_DATABASE"),
                                                                   get("VARN_TEST_PG_ADMIN_USER")),
                                                  get("VARN_TEST_PG_ADMIN_PASSWORD"));
        admin->connect();
        cleanUp();
        const QString t = qualified(table);
        for (const QString &sql : {
                 "CREATE ROLE " + role + " LOGIN PASSWORD 'rounding'",
                 "ALTER ROLE " + role + " SET extra_float_digits = 0",
                 "CREATE SCHEMA " + shadow,
                 "GRANT ALL ON SCHEMA " + shadow + " TO " + role,
                 "CREATE TABLE " + shadow + "." + table + " (id serial PRIMARY KEY, t text)",
                 "GRANT ALL ON ALL TABLES IN SCHEMA " + shadow + " TO " + role,
                 "GRANT ALL ON ALL SEQUENCES IN SCHEMA " + shadow + " TO " + role,
                 "CREATE TYPE " + shadow + "." + table + "_mood AS ENUM ('sad')",
                 "CREATE TYPE " + shadow + "." + table + "_pair AS (x text)",
                 "CREATE TYPE public." + table + "_mood AS ENUM ('happy', 'in between')",
                 "CREATE TYPE public." + table + "_pair AS (n int4, t text)",
                 "CREATE DOMAIN public." + table + "_posint AS int4 CHECK (VALUE > 0)",
                 "CREATE TABLE " + t + " (id serial PRIMARY KEY, " + columnDefinitions() + ")",
                 "GRANT ALL ON " + t + " TO " + role,
                 "GRANT ALL ON SEQUENCE public." + table + "_id_seq TO " + role,
             })
            admin->execute(sql);
        admin->execute("INSERT INTO " + t + " (" + columnNames().join(", ") + ") VALUES (" + fullRow() + ")");
        // The special floats, then one row per tricky text.
        admin->execute("INSERT INTO " + t + " (t, f4, f8) VALUES ('negative zero', '-0', '-0'), "
                       "('not a number', 'NaN', 'NaN'), ('infinities', '-Infinity', 'Infinity'), "
                       "('tiny', '1e-45', '5e-324')");
        for (const QString &text : trickyTexts)
            admin->execute("INSERT INTO " + t + " (t) VALUES ($1)", {text.isNull() ? std::nullopt : std::optional(text)});
        admin->execute("INSERT INTO " + t + " (t) VALUES ('')");
        for (const QString &setting : GetParam().roleSettings)
            admin->execute("ALTER ROLE " + role + " SET " + setting);

        ConnectionConfig config = testServerConfig(get("VARN_TEST_PG_DATABASE"), role);
        workspace = std::make_shared<WorkspaceModel>(config, QStringLiteral("rounding"), nullptr);
        QCoro::waitFor(workspace->connectAndLoad());
        ASSERT_TRUE(workspace->status().isConnected()) << workspace->lastError().value_or("").toStdString();
        browse = browseOf(table);
        ASSERT_TRUE(browse);
        ASSERT_EQ(browse->rows().size(), rowCount());

        // The user changes the session's settings once the table is open.
        for (const QString &statement : GetParam().tabStatements) {
            runInTab(QString(statement).replace("%shadow%", shadow));
            // The tab says when the program set its encoding back.
            const QStringList messages = workspace->activeQueryTab()->messages();
            EXPECT_EQ(messages.size(), statement.contains("client_encoding") ? 2 : 1) << messages.join('\n').toStdString();
        }
        settingsBefore = runInTab(userSettings).value(0, 0).displayText();
        QCoro::waitFor(browse->reloadFromStart());
        ASSERT_EQ(browse->error(), std::nullopt) << browse->error().value_or("").toStdString();
        ASSERT_EQ(browse->rows().size(), rowCount());
    }

    // Runs one statement in the workspace's query tab; its result.
    QueryResult runInTab(const QString &sql)
    {
        const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
        EXPECT_TRUE(tab);
        if (!tab)
            return {};
        tab->setSql(sql);
        tab->setSelectedRange({});
        QCoro::waitFor(tab->runAll());
        EXPECT_EQ(tab->results().size(), 1) << sql.toStdString() << ": " << tab->messages().join('\n').toStdString();
        return tab->results().value(0);
    }

    // What the user set is still set for the user's own statements.
    void expectTheUsersSettingsKept()
    {
        if (GetParam().tabStatements.isEmpty() && GetParam().roleSettings.isEmpty())
            return;
        EXPECT_EQ(runInTab(userSettings).value(0, 0).displayText(), settingsBefore);
    }

    void TearDown() override
    {
        closeWorkspace(browse, workspace);
        if (admin)
            cleanUp();
    }

    void cleanUp()
    {
        admin->execute("DROP SCHEMA IF EXISTS " + shadow + " CASCADE");
        admin->execute("DROP TABLE IF EXISTS " + qualified(table) + " CASCADE");
        for (const char *back : {"csv", "tsv", "sql", "json", "import", "copied"}) {
            for (const char *scope : {"page", "table"})
                admin->execute("DROP TABLE IF EXISTS " + qualified(backName(back, scope)));
        }
        admin->execute("DROP DOMAIN IF EXISTS public." + table + "_posint");
        admin->execute("DROP TYPE IF EXISTS public." + table + "_pair");
        admin->execute("DROP TYPE IF EXISTS public." + table + "_mood");
        admin->execute("DROP ROLE IF EXISTS " + role);
    }

    // Every type family the decoder knows, with a value that is easy to
    // lose: bounds, duplicate keys, escapes, time zones, exact numbers.
    struct Column
    {
        const char *name;
        QString type;
        QString value;
    };
    QList<Column> columns() const
    {
        const QString p = "public." + table;
        return {
            {"b", "boolean", "false"},
            {"by", "bytea", "'\\x00ff0a'"},
            {"ch", "\"char\"", "'a'"},
            {"nm", "name", "'pg_class'"},
            {"t", "text", "'plain'"},
            {"vc", "varchar(20)", "'varying'"},
            {"bp", "char(4)", "'ab'"},
            {"j", "json", "'{\"a\":1,\"a\":2,\"b\":1.10,\"c\":12345678901234567890,\"d\":\"\\u00e9\"}'"},
            {"jb", "jsonb", "'{\"b\": 2, \"a\": [1, 2.50, null]}'"},
            {"x", "xml", "'<a x=\"1\">t</a>'"},
            {"i2", "int2", "-32768"},
            {"i4", "int4", "2147483647"},
            {"i8", "int8", "-9223372036854775808"},
            {"o", "oid", "4294967295"},
            {"f4", "float4", "1::float4 / 3::float4"},
            {"f8", "float8", "1::float8 / 3"},
            {"n", "numeric", "12345678901234567890.120"},
            {"m", "money", "'-1234.56'"},
            {"u", "uuid", "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'"},
            {"d", "date", "'0001-12-31 BC'"},
            {"dd", "date", "'2026-02-01'"},
            {"tm", "time", "'24:00:00'"},
            {"tz", "timetz", "'12:00:00+00:19:32'"},
            {"ts", "timestamp", "'294276-12-31 23:59:59.999999'"},
            {"tstz", "timestamptz", "'2024-02-29 13:14:15.5+02'"},
            {"iv", "interval", "'-13 mons -2 days 00:00:00.000001'"},
            {"iv2", "interval", "'-1 days -02:00:00'"},
            {"ip", "inet", "'2001:db8::1/64'"},
            {"cd", "cidr", "'10.0.0.0/8'"},
            {"mc", "macaddr", "'08:00:2b:01:02:03'"},
            {"mc8", "macaddr8", "'08:00:2b:01:02:03:04:05'"},
            {"bt", "bit(3)", "B'101'"},
            {"vb", "varbit", "B''"},
            {"pt", "point", "'(0.1,1e20)'"},
            {"ls", "lseg", "'[(0,0),(1,1)]'"},
            {"bx", "box", "'(1,1),(0,0)'"},
            {"ln", "line", "'{1,-1,0}'"},
            {"ci", "circle", "'<(0,0),1>'"},
            {"pa", "path", "'[(0,0),(1,1)]'"},
            {"pg", "polygon", "'((0,0),(1,1),(1,0))'"},
            {"tv", "tsvector", "$$'it''s':2B 'a\\b':1C café$$"},
            {"tq", "tsquery", "'cat & dog'"},
            {"lsn", "pg_lsn", "'0/16B3748'"},
            {"r", "int4range", "'(,5]'"},
            {"mr", "int4multirange", "'{[1,3),[5,7)}'"},
            {"ai", "int4[]", "'[0:2]={1,NULL,3}'"},
            {"at", "text[]", "ARRAY['', 'NULL', 'a,b', 'q\"x', 'a\\b', E'line\\nbreak']"},
            {"e", p + "_mood", "'in between'"},
            {"c", p + "_pair", "ROW(2, 'a\"b\\c')"},
            {"dm", p + "_posint", "42"},
        };
    }
    QStringList columnNames() const
    {
        QStringList names;
        for (const Column &column : columns())
            names.append(column.name);
        return names;
    }
    QString columnDefinitions() const
    {
        QStringList parts;
        for (const Column &column : columns())
            parts.append(QString::fromLatin1(column.name) + " " + column.type);
        return parts.join(", ");
    }
    QString fullRow() const
    {
        QStringList values;
        for (const Column &column : columns())
            values.append(column.value);
        return values.join(", ");
    }
    qsizetype rowCount() const { return 1 + 4 + trickyTexts.size() + 1; }

    static QString qualified(const QString &name) { return SQLIdentifier::qualified(u"public", name); }
    QString backName(const char *format, const char *scope) const
    {
        return table + "_" + QString::fromLatin1(format) + "_" + QString::fromLatin1(scope);
    }

    std::shared_ptr<DataBrowseModel> browseOf(const QString &name)
    {
        return loadedBrowser(*workspace, *admin, "public", name);
    }

    // Each row's columns but the key, as the server writes them, by key.
    QStringList rowTexts(const QString &name, const QString &where = QString())
    {
        const QueryResult result =
            admin->execute("SELECT ROW(" + columnNames().join(", ") + ")::text FROM " + qualified(name) + " " + where
                           + " ORDER BY id");
        QStringList rows;
        for (qsizetype r = 0; r < result.rowCount(); ++r)
            rows.append(result.displayText(r, 0));
        return rows;
    }

    // Rows whose floats differ in a single bit from the table's row with
    // the same key (or, with `pairs`, the given pairs of keys).
    qint64 floatBitDifferences(const QString &name, const QString &pairs = QString())
    {
        const QString join = pairs.isEmpty() ? "b.id = a.id" : pairs;
        return admin
            ->execute("SELECT count(*)::int8 FROM " + qualified(table) + " a JOIN " + qualified(name) + " b ON "
                      + join
                      + " WHERE float4send(a.f4) IS DISTINCT FROM float4send(b.f4)"
                        " OR float8send(a.f8) IS DISTINCT FROM float8send(b.f8)")
            .value(0, 0)
            .intValue();
    }

    // The page position of the row with this key.
    qsizetype rowWithKey(qint64 id) const
    {
        const QList<ResultRow> &rows = browse->rows();
        for (qsizetype row = 0; row < rows.size(); ++row) {
            if (rows[row].values.value(0) == PGValue::fromInt(id))
                return row;
        }
        ADD_FAILURE() << "no row " << id;
        return 0;
    }

    void expectEqualToTheTable(const QString &name)
    {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(rowTexts(name), rowTexts(table));
        EXPECT_EQ(floatBitDifferences(name), 0);
    }

    QString exportFile(ExportFormat format, ExportScope scope, const QString &nullToken)
    {
        const QString path =
            dir.filePath(QStringLiteral("%1-%2.%3").arg(scope == ExportScope::entireTable ? "table" : "page")
                             .arg(int(format))
                             .arg(fileExtension(format)));
        exportBrowsed(*browse, qualified(table), path, format, scope, nullToken, format == ExportFormat::csv);
        return path;
    }

    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        return file.readAll();
    }

    QString createBack(const char *format, const char *scope)
    {
        const QString back = backName(format, scope);
        admin->execute("CREATE TABLE " + qualified(back) + " (LIKE " + qualified(table) + ")");
        admin->execute("GRANT ALL ON " + qualified(back) + " TO " + role);
        return back;
    }

    // psql from the test cluster's binaries, as the administrator.
    QString runPsql(const QString &path)
    {
        QProcess psql;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PGPASSWORD", get("VARN_TEST_PG_ADMIN_PASSWORD"));
        environment.insert("PGCLIENTENCODING", "UTF8");
        psql.setProcessEnvironment(environment);
        psql.start(get("VARN_TEST_PG_BIN") + "/psql",
                   {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-f", path,
                    QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 sslmode=verify-full sslrootcert=%5")
                        .arg(get("VARN_TEST_PG_HOST"), get("VARN_TEST_PG_PORT"), get("VARN_TEST_PG_DATABASE"),
                             get("VARN_TEST_PG_ADMIN_USER"), get("VARN_TEST_PG_CA"))});
        EXPECT_TRUE(psql.waitForFinished(30000));
        EXPECT_EQ(psql.exitCode(), 0);
        return QString::fromUtf8(psql.readAllStandardError());
    }

    QTemporaryDir dir;
    std::unique_ptr<PostgresSession> admin;
    const QString table = "round_trip_" + QString::number(::getpid());
    const QString role = "varn_rounding_" + QString::number(::getpid());
    const QString shadow = "shadow_" + QString::number(::getpid());
    QString settingsBefore;
    std::shared_ptr<WorkspaceModel> workspace;
    std::shared_ptr<DataBrowseModel> browse;
};

TEST_P(RoundTripServerTest, EveryExportLoadsBackEqualToTheTable)
{
    EXPECT_EQ(admin->execute("SELECT count(*)::int8 FROM " + qualified(table)).value(0, 0).intValue(), rowCount());
    for (const ExportScope scope : {ExportScope::currentPage, ExportScope::entireTable}) {
        const char *scopeName = scope == ExportScope::entireTable ? "table" : "page";
        SCOPED_TRACE(scopeName);

        const QString csv = exportFile(ExportFormat::csv, scope, QString());
        const QString csvBack = createBack("csv", scopeName);
        admin->execute("COPY " + qualified(csvBack) + " FROM '" + csv + "' WITH (FORMAT csv, HEADER true)");
        expectEqualToTheTable(csvBack);

        const QString tsv = exportFile(ExportFormat::tsv, scope, QStringLiteral("\\N"));
        const QString tsvBack = createBack("tsv", scopeName);
        admin->execute("COPY " + qualified(tsvBack) + " FROM '" + tsv + "' WITH (FORMAT text)");
        expectEqualToTheTable(tsvBack);

        const QString sql = exportFile(ExportFormat::sqlInsert, scope, QString());
        const QString sqlBack = createBack("sql", scopeName);
        QByteArray statements = contents(sql);
        ASSERT_TRUE(statements.startsWith("INSERT INTO " + qualified(table).toUtf8() + " ("));
        statements.replace("INSERT INTO " + qualified(table).toUtf8() + " (",
                           "INSERT INTO " + qualified(sqlBack).toUtf8() + " (");
        const QString edited = dir.filePath(QStringLiteral("%1-back.sql").arg(scopeName));
        QFile file(edited);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(statements);
        file.close();
        EXPECT_EQ(runPsql(edited), QString());
        expectEqualToTheTable(sqlBack);

        const QString json = exportFile(ExportFormat::json, scope, QString());
        const QString jsonBack = createBack("json", scopeName);
        admin->execute("INSERT INTO " + qualified(jsonBack) + " SELECT r.* FROM json_array_elements($1::json) e, "
                           "json_populate_record(NULL::" + qualified(jsonBack) + ", e) r",
                       {QString::fromUtf8(contents(json))});
        expectEqualToTheTable(jsonBack);

        // Varn's own import of its own CSV, with the sheet's defaults.
        const QString importBack = createBack("import", scopeName);
        EXPECT_EQ(importCsv(browseOf(importBack), csv), QStringLiteral("Imported %1 rows.").arg(rowCount()));
        expectEqualToTheTable(importBack);
    }

    // The page and the entire table give the same files.
    for (const ExportFormat format : allExportFormats()) {
        SCOPED_TRACE(toText(format).toStdString());
        const QString token = format == ExportFormat::tsv ? QStringLiteral("\\N") : QString();
        EXPECT_EQ(contents(exportFile(format, ExportScope::currentPage, token)),
                  contents(exportFile(format, ExportScope::entireTable, token)));
    }

    // The page's rows copied as SQL INSERT statements, run in the tab.
    const QString copied = createBack("copied", "page");
    const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
    tab->setSql(CopyRendering::sqlInsert(qualified(copied), browse->resultColumns(), browse->rows()));
    tab->setSelectedRange({});
    QCoro::waitFor(tab->runAll());
    EXPECT_EQ(tab->results().size(), rowCount()) << tab->messages().join('\n').toStdString();
    expectEqualToTheTable(copied);
    expectTheUsersSettingsKept();
}

TEST_P(RoundTripServerTest, ASaveWithoutAnEditSendsNothingAndADuplicateEqualsItsSource)
{
    const qsizetype text = columnNames().indexOf("t") + 1; // after the key
    const QStringList before = rowTexts(table);
    for (qsizetype row = 0; row < browse->rows().size(); ++row) {
        SCOPED_TRACE(row);
        QList<std::optional<QString>> saves;
        CellViewerSheet sheet(CellViewerContext::open(browse.get(), row, text),
                              [&saves](std::optional<QString> value) { saves.append(value); });
        sheet.open();
        sheet.findChild<QPushButton *>("cell-save")->click();
        EXPECT_TRUE(saves.isEmpty());
    }
    EXPECT_EQ(rowTexts(table), before);

    // An edit in one place keeps every other character of the value.
    const qsizetype crlfRow = rowWithKey(6); // after the full row and the four float rows
    ASSERT_EQ(browse->rows()[crlfRow].values[text].displayText(), trickyTexts[0]);
    const CellViewerContext context = CellViewerContext::open(browse.get(), crlfRow, text);
    CellViewerSheet sheet(context, CellViewerSheet::updateInModel(context));
    sheet.open();
    QTextCursor cursor(sheet.findChild<QPlainTextEdit *>("cell-editor")->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText("!");
    sheet.findChild<QPushButton *>("cell-save")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return admin->execute("SELECT t FROM " + qualified(table) + " WHERE id = 6").displayText(0, 0)
            == trickyTexts[0] + "!";
    }, 10000));

    // Every row duplicated equals its source but for the key.
    for (qint64 source = 1; source <= 5; ++source) {
        SCOPED_TRACE(source);
        QCoro::waitFor(browse->duplicateRow(rowWithKey(source)));
        ASSERT_EQ(browse->error(), std::nullopt) << browse->error().value_or("").toStdString();
        const qint64 copy = admin->execute("SELECT max(id)::int8 FROM " + qualified(table)).value(0, 0).intValue();
        EXPECT_EQ(rowTexts(table, QStringLiteral("WHERE id = %1").arg(copy)),
                  rowTexts(table, QStringLiteral("WHERE id = %1").arg(source)));
        EXPECT_EQ(floatBitDifferences(table, QStringLiteral("a.id = %1 AND b.id = %2").arg(source).arg(copy)), 0);
    }

    // A row inserted with the texts the cell editor starts from for the
    // full row, and another row edited to them, equal the full row. A json
    // value is left out: the editor indents it.
    const ResultRow full = browse->rows()[rowWithKey(1)];
    const QList<ResultColumn> &shown = browse->resultColumns();
    const qint64 edited = 2;
    QList<MutationSQL::InsertValue> values;
    for (qsizetype column = 1; column < shown.size(); ++column) {
        if (shown[column].name == "j")
            continue;
        const PGValue &value = full.values[column];
        const std::optional<QString> text =
            value.isNull() ? std::nullopt : std::optional(cellInitialText(value, shown[column]));
        values.append({shown[column].name, browse->columns()[column].typeName,
                       text ? std::optional(PGValue::string(*text)) : std::optional(PGValue::null())});
        QCoro::waitFor(browse->updateCell(rowWithKey(edited), column, text));
        ASSERT_EQ(browse->error(), std::nullopt) << shown[column].name.toStdString() << ": "
                                                 << browse->error().value_or("").toStdString();
    }
    try {
        QCoro::waitFor(browse->insertRow(values));
    } catch (...) {
        ADD_FAILURE() << errorText(std::current_exception()).toStdString();
    }
    const qint64 inserted = admin->execute("SELECT max(id)::int8 FROM " + qualified(table)).value(0, 0).intValue();
    admin->execute("UPDATE " + qualified(table) + " SET j = (SELECT j FROM " + qualified(table)
                   + " WHERE id = 1) WHERE id IN (" + QString::number(edited) + ", " + QString::number(inserted) + ")");
    for (const qint64 copy : {edited, inserted}) {
        SCOPED_TRACE(copy);
        EXPECT_EQ(rowTexts(table, QStringLiteral("WHERE id = %1").arg(copy)), rowTexts(table, "WHERE id = 1"));
        EXPECT_EQ(floatBitDifferences(table, QStringLiteral("a.id = 1 AND b.id = %1").arg(copy)), 0);
    }
    expectTheUsersSettingsKept();
}

INSTANTIATE_TEST_SUITE_P(Settings, RoundTripServerTest, ::testing::ValuesIn(settingsCases),
                         [](const ::testing::TestParamInfo<SettingsCase> &info) { return info.param.name; });

} // namespace
