/*
 * Collects one row to insert into the model's relation, as a window-modal dialog with one line per
 * column that is not generated: a mode picker (DEFAULT, NULL, Value), the name and a text field.
 * Choices live in m_fieldStates by column name and are made lazily with the column's starting
 * mode, so a rebuild() after a columns change keeps what was entered. eventFilter() turns a
 * read-only DEFAULT or NULL field into a Value field when clicked or typed into. insert() turns
 * the states into values and runs the model's insertRow as a coroutine; success accepts the
 * dialog, failure shows the error under the fields and keeps it open.
 */
#include "browse/InsertRowSheet.h"

#include "common/ErrorText.h"
#include "common/TextStyle.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace varn {

QString InsertRowSheet::text(FieldMode mode)
{
    switch (mode) {
    case FieldMode::useDefault: return QStringLiteral("DEFAULT");
    case FieldMode::null: return QStringLiteral("NULL");
    case FieldMode::value: return QStringLiteral("Value");
    }
    Q_UNREACHABLE();
}

// A NOT NULL column with no default and no identity offers only Value; a nullable one offers
// DEFAULT, NULL and Value, DEFAULT even without a default expression.
QList<InsertRowSheet::FieldMode> InsertRowSheet::availableModes(const ColumnInfo &column)
{
    QList<FieldMode> modes;
    if (column.defaultExpression || column.isIdentity || column.isNullable)
        modes.append(FieldMode::useDefault);
    if (column.isNullable)
        modes.append(FieldMode::null);
    modes.append(FieldMode::value);
    return modes;
}

// The first mode offered: DEFAULT whenever it is offered, else Value.
InsertRowSheet::FieldMode InsertRowSheet::startingMode(const ColumnInfo &column)
{
    return availableModes(column).first();
}

QList<MutationSQL::InsertValue> InsertRowSheet::insertValues(const QList<ColumnInfo> &columns,
                                                             const QMap<QString, FieldState> &states)
{
    QList<MutationSQL::InsertValue> values;
    // Generated columns never get a value.
    for (const ColumnInfo &column : columns) {
        if (column.isGenerated)
            continue;
        // A column the user never touched counts as its starting mode with empty text.
        const FieldState state = states.value(column.name, FieldState{startingMode(column), QString()});
        switch (state.mode) {
        case FieldMode::useDefault:
            // A DEFAULT column is left out of the list, so the insert names only the others.
            break;
        case FieldMode::null:
            values.append({column.name, column.typeName, PGValue::null()});
            break;
        case FieldMode::value:
            // Value with empty text sends an empty string, not NULL.
            values.append({column.name, column.typeName, PGValue::string(state.text)});
            break;
        }
    }
    return values;
}

// model may be null: the title then has no name, there are no fields and insert() does nothing.
InsertRowSheet::InsertRowSheet(DataBrowseModel *model, QWidget *parent) : QDialog(parent), m_model(model)
{
    setWindowModality(Qt::WindowModal);
    setMinimumSize(460, 320);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("insert-title"));
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_title->setContentsMargins(12, 12, 12, 12);
    layout->addWidget(m_title);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("insert-fields"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_form = new QWidget(m_scroll);
    m_formLayout = new QGridLayout(m_form);
    m_formLayout->setContentsMargins(12, 4, 12, 4);
    // Only the field column (2) stretches; picker and name keep their width.
    m_formLayout->setColumnStretch(2, 1);
    m_scroll->setWidget(m_form);
    layout->addWidget(m_scroll, 1);

    m_errorLabel = new QLabel(this);
    m_errorLabel->setObjectName(QStringLiteral("insert-error"));
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorLabel->setContentsMargins(12, 0, 12, 0);
    m_errorLabel->setFont(captionFont(m_errorLabel->font()));
    makeError(m_errorLabel);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 12, 12, 12);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("insert-cancel"));
    cancel->setAutoDefault(false);
    m_insert = new QPushButton(tr("Insert"), this);
    m_insert->setObjectName(QStringLiteral("insert-confirm"));
    m_insert->setAccessibleName(QStringLiteral("insert-confirm"));
    // Cancel is not an auto-default, so Return in a field presses Insert.
    m_insert->setDefault(true);
    bottom->addStretch(1);
    bottom->addWidget(cancel);
    bottom->addWidget(m_insert);
    layout->addLayout(bottom);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_insert, &QPushButton::clicked, this, &InsertRowSheet::insert);
    if (model)
        connect(model, &DataBrowseModel::columnsChanged, this, &InsertRowSheet::rebuild);
    rebuild();
}

