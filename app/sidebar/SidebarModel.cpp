/*
 * Turns a schema list and per-schema relation lists into the two-level item model of the sidebar.
 * Each setter stores its input and calls rebuild only when the value differs; rebuild resets the
 * model and recomputes m_groups (the visible schemas, each with the positions of its relations
 * that pass the filter) and, when flattened, m_flatRows. The top level is always: row 0 the
 * Schemas header, then one row per group or per flat relation, then the Server header, then
 * Extensions. A child row's internal id is its group index + 1, so kindOf, parent and relationAt
 * work from the row number and id alone.
 */
#include "sidebar/SidebarModel.h"

#include "common/SymbolIcon.h"
#include "common/SystemColor.h"
#include "common/TextStyle.h"

#include <QFont>
#include <QGuiApplication>

namespace varn {

// Top-level rows carry id 0; a relation inside a schema group carries the
// group's position + 1.
namespace {
// Group ids start at 1, so a child row's id can never be mistaken for this one.
constexpr quintptr topLevelId = 0;
} // namespace

SidebarModel::SidebarModel(QObject *parent) : QAbstractItemModel(parent) {}

// Every enumerator returns a symbol; the empty fallback is read by data() as a row without an
// icon.
QString SidebarModel::symbolFor(RelationKind kind)
{
    switch (kind) {
    case RelationKind::table:
        return QStringLiteral("tablecells");
    case RelationKind::partitionedTable:
        return QStringLiteral("tablecells.badge.ellipsis");
    case RelationKind::view:
        return QStringLiteral("eye");
    case RelationKind::materializedView:
        return QStringLiteral("eye.fill");
    case RelationKind::foreignTable:
        return QStringLiteral("network");
    case RelationKind::sequence:
        return QStringLiteral("number.circle");
    }
    return {};
}

QString SidebarModel::flatName(const RelationInfo &relation)
{
    // The comparison is exact and case-sensitive. For example, public.users shows as "users" and
    // audit.log as "audit.log".
    if (relation.schema == QLatin1String("public"))
        return relation.name;
    return relation.schema + QLatin1Char('.') + relation.name;
}

bool SidebarModel::passesFilter(const RelationInfo &relation, const QString &filter)
{
    // For example, the filter "ord" passes "Orders" and "customer_orders", but not a relation
    // named "items" in a schema named "ord".
    return filter.isEmpty() || relation.name.contains(filter, Qt::CaseInsensitive);
}

void SidebarModel::setSchemas(const QList<SchemaInfo> &schemas)
{
    // An equal list causes no reset, so the view keeps its rows as they are.
    if (schemas == m_schemas)
        return;
    m_schemas = schemas;
    rebuild();
}

void SidebarModel::setRelationsBySchema(const RelationsBySchema &relations)
{
    // Usually a shared copy of the list already held: then nothing changed.
    if (relations.isSharedWith(m_relationsBySchema) || relations == m_relationsBySchema)
        return;
    // The new map is stored, then rebuild rereads every group from it.
    m_relationsBySchema = relations;
    rebuild();
}

void SidebarModel::setShowSystemSchemas(bool show)
{
    if (show == m_showSystemSchemas)
        return;
    m_showSystemSchemas = show;
    rebuild();
}

void SidebarModel::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
}

void SidebarModel::setFlatten(bool flatten)
{
    if (flatten == m_flatten)
        return;
    m_flatten = flatten;
    rebuild();
}

QList<SchemaInfo> SidebarModel::visibleSchemas() const
{
    QList<SchemaInfo> visible;
    // The schemas keep their input order, and the groups are built in this order.
    for (const SchemaInfo &schema : m_schemas) {
        if (m_showSystemSchemas || !schema.isSystem)
            visible.append(schema);
    }
    return visible;
}

void SidebarModel::rebuild()
{
    // Every QModelIndex taken before the reset is invalid afterwards; views drop theirs between
    // begin and end.
    beginResetModel();
    m_groups.clear();
    m_flatRows.clear();
    for (const SchemaInfo &schema : visibleSchemas()) {
        // A schema with no entry in the map gets an empty list, so without a filter it still shows
        // as an empty group.
        Group group{schema.name, m_relationsBySchema.value(schema.name), {}};
        group.shown.reserve(group.relations.size());
        // shown holds positions, not copies. For example, relations [accounts, orders, users] with
        // the filter "ord" give shown = [1].
        for (int i = 0; i < group.relations.size(); ++i) {
            if (passesFilter(group.relations[i], m_filter))
                group.shown.append(i);
        }
        // While filtering, a schema with nothing that matches is no answer.
        if (!m_filter.isEmpty() && group.shown.isEmpty())
            continue;
        m_groups.append(std::move(group));
    }
    if (m_flatten) {
        // Flat rows run group by group, and within each group in relation order.
        for (int g = 0; g < m_groups.size(); ++g) {
            for (int i : m_groups[g].shown)
                m_flatRows.append({g, i});
        }
    }
    endResetModel();
}

