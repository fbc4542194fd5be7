/*
 * Runs a dialog that builds a parameterized nearest-neighbor query over a vector column of one
 * table. Picking a table reads its columns and then its indexes from the session catalog, builds a
 * VectorQueryModel from them and installs it with setModel. From then on, widget edits go straight
 * into the model, and the model's signals call refreshFromModel to redraw every widget from it.
 * Insert into Editor appends the query with inlined values to the active query tab. Run executes
 * it with parameters under the model's search settings and hands the rows and a summary line to
 * that tab. Choices passed in at construction reselect their table and are restored once it loads.
 */
#include "query/VectorQueryBuilderSheet.h"

#include "common/ErrorText.h"
#include "common/SymbolLabel.h"
#include "common/SystemColor.h"
#include "common/TextStyle.h"
#include "core/NumberText.h"
#include "data/StatementSplitter.h"
#include "postgres/Introspector.h"
#include "postgres/LocalSettings.h"
#include "postgres/SessionError.h"
#include "model/QueryTabModel.h"
#include "session/AsyncSession.h"
#include "model/WorkspaceModel.h"

#include <QComboBox>
#include <QCoroFuture>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace varn {

namespace {

void makeSecondaryCaption(QLabel *label)
{
    makeSecondary(label);
    label->setFont(captionFont(label->font()));
}

// What a builder run brought back: the rows, and when they are fewer
// than asked, how many rows the table holds up to the limit.
struct SearchAnswer
{
    QueryResult result;
    // Stays empty when the search filled the limit, when the count query fails or returns other
    // than one row, or when its text does not parse.
    std::optional<qint64> availableRows;
};

// The message line of a builder run: "SELECT — 10 rows · 12 ms", and a
// word when an approximate index gave fewer rows than the table has.
QString runSummary(const SearchAnswer &answer, qint64 limit)
{
    const QueryResult &result = answer.result;
    // The duration is in seconds and %.0f rounds to whole milliseconds. For example, 3 rows in
    // 0.0124 s gives "SELECT — 3 rows · 12 ms".
    QString line = result.command + QStringLiteral(" — ") + QString::number(result.rowCount()) + QStringLiteral(" rows")
                   + QString::asprintf(" · %.0f ms", result.duration * 1000.0);
    // With limit 10, 4 rows and a count of 10, 10 > 4 adds the remark. A count of 4 adds nothing.
    if (answer.availableRows && *answer.availableRows > result.rowCount())
        line += QStringLiteral(" · fewer than the ") + QString::number(limit)
                + QStringLiteral(" asked for, though the table holds more rows");
    return line;
}

} // namespace

