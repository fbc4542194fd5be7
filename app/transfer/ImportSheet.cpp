/*
 * A modal dialog for importing a CSV file into the browsed relation. The user picks a file, sets
 * its delimiter, encoding, header row and NULL token, maps each target column to a field, sees a
 * three-row preview and runs the import. Each option change is written into m_state and followed
 * by startRead, which reads the file on a QtConcurrent worker. Only the newest read's result is
 * handed back to m_state. updateView derives every widget's text, visibility and enablement from
 * m_state and the flags m_isImporting, m_readsPending and m_readingShown. runImport passes the
 * mapped columns and reader to ImportJob, whose signals feed progress, the report and the run's
 * end back into the view.
 */
#include "transfer/ImportSheet.h"

#include "model/DataBrowseModel.h"
#include "common/SystemColor.h"
#include "common/TextStyle.h"
#include "core/WhenFinished.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace varn {

namespace {

// Gives a control the caption font derived from its own font, so the option labels and their
// controls match in size.
void setSmall(QWidget *control)
{
    control->setFont(captionFont(control->font()));
}

// A small bar that says work runs, without a measure of how far.
QProgressBar *busyBar(QWidget *parent, const QString &name)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(name);
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy animation instead of a
    // percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedWidth(80);
    return bar;
}

} // namespace

