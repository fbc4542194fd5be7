/*
 * Sets up the export dialog's options: format, row scope, header row and NULL token. runExport
 * asks for a path in a save panel. exportTo then builds an ExportRequest through makeRequest,
 * starts an ExportJob and keeps it in m_job. onJobFinished closes the sheet on success or shows
 * the job's error. reject cancels a running job as the sheet closes. Every widget's visibility,
 * text and enabled state is derived from the sheet's state in updateVisibility, which each change
 * calls.
 */
#include "transfer/ExportSheet.h"

#include "common/ErrorText.h"
#include "common/TextStyle.h"
#include "data/BrowseSQL.h"
#include "postgres/SessionError.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace varn {

QString toText(ExportScope scope)
{
    // A value outside the enum falls through to an empty string.
    switch (scope) {
    case ExportScope::currentPage: return QStringLiteral("Current page");
    case ExportScope::selectedRows: return QStringLiteral("Selected rows");
    case ExportScope::entireTable: return QStringLiteral("Entire table (streamed)");
    }
    return {};
}

const QList<ExportScope> &allExportScopes()
{
    // This order sets the order of the picker's items, and setScope finds an item by its index in
    // this same list.
    static const QList<ExportScope> scopes = {ExportScope::currentPage, ExportScope::selectedRows,
                                              ExportScope::entireTable};
    return scopes;
}

QList<ResultRow> rowsAt(const QList<ResultRow> &page, const IndexSet &indices)
{
    // Indices outside the page are skipped. For example, a page of 3 rows with indices {1, 5}
    // gives only row 1.
    QList<ResultRow> rows;
    for (const qsizetype index : indices) {
        if (index >= 0 && index < page.size())
            rows.append(page.at(index));
    }
    return rows;
}

namespace {

// Takes the generated columns among `catalogColumns` (one per entry of
// `columns`, in the same order) out of `columns` and out of every row.
void leaveOutGeneratedColumns(QList<ResultColumn> &columns, QList<ResultRow> &rows,
                              const QList<ColumnInfo> &catalogColumns)
{
    // Walks from the last shared index down, so removing column i never shifts a column still to
    // be checked. For example, with a, b (generated) and c, step 2 keeps c, step 1 removes b from
    // the columns and from each row long enough to hold it, and step 0 keeps a. Columns past the
    // shorter list are never removed.
    for (qsizetype i = std::min(columns.size(), catalogColumns.size()) - 1; i >= 0; --i) {
        if (!catalogColumns[i].isGenerated)
            continue;
        columns.removeAt(i);
        for (ResultRow &row : rows) {
            if (i < row.values.size())
                row.values.removeAt(i);
        }
    }
}

} // namespace

std::optional<QString> nullTokenProblem(ExportFormat format, const QString &token)
{
    // Only CSV and TSV get a delimiter; every other format returns no problem below, whatever the
    // token.
    const QChar delimiter = format == ExportFormat::csv ? QLatin1Char(',')
                            : format == ExportFormat::tsv ? QLatin1Char('\t')
                                                          : QChar();
    if (delimiter.isNull())
        return std::nullopt;
    // The checks run in this order, so a CSV token holding both a comma and a quote reports the
    // comma. An empty token passes every check.
    if (token.contains(delimiter)) {
        return format == ExportFormat::csv ? QStringLiteral("The NULL token cannot hold a comma, the delimiter.")
                                           : QStringLiteral("The NULL token cannot hold a tab, the delimiter.");
    }
    if (token.contains(QLatin1Char('"')))
        return QStringLiteral("The NULL token cannot hold a double quote.");
    if (token.contains(QLatin1Char('\n')) || token.contains(QLatin1Char('\r')))
        return QStringLiteral("The NULL token cannot hold a line break.");
    return std::nullopt;
}

namespace {

// Where the last export of this run went.
QString &lastExportFolder()
{
    // Lives for the whole run of the program and stays empty until the first export picks a path.
    static QString folder;
    return folder;
}

} // namespace

