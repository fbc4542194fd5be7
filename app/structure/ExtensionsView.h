#pragma once

#include "core/Catalog.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>

class QTableView;

namespace varn {

class WorkspaceModel;
template <typename Row>
class RowTableModel;

// The badge beside an extension's name: only the vector extension has one.
QString extensionBadge(const QString &extensionName);

// The extensions installed in the connected database, as the session read
// them at its last connect: name (with a badge for pgvector), version,
// schema and description.
class ExtensionsView : public QWidget
{
    Q_OBJECT

public:
    // The role under which the "Extension" cell gives its badge text.
    static constexpr int badgeRole = Qt::UserRole + 1;

    explicit ExtensionsView(WorkspaceModel *workspace, QWidget *parent = nullptr);
    ~ExtensionsView() override;

    QTableView *table() const { return m_table; }

private:
    void showExtensions();

    WorkspaceModel *m_workspace;
    RowTableModel<ExtensionInfo> *m_rows;
    QTableView *m_table;
};

} // namespace varn