// Reads without creating an entry, so an untouched column stays out of m_fieldStates.
InsertRowSheet::FieldMode InsertRowSheet::mode(const ColumnInfo &column) const
{
    const auto found = m_fieldStates.constFind(column.name);
    return found == m_fieldStates.cend() ? startingMode(column) : found->mode;
}

// Creates the entry on first write, starting from the column's starting mode and empty text.
InsertRowSheet::FieldState &InsertRowSheet::entry(const ColumnInfo &column)
{
    auto found = m_fieldStates.find(column.name);
    if (found == m_fieldStates.end())
        found = m_fieldStates.insert(column.name, FieldState{startingMode(column), QString()});
    return *found;
}

void InsertRowSheet::setMode(const ColumnInfo &column, FieldMode mode)
{
    entry(column).mode = mode;
    // The field is found by object name; before rebuild() made it, only the state changes.
    if (auto *field = m_form->findChild<QLineEdit *>(QStringLiteral("insert-field-") + column.name))
        showFieldMode(field, mode == FieldMode::value);
}

void InsertRowSheet::showFieldMode(QLineEdit *field, bool takesValue)
{
    // Not disabled: a disabled field would swallow the click or the typing
    // that says the user wants a value here (see eventFilter()).
    field->setReadOnly(!takesValue);
    // Back to the default palette, so an editable field looks like any other.
    if (takesValue) {
        field->setPalette(QPalette());
    } else {
        QPalette inactive = field->palette();
        // The disabled colours in the active and inactive groups make a read-only field look
        // disabled while it still takes events.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            inactive.setColor(group, QPalette::Text, inactive.color(QPalette::Disabled, QPalette::Text));
            inactive.setColor(group, QPalette::Base, inactive.color(QPalette::Disabled, QPalette::Base));
        }
        field->setPalette(inactive);
    }
}

bool InsertRowSheet::eventFilter(QObject *watched, QEvent *event)
{
    // Installed on each picker and field by rebuild().
    if (auto *picker = qobject_cast<QComboBox *>(watched); picker && event->type() == QEvent::Wheel) {
        // The wheel scrolls the list; it never changes a mode in passing.
        QCoreApplication::sendEvent(m_scroll->verticalScrollBar(), event);
        return true;
    }
    auto *field = qobject_cast<QLineEdit *>(watched);
    // Editable fields and other objects pass straight on.
    if (!field || !field->isReadOnly())
        return QDialog::eventFilter(watched, event);
    // A mouse press, the paste shortcut, or a key giving printable text without Ctrl or Meta asks
    // for a value; Tab or an arrow key does not.
    bool wantsValue = event->type() == QEvent::MouseButtonPress;
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const QString typed = key->text();
        wantsValue = key->matches(QKeySequence::Paste)
                     || (!typed.isEmpty() && typed.front().isPrint()
                         && !(key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)));
    }
    if (wantsValue && m_model) {
        // A click or typing in a DEFAULT or NULL field asks for a value: the
        // field switches to Value first, then takes the click or the key.
        const QString name = field->objectName().mid(QStringLiteral("insert-field-").size());
        if (auto *picker = m_form->findChild<QComboBox *>(QStringLiteral("insert-mode-") + name))
            picker->setCurrentIndex(picker->findData(int(FieldMode::value)));
    }
    return QDialog::eventFilter(watched, event);
}

void InsertRowSheet::setText(const ColumnInfo &column, const QString &text)
{
    entry(column).text = text;
}