VectorQueryBuilderSheet::VectorQueryBuilderSheet(WorkspaceModel *workspace, QWidget *parent,
                                                 const std::optional<VectorQueryChoices> &remembered)
    : QDialog(parent)
    , m_workspace(workspace)
    , m_remembered(remembered)
{
    setWindowTitle(tr("Vector Search"));
    setWindowModality(Qt::WindowModal);
    // Deleted on close, so each opening builds a fresh sheet, and the coroutines below check a
    // QPointer before touching members after each suspension.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(560);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("pgvector Nearest-Neighbor Search"), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    layout->addWidget(title);

    m_extensionLine = new QLabel(this);
    makeSecondaryCaption(m_extensionLine);
    layout->addWidget(m_extensionLine);
    const std::optional<QString> extension = workspace ? extensionLine(workspace->capabilities()) : std::nullopt;
    m_extensionLine->setText(extension.value_or(QString()));
    // The line is hidden rather than blank when capabilities are unknown or report no pgvector
    // version.
    m_extensionLine->setVisible(extension.has_value());

    auto *pickers = new QHBoxLayout;
    pickers->addWidget(new QLabel(QStringLiteral("Table"), this));
    m_tablePicker = new QComboBox(this);
    m_tablePicker->setObjectName(QStringLiteral("vector-table-picker"));
    // Index 0 carries no data, so choosing it gives an empty id and keeps the current model. Table
    // items carry the relation id that pickTable and the remembered choices look up.
    m_tablePicker->addItem(QStringLiteral("Choose…"));
    if (workspace)
        m_tables = vectorTables(*workspace);
    for (const RelationInfo &table : std::as_const(m_tables))
        m_tablePicker->addItem(table.schema + u'.' + table.name, table.id());
    pickers->addWidget(m_tablePicker);
    m_columnTitle = new QLabel(QStringLiteral("Column"), this);
    m_columnPicker = new QComboBox(this);
    pickers->addWidget(m_columnTitle);
    pickers->addWidget(m_columnPicker);
    pickers->addStretch();
    layout->addLayout(pickers);

    m_modelRows = new QWidget(this);
    auto *rows = new QVBoxLayout(m_modelRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(12);
    auto *distanceRow = new QHBoxLayout;
    distanceRow->addWidget(new QLabel(QStringLiteral("Distance"), m_modelRows));
    m_metricPicker = new QComboBox(m_modelRows);
    distanceRow->addWidget(m_metricPicker);
    distanceRow->addStretch();
    rows->addLayout(distanceRow);
    rows->addWidget(new QLabel(QStringLiteral("Query Vector"), m_modelRows));
    m_vectorInput = new QPlainTextEdit(m_modelRows);
    m_vectorInput->setObjectName(QStringLiteral("vector-input"));
    m_vectorInput->setFont(captionMonospaceFont(font()));
    m_vectorInput->setFixedHeight(60);
    rows->addWidget(m_vectorInput);
    m_dimensions = new QLabel(m_modelRows);
    makeSecondaryCaption(m_dimensions);
    rows->addWidget(m_dimensions);
    auto *limitRow = new QHBoxLayout;
    limitRow->addWidget(new QLabel(QStringLiteral("Limit"), m_modelRows));
    m_limit = new QLineEdit(m_modelRows);
    m_limit->setObjectName(QStringLiteral("vector-limit"));
    m_limit->setFixedWidth(80);
    // At most 18 digits with an optional minus, so any accepted text fits in qint64. Partial text
    // such as "-" fails toLongLong and leaves the model's limit as it was.
    m_limit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]{0,18}")), m_limit));
    limitRow->addWidget(m_limit);
    limitRow->addStretch();
    rows->addLayout(limitRow);
    m_indexNote = new SymbolLabel(QString(), QStringLiteral("info.circle"), m_modelRows);
    m_indexNote->setColor(systemColor::secondaryText(palette()));
    m_indexNote->setFont(captionFont(font()));
    rows->addWidget(m_indexNote);
    m_sqlBox = new QGroupBox(QStringLiteral("Generated SQL (parameterized)"), m_modelRows);
    auto *sqlLayout = new QVBoxLayout(m_sqlBox);
    m_sql = new QLabel(m_sqlBox);
    m_sql->setObjectName(QStringLiteral("vector-sql"));
    m_sql->setTextFormat(Qt::PlainText);
    m_sql->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_sql->setFont(captionMonospaceFont(font()));
    m_sql->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    sqlLayout->addWidget(m_sql);
    rows->addWidget(m_sqlBox);
    layout->addWidget(m_modelRows);

    m_error = errorCaption(this, QStringLiteral("vector-error"));
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setAutoDefault(false);
    auto *insert = new QPushButton(QStringLiteral("Insert into Editor"), this);
    insert->setObjectName(QStringLiteral("vector-insert"));
    insert->setAutoDefault(false);
    m_runButton = new QPushButton(QStringLiteral("Run"), this);
    m_runButton->setObjectName(QStringLiteral("vector-run"));
    m_runButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(insert);
    buttons->addWidget(m_runButton);
    layout->addLayout(buttons);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(insert, &QPushButton::clicked, this, &VectorQueryBuilderSheet::insertIntoEditor);
    connect(m_runButton, &QPushButton::clicked, this, [this] { run(); });
    // currentIndexChanged also fires on programmatic changes, which is how the constructor's
    // restore of a remembered table starts pickTable.
    connect(m_tablePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        const QString id = m_tablePicker->itemData(index).toString();
        if (!id.isEmpty())
            pickTable(id);
    });
    // activated fires only on user choice, so refreshFromModel setting the current index does not
    // echo back into the model.
    connect(m_columnPicker, &QComboBox::activated, this, [this](int index) {
        if (!m_model)
            return;
        const QString name = m_columnPicker->itemData(index).toString();
        for (const ColumnInfo &column : m_model->vectorColumns()) {
            if (column.name == name)
                m_model->setSelectedColumn(column);
        }
    });
    connect(m_metricPicker, &QComboBox::activated, this, [this](int index) {
        // Item data holds the metric's integer value, as written by refreshMetrics.
        if (m_model)
            m_model->setMetric(static_cast<VectorMetric>(m_metricPicker->itemData(index).toInt()));
    });
    // textChanged also fires on setPlainText, which is why setModel blocks this widget's signals
    // while loading the model's vector.
    connect(m_vectorInput, &QPlainTextEdit::textChanged, this, [this] {
        if (m_model)
            m_model->setQueryVector(m_vectorInput->toPlainText());
    });
    connect(m_limit, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited fires only for user edits, so setModel's setText does not write back into the
        // model.
        bool ok = false;
        const qint64 value = text.toLongLong(&ok);
        if (m_model && ok)
            m_model->setLimit(value);
    });

    // With no model yet, this hides the model rows and the error and disables Run.
    refreshFromModel();
    if (m_remembered) {
        // findData gives -1 for an unknown id, and index 0 holds no id, so only an index above 0
        // means the table is still listed. Otherwise the remembered choices are dropped and
        // choices() has nothing until a table is picked.
        const int index = m_tablePicker->findData(m_remembered->relationID);
        if (index > 0)
            m_tablePicker->setCurrentIndex(index);
        else
            m_remembered.reset();
    }
}

