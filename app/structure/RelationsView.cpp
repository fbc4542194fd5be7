/*
 * Shows only the foreign keys among the model's constraints, or a "No foreign keys" placeholder
 * when there are none. A stacked layout holds both pages. On each constraintsChanged,
 * showForeignKeys filters the constraints again and picks which page is current.
 */
#include "structure/RelationsView.h"

#include "common/ContentUnavailableView.h"
#include "common/RowTableModel.h"
#include "model/StructureModel.h"

#include <QHeaderView>
#include <QStackedLayout>
#include <QTableView>

namespace varn {

// Keeps the input order and keeps only foreign-key constraints; an empty list gives an empty list.
QList<ConstraintInfo> foreignKeys(const QList<ConstraintInfo> &constraints)
{
    QList<ConstraintInfo> keys;
    for (const ConstraintInfo &constraint : constraints) {
        if (constraint.kind == ConstraintKind::foreignKey)
            keys.append(constraint);
    }
    return keys;
}

// The table and placeholder are made without a parent; adding them to the stacked layout gives
// them this view as their parent.
RelationsView::RelationsView(std::shared_ptr<StructureModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model)),
      m_rows(new RowTableModel<ConstraintInfo>(
          {
              {QStringLiteral("Constraint"), [](const ConstraintInfo &c, int role) { return textCell(c.name, role); }},
              {QStringLiteral("Columns"),
               [](const ConstraintInfo &c, int role) { return textCell(c.columns.join(QStringLiteral(", ")), role); }},
              {QStringLiteral("References"),
               [](const ConstraintInfo &c, int role) { return textCell(c.referencedTable.value_or(QString()), role); }},
              {QStringLiteral("Definition"),
               [](const ConstraintInfo &c, int role) {
                   return textCell(c.definition, role, CellLook{CellLook::Font::monospaced, {}});
               }},
          },
          this)),
      m_table(new QTableView), m_placeholder(new ContentUnavailableView(QStringLiteral("No foreign keys"),
                                                                      QStringLiteral("arrow.triangle.branch"), QString())),
      m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("relations-view"));
    m_table->setObjectName(QStringLiteral("relations-table"));
    m_table->setModel(m_rows);
    setUpReadOnlyTable(m_table);
    QHeaderView *header = m_table->horizontalHeader();
    header->resizeSection(0, 220);
    header->resizeSection(1, 180);
    header->resizeSection(2, 220);

    // The placeholder is added first, so it is current until showForeignKeys chooses a page.
    m_stack->addWidget(m_placeholder);
    m_stack->addWidget(m_table);

    connect(m_model.get(), &StructureModel::constraintsChanged, this, &RelationsView::showForeignKeys);
    showForeignKeys();
}

RelationsView::~RelationsView() = default;

bool RelationsView::showsPlaceholder() const
{
    return m_stack->currentWidget() == m_placeholder;
}

void RelationsView::showForeignKeys()
{
    m_rows->setRows(foreignKeys(m_model->constraints()));
    // The cast gives both branches of the conditional the same type, QWidget *.
    m_stack->setCurrentWidget(m_rows->rows().isEmpty() ? static_cast<QWidget *>(m_placeholder) : m_table);
}

} // namespace varn
