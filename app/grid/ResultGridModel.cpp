/*
 * Serves a QueryResult to Qt's table view as a flat table: cell texts from GridCellPresentation,
 * NULL cells flagged through IsNullRole and a colour, and header titles with key marks. Texts the
 * user types are kept in m_pending by (row, column) and shown over the stored value until a new
 * result clears them or dropTypedText removes one. setData records such a text and then hands it
 * to the commit handler.
 */
#include "grid/ResultGridModel.h"

#include "grid/GridCellPresentation.h"

namespace varn {

ResultGridModel::ResultGridModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

// One reset for the whole swap, so views drop every index and selection into the old result.
void ResultGridModel::setContent(const QueryResult &result, const QStringList &keyColumns, bool isEditable)
{
    beginResetModel();
    m_result = result;
    m_keyColumns = keyColumns;
    m_isEditable = isEditable;
    m_pending.clear();
    endResetModel();
}

void ResultGridModel::extendContent(const QueryResult &result, const QStringList &keyColumns, bool isEditable)
{
    // Only rows beyond those held are announced: with 100 held and 150 in `result`, rows 100 to
    // 149 are inserted, and the first 100 must be the same rows.
    const int held = rowCount();
    const int total = int(result.rowCount());
    const bool keysChanged = keyColumns != m_keyColumns;
    if (total > held)
        beginInsertRows(QModelIndex(), held, total - 1);
    m_result = result;
    m_keyColumns = keyColumns;
    m_isEditable = isEditable;
    m_pending.clear();
    if (total > held)
        endInsertRows();
    // The key marks are in the titles.
    if (keysChanged && columnCount() > 0)
        emit headerDataChanged(Qt::Horizontal, 0, columnCount() - 1);
}

int ResultGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_result.rowCount());
}

int ResultGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_result.columnCount());
}

bool ResultGridModel::inRange(int row, int column) const
{
    return row >= 0 && column >= 0 && row < m_result.rowCount() && column < m_result.columnCount();
}

QVariant ResultGridModel::data(const QModelIndex &index, int role) const
{
    const int row = index.row();
    const int column = index.column();
    if (!index.isValid() || !inRange(row, column))
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        // A pending text wins in both roles, so an editor reopened over the cell starts from what
        // was typed, not from the stored value.
        const auto pending = m_pending.constFind({row, column});
        if (pending != m_pending.constEnd())
            return *pending;
        return GridCellPresentation::cellText(m_result.value(row, column));
    }
    case Qt::ForegroundRole:
        // A cell with a pending text is never greyed, even while the stored value is still NULL.
        if (m_nullColor.isValid() && !m_pending.contains({row, column}) && m_result.isNull(row, column))
            return m_nullColor;
        return {};
    case IsNullRole:
        return !m_pending.contains({row, column}) && m_result.isNull(row, column);
    default:
        return {};
    }
}

bool ResultGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !isInlineEditable(index.row(), index.column()))
        return false;
    const QString typed = value.toString();
    // Compared against what the cell showed when the edit began: an
    // emptied NULL cell, an unchanged text and "NULL" typed over NULL all
    // leave the value alone.
    const bool wasNull = data(index, IsNullRole).toBool();
    // The delegate opens an empty editor over NULL, so closing it untouched arrives here as an
    // empty text and changes nothing.
    if (wasNull && typed.isEmpty())
        return false;
    // EditRole already returns any pending text, so typing the same pending text again is not a
    // new edit.
    if (typed == data(index, Qt::EditRole).toString())
        return false;
    m_pending.insert({index.row(), index.column()}, typed);
    emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole});
    if (m_commit) {
        // The handler is called through a copy, so it may replace itself through setCommitHandler
        // while it runs.
        const auto commit = m_commit;
        commit(index.row(), index.column(), typed);
    }
    return true;
}

void ResultGridModel::dropTypedText(int row, int column, const QString &text)
{
    const auto pending = m_pending.constFind({row, column});
    // Removed only while the text still matches; a newer text typed into the cell stays shown.
    if (pending == m_pending.constEnd() || *pending != text)
        return;
    m_pending.remove({row, column});
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole});
}

bool ResultGridModel::isInlineEditable(int row, int column) const
{
    return m_isEditable && inRange(row, column)
        && GridCellPresentation::isInlineEditable(m_result.value(row, column));
}

Qt::ItemFlags ResultGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if (isInlineEditable(index.row(), index.column()))
        flags |= Qt::ItemIsEditable;
    return flags;
}

QVariant ResultGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The vertical header gets nothing, and neither do sections outside the result's columns.
    if (orientation != Qt::Horizontal || section < 0 || section >= m_result.columnCount())
        return {};
    const ResultColumn &column = m_result.columns.at(section);
    switch (role) {
    case Qt::DisplayRole: return GridCellPresentation::headerTitle(column, m_keyColumns);
    case Qt::ToolTipRole: return column.typeName;
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
    }
}

} // namespace varn
