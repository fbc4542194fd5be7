/*
 * Builds the filter strip of the data browser and keeps it in step with DataBrowseModel, which
 * holds the switches, the clause text and the rule list; the bar only reads them and writes edits
 * back. Controls write straight into the model, and the model's change signals drive
 * showSwitches() and syncRows(), which set controls under signal blockers so nothing is written
 * back. Each FilterRuleRow reports a choice through callbacks bound to its rule id, and editRule()
 * copies the list, changes that rule and hands the whole list back. Reloading always goes through
 * the model's reloadFromStart().
 */
#include "browse/FilterBar.h"

#include "model/DataBrowseModel.h"
#include "common/SymbolIcon.h"
#include "common/SystemColor.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

namespace varn {

namespace {

// Linear search by exact, case-sensitive name; the result points into columns, or is null when no
// column has that name.
const ResultColumn *resultColumnNamed(const QList<ResultColumn> &columns, const QString &name)
{
    const auto found =
        std::find_if(columns.cbegin(), columns.cend(), [&](const ResultColumn &c) { return c.name == name; });
    return found == columns.cend() ? nullptr : &*found;
}

// A flat, auto-raised tool button showing the symbol; the tint defaults to an invalid QColor and
// reaches symbolIcon as given.
QToolButton *symbolButton(const QString &symbol, QWidget *parent, const QColor &tint = QColor())
{
    auto *button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, tint));
    button->setAutoRaise(true);
    return button;
}

} // namespace

FilterRule defaultFilterRule(const QList<ColumnInfo> &columns, const QList<ResultColumn> &resultColumns)
{
    FilterRule rule;
    // A fresh id for each added rule: syncRows() keys its rows by id, so two added rules never
    // share a row.
    rule.id = QUuid::createUuid();
    rule.column = columns.isEmpty() ? QString() : columns.first().name;
    rule.columnType = columns.isEmpty() ? QStringLiteral("text") : columns.first().typeName;
    // With no result columns yet the kind falls back to text, so the operator list is the one for
    // text.
    rule.columnKind = resultColumns.isEmpty() ? PGTypeKind::text : resultColumns.first().kind;
    rule.op = operatorsFor(rule.columnKind).first();
    return rule;
}

// Works on a copy and returns it; the caller's rule is untouched.
FilterRule ruleOnColumn(FilterRule rule, const QString &column, const QList<ColumnInfo> &columns,
                        const QList<ResultColumn> &resultColumns)
{
    const auto found =
        std::find_if(columns.cbegin(), columns.cend(), [&](const ColumnInfo &c) { return c.name == column; });
    if (found == columns.cend())
        return rule;
    rule.column = column;
    rule.columnType = found->typeName;
    // Without the kind the operators would stay those of the old column,
    // and "is true" could land on a text column.
    if (const ResultColumn *result = resultColumnNamed(resultColumns, column))
        rule.columnKind = result->kind;
    // An operator the new kind also offers is kept; otherwise the first one offered replaces it.
    const QList<FilterOperator> &offered = operatorsFor(rule.columnKind);
    if (!offered.contains(rule.op))
        rule.op = offered.first();
    return rule;
}