// m_state is built with Reads::byOwner. Its reload() reads only in the atOnce mode, so every read
// is started here by startRead rather than inside the state.
ImportSheet::ImportSheet(std::shared_ptr<DataBrowseModel> browse, QWidget *parent)
    : QDialog(parent), m_browse(std::move(browse)),
      m_state(m_browse->columns(), ImportSheetState::Reads::byOwner)
{
    setObjectName(QStringLiteral("import-sheet"));
    setWindowTitle(tr("Import CSV"));
    setWindowModality(Qt::WindowModal);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    // Plain text, so a relation name containing markup characters is shown literally.
    auto *title = new QLabel(QStringLiteral("Import CSV into ") + m_browse->relation().name, this);
    title->setObjectName(QStringLiteral("import-title"));
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    title->setFont(headline);
    layout->addWidget(title);

    auto *fileRow = new QHBoxLayout;
    auto *choose = new QPushButton(QStringLiteral("Choose File\u2026"), this);
    choose->setObjectName(QStringLiteral("import-choose-file"));
    // Without auto-default, focusing this button does not take over Enter; Enter stays with
    // Import, the default button.
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, &ImportSheet::chooseFile);
    m_fileName = new QLabel(this);
    m_fileName->setObjectName(QStringLiteral("import-file-name"));
    m_fileName->setTextFormat(Qt::PlainText);
    makeSecondary(m_fileName);
    fileRow->addWidget(choose);
    fileRow->addWidget(m_fileName, 1);
    layout->addLayout(fileRow);

    m_options = new QWidget(this);
    auto *options = new QHBoxLayout(m_options);
    options->setContentsMargins(0, 0, 0, 0);
    options->setSpacing(16);
    // Puts a small label before its control in the options row, makes the label the control's
    // buddy and fixes the control's width.
    const auto labelled = [this, options](const QString &text, QWidget *control, int width) {
        auto *pair = new QHBoxLayout;
        pair->setSpacing(4);
        auto *label = new QLabel(text, m_options);
        setSmall(label);
        label->setBuddy(control);
        setSmall(control);
        control->setFixedWidth(width);
        pair->addWidget(label);
        pair->addWidget(control);
        options->addLayout(pair);
    };
    m_delimiter = new QComboBox(m_options);
    m_delimiter->setObjectName(QStringLiteral("import-delimiter"));
    // The item data is the delimiter itself; the handler below passes currentData() straight to
    // the state.
    m_delimiter->addItem(QStringLiteral("Comma"), QStringLiteral(","));
    m_delimiter->addItem(QStringLiteral("Tab"), QStringLiteral("\t"));
    m_delimiter->addItem(QStringLiteral("Semicolon"), QStringLiteral(";"));
    labelled(QStringLiteral("Delimiter"), m_delimiter, 100);
    m_encoding = new QComboBox(m_options);
    m_encoding->setObjectName(QStringLiteral("import-encoding"));
    // The enum travels as an int in the item data and is cast back in the handler. UTF-8 comes
    // first, so it is index 0.
    for (ImportEncoding encoding : {ImportEncoding::utf8, ImportEncoding::latin1, ImportEncoding::utf16})
        m_encoding->addItem(importEncodingLabel(encoding), int(encoding));
    labelled(QStringLiteral("Encoding"), m_encoding, 120);
    m_hasHeader = new QCheckBox(QStringLiteral("First row is header"), m_options);
    m_hasHeader->setObjectName(QStringLiteral("import-has-header"));
    setSmall(m_hasHeader);
    options->addWidget(m_hasHeader);
    m_nullToken = new QLineEdit(m_options);
    m_nullToken->setObjectName(QStringLiteral("import-null-token"));
    m_nullToken->setPlaceholderText(QStringLiteral("none"));
    labelled(QStringLiteral("NULL token"), m_nullToken, 110);
    options->addStretch(1);
    layout->addWidget(m_options);

    // Each option change updates the state and starts a fresh read, which supersedes any read
    // still running.
    connect(m_delimiter, &QComboBox::currentIndexChanged, this, [this] {
        m_state.setDelimiter(m_delimiter->currentData().toString());
        startRead();
    });
    connect(m_encoding, &QComboBox::currentIndexChanged, this, [this] {
        m_state.setEncoding(ImportEncoding(m_encoding->currentData().toInt()));
        startRead();
    });
    connect(m_hasHeader, &QCheckBox::toggled, this, [this](bool on) {
        m_state.setHasHeader(on);
        startRead();
    });
    // The NULL token is debounced. Each keystroke updates the state at once and restarts this 400
    // ms timer, and the file is re-read only when it fires. Example: typing "NA" quickly gives one
    // read 400 ms after the "A".
    m_nullTokenPause = new QTimer(this);
    m_nullTokenPause->setSingleShot(true);
    m_nullTokenPause->setInterval(400);
    connect(m_nullTokenPause, &QTimer::timeout, this, &ImportSheet::startRead);
    connect(m_nullToken, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state.setNullToken(text);
        m_nullTokenPause->start();
        // Refreshes at once so Import is disabled while the timer runs, because isReading() counts
        // an active timer.
        updateView();
    });
    connect(m_nullToken, &QLineEdit::editingFinished, this, [this] {
        // Enter or focus loss ends the wait early. If the timer has already fired, the read has
        // already started and nothing is repeated.
        if (m_nullTokenPause->isActive()) {
            m_nullTokenPause->stop();
            startRead();
        }
    });

    m_readerSection = new QWidget(this);
    auto *readerLayout = new QVBoxLayout(m_readerSection);
    readerLayout->setContentsMargins(0, 0, 0, 0);
    readerLayout->setSpacing(10);
    m_caption = new QLabel(m_readerSection);
    m_caption->setObjectName(QStringLiteral("import-caption"));
    readerLayout->addWidget(m_caption);
    m_mapping = new QScrollArea(m_readerSection);
    m_mapping->setObjectName(QStringLiteral("import-mapping"));
    m_mapping->setWidgetResizable(true);
    m_mapping->setFrameShape(QFrame::NoFrame);
    // SetMinimumSize makes the grid widget's minimumSizeHint cover every mapping row;
    // growForMappingList measures that height.
    auto *grid = new QWidget(m_mapping);
    m_mappingGrid = new QGridLayout(grid);
    m_mappingGrid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_mappingGrid->setContentsMargins(0, 0, 0, 0);
    m_mappingGrid->setSizeConstraint(QLayout::SetMinimumSize);
    m_mapping->setWidget(grid);
    readerLayout->addWidget(m_mapping, 1);
    m_preview = new QGroupBox(QStringLiteral("Preview (first 3 rows)"), m_readerSection);
    m_preview->setObjectName(QStringLiteral("import-preview"));
    auto *previewLayout = new QVBoxLayout(m_preview);
    previewLayout->setSpacing(2);
    const QFont mono = captionMonospaceFont(font());
    // Always three labels, to match the "first 3 rows" title; updateView hides those without a
    // row.
    for (int i = 0; i < 3; ++i) {
        auto *line = new QLabel(m_preview);
        line->setObjectName(QStringLiteral("import-preview-line"));
        line->setTextFormat(Qt::PlainText);
        line->setFont(mono);
        // An ignored horizontal policy keeps a long preview line from widening the dialog.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        previewLayout->addWidget(line);
        m_previewLines.append(line);
    }
    readerLayout->addWidget(m_preview);
    // A file the import would refuse says why as soon as it is read.
    m_refusal = errorCaption(m_readerSection, QStringLiteral("import-refusal"));
    readerLayout->addWidget(m_refusal);
    // Takes what the list, at its full height, leaves.
    readerLayout->addStretch(0);
    layout->addWidget(m_readerSection, 1);

    // A large file takes a moment to read: say so while it does.
    m_readingRow = new QWidget(this);
    // Hidden until a read has run for 200 ms; see startRead.
    auto *readingLayout = new QHBoxLayout(m_readingRow);
    readingLayout->setContentsMargins(0, 0, 0, 0);
    auto *readingBar = busyBar(m_readingRow, QStringLiteral("import-reading-progress"));
    m_readingLabel = new QLabel(m_readingRow);
    m_readingLabel->setObjectName(QStringLiteral("import-reading-text"));
    m_readingLabel->setTextFormat(Qt::PlainText);
    m_readingLabel->setFont(captionFont(font()));
    makeSecondary(m_readingLabel);
    readingLayout->addWidget(readingBar);
    readingLayout->addWidget(m_readingLabel, 1);
    m_readingRow->setVisible(false);
    layout->addWidget(m_readingRow);

    m_readError = errorCaption(this, QStringLiteral("import-read-error"));
    layout->addWidget(m_readError);

    m_progressRow = new QWidget(this);
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    // The import's progress is shown only as a busy bar and a text from the job, never as a
    // fraction.
    m_progress = busyBar(m_progressRow, QStringLiteral("import-progress"));
    m_progressLabel = new QLabel(m_progressRow);
    m_progressLabel->setObjectName(QStringLiteral("import-progress-text"));
    m_stop = new QPushButton(QStringLiteral("Stop"), m_progressRow);
    m_stop->setObjectName(QStringLiteral("import-stop"));
    m_stop->setAutoDefault(false);
    connect(m_stop, &QPushButton::clicked, this, &ImportSheet::stopImport);
    progressLayout->addWidget(m_progress);
    progressLayout->addWidget(m_progressLabel);
    progressLayout->addWidget(m_stop);
    progressLayout->addStretch(1);
    layout->addWidget(m_progressRow);

    m_report = new QLabel(this);
    m_report->setObjectName(QStringLiteral("import-report"));
    m_report->setTextFormat(Qt::PlainText);
    m_report->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_report->setWordWrap(true);
    m_report->setFont(captionFont(font()));
    layout->addWidget(m_report);

    // Holds the buttons at the bottom while no file is read.
    layout->addStretch(0);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("import-close"));
    m_close->setAutoDefault(false);
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject); // Escape rejects as well
    QPushButton *close = m_close;
    m_import = new QPushButton(QStringLiteral("Import"), this);
    m_import->setObjectName(QStringLiteral("import-import"));
    // As the default button, Enter in the NULL token field triggers Import too; runImport repeats
    // the enablement checks for that reason.
    m_import->setDefault(true);
    connect(m_import, &QPushButton::clicked, this, &ImportSheet::runImport);
    buttons->addWidget(close);
    buttons->addWidget(m_import);
    layout->addLayout(buttons);

    // Applies the no-file state first, so hidden sections do not count in the minimum size used
    // below.
    updateView();
    // At least 560 by 420, and never narrower than the options row needs
    // (the layout keeps that as the minimum).
    resize(std::max(560, minimumSizeHint().width()), std::max(420, minimumSizeHint().height()));
}