std::optional<VectorQueryChoices> VectorQueryBuilderSheet::choices() const
{
    if (m_model)
        return m_model->choices();
    // Before a model exists, including while the first table is still loading or after its columns
    // failed to load, the remembered choices are returned, so reopening keeps them.
    return m_remembered;
}

QList<RelationInfo> VectorQueryBuilderSheet::vectorTables(const WorkspaceModel &workspace)
{
    QList<RelationInfo> tables;
    for (const QList<RelationInfo> &relations : workspace.relationsBySchema()) {
        for (const RelationInfo &relation : relations) {
            // Tables, partitioned tables and materialized views are offered whether or not they
            // hold a vector column.
            if (relation.kind == RelationKind::table || relation.kind == RelationKind::partitionedTable
                || relation.kind == RelationKind::materializedView)
                tables.append(relation);
        }
    }
    // QString compares UTF-16 units, which orders like code points here.
    std::stable_sort(tables.begin(), tables.end(),
                     [](const RelationInfo &a, const RelationInfo &b) { return a.id() < b.id(); });
    return tables;
}

std::optional<QString> VectorQueryBuilderSheet::extensionLine(const std::optional<ServerCapabilities> &capabilities)
{
    if (!capabilities || !capabilities->pgvectorVersion())
        return std::nullopt;
    // The version text is inserted as the capabilities report it.
    QString line = QStringLiteral("pgvector ") + *capabilities->pgvectorVersion() + QStringLiteral(" installed");
    if (!capabilities->pgvectorSupportsExtendedTypes())
        line += QStringLiteral(" — L1/halfvec/sparsevec need ≥ 0.7");
    return line;
}

QString VectorQueryBuilderSheet::metricEntry(VectorMetric metric)
{
    // Shows the metric's name, two spaces, then its SQL operator in parentheses.
    return toText(metric) + QStringLiteral("  (") + sqlOperator(metric) + u')';
}

// The id is taken by value so it lives in the coroutine frame after the caller's argument is gone.
QCoro::Task<> VectorQueryBuilderSheet::pickTable(QString relationID)
{
    const auto table = std::find_if(m_tables.cbegin(), m_tables.cend(),
                                    [&](const RelationInfo &relation) { return relation.id() == relationID; });
    // An unknown id, or a missing workspace or session, ends the coroutine with nothing changed.
    if (table == m_tables.cend() || !m_workspace || !m_workspace->session())
        co_return;
    const RelationInfo relation = *table;
    QPointer self(this);
    const std::shared_ptr<AsyncSession> session = m_workspace->session();
    // The model is built aside and installed only at the end, so the widgets keep showing the
    // previous table until both catalog reads finish.
    auto model = std::make_shared<VectorQueryModel>(m_workspace.data());
    QList<ColumnInfo> columns;
    try {
        columns = co_await session->catalog(&Introspector::columns, relation.oid);
    } catch (...) {
        // The sheet keeps what it showed before.
        co_return;
    }
    // The sheet may have been closed and deleted during the await. self is null then, and nothing
    // on this may be touched.
    if (!self)
        co_return;
    model->configure(relation, columns, session->typeMap());
    // Remembered choices apply once, and only to the table they were saved for. Later table
    // switches start from what configure sets up.
    if (m_remembered && m_remembered->relationID == relation.id()) {
        model->restore(*m_remembered);
        m_remembered.reset();
    }
    try {
        const QList<IndexInfo> indexes = co_await session->catalog(&Introspector::indexes, relation.oid);
        if (!self)
            co_return;
        // A failed index read only loses the index note; the model is still installed.
        model->updateIndexNote(indexes);
    } catch (...) {
        // Without the indexes there is no note.
    }
    if (!self)
        co_return;
    setModel(std::move(model));
}

