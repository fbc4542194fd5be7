#pragma once

#include "core/QueryResult.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QStringList>
#include <functional>
#include <optional>

namespace varn {

// The one table model of the result grid: the cells of a QueryResult,
// their texts made only for the cells the view asks for (capped before they
// are built), the header titles with key marks and type tool tips.
class ResultGridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role {
        // bool: the cell holds SQL NULL (and no typed text is pending).
        IsNullRole = Qt::UserRole + 1,
    };

    explicit ResultGridModel(QObject *parent = nullptr);

    // Swaps in a new result with one model reset; typed texts that were
    // waiting for the owner's answer are dropped.
    void setContent(const QueryResult &result, const QStringList &keyColumns, bool isEditable);
    // Keeps the rows held and inserts the rest of `result` below them:
    // `result` begins with those rows under the same columns.
    void extendContent(const QueryResult &result, const QStringList &keyColumns, bool isEditable);
    const QueryResult &result() const { return m_result; }

    // The owner's answer to an edit that brought no new rows (refused, or
    // stored as the value the cell held): the cell shows its value again,
    // unless another text has been typed into it since.
    void dropTypedText(int row, int column, const QString &text);

    // Called for an edit that changes a cell (row, column, typed text).
    void setCommitHandler(std::function<void(int, int, const QString &)> handler) { m_commit = std::move(handler); }
    // The colour of "NULL" cells.
    void setNullColor(const QColor &color) { m_nullColor = color; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Whether the cell is edited in place (the grid editable and the value
    // short and plain enough).
    bool isInlineEditable(int row, int column) const;

private:
    bool inRange(int row, int column) const;

    QueryResult m_result;
    QStringList m_keyColumns;
    bool m_isEditable = false;
    QColor m_nullColor;
    // Texts the user typed, shown until the owner hands in new rows.
    QHash<QPair<int, int>, QString> m_pending;
    std::function<void(int, int, const QString &)> m_commit;
};

} // namespace varn
