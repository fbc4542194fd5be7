#pragma once

#include "model/DataBrowseModel.h"
#include "core/PGValue.h"
#include "core/QueryResult.h"
#include "data/MutationSQL.h"

#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace varn {

// The cell the viewer shows. The value and the row's key are taken when the
// sheet opens, so a page loaded while it is open changes neither what it
// shows nor the row a save writes to.
struct CellViewerContext
{
    QUuid id;
    QPointer<DataBrowseModel> model;
    qsizetype rowIndex = 0;
    qsizetype columnIndex = 0;
    // The cell as it was; NULL when either position lay outside the page.
    PGValue value;
    // The row's key as it was read; empty for a read-only relation.
    MutationSQL::KeyValues rowKey;

    // A new context (new id) for the cell at these positions of the model's page.
    static CellViewerContext open(DataBrowseModel *model, qsizetype rowIndex, qsizetype columnIndex);
    // The column's entry in the model's grid columns; none outside them.
    std::optional<ResultColumn> column() const;
};

// The editor's starting text: empty for NULL, the display text otherwise,
// and for a json column holding an object or an array that text indented
// with sorted keys, every token kept as written.
QString cellInitialText(const PGValue &value, const std::optional<ResultColumn> &column);
// The editor's text with every character the user left alone as it was in
// the original: the editor turns CR LF, a lone CR and U+2029 into line
// feeds, and an edit must not rewrite the line breaks around it.
QString keepUnchangedCharacters(const QString &original, const QString &edited);

// The dimension count in a type such as "vector(3)"; none without one.
std::optional<qint64> expectedVectorDimensions(const std::optional<ResultColumn> &column);
// Why the text cannot be saved into the column ("Not valid JSON.",
// "Invalid vector: ..."); none when it can. Other kinds are not checked.
std::optional<QString> cellValidationError(const std::optional<ResultColumn> &column, const QString &text);
// The badge's dimension count: a vector column whose value reads as a vector.
std::optional<qint64> shownVectorDimensions(const PGValue &value, const std::optional<ResultColumn> &column);

// Shows one cell in a large editor; lets the user replace its value or set
// it to NULL, and copy a vector in two forms. A window-modal sheet: open it
// with open(). Save hands the text (none for NULL) to the callback and
// closes; a save that changes neither the text nor the NULL choice closes
// without calling it, so an unchanged json value is never rewritten.
class CellViewerSheet : public QDialog
{
    Q_OBJECT

public:
    using SaveCallback = std::function<void(std::optional<QString>)>;

    CellViewerSheet(CellViewerContext context, SaveCallback onSave, QWidget *parent = nullptr);

    // A save callback that updates the cell of the row the context was
    // opened for, whatever stands at its position by then.
    static SaveCallback updateInModel(const CellViewerContext &context);

    const CellViewerContext &context() const { return m_context; }
    QString text() const;
    bool makeNull() const;
    const std::optional<QString> &validationError() const { return m_validationError; }

private:
    void refresh();
    void save();
    void copyVector(bool asLiteral);

    CellViewerContext m_context;
    SaveCallback m_onSave;
    QString m_initialText;
    bool m_initialNull = false;
    std::optional<QString> m_validationError;

    QLabel *m_title = nullptr;
    QLabel *m_type = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_binaryNote = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_copyRow = nullptr;
    QLabel *m_validation = nullptr;
    QLabel *m_readOnly = nullptr;
    QCheckBox *m_null = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace varn