void VectorQueryBuilderSheet::setModel(std::shared_ptr<VectorQueryModel> model)
{
    // Disconnecting stops the old model's signals from redrawing this sheet, although a running
    // query may still hold that model.
    if (m_model)
        m_model->disconnect(this);
    m_model = std::move(model);
    const auto refresh = [this] { refreshFromModel(); };
    // Each of these six signals triggers a full redraw from the model.
    for (auto signal : {&VectorQueryModel::selectedColumnChanged, &VectorQueryModel::metricChanged,
                        &VectorQueryModel::limitChanged, &VectorQueryModel::validationErrorChanged,
                        &VectorQueryModel::indexNoteChanged, &VectorQueryModel::vectorColumnsChanged})
        connect(m_model.get(), signal, this, refresh);
    {
        // Blocked so that loading the text does not call setQueryVector back into the model.
        const QSignalBlocker block(m_vectorInput);
        m_vectorInput->setPlainText(m_model->queryVector());
    }
    m_limit->setText(QString::number(m_model->limit()));
    // Columns are filled before refreshFromModel so that its findData can select the model's
    // column.
    refreshColumns();
    refreshFromModel();
}

void VectorQueryBuilderSheet::refreshColumns()
{
    const QSignalBlocker block(m_columnPicker);
    m_columnPicker->clear();
    if (!m_model)
        return;
    for (const ColumnInfo &column : m_model->vectorColumns())
        m_columnPicker->addItem(column.name + QStringLiteral(" — ") + column.typeName, column.name);
}

void VectorQueryBuilderSheet::refreshMetrics()
{
    const QSignalBlocker block(m_metricPicker);
    m_metricPicker->clear();
    // Called only from refreshFromModel after its null check, so m_model is set here.
    const QList<VectorMetric> metrics = m_model->availableMetrics();
    for (const VectorMetric metric : metrics)
        m_metricPicker->addItem(metricEntry(metric), static_cast<int>(metric));
    // indexOf gives -1 when the current metric is not among the available ones, which leaves the
    // picker with no selection.
    m_metricPicker->setCurrentIndex(static_cast<int>(metrics.indexOf(m_model->metric())));
}

void VectorQueryBuilderSheet::refreshFromModel()
{
    VectorQueryModel *model = m_model.get();
    // The column picker shows only when the model has vector columns, and the rows below it only
    // when a model exists.
    const bool hasColumns = model && !model->vectorColumns().isEmpty();
    m_columnTitle->setVisible(hasColumns);
    m_columnPicker->setVisible(hasColumns);
    m_modelRows->setVisible(model != nullptr);
    const std::optional<QString> sql = model ? model->generatedSQL() : std::nullopt;
    // Run is enabled exactly when the model can generate SQL, and insertIntoEditor and run check
    // this again.
    m_runButton->setEnabled(sql.has_value());
    const std::optional<QString> error = model ? model->validationError() : std::nullopt;
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
    if (!model)
        return;

    const QString selected = model->selectedColumn() ? model->selectedColumn()->name : QString();
    m_columnPicker->setCurrentIndex(m_columnPicker->findData(selected));
    refreshMetrics();
    const std::optional<qint64> dimensions = model->expectedDimensions();
    m_dimensions->setText(dimensions ? QStringLiteral("Expected dimensions: ") + QString::number(*dimensions)
                                     : QString());
    m_dimensions->setVisible(dimensions.has_value());
    m_indexNote->setText(model->indexNote().value_or(QString()));
    m_indexNote->setVisible(model->indexNote().has_value());
    m_sql->setText(sql.value_or(QString()));
    m_sqlBox->setVisible(sql.has_value());
}

