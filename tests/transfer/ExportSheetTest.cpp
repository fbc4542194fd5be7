// The export sheet and its job over a fake session: suggested file names,
// which rows each scope writes, the bytes of each format, the options per
// format, the entire table as one streamed statement with its progress, and
// the failures: a failing statement, the workspace gone, a full disk and
// Cancel during a run, each leaving the earlier file as it was.

#include "transfer/ExportSheet.h"
#include "common/ButtonKeys.h"
#include "WorkspaceFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

using namespace varn;
using namespace varn::testing;

namespace {

// Key under which the catalog holds the orders columns and primary key. The browser's sample
// relation uses the same OID, so the page it loads has these two columns.
constexpr quint32 ordersOID = 10;

// A missing file reads as the marker "<missing>" instead of as no bytes. Without the marker, the
// empty SQL export expected below ("") would pass even when no file was written.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// Each test gets a fresh temporary folder for its files, plus a fake shop session whose orders
// table is answered by the responder below. It also gets a connected workspace and a browser
// already holding the table's first page of five rows.
class ExportSheetTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        // A fatal failure in SetUp skips the test body; every file the tests write goes into this
        // folder.
        ASSERT_TRUE(dir.isValid());
        session = shopSession();
        session->catalog.columns[ordersOID] = {sampleColumn(1, "id", 23, "integer", false),
                                               sampleColumn(2, "note", 25, "text")};
        session->catalog.constraints[ordersOID] = {primaryKey("orders_pkey", {"id"})};
        // A table of `tableRows` rows: id 1, 2, ... and a note that is NULL
        // for even ids; pages follow LIMIT and OFFSET, the whole table comes
        // without them.
        session->setResponder([this](const QString &sql, const SQLParameters &) -> QueryResult {
            // Only the entire-table statement comes without " LIMIT ", so failWholeTable breaks
            // whole-table exports while the browser's page loads keep working.
            if (failWholeTable && !sql.contains(" LIMIT "))
                throw PGServerError("ERROR", "42501", "permission denied for table orders");
            qint64 first = 1, last = tableRows;
            const auto match = QRegularExpression(" LIMIT (\\d+) OFFSET (\\d+)$").match(sql);
            if (match.hasMatch()) {
                // For "LIMIT 5 OFFSET 0", first becomes 0 + 1 = 1 and last becomes min(5, 0 + 5) =
                // 5. With no match and tableRows 12345, the rows run from 1 to 12345.
                first = match.captured(2).toLongLong() + 1;
                last = std::min(tableRows, first - 1 + match.captured(1).toLongLong());
            }
            QList<QStringList> rows;
            for (qint64 id = first; id <= last; ++id)
                rows.append({QString::number(id), id % 2 ? "note " + QString::number(id) : "<null>"});
            // The result carries the SELECT tag and the number of rows produced, as a server would
            // report them.
            return textResult({"id", "note"}, rows, "SELECT", rows.size());
        });
        workspace = makeWorkspace();
        connect(*workspace);
        browse = std::make_shared<DataBrowseModel>(workspace.get(),
                                                   sampleRelation(ordersOID, "public", "orders", RelationKind::table, 5));
        QCoro::waitFor(browse->load());
        // Every expected output of the current page below lists exactly ids 1 to 5, so the page
        // must hold five rows.
        ASSERT_EQ(browse->rows().size(), 5);
    }

    // The sheet takes the browser's current columns and page, plus the quoted qualified name from
    // which it suggests "public.orders.<extension>".
    std::unique_ptr<ExportSheet> browserSheet()
    {
        return std::make_unique<ExportSheet>(browse.get(), browse->resultColumns(), browse->rows(),
                                             "\"public\".\"orders\"");
    }

    // Exports and waits for the sheet to be done; true when it succeeded.
    static bool exportAndWait(ExportSheet &sheet, const QString &path)
    {
        sheet.exportTo(path);
        // Ten seconds leaves room for the streamed 12345-row export. Success needs both an
        // Accepted result and no error, so a run that ends with an error counts as a failure.
        EXPECT_TRUE(waitUntil([&] { return !sheet.isExporting(); }, 10000));
        return sheet.result() == QDialog::Accepted && !sheet.error();
    }

    // An entire-table export whose statement waits on the fake server; none
    // when it never gets there.
    std::unique_ptr<ExportSheet> startHeldTableExport(const QString &name)
    {
        // The fake server holds any statement on this table. The entire-table SELECT therefore
        // stays running while a test cancels, drops the workspace or deletes the sheet.
        session->holdStatementsContaining("FROM \"public\".\"orders\"");
        auto sheet = browserSheet();
        sheet->setScope(ExportScope::entireTable);
        sheet->exportTo(path(name));
        // Exactly one held statement shows that the job's SELECT has reached the server.
        if (!waitUntil([&] { return session->heldCount() == 1; }))
            return nullptr;
        return sheet;
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    // Files in the folder other than `keep`: a temporary file left behind.
    QStringList strayFiles(const QString &keep) const
    {
        // Hidden files are listed too, so a leftover temporary file whose name starts with a dot
        // still counts as stray.
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
        files.removeAll(keep);
        return files;
    }
    // The failure tests compare the target against this content after the run; it must still be
    // there to show that the target was never replaced.
    void writeOldFile(const QString &name)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("earlier content\n");
    }

    // The column types let the formats type each value: a JSON number, a SQL TRUE/FALSE, and so
    // on.
    static QList<ResultColumn> queryColumns()
    {
        return {{"n", 23, "int4", PGTypeKind::integer},
                {"label", 25, "text", PGTypeKind::text},
                {"ok", 16, "bool", PGTypeKind::boolean}};
    }
    // The values exercise quoting: a comma with double quotes, an apostrophe with a tab, and NULL
    // in both a text and a boolean column.
    static QList<ResultRow> queryRows()
    {
        return {ResultRow{{PGValue::fromInt(42), PGValue::string("a,\"b\""), PGValue::fromBool(true)}},
                ResultRow{{PGValue::fromInt(-1), PGValue::null(), PGValue::fromBool(false)}},
                ResultRow{{PGValue::fromInt(7), PGValue::string("it's\ttab"), PGValue::null()}}};
    }

    QTemporaryDir dir;
    std::shared_ptr<FakeSession> session;
    std::shared_ptr<WorkspaceModel> workspace;
    std::shared_ptr<DataBrowseModel> browse;
    qint64 tableRows = 5;
    bool failWholeTable = false;
};

