#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <utility>

class QTableView;

namespace varn {

// A read-only table over a list of values: one row per value, one column
// per cell function. Rows cannot be selected or edited. Small lists only:
// a new list resets the whole table.
template <typename Row>
class RowTableModel : public QAbstractTableModel
{
public:
    // What a cell shows for one Qt::ItemDataRole; an invalid QVariant for
    // the roles it has nothing for.
    using Cell = std::function<QVariant(const Row &row, int role)>;
    struct Column
    {
        QString title;
        Cell cell;
    };

    explicit RowTableModel(QList<Column> columns, QObject *parent = nullptr)
        : QAbstractTableModel(parent), m_columns(std::move(columns))
    {
    }

    const QList<Row> &rows() const { return m_rows; }
    void setRows(QList<Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    // The cells depend on something besides the rows, which changed.
    void refresh()
    {
        if (!m_rows.isEmpty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_columns.size());
    }
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_columns.size())
            return {};
        return m_columns[index.column()].cell(m_rows[index.row()], role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_columns.size())
            return m_columns[section].title;
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

private:
    QList<Column> m_columns;
    QList<Row> m_rows;
};

// How a text cell looks: a font (monospaced, medium weight) and a colour
// (secondary text, a mark colour); unset parts keep the table's own.
struct CellLook
{
    enum class Font { standard, monospaced, medium };
    Font font = Font::standard;
    QColor color; // invalid: the table's text colour
};

// The data of a text cell for a role: the text for display and tool tip,
// the look's font and colour.
QVariant textCell(const QString &text, int role, const CellLook &look = {});

// The secondary text colour of the application's palette.
QColor secondaryTextColor();

// Sets up a table view for a RowTableModel: no selection, no editing, no
// row numbers, columns the user can resize with the last one stretched.
void setUpReadOnlyTable(QTableView *table);

} // namespace varn
