#pragma once

#include "core/Catalog.h"

#include <QList>
#include <QWidget>
#include <memory>

class QStackedLayout;
class QTableView;

namespace varn {

class ContentUnavailableView;
class StructureModel;
template <typename Row>
class RowTableModel;

// The foreign keys the relation defines, in the model's order.
QList<ConstraintInfo> foreignKeys(const QList<ConstraintInfo> &constraints);

// The Relations tab: the foreign keys the selected relation defines (not
// those of other relations that point at it), or a placeholder when it
// has none. Shows what the model holds; loads nothing.
class RelationsView : public QWidget
{
    Q_OBJECT

public:
    explicit RelationsView(std::shared_ptr<StructureModel> model, QWidget *parent = nullptr);
    ~RelationsView() override;

    StructureModel *model() const { return m_model.get(); }
    QTableView *table() const { return m_table; }
    ContentUnavailableView *placeholder() const { return m_placeholder; }
    // Whether the placeholder shows rather than the table.
    bool showsPlaceholder() const;

private:
    void showForeignKeys();

    std::shared_ptr<StructureModel> m_model;
    RowTableModel<ConstraintInfo> *m_rows;
    QTableView *m_table;
    ContentUnavailableView *m_placeholder;
    QStackedLayout *m_stack;
};

} // namespace varn