QString exportFolder()
{
    const QString &last = lastExportFolder();
    // Falls back to the home folder when no export has run yet or the remembered folder is no
    // longer a directory.
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

QString suggestedExportFileName(const QString &tableName, ExportFormat format)
{
    QString base = tableName;
    // Only double quotes are removed, so a table name `"My Table"` becomes `My Table` followed by
    // a dot and the format's extension.
    base.remove(QLatin1Char('"'));
    return base + QLatin1Char('.') + fileExtension(format);
}

// m_hasBrowse records that a browser was given. exportTo can then tell a sheet made for loose
// result rows from one whose browser has since become null.
ExportSheet::ExportSheet(DataBrowseModel *browse, QList<ResultColumn> resultColumns, QList<ResultRow> resultRows,
                         QString tableName, QWidget *parent)
    : QDialog(parent),
      m_browse(browse),
      m_hasBrowse(browse != nullptr),
      m_resultColumns(std::move(resultColumns)),
      m_resultRows(std::move(resultRows)),
      m_tableName(std::move(tableName))
{
    setWindowTitle(QStringLiteral("Export"));
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(380);

    auto *stack = new QVBoxLayout(this);
    stack->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Export"), this);
    QFont headline = title->font();
    headline.setBold(true);
    headline.setPointSizeF(headline.pointSizeF() * 1.15);
    title->setFont(headline);
    stack->addWidget(title);

    m_form = new QFormLayout;
    m_form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    m_formatPicker = new QComboBox(this);
    m_formatPicker->setObjectName(QStringLiteral("export-format"));
    for (const ExportFormat format : allExportFormats())
        m_formatPicker->addItem(toText(format), QVariant::fromValue(int(format)));
    m_form->addRow(QStringLiteral("Format"), m_formatPicker);

    m_scopePicker = new QComboBox(this);
    m_scopePicker->setObjectName(QStringLiteral("export-scope"));
    for (const ExportScope scope : allExportScopes())
        m_scopePicker->addItem(toText(scope), QVariant::fromValue(int(scope)));
    m_form->addRow(QStringLiteral("Rows"), m_scopePicker);

    m_headerToggle = new QCheckBox(QStringLiteral("Include header row"), this);
    m_headerToggle->setObjectName(QStringLiteral("export-include-header"));
    m_headerToggle->setChecked(true);
    m_form->addRow(m_headerToggle);

    m_nullTokenField = new QLineEdit(this);
    m_nullTokenField->setObjectName(QStringLiteral("export-null-token"));
    m_nullTokenField->setPlaceholderText(QStringLiteral("empty"));
    m_nullTokenField->setFixedWidth(200);
    m_form->addRow(QStringLiteral("NULL token"), m_nullTokenField);
    m_nullTokenProblem = new QLabel(this);
    m_nullTokenProblem->setObjectName(QStringLiteral("export-null-token-problem"));
    m_nullTokenProblem->setTextFormat(Qt::PlainText);
    makeError(m_nullTokenProblem);
    m_nullTokenProblem->setFont(captionFont(m_nullTokenProblem->font()));
    m_form->addRow(QString(), m_nullTokenProblem);
    stack->addLayout(m_form);

    m_progressRow = new QWidget(this);
    m_progressRow->setObjectName(QStringLiteral("export-progress"));
    auto *progressLayout = new QHBoxLayout(m_progressRow);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto *spinner = new QProgressBar(m_progressRow);
    // An empty range makes the bar an indefinite busy indicator rather than a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 10);
    progressLayout->addWidget(spinner);
    m_progressLabel = new QLabel(m_progressRow);
    m_progressLabel->setObjectName(QStringLiteral("export-progress-text"));
    progressLayout->addWidget(m_progressLabel, 1);
    stack->addWidget(m_progressRow);

    m_errorLabel = errorCaption(this, QStringLiteral("export-error"));
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("export-cancel"));
    m_cancelButton->setAutoDefault(false);
    buttons->addWidget(m_cancelButton);
    m_exportButton = new QPushButton(QStringLiteral("Export\u2026"), this);
    m_exportButton->setObjectName(QStringLiteral("export-button"));
    m_exportButton->setDefault(true);
    buttons->addWidget(m_exportButton);
    stack->addLayout(buttons);

    // Format and token edits re-run updateVisibility, so the problem text and the Export button
    // follow each keystroke.
    connect(m_formatPicker, &QComboBox::currentIndexChanged, this, &ExportSheet::updateVisibility);
    connect(m_nullTokenField, &QLineEdit::textChanged, this, &ExportSheet::updateVisibility);
    connect(m_cancelButton, &QPushButton::clicked, this, &ExportSheet::reject);
    connect(m_exportButton, &QPushButton::clicked, this, &ExportSheet::runExport);
    // Puts the rows, progress and error areas in their start state before the sheet is shown.
    updateVisibility();
}

