#pragma once

#include "core/Catalog.h"
#include "core/QueryResult.h"
#include "data/FilterBuilder.h"

#include <QHash>
#include <QList>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace varn {

class DataBrowseModel;

// The rule the add button appends: the first column with the first
// operator offered for its kind and no value; an empty column name of type
// "text" while the columns are not read yet.
FilterRule defaultFilterRule(const QList<ColumnInfo> &columns, const QList<ResultColumn> &resultColumns);

// The rule moved to another column: that column's type and kind, and the
// first operator offered for the kind when the rule's own is not. The value
// stays. A name found among no column leaves the rule as it was.
FilterRule ruleOnColumn(FilterRule rule, const QString &column, const QList<ColumnInfo> &columns,
                        const QList<ResultColumn> &resultColumns);

// One rule of the filter bar: column, operator, value, apply and remove.
// The row only reports what the user chose; the bar writes it into the
// model's rule list. setRule() updates the controls in place, leaving a
// field the user types in (focus, cursor) alone while its text is the same.
class FilterRuleRow : public QWidget
{
    Q_OBJECT

public:
    struct Callbacks
    {
        std::function<void(const QString &column)> columnChosen;
        std::function<void(FilterOperator op)> operatorChosen;
        std::function<void(const QString &value)> valueEdited;
        std::function<void()> apply;
        std::function<void()> remove;
    };

    FilterRuleRow(const FilterRule &rule, const QList<ColumnInfo> &columns, Callbacks callbacks,
                  QWidget *parent = nullptr);

    const FilterRule &rule() const { return m_rule; }
    void setRule(const FilterRule &rule);
    void setColumns(const QList<ColumnInfo> &columns);

    QComboBox *columnPicker() const { return m_column; }
    QComboBox *operatorPicker() const { return m_operator; }
    // Object name "filter-value"; hidden for the operators without a value.
    QLineEdit *valueField() const { return m_value; }
    QToolButton *applyButton() const { return m_apply; }
    QToolButton *removeButton() const { return m_remove; }

private:
    void showRule();

    FilterRule m_rule;
    QList<ColumnInfo> m_columns;
    Callbacks m_callbacks;
    QComboBox *m_column;
    QComboBox *m_operator;
    QLineEdit *m_value;
    QToolButton *m_apply;
    QToolButton *m_remove;
};

// The top strip of the data browser: the "Filter" and "Raw WHERE" switches,
// the add button, the WHERE clause field, Refresh, and below them one
// FilterRuleRow per rule while filtering is on. Editing only changes the
// model's filter state; Return in the clause or a value field, a rule's
// apply button and Refresh (Ctrl+Shift+R) reload from the first row.
class FilterBar : public QWidget
{
    Q_OBJECT

public:
    explicit FilterBar(std::shared_ptr<DataBrowseModel> model, QWidget *parent = nullptr);

    QCheckBox *filterSwitch() const { return m_filter; }
    QToolButton *addButton() const { return m_add; }
    QCheckBox *rawWhereSwitch() const { return m_rawSwitch; }
    // Made when first asked for or shown: most browsers never show it.
    QLineEdit *rawWhereField();
    QPushButton *refreshButton() const { return m_refresh; }
    // The rows shown, in rule order.
    QList<FilterRuleRow *> ruleRows() const;

private:
    void showSwitches();
    void syncRows();
    void editRule(const QUuid &id, const std::function<void(FilterRule &)> &edit);
    void removeRule(const QUuid &id);
    void addRule();
    void reload();

    std::shared_ptr<DataBrowseModel> m_model;
    QHBoxLayout *m_switches;
    QCheckBox *m_filter;
    QToolButton *m_add;
    QCheckBox *m_rawSwitch;
    QLineEdit *m_rawWhere = nullptr;
    QPushButton *m_refresh;
    QWidget *m_rowsArea;
    QVBoxLayout *m_rowsLayout;
    QHash<QUuid, FilterRuleRow *> m_rows;
};

} // namespace varn