int SidebarModel::schemaSectionRows() const
{
    // With 3 groups it returns 3; flattened, it returns the total count of shown relations across
    // all groups.
    return m_flatten ? int(m_flatRows.size()) : int(m_groups.size());
}

int SidebarModel::groupOfTopRow(int row) const
{
    // Row 0 is the "Schemas" header.
    if (m_flatten || row < 1 || row > int(m_groups.size()))
        return -1;
    return row - 1;
}

SidebarModel::RowKind SidebarModel::kindOf(const QModelIndex &index) const
{
    // The invisible root counts as a header, so it yields no item, relation or schema.
    if (!index.isValid())
        return RowKind::sectionHeader;
    if (index.internalId() != topLevelId)
        return RowKind::relation;
    const int row = index.row();
    // With 2 groups, sectionEnd is 3: row 0 is Schemas, rows 1 and 2 are groups, row 3 is Server
    // and row 4 is Extensions, which is 5 rows, the same as rowCount.
    const int sectionEnd = 1 + schemaSectionRows();
    if (row == 0 || row == sectionEnd)
        return RowKind::sectionHeader;
    if (row == sectionEnd + 1)
        return RowKind::extensions;
    // Any other top row lies between the two headers.
    return m_flatten ? RowKind::relation : RowKind::schema;
}

const RelationInfo *SidebarModel::relationAt(const QModelIndex &index) const
{
    if (!index.isValid() || kindOf(index) != RowKind::relation)
        return nullptr;
    // A grouped row finds its group from id − 1 and its relation through shown. A flat row skips
    // the Schemas header with row − 1.
    if (index.internalId() != topLevelId) {
        const Group &group = m_groups[int(index.internalId() - 1)];
        return &group.relations[group.shown[index.row()]];
    }
    const FlatRow &flat = m_flatRows[index.row() - 1];
    return &m_groups[flat.group].relations[flat.relation];
}

QString SidebarModel::schemaAt(const QModelIndex &index) const
{
    if (kindOf(index) != RowKind::schema)
        return {};
    // kindOf has already confirmed a schema row, so groupOfTopRow returns a valid group here.
    return m_groups[groupOfTopRow(index.row())].schema;
}

std::optional<SidebarItem> SidebarModel::itemAt(const QModelIndex &index) const
{
    switch (kindOf(index)) {
    case RowKind::relation:
        return SidebarItem::relation(*relationAt(index));
    case RowKind::extensions:
        return SidebarItem::extensions();
    case RowKind::sectionHeader:
    case RowKind::schema:
        break;
    }
    return std::nullopt;
}

QModelIndex SidebarModel::indexOf(const SidebarItem &item) const
{
    // The Extensions row follows the Server header; with 2 groups it is row 4.
    if (item.caseOf() == SidebarItem::Case::extensions)
        return index(1 + schemaSectionRows() + 1, 0);
    // The search needs the matching schema and a relation equal in every field. The result is a
    // child index when grouped, or the matching flat row + 1 when flattened.
    const RelationInfo &relation = *item.relationInfo();
    for (int g = 0; g < m_groups.size(); ++g) {
        const Group &group = m_groups[g];
        if (group.schema != relation.schema)
            continue;
        for (int row = 0; row < group.shown.size(); ++row) {
            if (group.relations[group.shown[row]] != relation)
                continue;
            if (!m_flatten)
                return createIndex(row, 0, quintptr(g + 1));
            for (int flat = 0; flat < m_flatRows.size(); ++flat) {
                if (m_flatRows[flat].group == g && m_flatRows[flat].relation == group.shown[row])
                    return createIndex(flat + 1, 0, topLevelId);
            }
        }
    }
    return {};
}