// Columns arrive once, with the model's first load; the rows are made then.
void InsertRowSheet::rebuild()
{
    m_title->setText(tr("Insert Row into ") + (m_model ? m_model->relation().name : QString()));
    // Every old picker, label and field is deleted with its layout item before the new ones are
    // added.
    while (QLayoutItem *item = m_formLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_model)
        return;
    const QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    int row = 0;
    for (const ColumnInfo &column : m_model->columns()) {
        if (column.isGenerated)
            continue;
        auto *picker = new QComboBox(m_form);
        picker->setObjectName(QStringLiteral("insert-mode-") + column.name);
        picker->setFixedWidth(110);
        const QList<FieldMode> modes = availableModes(column);
        for (const FieldMode mode : modes)
            picker->addItem(text(mode), int(mode));
        picker->setCurrentIndex(int(modes.indexOf(mode(column))));

        auto *name = new QLabel(column.name, m_form);
        // value() returns empty text for a column with no state, without adding an entry.
        auto *field = new QLineEdit(m_fieldStates.value(column.name).text, m_form);
        field->setObjectName(QStringLiteral("insert-field-") + column.name);
        field->setAccessibleName(column.name);
        field->setPlaceholderText(column.typeName);
        field->setFont(mono);
        showFieldMode(field, mode(column) == FieldMode::value);
        field->installEventFilter(this);
        picker->installEventFilter(this);
        name->setBuddy(field);

        // The lambda holds a copy of the column, valid after the loop ends.
        connect(picker, &QComboBox::currentIndexChanged, this, [this, picker, column] {
            setMode(column, FieldMode(picker->currentData().toInt()));
        });
        connect(field, &QLineEdit::textEdited, this, [this, column](const QString &text) { setText(column, text); });
        m_formLayout->addWidget(picker, row, 0);
        m_formLayout->addWidget(name, row, 1);
        m_formLayout->addWidget(field, row, 2);
        ++row;
    }
    // The stretch row after the last field keeps the fields at the top when the form is taller
    // than they need.
    m_formLayout->setRowStretch(row, 1);
    fitToColumns();
}

void InsertRowSheet::fitToColumns()
{
    // As tall and wide as the rows need, within most of the screen; beyond
    // that the list scrolls.
    m_form->adjustSize();
    const QSize form = m_form->sizeHint();
    const int scrollBar = m_scroll->verticalScrollBar()->sizeHint().width();
    // Width is the form plus a vertical scroll bar; height is the dialog's own hint with the
    // scroll area's hint swapped for the whole form's height.
    QSize wanted(form.width() + scrollBar, sizeHint().height() - m_scroll->sizeHint().height() + form.height());
    if (const QScreen *screen = (parentWidget() ? parentWidget()->screen() : this->screen())) {
        // Capped at 85% of the available screen: 40 rows of 30 pixels would need about 1200, and
        // on a screen with 1000 available the sheet stops at 850 and the list scrolls.
        const QSize available = screen->availableGeometry().size() * 0.85;
        wanted = wanted.boundedTo(available);
    }
    // Never below the 460 by 320 minimum.
    resize(wanted.expandedTo(minimumSize()));
}

void InsertRowSheet::insert()
{
    // A second press while an insert runs is ignored; setInserting() also disables the button.
    if (m_inserting || !m_model)
        return;
    setInserting(true);
    // The returned task is not awaited; runInsert() finishes on its own.
    runInsert(this, m_model, insertValues(m_model->columns(), m_fieldStates));
}

// Both pointers are QPointer because the sheet or the model can be deleted while the insert is
// awaited; a deleted sheet ends the task without touching it.
QCoro::Task<> InsertRowSheet::runInsert(QPointer<InsertRowSheet> sheet, QPointer<DataBrowseModel> model,
                                        QList<MutationSQL::InsertValue> values)
{
    std::optional<QString> failure;
    try {
        if (model)
            co_await model->insertRow(std::move(values));
    } catch (...) {
        // Any exception becomes the text shown under the fields.
        failure = errorText(std::current_exception());
    }
    if (!sheet)
        co_return;
    sheet->setInserting(false);
    if (!failure) {
        sheet->accept();
        co_return;
    }
    // The sheet stays open with its fields, so the user can correct them and press Insert again.
    sheet->m_error = failure;
    sheet->m_errorLabel->setText(*failure);
    sheet->m_errorLabel->show();
}

void InsertRowSheet::setInserting(bool inserting)
{
    m_inserting = inserting;
    m_insert->setEnabled(!inserting);
}

} // namespace varn