// Callbacks may be left empty; each handler below checks its callback before calling it.
FilterRuleRow::FilterRuleRow(const FilterRule &rule, const QList<ColumnInfo> &columns, Callbacks callbacks,
                             QWidget *parent)
    : QWidget(parent), m_rule(rule), m_callbacks(std::move(callbacks))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_column = new QComboBox(this);
    m_column->setFixedWidth(160);
    m_operator = new QComboBox(this);
    m_operator->setFixedWidth(170);
    m_value = new QLineEdit(this);
    m_value->setObjectName(QStringLiteral("filter-value"));
    m_value->setPlaceholderText(QStringLiteral("value"));
    m_apply = symbolButton(QStringLiteral("return"), this);
    m_apply->setToolTip(QStringLiteral("Apply filters"));
    m_remove = symbolButton(QStringLiteral("xmark.circle.fill"), this, systemColor::secondaryText(palette()));
    // All five controls get the small macOS size and go into the row in this order; the stretch
    // after them keeps them on the left.
    for (QWidget *control : {static_cast<QWidget *>(m_column), static_cast<QWidget *>(m_operator),
                             static_cast<QWidget *>(m_value), static_cast<QWidget *>(m_apply),
                             static_cast<QWidget *>(m_remove)}) {
        control->setAttribute(Qt::WA_MacSmallSize);
        layout->addWidget(control);
    }
    layout->addStretch(1);

    // activated fires only for a choice made by the user, not for setCurrentIndex() in showRule(),
    // so redrawing a rule never reports back.
    connect(m_column, &QComboBox::activated, this, [this](int index) {
        if (m_callbacks.columnChosen)
            m_callbacks.columnChosen(m_column->itemText(index));
    });
    connect(m_operator, &QComboBox::activated, this, [this](int index) {
        // The item data is the operator's int value, as showRule() stores it.
        if (m_callbacks.operatorChosen)
            m_callbacks.operatorChosen(FilterOperator(m_operator->itemData(index).toInt()));
    });
    // textEdited, unlike textChanged, is not sent by setText(), so showing the model's value does
    // not write it back.
    connect(m_value, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_callbacks.valueEdited)
            m_callbacks.valueEdited(text);
    });
    connect(m_value, &QLineEdit::returnPressed, this, [this] {
        if (m_callbacks.apply)
            m_callbacks.apply();
    });
    connect(m_apply, &QToolButton::clicked, this, [this] {
        if (m_callbacks.apply)
            m_callbacks.apply();
    });
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (m_callbacks.remove)
            m_callbacks.remove();
    });

    // Fills the column picker and, through showRule(), the operator picker and value field.
    setColumns(columns);
}

void FilterRuleRow::setColumns(const QList<ColumnInfo> &columns)
{
    // Rebuilding clears the picker, so it is skipped when the list and the item count are
    // unchanged.
    if (columns == m_columns && m_column->count() == columns.size())
        return;
    m_columns = columns;
    const QSignalBlocker blocker(m_column);
    m_column->clear();
    for (const ColumnInfo &column : columns)
        m_column->addItem(column.name);
    // No item is chosen until showRule() looks up the rule's column.
    m_column->setCurrentIndex(-1);
    showRule();
}

void FilterRuleRow::setRule(const FilterRule &rule)
{
    // An equal rule changes nothing, so the field being typed in is not touched.
    if (rule == m_rule)
        return;
    m_rule = rule;
    showRule();
}

void FilterRuleRow::showRule()
{
    {
        const QSignalBlocker blocker(m_column);
        // A column not among the items gives -1 and the picker shows no column.
        m_column->setCurrentIndex(m_column->findText(m_rule.column, Qt::MatchExactly | Qt::MatchCaseSensitive));
    }
    {
        const QSignalBlocker blocker(m_operator);
        const QList<FilterOperator> &offered = operatorsFor(m_rule.columnKind);
        // The operator items are rebuilt only when they differ from the kind's operators in count
        // or in order, so an open or focused picker is not cleared needlessly.
        bool same = m_operator->count() == offered.size();
        for (int i = 0; same && i < offered.size(); ++i)
            same = m_operator->itemData(i).toInt() == int(offered[i]);
        if (!same) {
            m_operator->clear();
            for (const FilterOperator op : offered)
                m_operator->addItem(toText(op), int(op));
        }
        // An operator not offered for the kind gives -1, leaving no operator selected.
        m_operator->setCurrentIndex(m_operator->findData(int(m_rule.op)));
    }
    // Setting the same text again would move the cursor of a user typing.
    if (m_value->text() != m_rule.value)
        m_value->setText(m_rule.value);
    m_value->setVisible(needsValue(m_rule.op));
}