ImportSheet::~ImportSheet()
{
    // Tells the last read's worker to stop between chunks. The worker holds its own shared pointer
    // to the flag, so the flag outlives the sheet.
    if (m_stopRead)
        *m_stopRead = true;
}

bool ImportSheet::isReading() const
{
    // True while any read worker has not finished, or while a typed NULL token still waits for its
    // debounced read.
    return m_readsPending > 0 || m_nullTokenPause->isActive();
}

// Escape reaches reject() even while Close is disabled, so the import check is repeated here.
void ImportSheet::reject()
{
    // The run holds the session: the sheet stays, with its progress and
    // Stop, so the user sees why the other screens wait.
    if (m_isImporting)
        return;
    QDialog::reject();
}

void ImportSheet::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open when its title-bar close button is used during an
    // import.
    if (m_isImporting) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void ImportSheet::chooseFile()
{
    // WA_DeleteOnClose frees the panel once it closes. open() shows it window-modally without
    // blocking, and fileSelected fires only when a file is accepted.
    auto *panel = new QFileDialog(this, tr("Choose CSV File"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setFileMode(QFileDialog::ExistingFile);
    panel->setNameFilters({tr("Text files (*.csv *.tsv *.txt)"), tr("All files (*)")});
    connect(panel, &QFileDialog::fileSelected, this, &ImportSheet::takeFile);
    panel->open();
}

void ImportSheet::takeFile(const QString &path)
{
    // Guards against an empty selection, which would otherwise replace the chosen file with
    // nothing.
    if (path.isEmpty())
        return;
    // The state then clears the old report and turns header guessing back on for the new file.
    m_state.chooseFile(path);
    // The typed token is part of this read.
    m_nullTokenPause->stop();
    startRead();
}

void ImportSheet::startRead()
{
    // Before a file is chosen, option changes only update the state; there is nothing to read.
    if (!m_state.filePath())
        return;
    m_nullTokenPause->stop();
    // Each read gets a generation number. Its result is taken only if that number is still the
    // latest. Example: reads 1 and 2 are started; read 1 ends first, pending goes 2→1 and its
    // result is dropped; read 2 ends, pending goes 1→0 and it is taken.
    const quint64 generation = ++m_readGeneration;
    ++m_readsPending;
    // The superseded read's flag is set so its worker gives up between chunks. The new read gets a
    // fresh flag so that stopping it later does not affect any other read.
    if (m_stopRead)
        *m_stopRead = true;
    m_stopRead = std::make_shared<std::atomic<bool>>(false);
    const QFuture<ImportFileRead> reading
        = QtConcurrent::run([request = m_state.readRequest(), stop = m_stopRead] {
              return readImportFile(request, [stop] { return stop->load(); });
          });
    // The sheet may be closed while a large file is read.
    whenFinished(reading, this, [this, generation](QFuture<ImportFileRead> read) {
        // Counted down for every read, dropped or not, so isReading() stays true until all workers
        // are done.
        --m_readsPending;
        if (generation != m_readGeneration)
            return;
        // takeResult() moves the ImportFileRead out of the future into the state, which may
        // replace the header guess and the mapping.
        m_state.takeRead(read.takeResult());
        updateView();
    });
    // Only a read that takes a moment shows that it runs.
    QTimer::singleShot(200, this, [this, generation] {
        if (generation == m_readGeneration && m_readsPending > 0) {
            m_readingShown = true;
            updateView();
        }
    });
    // Refreshes at once, which disables Import while the read runs.
    updateView();
}

void ImportSheet::runImport()
{
    // Mirrors the Import button's enablement, since Enter can reach runImport directly.
    if (!m_state.reader() || m_isImporting || isReading() || m_state.refusal())
        return;
    // A null job means the run did not start; the sheet stays as it was.
    const QPointer<ImportJob> job = ImportJob::start(m_browse, m_state.mappedColumns(), *m_state.reader());
    if (!job)
        return;
    m_job = job;
    m_isImporting = true;
    m_cancelRequested = false;
    // Clears the previous run's report so it is not shown beside the new progress.
    m_state.setReport(std::nullopt);
    // Every 100th row: only the text changes.
    connect(job, &ImportJob::progressTextChanged, this, [this](const QString &text) {
        // Kept in m_progressText so updateView can reapply it and progressText() can return it.
        m_progressText = text;
        m_progressLabel->setText(text);
    });
    connect(job, &ImportJob::reportChanged, this, [this](const QString &report) {
        m_state.setReport(report);
        updateView();
    });
    // The job's end frees Close, Escape and the window's close button again, and re-enables
    // Import.
    connect(job, &ImportJob::finished, this, [this] {
        m_isImporting = false;
        updateView();
    });
    updateView();
}

void ImportSheet::stopImport()
{
    m_cancelRequested = true;
    // m_job is a QPointer, so it is null once the job object is gone, and stop() is only called on
    // a live job.
    if (m_job)
        m_job->stop();
}

void ImportSheet::buildMappingRows()
{
    // Called only when a reader exists. With an unchanged header the rows, and the pickers'
    // connections, are kept. Example: a new NULL token re-reads the same header, so nothing is
    // rebuilt.
    const QStringList header = m_state.reader()->header();
    if (m_shownHeader == header)
        return;
    m_shownHeader = header;
    // Empties the grid, deleting each row's widgets; takeAt(0) returns null once no item is left.
    while (QLayoutItem *item = m_mappingGrid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_mappingPickers.clear();
    QWidget *grid = m_mappingGrid->parentWidget();
    int row = 0;
    // One row per target column, in m_state.targets() order. updateView relies on that order when
    // it indexes m_mappingPickers by target.
    for (const ColumnInfo &column : m_state.targets()) {
        auto *name = new QLabel(column.name, grid);
        name->setTextFormat(Qt::PlainText);
        name->setFixedWidth(140);
        auto *type = new QLabel(column.typeName, grid);
        type->setTextFormat(Qt::PlainText);
        type->setFont(captionFont(font()));
        type->setFixedWidth(130);
        makeSecondary(type);
        auto *picker = new QComboBox(grid);
        picker->setObjectName(QStringLiteral("import-map-") + column.name);
        picker->setAccessibleName(column.name);
        // Item 0 means skip and carries an invalid QVariant. Field i is at combo index i + 1, the
        // offset updateView uses.
        picker->addItem(QStringLiteral("\u2014 skip (use default) \u2014"), QVariant());
        for (qsizetype i = 0; i < header.size(); ++i)
            picker->addItem(header[i], QVariant::fromValue(i));
        // The column name is captured by value, so the handler still works after the row's labels
        // are deleted.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, name = column.name] {
            const QVariant data = picker->currentData();
            m_state.setFieldFor(name, data.isValid() ? std::optional(data.value<qsizetype>()) : std::nullopt);
            updateView();
        });
        m_mappingGrid->addWidget(name, row, 0);
        m_mappingGrid->addWidget(type, row, 1);
        m_mappingGrid->addWidget(picker, row, 2);
        // Shown now, not on the next turn of the event loop, so that the
        // list's height counts them.
        for (QWidget *cell : {static_cast<QWidget *>(name), static_cast<QWidget *>(type), static_cast<QWidget *>(picker)})
            cell->show();
        m_mappingPickers.append(picker);
        ++row;
    }
    // Sizing is deferred to the end of updateView, after every other widget has its final text and
    // visibility.
    m_growPending = true;
}

void ImportSheet::growForMappingList()
{
    // The list shows every column's row: the sheet grows for them, as far
    // as the screen allows (the list scrolls beyond that), and never
    // shrinks by itself. Room to spare goes below the preview.
    const int rows = m_mappingGrid->parentWidget()->minimumSizeHint().height() + 2 * m_mapping->frameWidth();
    // The list may take no more than its rows need, and its minimum is released so the layout
    // reports its natural height.
    m_mapping->setMaximumHeight(rows);
    m_mapping->setMinimumHeight(0);
    layout()->activate();
    const int missing = rows - m_mapping->height();
    if (missing <= 0)
        return;
    // The sheet grows to at most 90% of the screen's available height, or just by the missing
    // amount when there is no screen. Example: rows 500 and list 200 give missing 300; with a
    // screen of 1000, most is 900; a 700-high sheet grows by 200, and the list scrolls for the
    // last 100.
    const int most = screen() ? screen()->availableGeometry().height() * 9 / 10 : height() + missing;
    const int grow = std::min(missing, std::max(0, most - height()));
    // Fixing the list's new minimum makes the layout give the added height to the list and not to
    // the stretches.
    m_mapping->setMinimumHeight(m_mapping->height() + grow);
    resize(width(), height() + grow);
}

void ImportSheet::fitPreviewLines()
{
    // Marks over capitals (Ö, É, Ñ) and some descenders reach past the
    // font's ascent and descent, where a label of one line's height would
    // cut them: every line gets the room the tallest of them needs. What
    // lies past the widest sheet is never seen, and not measured.
    constexpr qsizetype measured = 1000;
    // All preview lines share one font (set in the constructor), so one set of metrics serves them
    // all.
    const QFontMetrics metrics(m_previewLines.first()->font());
    int above = 0;
    int below = 0;
    for (const QLabel *line : std::as_const(m_previewLines)) {
        if (line->text().isEmpty())
            continue;
        const QRect ink = metrics.boundingRect(line->text().left(measured));
        // The ink's top is negative above the baseline. Example: ascent 12 and an ink top of −14
        // leave 2 pixels above. Likewise, a descent of 3 and an ink bottom of 4 give 4 + 1 − 3 = 2
        // below.
        above = std::max(above, -ink.top() - metrics.ascent());
        below = std::max(below, ink.bottom() + 1 - metrics.descent());
    }
    for (QLabel *line : std::as_const(m_previewLines))
        line->setContentsMargins(0, above, 0, below);
}

// Can run any number of times. It redraws only from the state and the flags, apart from rebuilding
// rows once per new header and growing once per rebuild.
void ImportSheet::updateView()
{
    const std::optional<QString> &path = m_state.filePath();
    m_fileName->setText(path ? QFileInfo(*path).fileName() : QStringLiteral("No file selected"));
    m_options->setVisible(path.has_value());
    {
        // Blocked, so showing a guessed header does not emit toggled. That would call
        // setHasHeader, turn off guessing and start another read.
        const QSignalBlocker blockHeader(m_hasHeader);
        m_hasHeader->setChecked(m_state.hasHeader());
    }

    const std::optional<CSVFile> &reader = m_state.reader();
    m_readerSection->setVisible(reader.has_value());
    if (reader) {
        m_caption->setText(*m_state.caption());
        buildMappingRows();
        for (qsizetype i = 0; i < m_mappingPickers.size(); ++i) {
            const std::optional<qsizetype> field = m_state.fieldFor(m_state.targets()[i].name);
            // Blocked, so showing the mapping does not write it back through the picker's handler.
            const QSignalBlocker block(m_mappingPickers[i]);
            m_mappingPickers[i]->setCurrentIndex(field ? int(*field) + 1 : 0);
        }
        const QStringList lines = m_state.previewLines();
        for (qsizetype i = 0; i < m_previewLines.size(); ++i) {
            m_previewLines[i]->setVisible(i < lines.size());
            // One line each: a field's own line break ends what is shown.
            QString line = i < lines.size() ? lines[i] : QString();
            // A quoted field may contain a line break. The line is cut at the first CR or LF and
            // ends with an ellipsis.
            const qsizetype lineEnd = line.indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
            if (lineEnd >= 0)
                line = line.left(lineEnd) + QStringLiteral("\u2026");
            m_previewLines[i]->setText(line);
        }
        fitPreviewLines();
    }

    // Once no read is pending, the reading row goes away until the next slow read.
    if (m_readsPending == 0)
        m_readingShown = false;
    m_readingRow->setVisible(m_readingShown);
    if (path)
        m_readingLabel->setText(QStringLiteral("Reading \u201c%1\u201d\u2026").arg(QFileInfo(*path).fileName()));
    const std::optional<QString> &readError = m_state.readError();
    m_readError->setVisible(readError.has_value());
    m_readError->setText(readError.value_or(QString()));

    m_progressRow->setVisible(m_isImporting);
    m_progressLabel->setText(m_progressText);

    const std::optional<QString> &report = m_state.report();
    m_report->setVisible(report.has_value());
    if (report) {
        m_report->setText(*report);
        QPalette palette = m_report->palette();
        // Rows imported into the user's open transaction are not committed yet.
        const QColor colour = !report->startsWith(QLatin1String("Imported")) ? systemColor::red()
            : report->contains(QLatin1String("not committed"))              ? systemColor::orange()
                                                                             : systemColor::green();
        palette.setColor(QPalette::WindowText, colour);
        m_report->setPalette(palette);
    }

    const std::optional<QString> refusal = m_state.refusal();
    m_refusal->setVisible(refusal.has_value());
    m_refusal->setText(refusal.value_or(QString()));

    // Import needs a reader, no refusal, no run in progress, no pending or debounced read and at
    // least one mapped column.
    m_import->setEnabled(reader.has_value() && !refusal && !m_isImporting && !isReading()
                         && !m_state.mappedColumns().isEmpty());
    // std::exchange clears the flag, so the sheet grows only once per rebuilt list, and only while
    // the reader section is shown.
    if (reader && std::exchange(m_growPending, false))
        growForMappingList();
    // Disabled during a run; the tooltip says why, since reject() and closeEvent also refuse to
    // close.
    m_close->setEnabled(!m_isImporting);
    m_close->setToolTip(m_isImporting ? QStringLiteral("Stop the import or wait for it to end") : QString());
}

} // namespace varn
