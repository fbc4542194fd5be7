#pragma once

#include "model/DataBrowseModel.h"
#include "core/QueryResult.h"
#include "data/ExportWriter.h"
#include "transfer/ExportJob.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <optional>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace varn {

// The rows an export of a data browser takes.
enum class ExportScope { currentPage, selectedRows, entireTable };

// "Current page", "Selected rows", "Entire table (streamed)".
QString toText(ExportScope scope);
// All scopes in picker order.
const QList<ExportScope> &allExportScopes();

// The rows of `page` at `indices`, ascending; indices past the page are skipped.
QList<ResultRow> rowsAt(const QList<ResultRow> &page, const IndexSet &indices);
// The table text without its double quotes, ".", the format's extension:
// "public.orders.csv".
QString suggestedExportFileName(const QString &tableName, ExportFormat format);

// Why a NULL token would make a CSV or TSV file that does not read back: it
// holds the format's delimiter, a double quote or a line break. None when
// it is fine, and always for JSON and SQL INSERT, which do not use it.
std::optional<QString> nullTokenProblem(ExportFormat format, const QString &token);

// The folder the save panel opens in: the one the last export of this run
// went to, else the user's home folder.
QString exportFolder();

// The export dialog, opened as a window-modal sheet by the data browser
// (with its model: current page, selected rows or the entire table) and by a
// query tab (without one: exactly the rows it was given). The export itself
// is an ExportJob: it goes on when the sheet is closed by the presenter, and
// stops when the user presses Cancel during it.
class ExportSheet : public QDialog
{
    Q_OBJECT

public:
    // `browse` is not owned and may be null; `tableName` is the target that
    // SQL INSERT statements name, used unchanged.
    ExportSheet(DataBrowseModel *browse, QList<ResultColumn> resultColumns, QList<ResultRow> resultRows,
                QString tableName, QWidget *parent = nullptr);

    ExportFormat format() const;
    void setFormat(ExportFormat format);
    ExportScope scope() const;
    void setScope(ExportScope scope);
    bool includeHeader() const;
    void setIncludeHeader(bool include);
    QString nullToken() const;
    void setNullToken(const QString &token);

    bool isExporting() const { return m_job != nullptr; }
    const QString &progressText() const { return m_progressText; }
    const std::optional<QString> &error() const { return m_error; }
    // The running export, if any.
    ExportJob *job() const { return m_job; }

    // Asks for the file in a save panel, then exports to it.
    void runExport();
    // Stops a running export, then closes (Cancel, Escape).
    void reject() override;
    // Exports to `path` as if it had been chosen in the save panel.
    void exportTo(const QString &path);

signals:
    void exportingChanged();

private:
    ExportRequest makeRequest(const QString &path) const;
    void onJobFinished(ExportJob::Outcome outcome);
    void setProgressText(const QString &text);
    void setError(const std::optional<QString> &error);
    void updateVisibility();

    const QPointer<DataBrowseModel> m_browse;
    const bool m_hasBrowse;
    const QList<ResultColumn> m_resultColumns;
    const QList<ResultRow> m_resultRows;
    const QString m_tableName;

    QPointer<ExportJob> m_job;
    QString m_progressText;
    std::optional<QString> m_error;

    QFormLayout *m_form;
    QComboBox *m_formatPicker;
    QComboBox *m_scopePicker;
    QCheckBox *m_headerToggle;
    QLineEdit *m_nullTokenField;
    QLabel *m_nullTokenProblem;
    QWidget *m_progressRow;
    QLabel *m_progressLabel;
    QLabel *m_errorLabel;
    QPushButton *m_cancelButton;
    QPushButton *m_exportButton;
};

} // namespace varn