FilterBar::FilterBar(std::shared_ptr<DataBrowseModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    // m_switches is kept so rawWhereField() can insert the clause field into this row later.
    auto *first = m_switches = new QHBoxLayout;
    m_filter = new QCheckBox(QStringLiteral("Filter"), this);
    m_add = symbolButton(QStringLiteral("plus.circle"), this);
    m_add->setToolTip(QStringLiteral("Add filter rule"));
    m_rawSwitch = new QCheckBox(QStringLiteral("Raw WHERE"), this);
    m_rawSwitch->setToolTip(QStringLiteral("Advanced: write the WHERE clause yourself. Runs exactly as typed."));
    m_refresh = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), QStringLiteral("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("data-refresh"));
    m_refresh->setAutoDefault(false);
    m_refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    first->addWidget(m_filter);
    first->addWidget(m_add);
    first->addWidget(m_rawSwitch);
    // The clause field goes here (rawWhereField()).
    first->addStretch(0);
    first->addWidget(m_refresh);
    layout->addLayout(first);

    m_rowsArea = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rowsArea);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(4);
    layout->addWidget(m_rowsArea);

    // The switches write straight into the model; the model's signals bring the state back through
    // showSwitches().
    DataBrowseModel *m = m_model.get();
    connect(m_filter, &QCheckBox::toggled, m, &DataBrowseModel::setFiltersEnabled);
    connect(m_rawSwitch, &QCheckBox::toggled, m, &DataBrowseModel::setRawWhereEnabled);
    connect(m_refresh, &QPushButton::clicked, this, &FilterBar::reload);
    connect(m_add, &QToolButton::clicked, this, &FilterBar::addRule);

    connect(m, &DataBrowseModel::filtersEnabledChanged, this, &FilterBar::showSwitches);
    connect(m, &DataBrowseModel::rawWhereEnabledChanged, this, &FilterBar::showSwitches);
    connect(m, &DataBrowseModel::rawWhereChanged, this, &FilterBar::showSwitches);
    // Rows are redrawn when the rules, the Filter switch or the columns change.
    connect(m, &DataBrowseModel::filterRulesChanged, this, &FilterBar::syncRows);
    connect(m, &DataBrowseModel::filtersEnabledChanged, this, &FilterBar::syncRows);
    connect(m, &DataBrowseModel::columnsChanged, this, &FilterBar::syncRows);
    showSwitches();
    syncRows();
}

QLineEdit *FilterBar::rawWhereField()
{
    if (m_rawWhere)
        return m_rawWhere;
    m_rawWhere = new QLineEdit(this);
    m_rawWhere->setObjectName(QStringLiteral("raw-where"));
    m_rawWhere->setPlaceholderText(QStringLiteral("WHERE …"));
    m_rawWhere->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    QPalette orange = m_rawWhere->palette();
    orange.setColor(QPalette::Text, systemColor::orange());
    m_rawWhere->setPalette(orange);
    // Starts with the clause the model already holds, since the field may be made long after the
    // model got it.
    m_rawWhere->setText(m_model->rawWhere());
    m_rawWhere->hide();
    // Right after the raw switch, with stretch 1 so the field takes the spare width of the row.
    m_switches->insertWidget(m_switches->indexOf(m_rawSwitch) + 1, m_rawWhere, 1);
    // Tab goes from the switch to the field, as if it had always been there.
    setTabOrder(m_rawSwitch, m_rawWhere);
    // Only edits by the user reach the model; setText() from showSwitches() does not send
    // textEdited.
    connect(m_rawWhere, &QLineEdit::textEdited, m_model.get(), &DataBrowseModel::setRawWhere);
    connect(m_rawWhere, &QLineEdit::returnPressed, this, &FilterBar::reload);
    return m_rawWhere;
}

// Walks the layout, not m_rows, so the order is the order on screen; rows syncRows() dropped are
// already out of the layout.
QList<FilterRuleRow *> FilterBar::ruleRows() const
{
    QList<FilterRuleRow *> rows;
    for (int i = 0; i < m_rowsLayout->count(); ++i) {
        if (auto *row = qobject_cast<FilterRuleRow *>(m_rowsLayout->itemAt(i)->widget()))
            rows.append(row);
    }
    return rows;
}

void FilterBar::showSwitches()
{
    const QSignalBlocker filterBlocker(m_filter);
    m_filter->setChecked(m_model->filtersEnabled());
    const QSignalBlocker rawBlocker(m_rawSwitch);
    m_rawSwitch->setChecked(m_model->rawWhereEnabled());
    // The field is made only once raw WHERE is on; from then on it follows the model even while
    // hidden.
    if (!m_rawWhere && !m_model->rawWhereEnabled())
        return;
    QLineEdit *field = rawWhereField();
    if (field->text() != m_model->rawWhere())
        field->setText(m_model->rawWhere());
    field->setVisible(m_model->rawWhereEnabled());
}