ExportFormat ExportSheet::format() const
{
    // The item data is the format's int value stored by addItem above.
    return ExportFormat(m_formatPicker->currentData().toInt());
}

void ExportSheet::setFormat(ExportFormat format)
{
    // The index in allExportFormats matches the picker because the items were added in that order;
    // a format not in the list gives -1, which clears the selection.
    m_formatPicker->setCurrentIndex(int(allExportFormats().indexOf(format)));
}

ExportScope ExportSheet::scope() const
{
    return ExportScope(m_scopePicker->currentData().toInt());
}

void ExportSheet::setScope(ExportScope scope)
{
    m_scopePicker->setCurrentIndex(int(allExportScopes().indexOf(scope)));
}

bool ExportSheet::includeHeader() const
{
    return m_headerToggle->isChecked();
}

void ExportSheet::setIncludeHeader(bool include)
{
    m_headerToggle->setChecked(include);
}

QString ExportSheet::nullToken() const
{
    return m_nullTokenField->text();
}

void ExportSheet::setNullToken(const QString &token)
{
    m_nullTokenField->setText(token);
}

void ExportSheet::updateVisibility()
{
    const bool delimited = format() == ExportFormat::csv || format() == ExportFormat::tsv;
    // The scope row shows only with a browser, since without one the sheet exports the rows it was
    // given. The header and NULL-token rows show only for CSV and TSV.
    m_form->setRowVisible(m_scopePicker, m_hasBrowse);
    m_form->setRowVisible(m_headerToggle, delimited);
    m_form->setRowVisible(m_nullTokenField, delimited);
    const std::optional<QString> problem = nullTokenProblem(format(), nullToken());
    m_form->setRowVisible(m_nullTokenProblem, problem.has_value());
    m_nullTokenProblem->setText(problem.value_or(QString()));
    m_progressRow->setVisible(isExporting());
    m_progressLabel->setText(m_progressText);
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    // Export stays disabled while a job runs or the token has a problem.
    m_exportButton->setEnabled(!isExporting() && !problem);
}

void ExportSheet::runExport()
{
    // Repeats the button's conditions, so a call while disabled cannot start a second export or
    // use a bad token.
    if (isExporting() || nullTokenProblem(format(), nullToken()))
        return;
    const ExportFormat chosen = format();
    const QString extension = fileExtension(chosen);
    auto *panel = new QFileDialog(this, QStringLiteral("Export"));
    panel->setObjectName(QStringLiteral("export-save-panel"));
    // open() below returns at once and the panel deletes itself when closed; the chosen path
    // arrives only through fileSelected.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    panel->setNameFilter(QStringLiteral("%1 (*.%2)").arg(toText(chosen), extension));
    panel->setDefaultSuffix(extension);
    // Not the program's working folder, which means nothing to the user.
    panel->setDirectory(exportFolder());
    panel->selectFile(suggestedExportFileName(m_tableName, chosen));
    // The extension is the one captured when the panel opened, so a format change while the panel
    // is up does not alter the suffix added here.
    connect(panel, &QFileDialog::fileSelected, this, [this, extension](const QString &path) {
        if (path.isEmpty())
            return;
        // A native panel may ignore the default suffix.
        exportTo(QFileInfo(path).suffix().isEmpty() ? path + QLatin1Char('.') + extension : path);
    });
    panel->open();
}

