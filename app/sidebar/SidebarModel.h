#pragma once

#include "model/WorkspaceModel.h"
#include "core/Catalog.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace varn {

// The rows of the workspace sidebar's list, made from the catalog the
// workspace holds: a "Schemas" section with one group per shown schema
// holding its relations (or, flattened, all those relations in one run),
// then a "Server" section with the Extensions row. Relations are filtered by
// name; while a filter is set, a schema without a matching relation is not
// shown. Any change of the inputs rebuilds the rows (a model reset); no row
// holds a widget, so tens of thousands of relations stay cheap.
class SidebarModel : public QAbstractItemModel
{
    Q_OBJECT

public:
    enum class RowKind { sectionHeader, schema, relation, extensions };

    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind as int
        SymbolRole,                  // the row's symbol name, empty for headers
        SchemaRole,                  // the schema of a schema or relation row
        RowLevelSecurityRole,        // bool: the row carries the row-level-security mark
    };

    static QString schemasSectionTitle() { return QStringLiteral("Schemas"); }
    static QString serverSectionTitle() { return QStringLiteral("Server"); }
    static QString extensionsTitle() { return QStringLiteral("Extensions"); }
    static QString rowLevelSecurityToolTip() { return QStringLiteral("Row-level security enabled"); }

    explicit SidebarModel(QObject *parent = nullptr);

    // The relation symbol of a kind.
    static QString symbolFor(RelationKind kind);
    // The relation's name, with its schema and a dot in front unless the
    // schema is exactly "public".
    static QString flatName(const RelationInfo &relation);
    // Whether a relation passes the filter: an empty filter passes all,
    // otherwise the name (only the name) has to contain it, ignoring case.
    static bool passesFilter(const RelationInfo &relation, const QString &filter);

    void setSchemas(const QList<SchemaInfo> &schemas);
    void setRelationsBySchema(const RelationsBySchema &relations);
    void setShowSystemSchemas(bool show);
    void setFilter(const QString &filter);
    void setFlatten(bool flatten);
    bool isFlattened() const { return m_flatten; }

    // The schemas listed: all of them with system schemas shown, the others
    // only otherwise; in their order.
    QList<SchemaInfo> visibleSchemas() const;

    RowKind kindOf(const QModelIndex &index) const;
    // The relation of a relation row, else null.
    const RelationInfo *relationAt(const QModelIndex &index) const;
    // The schema of a schema group row, else empty.
    QString schemaAt(const QModelIndex &index) const;
    // What selecting the row selects; none for headers and schema groups.
    std::optional<SidebarItem> itemAt(const QModelIndex &index) const;
    // The row showing the item, invalid when none does (filtered out, or a
    // relation that differs from every listed one in some field).
    QModelIndex indexOf(const SidebarItem &item) const;
    QModelIndex indexOfSchema(const QString &schema) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    // One shown schema: all its relations and the positions of those that
    // pass the filter.
    struct Group
    {
        QString schema;
        QList<RelationInfo> relations;
        QList<int> shown;
    };
    // A relation row of the flat list: group and position in its relations.
    struct FlatRow
    {
        int group;
        int relation;
    };

    void rebuild();
    // Rows before the "Server" header: the groups, or the flat relations.
    int schemaSectionRows() const;
    int groupOfTopRow(int row) const;

    QList<SchemaInfo> m_schemas;
    RelationsBySchema m_relationsBySchema;
    bool m_showSystemSchemas = false;
    QString m_filter;
    bool m_flatten = false;

    QList<Group> m_groups;
    QList<FlatRow> m_flatRows;
    // One icon per symbol, made when first shown.
    mutable QHash<QString, QIcon> m_icons;
};

} // namespace varn
