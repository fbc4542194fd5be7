// The import sheet's controls over a fake session: what shows before and
// after a file is chosen, the Import button's state, hand-made mapping
// choices across NULL-token typing, and a run started, stopped, keeping the
// sheet open while it runs and outliving the sheet.

#include "ImportFixture.h"
#include "common/SystemColor.h"
#include "transfer/ImportSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QtTest/QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varn;
using namespace varn::testing;
using namespace varn::importtest;

namespace {

// A named pipe the test writes a file into: a read of it takes only what
// the test writes, so the test knows where a read is when it is replaced
// or its sheet goes.
class FilePipe
{
public:
    explicit FilePipe(const QString &path) : m_path(QFile::encodeName(path))
    {
        EXPECT_EQ(::mkfifo(m_path.constData(), 0600), 0);
        // A read that has gone leaves the writer EPIPE, not a signal.
        m_oldHandler = ::signal(SIGPIPE, SIG_IGN);
    }
    ~FilePipe()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        ::signal(SIGPIPE, m_oldHandler);
    }
    FilePipe(const FilePipe &) = delete;
    FilePipe &operator=(const FilePipe &) = delete;

    // Opens the writing end once a read has opened the other.
    bool open()
    {
        const bool opened = waitUntil([this] {
            m_fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK);
            return m_fd >= 0;
        });
        if (opened)
            ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        return opened;
    }

    // Writes rows of text until `bytes` are written or the read has closed
    // its end; the bytes written.
    qint64 write(qint64 bytes)
    {
        const QByteArray block = QByteArray("1,a note\n").repeated(64 * 1024 / 9);
        qint64 written = 0;
        while (written < bytes) {
            const ssize_t n = ::write(m_fd, block.constData(), size_t(qMin<qint64>(block.size(), bytes - written)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_readerGone = errno == EPIPE;
                break;
            }
            written += n;
        }
        return written;
    }
    bool readerGone() const { return m_readerGone; }

    // No more: a read still going reaches the file's end.
    void close()
    {
        ::close(m_fd);
        m_fd = -1;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
    bool m_readerGone = false;
    sighandler_t m_oldHandler;
};

class ImportSheetTest : public ImportFixture
{
protected:
    template <typename T>
    T *child(const ImportSheet &sheet, const char *name)
    {
        T *widget = sheet.findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(widget) << name;
        return widget;
    }

    QPushButton *importButton(const ImportSheet &sheet) { return child<QPushButton>(sheet, "import-import"); }

    // The file is read on a worker: the sheet shows it once the read ends.
    static void takeFile(ImportSheet &sheet, const QString &path)
    {
        sheet.takeFile(path);
        EXPECT_TRUE(waitUntil([&] { return !sheet.isReading(); }));
    }
    static void waitForRead(const ImportSheet &sheet)
    {
        EXPECT_TRUE(waitUntil([&] { return !sheet.isReading(); }));
    }

    QTemporaryDir folder;
};

TEST_F(ImportSheetTest, ShowsTheFileItsMappingAndPreview)
{
    ImportSheet sheet(browse);
    sheet.show();
    EXPECT_EQ(child<QLabel>(sheet, "import-title")->text(), "Import CSV into orders");
    EXPECT_EQ(child<QLabel>(sheet, "import-file-name")->text(), "No file selected");
    EXPECT_FALSE(child<QWidget>(sheet, "import-delimiter")->isVisible());
    EXPECT_FALSE(child<QLabel>(sheet, "import-caption")->isVisible());
    EXPECT_FALSE(importButton(sheet)->isEnabled());
    EXPECT_TRUE(importButton(sheet)->isDefault());

    sheet.takeFile(writeFile(folder, "orders.csv", "ID,remark\n1,NULL\n2,b\n"));
    waitForRead(sheet);
    EXPECT_EQ(child<QLabel>(sheet, "import-file-name")->text(), "orders.csv");
    EXPECT_TRUE(child<QWidget>(sheet, "import-delimiter")->isVisible());
    EXPECT_TRUE(child<QCheckBox>(sheet, "import-has-header")->isChecked());
    EXPECT_EQ(child<QLabel>(sheet, "import-caption")->text(), "Column mapping — 2 data rows found");
    auto *id = child<QComboBox>(sheet, "import-map-id");
    auto *note = child<QComboBox>(sheet, "import-map-note");
    ASSERT_TRUE(id && note);
    EXPECT_EQ(id->count(), 3);
    EXPECT_EQ(id->itemText(0), "— skip (use default) —");
    EXPECT_EQ(id->currentText(), "ID");
    EXPECT_EQ(note->currentIndex(), 0);
    EXPECT_TRUE(importButton(sheet)->isEnabled());

    // Every picker on skip: nothing to import.
    id->setCurrentIndex(0);
    EXPECT_FALSE(importButton(sheet)->isEnabled());

    // Typing a NULL token reads the file once the typing pauses, not on
    // each keystroke, and keeps the choices made by hand.
    note->setCurrentIndex(2);
    QTest::keyClicks(child<QLineEdit>(sheet, "import-null-token"), "NULL");
    EXPECT_TRUE(sheet.isReading());
    EXPECT_FALSE(importButton(sheet)->isEnabled());
    EXPECT_EQ(sheet.state().reader()->firstRows().first().last(), "NULL") << "not read at each keystroke";
    waitForRead(sheet);
    EXPECT_EQ(id->currentIndex(), 0);
    EXPECT_EQ(note->currentText(), "remark");
    EXPECT_EQ(sheet.state().mappedColumns(), (QList<ImportColumn>{{"note", "text", 1}}));
    QStringList preview;
    for (QLabel *line : child<QGroupBox>(sheet, "import-preview")->findChildren<QLabel *>())
        if (line->isVisible())
            preview << line->text();
    EXPECT_EQ(preview, QStringList({"1 | ∅", "2 | b"}));

    // An encoding the file does not read in hides the mapping, disables
    // Import and says why.
    auto *readError = child<QLabel>(sheet, "import-read-error");
    EXPECT_FALSE(readError->isVisible());
    child<QComboBox>(sheet, "import-encoding")->setCurrentIndex(2);
    waitForRead(sheet);
    EXPECT_FALSE(child<QLabel>(sheet, "import-caption")->isVisible());
    EXPECT_FALSE(importButton(sheet)->isEnabled());
    EXPECT_TRUE(readError->isVisible());
    EXPECT_EQ(readError->text(), "The file is not valid UTF-16. Try UTF-8 or ISO Latin 1.");
    EXPECT_EQ(readError->palette().color(QPalette::WindowText), systemColor::red());
    child<QComboBox>(sheet, "import-encoding")->setCurrentIndex(0);
    waitForRead(sheet);
    EXPECT_FALSE(readError->isVisible());
}

// A file the import would refuse says so under the preview as soon as it
// is read, with Import disabled; a file that reads cleanly takes it away.
TEST_F(ImportSheetTest, AFileThatWouldBeRefusedSaysSoOnceReadWithImportDisabled)
{
    const struct
    {
        const char *name;
        QByteArray file;
        QString refusal;
    } cases[] = {
        {"a quote that never closes", "id,note\n1,a\n2,\"open\n3,c\n",
         "This file cannot be imported: the quoted field that opens on line 3 never closes."},
        {"a row of another field count", "id,note\n1,a\n2\n",
         "This file cannot be imported: row 2 has 1 field, but the header has 2 fields."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ImportSheet sheet(browse);
        sheet.show();
        takeFile(sheet, writeFile(folder, "refused.csv", c.file));
        auto *refusal = child<QLabel>(sheet, "import-refusal");
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->isVisible());
        EXPECT_EQ(refusal->text(), c.refusal);
        EXPECT_EQ(refusal->palette().color(QPalette::WindowText), systemColor::red());
        EXPECT_GT(refusal->y(), child<QGroupBox>(sheet, "import-preview")->y()) << "under the preview";
        EXPECT_TRUE(child<QGroupBox>(sheet, "import-preview")->isVisible());
        EXPECT_FALSE(importButton(sheet)->isEnabled());
        importButton(sheet)->click();
        EXPECT_FALSE(sheet.isImporting());
        EXPECT_FALSE(child<QLabel>(sheet, "import-report")->isVisible());

        takeFile(sheet, writeFile(folder, "clean.csv", "id,note\n1,a\n2,b\n"));
        EXPECT_FALSE(refusal->isVisible());
        EXPECT_TRUE(importButton(sheet)->isEnabled());
    }
    EXPECT_TRUE(session->statements().filter("BEGIN").isEmpty()) << "nothing was sent";
}

// A read replaced by a newer one, or whose sheet was closed, stops at the
// end of the chunk it is reading and lets go of the file; a replaced read's
// file is never shown. Without the stop it would read on to the file's end.
TEST_F(ImportSheetTest, AReadReplacedOrWhoseSheetClosedStopsAfterItsChunk)
{
    // Far more than a read takes after it was told to stop: the rest of
    // its chunk and what the pipe holds.
    const qint64 plenty = 16 * importReadChunkBytes;
    for (const bool closeSheet : {false, true}) {
        SCOPED_TRACE(closeSheet ? "the sheet closed" : "a newer read");
        const QString path = folder.filePath(closeSheet ? "closed.csv" : "replaced.csv");
        FilePipe pipe(path);
        auto *sheet = new ImportSheet(browse);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        const QPointer<ImportSheet> alive(sheet);
        sheet->show();
        sheet->takeFile(path);
        ASSERT_TRUE(pipe.open());
        EXPECT_EQ(pipe.write(importReadChunkBytes / 2), importReadChunkBytes / 2);

        if (closeSheet) {
            sheet->close();
            ASSERT_TRUE(waitUntil([&] { return !alive; }));
        } else {
            sheet->takeFile(writeFile(folder, "small.csv", "id,note\n1,a\n"));
        }
        const qint64 more = pipe.write(plenty);
        EXPECT_TRUE(pipe.readerGone()) << "the read went on";
        EXPECT_LT(more, 2 * importReadChunkBytes);
        pipe.close();

        if (!closeSheet) {
            waitForRead(*sheet);
            EXPECT_EQ(sheet->state().filePath(), folder.filePath("small.csv"));
            EXPECT_EQ(child<QLabel>(*sheet, "import-caption")->text(), "Column mapping — 1 data rows found");
            delete sheet;
        }
    }
    // Nothing is left reading.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
}

// The marks over capitals reach above the font's ascent, and a cedilla
// below its descent: each preview line is tall enough for all of them
// (a label centres its line in its contents, as documented).
TEST_F(ImportSheetTest, PreviewLinesAreTallEnoughForMarksOverCapitals)
{
    ImportSheet sheet(browse);
    sheet.show();
    takeFile(sheet, writeFile(folder, "marks.csv", QStringLiteral("id,note\n1,\u00d6lfass \u00c9lan \u00c5gren\n"
                                                                  "2,\u00d1and\u00fa \u00c7a\u0327\n3,plain\n")
                                                       .toUtf8()));
    QApplication::processEvents();
    int checked = 0;
    for (QLabel *line : child<QGroupBox>(sheet, "import-preview")->findChildren<QLabel *>()) {
        if (!line->isVisible())
            continue;
        SCOPED_TRACE(line->text().toStdString());
        const QFontMetrics metrics(line->font());
        const QRect ink = metrics.boundingRect(line->text());
        const QRect contents = line->contentsRect();
        const int baseline = contents.top() + (contents.height() - metrics.height()) / 2 + metrics.ascent();
        EXPECT_GE(baseline + ink.top(), 0) << "cut at the top";
        EXPECT_LE(baseline + ink.bottom(), line->height() - 1) << "cut at the bottom";
        EXPECT_EQ(line->height(), line->sizeHint().height());
        ++checked;
    }
    EXPECT_EQ(checked, 3);
}

// Options changed while a read runs: the read of the last options is the
// one shown, and a header set by hand is not taken back by the guess of a
// read started before.
TEST_F(ImportSheetTest, TheLastOptionsWinOverReadsStillRunning)
{
    ImportSheet sheet(browse);
    sheet.show();
    sheet.takeFile(writeFile(folder, "orders.csv", "id;note\n1;a\n2;b\n"));
    child<QCheckBox>(sheet, "import-has-header")->setChecked(false);
    child<QComboBox>(sheet, "import-delimiter")->setCurrentIndex(2); // semicolon
    waitForRead(sheet);
    EXPECT_FALSE(child<QCheckBox>(sheet, "import-has-header")->isChecked());
    EXPECT_EQ(sheet.state().reader()->header(), QStringList({"column1", "column2"}));
    EXPECT_EQ(child<QLabel>(sheet, "import-caption")->text(), "Column mapping — 3 data rows found");
}

// A table with many columns gets the sheet's room for its mapping list: the
// sheet grows for its rows, no row is squeezed, and with room enough every
// column's row shows without scrolling.
TEST_F(ImportSheetTest, TheMappingListTakesTheRoomItNeeds)
{
    QList<ColumnInfo> columns;
    QStringList names;
    for (int i = 1; i <= 14; ++i) {
        columns.append(sampleColumn(i, "column_" + QString::number(i), 25, "text"));
        names << "column_" + QString::number(i);
    }
    session->catalog.columns[ordersOID] = columns;
    auto wide = std::make_shared<DataBrowseModel>(workspace.get(), sampleRelation(ordersOID, "public", "orders"));
    QCoro::waitFor(wide->load());
    ASSERT_EQ(wide->columns().size(), 14);

    ImportSheet sheet(wide);
    sheet.show();
    const int height = sheet.height();
    takeFile(sheet, writeFile(folder, "wide.csv", (names.join(',') + "\n" + QString("x,").repeated(13) + "x\n").toUtf8()));
    QApplication::processEvents();
    EXPECT_GT(sheet.height(), height) << "the sheet grows for the rows, as far as the screen allows";
    // Made taller by the user (or on a larger screen), it shows them all.
    sheet.resize(sheet.width(), 900);
    QApplication::processEvents();
    auto *mapping = child<QScrollArea>(sheet, "import-mapping");
    ASSERT_TRUE(mapping);
    auto *last = child<QComboBox>(sheet, "import-map-column_14");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->currentText(), "column_14");
    for (int i = 1; i <= 14; ++i) {
        auto *picker = child<QComboBox>(sheet, ("import-map-column_" + std::to_string(i)).c_str());
        ASSERT_TRUE(picker);
        EXPECT_GE(picker->height(), picker->sizeHint().height()) << "row " << i << " is squeezed";
        EXPECT_EQ(picker->visibleRegion().boundingRect().height(), picker->height()) << "row " << i << " is out of sight";
    }
    EXPECT_EQ(mapping->verticalScrollBar()->maximum(), 0);
}