// Quotes around identifiers are dropped and doubled quotes collapse, so "sales"."Big ""Deal"""
// becomes "sales.Big Deal.tsv". An unquoted name is kept as it is, and the format picks the
// extension.
TEST(ExportSheetNames, SuggestedFileNames)
{
    const struct
    {
        QString table;
        ExportFormat format;
        QString expected;
    } cases[] = {
        {"\"public\".\"orders\"", ExportFormat::csv, "public.orders.csv"},
        {"\"sales\".\"Big \"\"Deal\"\"\"", ExportFormat::tsv, "sales.Big Deal.tsv"},
        {"query_result", ExportFormat::json, "query_result.json"},
        {"query_result", ExportFormat::sqlInsert, "query_result.sql"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(suggestedExportFileName(c.table, c.format), c.expected) << c.table.toStdString();
}

// For CSV and TSV, a token is refused when it holds that format's delimiter, a double quote, or a
// CR or LF. A tab passes in CSV and a comma passes in TSV. JSON and SQL write no token, so
// anything passes for them.
TEST(ExportSheetNames, NullTokensThatWouldNotReadBackAreRefused)
{
    const struct
    {
        ExportFormat format;
        QString token;
        std::optional<QString> problem;
    } cases[] = {
        {ExportFormat::csv, "", std::nullopt},
        {ExportFormat::csv, "\\N", std::nullopt},
        {ExportFormat::csv, "NULL", std::nullopt},
        {ExportFormat::csv, "\t", std::nullopt},
        {ExportFormat::csv, ",", "The NULL token cannot hold a comma, the delimiter."},
        {ExportFormat::csv, "a\"b", "The NULL token cannot hold a double quote."},
        {ExportFormat::csv, "a\nb", "The NULL token cannot hold a line break."},
        {ExportFormat::csv, "\r", "The NULL token cannot hold a line break."},
        {ExportFormat::tsv, ",", std::nullopt},
        {ExportFormat::tsv, "a\tb", "The NULL token cannot hold a tab, the delimiter."},
        {ExportFormat::tsv, "\"", "The NULL token cannot hold a double quote."},
        {ExportFormat::tsv, "\n", "The NULL token cannot hold a line break."},
        {ExportFormat::json, ",\"\n", std::nullopt},
        {ExportFormat::sqlInsert, ",\"\n", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(nullTokenProblem(c.format, c.token), c.problem) << toText(c.format).toStdString() << " "
                                                                    << c.token.toStdString();
}

// The problem text follows the current format, and the same token text is checked again whenever
// the format changes. While the token is refused, both the button and a direct exportTo stay off.
TEST_F(ExportSheetTest, ANullTokenThatWouldNotReadBackKeepsExportOff)
{
    auto sheet = browserSheet();
    auto *token = sheet->findChild<QLineEdit *>("export-null-token");
    auto *problem = sheet->findChild<QLabel *>("export-null-token-problem");
    auto *button = sheet->findChild<QPushButton *>("export-button");
    ASSERT_TRUE(token && problem && button);
    EXPECT_FALSE(problem->isVisibleTo(sheet.get()));
    token->setText(",");
    EXPECT_TRUE(problem->isVisibleTo(sheet.get()));
    EXPECT_EQ(problem->text(), "The NULL token cannot hold a comma, the delimiter.");
    EXPECT_FALSE(button->isEnabled());
    sheet->exportTo(path("refused.csv"));
    // exportTo is refused outright: no job starts and no file is created.
    EXPECT_FALSE(sheet->isExporting());
    EXPECT_FALSE(QFile::exists(path("refused.csv")));
    sheet->setFormat(ExportFormat::json);
    EXPECT_FALSE(problem->isVisibleTo(sheet.get())) << "JSON writes no token";
    EXPECT_TRUE(button->isEnabled());
    sheet->setFormat(ExportFormat::tsv);
    EXPECT_TRUE(button->isEnabled()) << "a comma is no delimiter in TSV";
    token->setText("NULL");
    sheet->setFormat(ExportFormat::csv);
    EXPECT_FALSE(problem->isVisibleTo(sheet.get()));
    EXPECT_TRUE(button->isEnabled());
}

TEST_F(ExportSheetTest, TheSavePanelSuggestsTheNameAndTheChosenFileIsWritten)
{
    auto sheet = browserSheet();
    sheet->setFormat(ExportFormat::json);
    // Before the first export of the test process, the folder offered is the home folder.
    EXPECT_EQ(exportFolder(), QDir::homePath()) << "before any export: home, not the working folder";
    sheet->findChild<QPushButton *>("export-button")->click();
    auto *panel = sheet->findChild<QFileDialog *>("export-save-panel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->defaultSuffix(), "json");
    EXPECT_EQ(panel->directory().absolutePath(), QDir::homePath());
    EXPECT_EQ(panel->selectedFiles().value(0).section('/', -1), "public.orders.json");
    // The button only opens the save panel, which suggests the name from the table and format in
    // the home folder.
    EXPECT_FALSE(sheet->isExporting()) << "nothing starts before a file is chosen";

    // Choosing a name without an extension gets the format's.
    emit panel->fileSelected(path("chosen"));
    // The chosen name "chosen" had no extension, so the file read below is "chosen.json".
    ASSERT_TRUE(waitUntil([&] { return !sheet->isExporting(); }));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
    EXPECT_TRUE(readAll(path("chosen.json")).startsWith("[\n{\"id\":1,"));

    // The next export's panel opens where this one went.
    auto next = browserSheet();
    next->findChild<QPushButton *>("export-button")->click();
    auto *nextPanel = next->findChild<QFileDialog *>("export-save-panel");
    ASSERT_TRUE(nextPanel);
    // The new sheet's panel starts in the temporary folder because the previous export went there.
    // It suggests a CSV name because a new sheet starts on CSV.
    EXPECT_EQ(nextPanel->directory().absolutePath(), QDir(dir.path()).absolutePath());
    EXPECT_EQ(nextPanel->selectedFiles().value(0), QDir(dir.path()).absoluteFilePath("public.orders.csv"));
}

TEST_F(ExportSheetTest, EachScopeTakesItsRows)
{
    // Indices 3 and 0 pick the rows with ids 4 and 1, and 99 lies beyond the five-row page and is
    // dropped. The expected output writes id 1 before id 4, so selected rows follow page order,
    // not selection order.
    browse->setSelectedRowIndices({3, 0, 99});
    const struct
    {
        ExportScope scope;
        QByteArray expected;
    } cases[] = {
        {ExportScope::currentPage, "id,note\r\n1,note 1\r\n2,\r\n3,note 3\r\n4,\r\n5,note 5\r\n"},
        {ExportScope::selectedRows, "id,note\r\n1,note 1\r\n4,\r\n"},
        {ExportScope::entireTable, "id,note\r\n1,note 1\r\n2,\r\n3,note 3\r\n4,\r\n5,note 5\r\n"},
    };
    for (const auto &c : cases) {
        auto sheet = browserSheet();
        sheet->setScope(c.scope);
        const QString file = path(toText(c.scope) + ".csv");
        ASSERT_TRUE(exportAndWait(*sheet, file)) << sheet->error().value_or("").toStdString();
        EXPECT_EQ(readAll(file), c.expected) << toText(c.scope).toStdString();
    }

    // Nothing selected: only what begin() and end() write.
    browse->setSelectedRowIndices({});
    const struct
    {
        ExportFormat format;
        QByteArray expected;
    } empty[] = {{ExportFormat::csv, "id,note\r\n"},
                 {ExportFormat::tsv, "id\tnote\n"},
                 {ExportFormat::json, "[\n]\n"},
                 {ExportFormat::sqlInsert, ""}};
    // With no rows, CSV writes only its CRLF header, TSV writes its LF header, and JSON writes an
    // empty array. SQL INSERT writes nothing at all.
    for (const auto &c : empty) {
        auto sheet = browserSheet();
        sheet->setScope(ExportScope::selectedRows);
        sheet->setFormat(c.format);
        const QString file = path("none." + fileExtension(c.format));
        ASSERT_TRUE(exportAndWait(*sheet, file));
        EXPECT_EQ(readAll(file), c.expected) << toText(c.format).toStdString();
    }
}

// The sheet is built with a stale column and no rows. The file still holds id and note with five
// rows, which shows that the browser's columns and page are read when the export starts.
TEST_F(ExportSheetTest, TheBrowsersColumnsAndPageAtExportTimeCountNotThoseGivenAtCreation)
{
    auto sheet = std::make_unique<ExportSheet>(browse.get(), QList<ResultColumn>{{"stale", 25, "text", PGTypeKind::text}},
                                               QList<ResultRow>{}, "\"public\".\"orders\"");
    const QString file = path("page.tsv");
    sheet->setFormat(ExportFormat::tsv);
    ASSERT_TRUE(exportAndWait(*sheet, file));
    // TSV ends lines with LF only and writes a NULL note as an empty field.
    EXPECT_EQ(readAll(file), "id\tnote\n1\tnote 1\n2\t\n3\tnote 3\n4\t\n5\tnote 5\n");
}

TEST_F(ExportSheetTest, AQueryResultIsWrittenByteForByteWhateverTheScope)
{
    // CSV quotes a field holding a comma and doubles its quotes, so a,"b" becomes "a,""b""", while
    // its tab stays literal. TSV escapes the tab as \t and does not quote. JSON orders keys label,
    // n, ok and writes nulls. SQL doubles the apostrophe.
    const struct
    {
        ExportFormat format;
        bool header;
        QString nullToken;
        QByteArray expected;
    } cases[] = {
        {ExportFormat::csv, true, "", "n,label,ok\r\n42,\"a,\"\"b\"\"\",true\r\n-1,,false\r\n7,it's\ttab,\r\n"},
        {ExportFormat::csv, false, "NULL", "42,\"a,\"\"b\"\"\",true\r\n-1,NULL,false\r\n7,it's\ttab,NULL\r\n"},
        {ExportFormat::tsv, true, "\\N", "n\tlabel\tok\n42\ta,\"b\"\ttrue\n-1\t\\N\tfalse\n7\tit's\\ttab\t\\N\n"},
        {ExportFormat::json, true, "x",
         "[\n{\"label\":\"a,\\\"b\\\"\",\"n\":42,\"ok\":true},\n{\"label\":null,\"n\":-1,\"ok\":false},\n"
         "{\"label\":\"it's\\ttab\",\"n\":7,\"ok\":null}\n]\n"},
        {ExportFormat::sqlInsert, true, "x",
         "INSERT INTO query_result (\"n\", \"label\", \"ok\") VALUES (42, 'a,\"b\"', TRUE);\n"
         "INSERT INTO query_result (\"n\", \"label\", \"ok\") VALUES (-1, NULL, FALSE);\n"
         "INSERT INTO query_result (\"n\", \"label\", \"ok\") VALUES (7, 'it''s\ttab', NULL);\n"},
    };
    for (const auto &c : cases) {
        ExportSheet sheet(nullptr, queryColumns(), queryRows(), "query_result");
        sheet.setScope(ExportScope::selectedRows); // ignored without a browser
        sheet.setFormat(c.format);
        sheet.setIncludeHeader(c.header);
        sheet.setNullToken(c.nullToken);
        const QString file = path("result." + fileExtension(c.format));
        ASSERT_TRUE(exportAndWait(sheet, file));
        EXPECT_EQ(readAll(file), c.expected) << toText(c.format).toStdString();
        // A successful run leaves no temporary file beside its result.
        EXPECT_EQ(strayFiles("result." + fileExtension(c.format)).size(), qsizetype(0));
        // Removed so that, in the next case, this file is not counted by strayFiles as a leftover.
        QFile::remove(file);
    }
}

TEST_F(ExportSheetTest, OptionsShowPerFormatAndKeepTheirValues)
{
    ExportSheet query(nullptr, queryColumns(), queryRows(), "query_result");
    // A sheet without a browser hides the scope picker, since it only has the rows it was given.
    EXPECT_FALSE(query.findChild<QComboBox *>("export-scope")->isVisibleTo(&query)) << "no Rows picker";
    auto sheet = browserSheet();
    auto *header = sheet->findChild<QCheckBox *>("export-include-header");
    auto *token = sheet->findChild<QLineEdit *>("export-null-token");
    EXPECT_TRUE(sheet->findChild<QComboBox *>("export-scope")->isVisibleTo(sheet.get()));
    EXPECT_EQ(sheet->findChild<QComboBox *>("export-format")->currentText(), "CSV");
    EXPECT_EQ(sheet->findChild<QComboBox *>("export-scope")->currentText(), "Current page");
    EXPECT_TRUE(header->isChecked());
    EXPECT_EQ(token->placeholderText(), "empty");
    EXPECT_FALSE(sheet->findChild<QWidget *>("export-progress")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->findChild<QLabel *>("export-error")->isVisibleTo(sheet.get()));

    header->setChecked(false);
    token->setText("\\N");
    // The header box and the token field show only for CSV and TSV. Values set before they are
    // hidden survive a round trip through JSON and SQL.
    for (const ExportFormat format : allExportFormats()) {
        sheet->setFormat(format);
        const bool shown = format == ExportFormat::csv || format == ExportFormat::tsv;
        EXPECT_EQ(header->isVisibleTo(sheet.get()), shown) << toText(format).toStdString();
        EXPECT_EQ(token->isVisibleTo(sheet.get()), shown) << toText(format).toStdString();
    }
    sheet->setFormat(ExportFormat::csv);
    EXPECT_FALSE(header->isChecked());
    EXPECT_EQ(token->text(), "\\N");
}

TEST_F(ExportSheetTest, TheEntireTableIsOneStreamedStatementWithoutFilterOrSort)
{
    tableRows = 12345;
    // A filter, a raw WHERE and a sort are all set on the browser. The single statement expected
    // below has none of them, so an entire-table export ignores all three.
    browse->setFilterRules({FilterRule{QUuid::createUuid(), "note", "text", PGTypeKind::text, FilterOperator::contains, "1"}});
    browse->setFiltersEnabled(true);
    browse->setRawWhere("id > 3");
    browse->setRawWhereEnabled(true);
    QCoro::waitFor(browse->toggleSort("id"));

    auto sheet = browserSheet();
    sheet->setScope(ExportScope::entireTable);
    sheet->setFormat(ExportFormat::json);
    // Calls made while loading and sorting come before this count, so only the export's statements
    // are compared.
    const qsizetype callsBefore = session->calls().size();
    sheet->exportTo(path("all.json"));
    ASSERT_TRUE(sheet->job());
    QStringList progress;
    // The expected list implies one progress text for each 5000 rows written and a final one at
    // the full count.
    QObject::connect(sheet->job(), &ExportJob::progressTextChanged, sheet.get(),
                     [&] { progress.append(sheet->job()->progressText()); });
    ASSERT_TRUE(waitUntil([&] { return !sheet->isExporting(); }, 10000));
    ASSERT_EQ(sheet->error(), std::nullopt);

    const QList<FakeSession::Call> calls = session->calls().mid(callsBefore);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].sql, "SELECT \"id\", \"note\" FROM \"public\".\"orders\"") << "both write their text themselves";
    EXPECT_TRUE(calls[0].parameters.isEmpty());
    // The statement was sent with the job's stream batch size, so rows arrive in batches instead
    // of as one result.
    EXPECT_EQ(calls[0].batchRows, ExportJob::streamBatchRows) << "streamed";
    EXPECT_EQ(progress, (QStringList{"5000 rows…", "10000 rows…", "12345 rows…"}));
    EXPECT_EQ(sheet->progressText(), "12345 rows…");

    // Every value arrives as text and is typed again by its column, as on
    // a page: the ids are JSON numbers.
    const QByteArray json = readAll(path("all.json"));
    EXPECT_TRUE(json.startsWith("[\n{\"id\":1,\"note\":\"note 1\"},\n{\"id\":2,\"note\":null},")) << json.left(80).data();
    EXPECT_TRUE(json.endsWith(",\n{\"id\":12345,\"note\":\"note 12345\"}\n]\n"));
    // There is one line per row plus the "[" and "]" lines: 12345 + 2 = 12347 line feeds.
    EXPECT_EQ(json.count('\n'), 12345 + 2);
}

TEST_F(ExportSheetTest, AFailingStatementShowsTheErrorAndKeepsTheEarlierFile)
{
    failWholeTable = true;
    writeOldFile("orders.csv");
    auto sheet = browserSheet();
    sheet->setScope(ExportScope::entireTable);
    EXPECT_FALSE(exportAndWait(*sheet, path("orders.csv")));
    // A server error reads as severity, message and SQLSTATE code in brackets.
    EXPECT_EQ(sheet->error(), "ERROR: permission denied for table orders [42501]");
    auto *error = sheet->findChild<QLabel *>("export-error");
    EXPECT_TRUE(error->isVisibleTo(sheet.get()));
    EXPECT_EQ(error->text(), *sheet->error());
    // After a failure, the sheet stays open with Export available again for a retry.
    EXPECT_TRUE(sheet->findChild<QPushButton *>("export-button")->isEnabled());
    EXPECT_NE(sheet->result(), QDialog::Accepted) << "the sheet stays open";
    EXPECT_EQ(readAll(path("orders.csv")), "earlier content\n");
    EXPECT_EQ(strayFiles("orders.csv"), QStringList());

    // The next try clears the error and succeeds.
    failWholeTable = false;
    // The same sheet is used for the retry, and its earlier error is cleared when the run
    // succeeds.
    EXPECT_TRUE(exportAndWait(*sheet, path("orders.csv")));
    EXPECT_EQ(sheet->error(), std::nullopt);
    EXPECT_TRUE(readAll(path("orders.csv")).startsWith("id,note\r\n1,note 1\r\n"));
}

TEST_F(ExportSheetTest, TheWorkspaceGoingAwayDuringTheReadIsAnError)
{
    writeOldFile("orders.csv");
    auto sheet = startHeldTableExport("orders.csv");
    ASSERT_TRUE(sheet);
    workspace.reset(); // closes the session on a background thread

    ASSERT_TRUE(waitUntil([&] { return !sheet->isExporting(); }));
    // Both the run that was under way and any later run report the lost connection as "Not
    // connected.".
    EXPECT_EQ(sheet->error(), "Not connected.");
    EXPECT_EQ(readAll(path("orders.csv")), "earlier content\n");
    EXPECT_EQ(strayFiles("orders.csv"), QStringList());

    // Once gone, a new export fails at once.
    EXPECT_FALSE(exportAndWait(*sheet, path("orders.csv")));
    EXPECT_EQ(sheet->error(), "Not connected.");
}

TEST_F(ExportSheetTest, AFileThatCannotBeOpenedNamesItselfAndTheReason)
{
    ExportSheet sheet(nullptr, {{"n", 20, "int8", PGTypeKind::integer}}, {ResultRow{{PGValue::fromInt(1)}}},
                      "query_result");
    // The parent folder does not exist, so the file cannot be opened for writing.
    const QString target = path("no such folder/out.csv");
    EXPECT_FALSE(exportAndWait(sheet, target));
    ASSERT_TRUE(sheet.error());
    // File errors name the path in curly quotes and append the system's reason, with none of the
    // server error's severity or code.
    EXPECT_TRUE(sheet.error()->startsWith("Could not open “" + target + "”: ")) << sheet.error()->toStdString();
    EXPECT_GT(sheet.error()->size(), QString("Could not open “" + target + "”: ").size()) << "with the reason";
    EXPECT_FALSE(sheet.error()->contains("ERROR")) << sheet.error()->toStdString();
    EXPECT_FALSE(sheet.error()->contains("[")) << "no server error code";
}

TEST_F(ExportSheetTest, AFullDiskIsAnErrorAndLeavesNoPartialFile)
{
    writeOldFile("big.tsv");
    QList<ResultRow> rows;
    // 2000 rows of about 100 characters each make roughly 200 KB of TSV, well past the 64 KiB
    // limit set below.
    for (int i = 0; i < 2000; ++i)
        rows.append(ResultRow{{PGValue::fromInt(i), PGValue::string(QString(100, QLatin1Char('x')))}});
    ExportSheet sheet(nullptr, {{"n", 20, "int8", PGTypeKind::integer}, {"t", 25, "text", PGTypeKind::text}}, rows,
                      "query_result");
    sheet.setFormat(ExportFormat::tsv);

    // Files of this process may not grow past 64 KiB, as on a full disk.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write past the size limit fails with EFBIG ("File too large")
    // instead of the signal ending the test process.
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool succeeded = exportAndWait(sheet, path("big.tsv"));
    // The limit and handler are restored right after the run, before any assertion, so later tests
    // and the test runner's own output are unaffected.
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(succeeded);
    ASSERT_TRUE(sheet.error());
    EXPECT_TRUE(sheet.error()->startsWith("Could not write “" + path("big.tsv"))) << sheet.error()->toStdString();
    // The cause is named (a full disk: "No space left on device").
    EXPECT_TRUE(sheet.error()->endsWith("”: File too large")) << sheet.error()->toStdString();
    EXPECT_FALSE(sheet.error()->contains("[")) << "no server error code";
    // The earlier file is intact and no partly written temporary file remains.
    EXPECT_EQ(readAll(path("big.tsv")), "earlier content\n");
    EXPECT_EQ(strayFiles("big.tsv"), QStringList());
}

TEST_F(ExportSheetTest, CancelDuringARunStopsItAndCommitsNothing)
{
    writeOldFile("orders.csv");
    auto sheet = startHeldTableExport("orders.csv");
    ASSERT_TRUE(sheet);
    // The QPointer shows when the job deletes itself, which happens after the sheet has closed.
    QPointer<ExportJob> job = sheet->job();
    std::optional<ExportJob::Outcome> outcome;
    QObject::connect(job, &ExportJob::finished, [&](ExportJob::Outcome o) { outcome = o; });
    EXPECT_TRUE(sheet->findChild<QWidget *>("export-progress")->isVisibleTo(sheet.get()));
    EXPECT_FALSE(sheet->findChild<QPushButton *>("export-button")->isEnabled());

    sheet->findChild<QPushButton *>("export-cancel")->click();
    // Cancel rejects the sheet at once; the job's cancelled outcome arrives later, once the held
    // statement ends.
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(*outcome, ExportJob::Outcome::cancelled);
    EXPECT_EQ(session->cancelCount(), 1) << "the waiting statement was cancelled on the server";
    EXPECT_TRUE(waitUntil([&] { return job.isNull(); })) << "the job lets itself go";
    EXPECT_EQ(readAll(path("orders.csv")), "earlier content\n");
    EXPECT_EQ(strayFiles("orders.csv"), QStringList());
}

TEST_F(ExportSheetTest, AStopAfterTheLastRowsCommitsNothing)
{
    // The stop comes with the progress of the last rows, after the last
    // check among the rows: only the check before the file is put in place
    // can see it.
    tableRows = ExportJob::progressRows;
    QList<ResultRow> rows;
    for (qint64 id = 1; id <= tableRows; ++id)
        rows.append(ResultRow{{PGValue::fromInt(id), PGValue::null()}});
    for (const bool streamed : {false, true}) {
        SCOPED_TRACE(streamed ? "streamed" : "rows in hand");
        writeOldFile("orders.csv");
        // writeFile is called directly, with no sheet or job, so its progress and stop-check
        // callbacks can be driven by hand.
        ExportRequest request;
        request.path = path("orders.csv");
        request.columns = browse->resultColumns();
        // The streamed request casts each column to text, as the entire-table path reads values as
        // text; the other request hands the rows over directly.
        if (streamed)
            request.statement = SQLFragment{"SELECT \"id\"::text AS \"id\", \"note\"::text AS \"note\" FROM \"public\".\"orders\"", {}};
        else
            request.rows = rows;
        bool stopped = false;
        QList<qint64> progress;
        const auto onProgress = [&](qint64 written) {
            progress.append(written);
            if (written == tableRows)
                stopped = true; // Cancel pressed right after the last batch
        };
        // The job's stop check: it throws once a stop has been requested.
        const auto check = [&] {
            if (stopped)
                throw std::runtime_error("stopped");
        };
        // The check must run after the last progress report and before the file is moved into
        // place; its throw leaves writeFile.
        EXPECT_THROW(ExportJob::writeFile(request, session.get(), onProgress, check), std::runtime_error);
        // Exactly one progress report, at the full row count.
        EXPECT_EQ(progress, QList<qint64>{tableRows});
        EXPECT_EQ(readAll(path("orders.csv")), "earlier content\n");
        EXPECT_EQ(strayFiles("orders.csv"), QStringList());
    }
}

TEST_F(ExportSheetTest, TheJobOutlivesItsSheet)
{
    // No earlier file is written here, so the content read at the end comes only from the job.
    auto sheet = startHeldTableExport("orders.csv");
    ASSERT_TRUE(sheet);
    QPointer<ExportJob> job = sheet->job();
    sheet.reset();
    // Releasing the held statement after the sheet is gone lets the job finish on its own; it then
    // writes the full table and deletes itself.
    session->release();
    ASSERT_TRUE(waitUntil([&] { return job.isNull(); }));
    EXPECT_EQ(readAll(path("orders.csv")), "id,note\r\n1,note 1\r\n2,\r\n3,note 3\r\n4,\r\n5,note 5\r\n");
}

// Return presses the button that has the focus: on Cancel it closes the
// sheet. In a field it presses Export, the default button.
TEST_F(ExportSheetTest, ReturnPressesTheFocusedButtonAndInAFieldExport)
{
    ButtonKeys::install();
    for (const bool onCancel : {true, false}) {
        SCOPED_TRACE(onCancel ? "Cancel" : "a field");
        auto sheet = browserSheet();
        // The window must be active for focus and the key press to reach the chosen widget.
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        QWidget *target = onCancel ? static_cast<QWidget *>(sheet->findChild<QPushButton *>("export-cancel"))
                                   : sheet->findChild<QLineEdit *>("export-null-token");
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);
        // On Cancel the sheet hides. In a field Export is pressed, which only opens the save
        // panel, so the sheet stays visible and its result remains Rejected.
        EXPECT_EQ(sheet->isVisible(), !onCancel);
        EXPECT_EQ(sheet->result(), QDialog::Rejected);
        EXPECT_EQ(sheet->findChild<QFileDialog *>("export-save-panel") != nullptr, !onCancel) << "Export pressed";
    }
}

} // namespace
