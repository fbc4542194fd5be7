#pragma once

#include "model/DataBrowseModel.h"
#include "core/Catalog.h"
#include "data/MutationSQL.h"

#include <QComboBox>
#include <QDialog>
#include <QMap>
#include <QPointer>
#include <QString>
#include <optional>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace varn {

// One row into the browsed table: per column (generated ones left out) its
// DEFAULT, NULL or a typed value. A field that is not on Value is greyed and
// read-only; a click or typing in it switches it to Value. The sheet is as
// large as its rows need, within the screen; the wheel scrolls the rows and
// never changes a mode. A window-modal sheet: open it with open().
// Insert runs the model's insert and closes on success; a failure shows
// under the form and keeps every entry. Insert is disabled while an insert
// runs, so one row cannot go in twice.
class InsertRowSheet : public QDialog
{
    Q_OBJECT

public:
    // What a column gets; text() is the label in the mode picker.
    enum class FieldMode { useDefault, null, value };
    struct FieldState
    {
        FieldMode mode = FieldMode::value;
        QString text;
        bool operator==(const FieldState &) const = default;
    };

    static QString text(FieldMode mode);
    // DEFAULT (with a default, identity or nullable), NULL (nullable), Value.
    static QList<FieldMode> availableModes(const ColumnInfo &column);
    // The mode of a column the user has not touched: the first one offered.
    static FieldMode startingMode(const ColumnInfo &column);
    // What Insert sends: per column that is not generated, in column order,
    // nothing for DEFAULT, NULL, or the text exactly as typed (an empty text
    // is an empty string, not NULL). Untouched columns take their starting
    // mode and an empty text.
    static QList<MutationSQL::InsertValue> insertValues(const QList<ColumnInfo> &columns,
                                                        const QMap<QString, FieldState> &states);

    explicit InsertRowSheet(DataBrowseModel *model, QWidget *parent = nullptr);

    // The entries the user made, by column name; a column has one only
    // after its mode or text was first changed.
    const QMap<QString, FieldState> &fieldStates() const { return m_fieldStates; }
    FieldMode mode(const ColumnInfo &column) const;
    const std::optional<QString> &error() const { return m_error; }
    bool isInserting() const { return m_inserting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void fitToColumns();
    static void showFieldMode(QLineEdit *field, bool takesValue);
    void setMode(const ColumnInfo &column, FieldMode mode);
    void setText(const ColumnInfo &column, const QString &text);
    FieldState &entry(const ColumnInfo &column);
    void insert();
    static QCoro::Task<> runInsert(QPointer<InsertRowSheet> sheet, QPointer<DataBrowseModel> model,
                                   QList<MutationSQL::InsertValue> values);
    void setInserting(bool inserting);

    QPointer<DataBrowseModel> m_model;
    QMap<QString, FieldState> m_fieldStates;
    std::optional<QString> m_error;
    bool m_inserting = false;

    QLabel *m_title = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_form = nullptr;
    QGridLayout *m_formLayout = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_insert = nullptr;
};

} // namespace varn