ExportRequest ExportSheet::makeRequest(const QString &path) const
{
    ExportRequest request;
    request.path = path;
    request.format = format();
    request.options = ExportOptions{includeHeader(), nullToken()};
    request.tableName = m_tableName;
    // Without a browser the scope picker is hidden and ignored: the columns and rows given at
    // construction are exported as they are.
    if (!m_hasBrowse) {
        request.columns = m_resultColumns;
        request.rows = m_resultRows;
        return request;
    }
    request.columns = m_browse->resultColumns();
    // The browser's catalog columns, which name the columns of the streamed SELECT for the entire
    // table.
    QList<ColumnInfo> selected = m_browse->columns();
    switch (scope()) {
    case ExportScope::currentPage:
        request.rows = m_browse->rows();
        break;
    case ExportScope::selectedRows:
        request.rows = rowsAt(m_browse->rows(), m_browse->selectedRowIndices());
        break;
    case ExportScope::entireTable:
        // Leaves request.rows empty; the statement set below supplies every row.
        break;
    }
    // The server refuses a value for a generated column in an INSERT, so a
    // file that names them would not load back.
    if (request.format == ExportFormat::sqlInsert) {
        leaveOutGeneratedColumns(request.columns, request.rows, m_browse->columns());
        selected.removeIf([](const ColumnInfo &column) { return column.isGenerated; });
    }
    // Built after generated columns are dropped from `selected`, so the streamed read yields the
    // same columns as request.columns.
    if (scope() == ExportScope::entireTable)
        request.statement = BrowseSQL::selectAll(m_browse->relation().schema, m_browse->relation().name, selected);
    return request;
}

void ExportSheet::exportTo(const QString &path)
{
    if (isExporting() || nullTokenProblem(format(), nullToken()))
        return;
    // The folder is remembered before the job runs, so the next save panel opens there even if
    // this export fails.
    lastExportFolder() = QFileInfo(path).absolutePath();
    if (m_hasBrowse && !m_browse) {
        // The browser went away with its workspace.
        setError(errorText(std::make_exception_ptr(SessionError::notConnected())));
        return;
    }
    ExportRequest request = makeRequest(path);
    // Without a browser there is no workspace or session, and the request carries rows rather than
    // a statement.
    WorkspaceModel *workspace = m_browse ? m_browse->workspace() : nullptr;
    std::shared_ptr<AsyncSession> session = workspace ? workspace->session() : nullptr;

    setError(std::nullopt);
    // The job deletes itself after finished(). progressTextChanged therefore reads it only through
    // m_job, which onJobFinished clears.
    m_job = ExportJob::start(std::move(request), std::move(session), workspace);
    connect(m_job, &ExportJob::progressTextChanged, this, [this] {
        if (m_job)
            setProgressText(m_job->progressText());
    });
    connect(m_job, &ExportJob::finished, this, &ExportSheet::onJobFinished);
    updateVisibility();
    emit exportingChanged();
}

void ExportSheet::onJobFinished(ExportJob::Outcome outcome)
{
    // The error is read before m_job is cleared. A cancelled outcome sets no error and does not
    // close the sheet here.
    const std::optional<QString> error = m_job ? m_job->error() : std::nullopt;
    m_job = nullptr;
    if (outcome == ExportJob::Outcome::succeeded)
        accept();
    else if (outcome == ExportJob::Outcome::failed)
        setError(error);
    updateVisibility();
    emit exportingChanged();
}

void ExportSheet::reject()
{
    // Cancel and Escape stop a running export: the file is not committed.
    if (m_job)
        m_job->cancel();
    // Closes the sheet at once; the job itself stops only when its next check sees the cancel.
    QDialog::reject();
}

void ExportSheet::setProgressText(const QString &text)
{
    m_progressText = text;
    updateVisibility();
}

void ExportSheet::setError(const std::optional<QString> &error)
{
    m_error = error;
    updateVisibility();
}

} // namespace varn
