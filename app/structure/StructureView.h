#pragma once

#include "core/Catalog.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QSplitter;
class QTabWidget;
class QTableView;

namespace varn {

class StructureModel;
template <typename Row>
class RowTableModel;

// What the "Default / Identity" cell of a column says and how it looks.
struct DefaultIdentity
{
    enum class Kind { identity, generated, defaultExpression };
    Kind kind;
    QString text; // empty for a column with neither identity, generation nor default
};
DefaultIdentity defaultIdentity(const ColumnInfo &column);

// "Constraints (3)": a detail tab's title with its number of rows.
QString countedTabLabel(const QString &title, qsizetype count);

// The Structure tab of the selected relation: its columns on top (key
// marks, types, nullability, defaults and identity), below them its
// constraints, indexes, triggers, policies and, for views, the definition.
// Starts the model's load when it finds nothing loaded and no load
// running; shows a busy indicator while a load runs and the error of a
// failed load in one red line.
class StructureView : public QWidget
{
    Q_OBJECT

public:
    explicit StructureView(std::shared_ptr<StructureModel> model, QWidget *parent = nullptr);
    ~StructureView() override;

    StructureModel *model() const { return m_model.get(); }

    QTableView *columnsTable() const { return m_columnsTable; }
    QTabWidget *detailTabs() const { return m_detailTabs; }
    QTableView *constraintList() const { return m_constraintList; }
    QTableView *indexList() const { return m_indexList; }
    QTableView *triggerList() const { return m_triggerList; }
    QTableView *policyList() const { return m_policyList; }
    // The definition text; null while the model has no definition.
    QPlainTextEdit *definitionText() const { return m_definition; }
    QProgressBar *progressIndicator() const { return m_progress; }
    QLabel *errorLabel() const { return m_error; }

private:
    void loadIfEmpty();
    void showColumns();
    void showConstraints();
    void showIndexes();
    void showTriggers();
    void showPolicies();
    void showDefinition();
    void showLoading();
    void showError();

    std::shared_ptr<StructureModel> m_model;
    QLabel *m_error;
    QSplitter *m_split;
    QTableView *m_columnsTable;
    QTabWidget *m_detailTabs;
    QTableView *m_constraintList;
    QTableView *m_indexList;
    QTableView *m_triggerList;
    QTableView *m_policyList;
    QPlainTextEdit *m_definition = nullptr;
    QProgressBar *m_progress;

    RowTableModel<ColumnInfo> *m_columns;
    RowTableModel<ConstraintInfo> *m_constraints;
    RowTableModel<IndexInfo> *m_indexes;
    RowTableModel<TriggerInfo> *m_triggers;
    RowTableModel<PolicyInfo> *m_policies;
};

} // namespace varn