void VectorQueryBuilderSheet::insertIntoEditor()
{
    // Both SQL generation and validation must succeed. On failure the sheet stays open.
    if (!m_model || !m_model->generatedSQL())
        return;
    const std::optional<VectorQueryModel::Validated> values = m_model->validate();
    if (!values)
        return;
    WorkspaceModel *workspace = m_model->workspace();
    if (!workspace)
        return;
    // After creating a tab, the active tab is read again, and a null result still stops here.
    if (!workspace->activeQueryTab())
        workspace->newQueryTab();
    const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
    if (!tab)
        return;
    const QString text = *m_model->inlineSQL(*values);
    // StatementSplitter::appended adds the new statement to the tab's existing SQL instead of
    // replacing it.
    tab->setSql(StatementSplitter::appended(tab->sql(), text));
    workspace->setSelectedTab(WorkspaceTab::query);
    // accept() closes the sheet, and closing deletes it.
    accept();
}

QCoro::Task<> VectorQueryBuilderSheet::run()
{
    if (!m_model || !m_model->generatedSQL())
        co_return;
    const std::optional<VectorQueryModel::Validated> values = m_model->validate();
    if (!values)
        co_return;
    // The run finishes even when the sheet closes meanwhile.
    const std::shared_ptr<VectorQueryModel> model = m_model;
    // model is a shared copy, so the run keeps it alive even if the sheet and its m_model go away.
    const QString sql = *model->generatedSQL();
    // self guards the final accept, since the sheet may be deleted while the query runs.
    QPointer self(this);
    QPointer<WorkspaceModel> workspace = model->workspace();
    if (!workspace)
        co_return;
    if (!workspace->activeQueryTab())
        workspace->newQueryTab();
    const std::shared_ptr<QueryTabModel> tab = workspace->activeQueryTab();
    if (!tab)
        co_return;
    const std::shared_ptr<AsyncSession> session = workspace->session();
    const qint64 limit = values->limit;
    // The vector text and the limit, as a decimal string, both go as bind parameters.
    const SQLParameters parameters{values->vector, QString::number(limit)};
    const QList<SessionSetting> settings = model->searchSettings(limit);
    const QString countSQL = VectorQuery::availableRowsSQL(*model->relation());
    try {
        // A missing session is thrown so it takes the same path as any failure: its text becomes
        // the model's validation error.
        if (!session)
            throw SessionError::notConnected();
        // One job, so that no other statement runs under the settings.
        QFuture<SearchAnswer> running = session->run([=](const std::shared_ptr<DatabaseSession> &s) {
            // The job captures sql, parameters, settings, countSQL and limit by value, so it uses
            // nothing from this coroutine frame.
            SearchAnswer answer;
            runWithLocalSettings(*s, settings, [&](DatabaseSession &unit) {
                // Rows are capped at QueryTabModel::rowLimit. If the search filled the limit, for
                // example 10 rows for limit 10, the count is skipped and availableRows stays
                // empty.
                answer.result = unit.execute(sql, parameters, QueryTabModel::rowLimit);
                if (answer.result.rowCount() >= limit)
                    return;
                try {
                    // The count query takes the limit as its only parameter. Only a one-row answer
                    // is parsed, from the display text of its first cell.
                    const QueryResult counted = unit.execute(countSQL, {QString::number(limit)});
                    if (counted.rowCount() == 1)
                        answer.availableRows = parseInt64Strict(counted.displayText(0, 0));
                } catch (...) {
                    // Only the summary's remark is lost; the rows stand.
                }
            });
            return answer;
        });
        const SearchAnswer answer = co_await running;
        // The tab is held by shared_ptr, so results land on the tab that was active when Run
        // started.
        tab->setResults({answer.result});
        tab->setMessages({runSummary(answer, limit)});
        tab->setRunDuration(answer.result.duration);
        if (workspace)
            workspace->setSelectedTab(WorkspaceTab::query);
        if (self)
            accept();
    } catch (...) {
        // Any failure, from the session, the settings or the search itself, is recorded as the
        // model's validation error.
        model->setValidationError(errorText(std::current_exception()));
    }
}

} // namespace varn