void FilterBar::syncRows()
{
    // Rows are kept by rule id and updated in place, so a field being
    // typed in keeps its focus and cursor.
    const QList<FilterRule> rules = m_model->filtersEnabled() ? m_model->filterRules() : QList<FilterRule>();
    QHash<QUuid, FilterRuleRow *> kept;
    QList<QUuid> ids;
    for (const FilterRule &rule : rules) {
        // A second rule with an id already seen is skipped and gets no row.
        if (kept.contains(rule.id))
            continue;
        ids.append(rule.id);
        // take() removes the row from m_rows, so after the loop m_rows holds only rows whose rule
        // is gone.
        FilterRuleRow *row = m_rows.take(rule.id);
        if (row) {
            row->setColumns(m_model->columns());
            row->setRule(rule);
        } else {
            const QUuid id = rule.id;
            FilterRuleRow::Callbacks callbacks;
            // The callbacks hold the rule id, not the rule, so editRule() works on the model's
            // current version of the rule.
            callbacks.columnChosen = [this, id](const QString &column) {
                // column is captured by reference; editRule() runs the edit before returning,
                // while the string still lives.
                editRule(id, [this, &column](FilterRule &r) {
                    r = ruleOnColumn(r, column, m_model->columns(), m_model->resultColumns());
                });
            };
            callbacks.operatorChosen = [this, id](FilterOperator op) {
                editRule(id, [op](FilterRule &r) { r.op = op; });
            };
            callbacks.valueEdited = [this, id](const QString &value) {
                editRule(id, [&value](FilterRule &r) { r.value = value; });
            };
            callbacks.apply = [this] { reload(); };
            callbacks.remove = [this, id] { removeRule(id); };
            row = new FilterRuleRow(rule, m_model->columns(), std::move(callbacks), m_rowsArea);
        }
        kept.insert(rule.id, row);
    }
    for (FilterRuleRow *gone : std::as_const(m_rows)) {
        // Its own remove button may be what brought us here.
        m_rowsLayout->removeWidget(gone);
        gone->hide();
        // Taken out and hidden now, deleted only once control returns to the event loop.
        gone->deleteLater();
    }
    m_rows = kept;

    // Put the rows in rule order, moving only those out of place.
    int position = 0;
    // Rules A, C, B with rows A, B, C on screen: A is at 0 and stays; C is at 2, not 1, and moves
    // to 1, giving A, C, B; B is then at 2 and stays. A new row has index -1 and is always
    // inserted.
    for (const QUuid &id : ids) {
        FilterRuleRow *row = m_rows.value(id);
        if (m_rowsLayout->indexOf(row) == position) {
            ++position;
            continue;
        }
        m_rowsLayout->removeWidget(row);
        m_rowsLayout->insertWidget(position++, row);
        // New rows start hidden under the visible area, so each moved or inserted row is shown.
        row->show();
    }
    // The area takes no space while there are no rows.
    m_rowsArea->setVisible(!m_rows.isEmpty());
}

void FilterBar::editRule(const QUuid &id, const std::function<void(FilterRule &)> &edit)
{
    // An id no rule has leaves the list as it was, and it is still set.
    QList<FilterRule> rules = m_model->filterRules();
    for (FilterRule &rule : rules) {
        if (rule.id == id) {
            edit(rule);
            break;
        }
    }
    m_model->setFilterRules(rules);
}

void FilterBar::removeRule(const QUuid &id)
{
    QList<FilterRule> rules = m_model->filterRules();
    rules.removeIf([&](const FilterRule &rule) { return rule.id == id; });
    // Asked before the list changes, while the rule is still part of it.
    const bool applied = m_model->isFilterRuleApplied(id);
    m_model->setFilterRules(rules);
    // The page was filtered by it: what is shown would no longer match the
    // rules on screen.
    if (applied)
        reload();
}

void FilterBar::addRule()
{
    QList<FilterRule> rules = m_model->filterRules();
    rules.append(defaultFilterRule(m_model->columns(), m_model->resultColumns()));
    m_model->setFilterRules(rules);
    // Filtering is turned on as well, since syncRows() shows no rows while it is off.
    m_model->setFiltersEnabled(true);
}

void FilterBar::reload()
{
    m_model->reloadFromStart();
}

} // namespace varn