TEST_F(ImportSheetTest, ARunShowsProgressAndItsReport)
{
    auto sheet = std::make_unique<ImportSheet>(browse);
    sheet->show();
    takeFile(*sheet, writeFile(folder, "orders.csv", "id,note\n1,a\n2,b\n"));
    session->holdStatementsContaining("COMMIT");
    importButton(*sheet)->click();
    EXPECT_TRUE(sheet->isImporting());
    EXPECT_FALSE(importButton(*sheet)->isEnabled());
    EXPECT_TRUE(child<QPushButton>(*sheet, "import-stop")->isVisible());
    EXPECT_TRUE(child<QProgressBar>(*sheet, "import-progress")->isVisible());
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    session->holdStatementsContaining(QString());
    session->release();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isImporting(); }));
    auto *report = child<QLabel>(*sheet, "import-report");
    EXPECT_EQ(report->text(), "Imported 2 rows.");
    EXPECT_EQ(report->palette().color(QPalette::WindowText), systemColor::green());
    EXPECT_FALSE(child<QPushButton>(*sheet, "import-stop")->isVisible());
    EXPECT_TRUE(importButton(*sheet)->isEnabled());

    // Another file takes the outcome of the last run away, also one that does not read.
    takeFile(*sheet, writeFile(folder, "latin.csv", "id,note\n1,caf\xe9\n"));
    EXPECT_FALSE(report->isVisible());
    EXPECT_TRUE(child<QLabel>(*sheet, "import-read-error")->isVisible());
    takeFile(*sheet, writeFile(folder, "orders.csv", "id,note\n1,a\n2,b\n"));

    // Stop: the run fails at the row about to be sent, in red.
    session->holdStatementsContaining("BEGIN");
    importButton(*sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    child<QPushButton>(*sheet, "import-stop")->click();
    session->holdStatementsContaining(QString());
    session->release();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isImporting(); }));
    EXPECT_EQ(report->text(), "Import failed at row 1; transaction rolled back.\n"
                              "NOTICE: Import cancelled at row 1 [57014]");
    EXPECT_EQ(report->palette().color(QPalette::WindowText), systemColor::red());
    EXPECT_EQ(session->statements().last(), "ROLLBACK");

    // While a run holds the session the sheet stays open with its progress
    // and Stop, whether the user presses Close, Escape or the window's
    // close button; once the run ends it closes.
    session->holdStatementsContaining("COMMIT");
    importButton(*sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    EXPECT_FALSE(child<QPushButton>(*sheet, "import-close")->isEnabled());
    sheet->reject();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    sheet->close();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(child<QPushButton>(*sheet, "import-stop")->isVisible());
    session->holdStatementsContaining(QString());
    session->release();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isImporting(); }));
    EXPECT_TRUE(child<QPushButton>(*sheet, "import-close")->isEnabled());
    child<QPushButton>(*sheet, "import-close")->click();
    EXPECT_FALSE(sheet->isVisible());

    // A sheet destroyed during a run does not stop it: it commits and the
    // browser reloads.
    sheet->show();
    session->holdStatementsContaining("COMMIT");
    importButton(*sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    sheet.reset();
    const qsizetype before = session->calls().size();
    session->holdStatementsContaining(QString());
    session->release();
    ASSERT_TRUE(waitUntil([&] {
        const QList<FakeSession::Call> calls = session->calls().mid(before);
        return std::any_of(calls.begin(), calls.end(), [](const auto &c) { return c.sql.startsWith("SELECT \""); });
    }));
    EXPECT_EQ(session->statements()[before - 1], "COMMIT");
}

} // namespace