QModelIndex SidebarModel::indexOfSchema(const QString &schema) const
{
    // A flattened list has no schema rows.
    if (m_flatten)
        return {};
    for (int g = 0; g < m_groups.size(); ++g) {
        if (m_groups[g].schema == schema)
            return createIndex(g + 1, 0, topLevelId);
    }
    return {};
}

QModelIndex SidebarModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    // A top-level index exists only for rows below rowCount().
    if (!parent.isValid())
        return row < rowCount() ? createIndex(row, 0, topLevelId) : QModelIndex();
    // Only schema rows have children, so headers, relations and Extensions give an invalid index.
    if (kindOf(parent) != RowKind::schema)
        return {};
    const int group = groupOfTopRow(parent.row());
    if (row >= m_groups[group].shown.size())
        return {};
    return createIndex(row, 0, quintptr(group + 1));
}

QModelIndex SidebarModel::parent(const QModelIndex &child) const
{
    if (!child.isValid() || child.internalId() == topLevelId)
        return {};
    // Group g sits at top row g + 1, which is exactly the child's id, so the id is the parent's
    // row.
    return createIndex(int(child.internalId()), 0, topLevelId);
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    // One Schemas header, the section rows, the Server header and the Extensions row.
    if (!parent.isValid())
        return 1 + schemaSectionRows() + 2;
    if (kindOf(parent) == RowKind::schema)
        return int(m_groups[groupOfTopRow(parent.row())].shown.size());
    return 0;
}

int SidebarModel::columnCount(const QModelIndex &) const
{
    return 1;
}

bool SidebarModel::hasChildren(const QModelIndex &parent) const
{
    // A schema's group opens and closes also when nothing in it is shown.
    if (!parent.isValid())
        return true;
    // Relation rows of the flat list are top-level rows, and they report no children.
    return kindOf(parent) == RowKind::schema;
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    const RowKind kind = kindOf(index);
    // Tells a child of a schema group apart from a top-level relation of the flat list.
    const bool grouped = index.internalId() != topLevelId;

    QString symbol;
    switch (kind) {
    case RowKind::relation:
        symbol = symbolFor(relationAt(index)->kind);
        break;
    case RowKind::schema:
        symbol = QStringLiteral("folder");
        break;
    case RowKind::extensions:
        symbol = QStringLiteral("puzzlepiece.extension");
        break;
    case RowKind::sectionHeader:
        break;
    }

    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (kind) {
        case RowKind::sectionHeader:
            return index.row() == 0 ? schemasSectionTitle() : serverSectionTitle();
        case RowKind::schema:
            return schemaAt(index);
        case RowKind::relation:
            // Under its schema, a relation shows only its name; in the flat list, flatName keeps
            // the schema visible.
            return grouped ? relationAt(index)->name : flatName(*relationAt(index));
        case RowKind::extensions:
            return extensionsTitle();
        }
        break;
    case Qt::DecorationRole:
        if (!symbol.isEmpty()) {
            // Each symbol's icon is made on first request and kept, so repaints reuse it.
            auto icon = m_icons.find(symbol);
            if (icon == m_icons.end())
                icon = m_icons.insert(symbol, symbolIcon(symbol));
            return *icon;
        }
        break;
    case Qt::FontRole:
        if (kind == RowKind::sectionHeader) {
            // Headers use the bold caption font in the secondary text colour below.
            QFont font = captionFont(QGuiApplication::font());
            font.setBold(true);
            return font;
        }
        break;
    case Qt::ForegroundRole:
        if (kind == RowKind::sectionHeader)
            return systemColor::secondaryText(QGuiApplication::palette());
        break;
    case KindRole:
        // Views read the row kind through this role without calling kindOf.
        return int(kind);
    case SymbolRole:
        return symbol;
    case SchemaRole:
        if (kind == RowKind::schema)
            return schemaAt(index);
        if (kind == RowKind::relation)
            return relationAt(index)->schema;
        break;
    case RowLevelSecurityRole:
        // Only the grouped rows carry the mark.
        return kind == RowKind::relation && grouped && relationAt(index)->hasRowLevelSecurity;
    default:
        break;
    }
    return {};
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    switch (kindOf(index)) {
    case RowKind::relation:
    case RowKind::extensions:
        // Only relations and Extensions are selectable. A schema row omits ItemNeverHasChildren
        // because it can be opened.
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    case RowKind::schema:
        return Qt::ItemIsEnabled;
    case RowKind::sectionHeader:
        return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    }
    return Qt::NoItemFlags;
}

} // namespace varn
