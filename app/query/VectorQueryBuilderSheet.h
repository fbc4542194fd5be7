#pragma once

#include "core/Catalog.h"
#include "query/VectorQueryModel.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <memory>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace varn {

class SymbolLabel;
class WorkspaceModel;

// The pgvector nearest-neighbour search builder: pick a table, a vector
// column and a metric, type a vector and a limit, then insert the finished
// SQL into the active query tab or run it there. A run from here is not a
// run of the tab: no history entry, no running flag. Open it with open();
// it deletes itself when closed.
class VectorQueryBuilderSheet : public QDialog
{
    Q_OBJECT

public:
    // With `remembered`, the sheet opens on that table with those choices,
    // when the table is still there.
    explicit VectorQueryBuilderSheet(WorkspaceModel *workspace, QWidget *parent = nullptr,
                                     const std::optional<VectorQueryChoices> &remembered = std::nullopt);

    // The query of the picked table, none until one was loaded.
    VectorQueryModel *model() const { return m_model.get(); }
    // What the user chose so far: the model's choices, or the remembered
    // ones while their table loads.
    std::optional<VectorQueryChoices> choices() const;
    // The tables offered: tables, partitioned tables and materialized views,
    // by "schema.name" in code-point order.
    static QList<RelationInfo> vectorTables(const WorkspaceModel &workspace);
    // The first line under the title, none without a pgvector version.
    static std::optional<QString> extensionLine(const std::optional<ServerCapabilities> &capabilities);
    // "L2 distance  (<->)".
    static QString metricEntry(VectorMetric metric);

    // The buttons' actions, callable from tests.
    void insertIntoEditor();
    QCoro::Task<> run();

private:
    QCoro::Task<> pickTable(QString relationID);
    void setModel(std::shared_ptr<VectorQueryModel> model);
    void refreshFromModel();
    void refreshColumns();
    void refreshMetrics();

    const QPointer<WorkspaceModel> m_workspace;
    std::shared_ptr<VectorQueryModel> m_model;
    QList<RelationInfo> m_tables;
    // Applied once, to the first model of their table.
    std::optional<VectorQueryChoices> m_remembered;

    QLabel *m_extensionLine;
    QComboBox *m_tablePicker;
    QLabel *m_columnTitle;
    QComboBox *m_columnPicker;
    QWidget *m_modelRows;
    QComboBox *m_metricPicker;
    QPlainTextEdit *m_vectorInput;
    QLabel *m_dimensions;
    QLineEdit *m_limit;
    SymbolLabel *m_indexNote;
    QGroupBox *m_sqlBox;
    QLabel *m_sql;
    QLabel *m_error;
    QPushButton *m_runButton;
};

} // namespace varn
