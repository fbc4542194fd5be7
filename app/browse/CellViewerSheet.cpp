/*
 * Implements the cell viewer sheet and the pure helpers it uses. CellViewerContext::open takes a
 * snapshot of one cell's value and its row key from the model's page. The sheet fills its editor
 * once from cellInitialText, and refresh redraws the header, badges and buttons whenever the
 * model's columns or editability change. On save, text() uses keepUnchangedCharacters to rebuild
 * the editor's text, cellValidationError checks it, and the callback receives it. The callback is
 * usually updateInModel, which writes through the saved key rather than through the row position.
 */
#include "browse/CellViewerSheet.h"

#include "common/SystemColor.h"
#include "common/TextStyle.h"
#include "data/JsonNode.h"
#include "data/VectorValue.h"
#include "editor/SQLEditorView.h"

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace varn {

namespace {

// False when there is no column, so a column lookup that found nothing can be passed straight in.
bool hasKind(const std::optional<ResultColumn> &column, PGTypeKind kind)
{
    return column && column->kind == kind;
}

// Parses the display text as a vector and turns a parse failure into none instead of an exception,
// so the badge and the copy buttons simply stay idle for text that does not read as a vector.
std::optional<VectorValue> vectorOf(const PGValue &value)
{
    try {
        return VectorValue::parse(value.displayText());
    } catch (const VectorValue::ParseError &) {
        return std::nullopt;
    }
}


} // namespace

// Finds the longest common prefix and suffix of the edited text and the original's line-feed
// reading. Only the differing middle of the edited text is spliced between the original's
// untouched ends.
QString keepUnchangedCharacters(const QString &original, const QString &edited)
{
    // The editor reads every line break back as a line feed: CR LF, a lone
    // CR, U+2029 and the frame marks U+FDD0 and U+FDD1 each become one
    // "\n". Where each character of that reading starts in the original:
    QString reading;
    // One entry per reading character plus a final original.size(), so starts[k] is where reading
    // character k begins in the original and starts[reading.size()] is its end.
    QList<qsizetype> starts;
    reading.reserve(original.size());
    starts.reserve(original.size() + 1);
    for (qsizetype i = 0; i < original.size();) {
        starts.append(i);
        const QChar c = original[i];
        // CR LF is tested before a lone CR so that the pair becomes a single reading character,
        // not two line feeds.
        if (c == u'\r' && i + 1 < original.size() && original[i + 1] == u'\n') {
            reading.append(u'\n');
            i += 2;
        } else if (c == u'\r' || c == QChar::ParagraphSeparator || c == u'\xfdd0' || c == u'\xfdd1') {
            reading.append(u'\n');
            ++i;
        } else {
            reading.append(c);
            ++i;
        }
    }
    starts.append(original.size());
    // With no edit, the original comes back exactly, line breaks included.
    if (edited == reading)
        return original;
    const qsizetype shorter = std::min(reading.size(), edited.size());
    qsizetype prefix = 0;
    while (prefix < shorter && reading[prefix] == edited[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // The bound shorter - prefix keeps the suffix from overlapping the prefix: reading "aa" and
    // edited "aaa" give prefix 2 and suffix 0, so the extra "a" is inserted after the original.
    while (suffix < shorter - prefix && reading[reading.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
        ++suffix;
    // Example: original "a\r\nb" reads as "a\nb" with starts [0,1,3,4], and edited "a\nbc" gives
    // prefix 3 and suffix 0. The result is left(4) "a\r\nb" + "c" + mid(4) "", which is "a\r\nbc",
    // so the CR LF survives.
    return original.left(starts[prefix]) + edited.mid(prefix, edited.size() - prefix - suffix)
        + original.mid(starts[reading.size() - suffix]);
}

// Always stamps a fresh id and the given positions. With no model, it returns before reading
// anything, leaving value default-constructed and rowKey empty.
CellViewerContext CellViewerContext::open(DataBrowseModel *model, qsizetype rowIndex, qsizetype columnIndex)
{
    CellViewerContext context;
    context.id = QUuid::createUuid();
    context.model = model;
    context.rowIndex = rowIndex;
    context.columnIndex = columnIndex;
    if (!model)
        return context;
    const QueryResult &page = model->page();
    // The row is bounds-checked before rowView is called, and the column is checked against that
    // row's own width.
    if (rowIndex >= 0 && rowIndex < page.rowCount() && columnIndex >= 0 && columnIndex < page.rowView(rowIndex).size())
        context.value = page.value(rowIndex, columnIndex);
    // The key is read even when the row lies outside the page; what keyValues returns then is up
    // to the model.
    context.rowKey = model->keyValues(rowIndex);
    return context;
}

std::optional<ResultColumn> CellViewerContext::column() const
{
    // Reads the model's current columns on every call, so after a column change refresh may show a
    // different column at the same index.
    if (!model || columnIndex < 0 || columnIndex >= model->resultColumns().size())
        return std::nullopt;
    return model->resultColumns()[columnIndex];
}

QString cellInitialText(const PGValue &value, const std::optional<ResultColumn> &column)
{
    // NULL starts as empty text; the NULL checkbox, not the text, carries the NULL.
    if (value.isNull())
        return QString();
    const QString text = value.displayText();
    if (!hasKind(column, PGTypeKind::json))
        return text;
    // Verbatim, so that big numbers, escapes and duplicate keys stay as the
    // server sent them; only white space and key order change.
    const std::optional<JsonNode> node = JsonNode::parse(text, JsonNode::Reading::verbatim);
    // Scalars and text that does not parse are shown exactly as received; only objects and arrays
    // are reformatted.
    if (!node || (node->type() != JsonNode::Type::object && node->type() != JsonNode::Type::array))
        return text;
    return node->toPrettyText();
}

// Examples: "vector(3)" gives 3, while "vector", "vector()", "vector(-3)" and "vector( 3)" give
// none. Only the first parenthesised group is read.
std::optional<qint64> expectedVectorDimensions(const std::optional<ResultColumn> &column)
{
    if (!column)
        return std::nullopt;
    const QString &type = column->typeName;
    const qsizetype open = type.indexOf(u'(');
    if (open < 0)
        return std::nullopt;
    const qsizetype close = type.indexOf(u')', open + 1);
    if (close < 0)
        return std::nullopt;
    const QStringView inside = QStringView(type).sliced(open + 1, close - open - 1);
    const auto asciiDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    // The digit-only check rejects the signs and spaces that toLongLong would otherwise accept.
    if (inside.isEmpty() || !std::all_of(inside.begin(), inside.end(), asciiDigit))
        return std::nullopt;
    bool ok = false;
    const qint64 count = inside.toLongLong(&ok);
    // Digits too long for qint64 make toLongLong fail, so they give none instead of a wrapped
    // value.
    return ok ? std::optional<qint64>(count) : std::nullopt;
}

std::optional<QString> cellValidationError(const std::optional<ResultColumn> &column, const QString &text)
{
    if (hasKind(column, PGTypeKind::json)) {
        // JSON is checked with the default reading, not the verbatim one used for display; columns
        // of any other kind pass unchecked.
        if (!JsonNode::parse(text))
            return QStringLiteral("Not valid JSON.");
    } else if (hasKind(column, PGTypeKind::vector)) {
        try {
            // Passes the count from the type name, or none when the type has none, so the check
            // depends on the column's declared dimensions.
            VectorValue::parse(text, expectedVectorDimensions(column));
        } catch (const VectorValue::ParseError &error) {
            return error.userDescription();
        }
    }
    return std::nullopt;
}

std::optional<qint64> shownVectorDimensions(const PGValue &value, const std::optional<ResultColumn> &column)
{
    // Only vector columns get a badge, even when another column's text would parse as a vector.
    if (!hasKind(column, PGTypeKind::vector))
        return std::nullopt;
    const std::optional<VectorValue> vector = vectorOf(value);
    return vector ? std::optional<qint64>(vector->dimensions()) : std::nullopt;
}

// Builds, from top to bottom, the header row, the binary note, the editor, the vector copy row,
// the validation label and the NULL/Cancel/Save row. It then loads the snapshot value once and
// runs refresh for everything that depends on the model.
CellViewerSheet::CellViewerSheet(CellViewerContext context, SaveCallback onSave, QWidget *parent)
    : QDialog(parent), m_context(std::move(context)), m_onSave(std::move(onSave))
{
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto *header = new QHBoxLayout;
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("cell-title"));
    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_type = new QLabel(this);
    m_type->setObjectName(QStringLiteral("cell-type"));
    m_type->setFont(captionFont(font()));
    makeSecondary(m_type);
    m_badge = new QLabel(this);
    m_badge->setObjectName(QStringLiteral("cell-dimensions"));
    m_badge->setFont(captionFont(font()));
    const QColor blue = systemColor::blue();
    // The rgba alpha of 38 out of 255 gives a light tint of the system blue behind the badge text.
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, 38); border-radius: 8px;"
                                          " padding: 1px 8px; }")
                               .arg(blue.red())
                               .arg(blue.green())
                               .arg(blue.blue()));
    header->addWidget(m_title);
    header->addWidget(m_type);
    header->addStretch(1);
    header->addWidget(m_badge);
    layout->addLayout(header);

    m_binaryNote = new QLabel(this);
    m_binaryNote->setObjectName(QStringLiteral("cell-binary-note"));
    m_binaryNote->setFont(captionFont(font()));
    m_binaryNote->setWordWrap(true);
    makeSecondary(m_binaryNote);
    layout->addWidget(m_binaryNote);

    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(QStringLiteral("cell-editor"));
    m_editor->setAccessibleName(QStringLiteral("cell-editor"));
    m_editor->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_editor->setMinimumSize(480, 260);
    // Tab inserts a tab character into the editor instead of moving focus.
    m_editor->setTabChangesFocus(false);
    layout->addWidget(m_editor, 1);

    m_copyRow = new QWidget(this);
    auto *copyLayout = new QHBoxLayout(m_copyRow);
    copyLayout->setContentsMargins(0, 0, 0, 0);
    auto *copyLiteral = new QPushButton(tr("Copy as PG Literal"), m_copyRow);
    copyLiteral->setObjectName(QStringLiteral("cell-copy-literal"));
    auto *copyJson = new QPushButton(tr("Copy as JSON Array"), m_copyRow);
    copyJson->setObjectName(QStringLiteral("cell-copy-json"));
    for (QPushButton *button : {copyLiteral, copyJson}) {
        // Auto-default is off so that focusing a copy button does not take the default Enter
        // action from Save.
        button->setAutoDefault(false);
        button->setFont(captionFont(font()));
        copyLayout->addWidget(button);
    }
    copyLayout->addStretch(1);
    connect(copyLiteral, &QPushButton::clicked, this, [this] { copyVector(true); });
    connect(copyJson, &QPushButton::clicked, this, [this] { copyVector(false); });
    layout->addWidget(m_copyRow);

    m_validation = new QLabel(this);
    m_validation->setObjectName(QStringLiteral("cell-validation"));
    m_validation->setFont(captionFont(font()));
    m_validation->setWordWrap(true);
    makeError(m_validation);
    // Hidden until a save fails validation.
    m_validation->hide();
    layout->addWidget(m_validation);

    auto *bottom = new QHBoxLayout;
    m_null = new QCheckBox(tr("Set to NULL"), this);
    m_null->setObjectName(QStringLiteral("cell-null"));
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cell-cancel"));
    cancel->setAutoDefault(false);
    m_save = new QPushButton(tr("Save"), this);
    m_save->setObjectName(QStringLiteral("cell-save"));
    m_save->setAccessibleName(QStringLiteral("cell-save"));
    m_save->setDefault(true);
    m_readOnly = new QLabel(this);
    m_readOnly->setObjectName(QStringLiteral("cell-read-only"));
    m_readOnly->setFont(captionFont(font()));
    makeSecondary(m_readOnly);
    bottom->addWidget(m_null);
    bottom->addWidget(m_readOnly);
    bottom->addStretch(1);
    bottom->addWidget(cancel);
    bottom->addWidget(m_save);
    layout->addLayout(bottom);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &CellViewerSheet::save);
    // Checking NULL only disables the editor and keeps its text, so unchecking brings back what
    // was typed.
    connect(m_null, &QCheckBox::toggled, m_editor, [this](bool on) { m_editor->setEnabled(!on); });

    // Filled once; later pages change the header and buttons, never the text.
    m_initialText = cellInitialText(m_context.value, m_context.column());
    // Compared in save to tell whether the NULL choice changed.
    m_initialNull = m_context.value.isNull();
    m_editor->setPlainText(m_initialText);
    m_null->setChecked(m_initialNull);
    m_editor->setEnabled(!m_initialNull);

    if (DataBrowseModel *model = m_context.model) {
        // These signals can change the header, badge and buttons; the snapshot value and key stay
        // as they were.
        connect(model, &DataBrowseModel::resultColumnsChanged, this, &CellViewerSheet::refresh);
        connect(model, &DataBrowseModel::isEditableChanged, this, &CellViewerSheet::refresh);
        connect(model, &DataBrowseModel::readOnlyReasonChanged, this, &CellViewerSheet::refresh);
    }
    refresh();
}

CellViewerSheet::SaveCallback CellViewerSheet::updateInModel(const CellViewerContext &context)
{
    // Captures the model guard, the row key and the column index by value. A model deleted while
    // the sheet is open nulls the QPointer, and the write is then skipped.
    return [model = context.model, key = context.rowKey, column = context.columnIndex](std::optional<QString> text) {
        if (model)
            model->updateCell(key, column, std::move(text));
    };
}

QString CellViewerSheet::text() const
{
    // Compares against m_initialText, so line breaks the editor normalised are restored wherever
    // the user made no change.
    return keepUnchangedCharacters(m_initialText, editorText(m_editor->document()));
}

bool CellViewerSheet::makeNull() const
{
    return m_null->isChecked();
}

void CellViewerSheet::refresh()
{
    const std::optional<ResultColumn> column = m_context.column();
    // With no column at this index, the title falls back to "Cell" and the type label is empty.
    m_title->setText(column ? column->name : tr("Cell"));
    m_type->setText(column ? column->typeName : QString());
    setWindowTitle(m_title->text());

    const std::optional<qint64> dimensions = shownVectorDimensions(m_context.value, column);
    m_badge->setVisible(dimensions.has_value());
    if (dimensions)
        m_badge->setText(QString::number(*dimensions) + tr(" dimensions"));

    // Only values the client cannot decode get the note, which gives their byte count.
    const bool binary = m_context.value.caseOf() == PGValue::Case::UnknownBinary;
    m_binaryNote->setVisible(binary);
    if (binary)
        m_binaryNote->setText(tr("Binary value the client cannot decode — hex representation (")
                              + QString::number(m_context.value.bytes().size()) + tr(" bytes):"));

    m_copyRow->setVisible(hasKind(column, PGTypeKind::vector));

    // A read-only or missing model hides Save and the NULL checkbox. The reason note appears only
    // when a model exists and supplies one.
    const bool editable = m_context.model && m_context.model->isEditable();
    m_null->setVisible(editable);
    const QString note = m_context.model && !editable ? m_context.model->readOnlyNote() : QString();
    m_readOnly->setText(note);
    m_readOnly->setVisible(!note.isEmpty());
    m_save->setVisible(editable);
    // Removing default status when not editable keeps Enter from triggering the hidden Save.
    m_save->setDefault(editable);
}

void CellViewerSheet::save()
{
    if (!m_context.model || !m_context.model->isEditable())
        return;
    // Example: a value that was NULL and is still checked NULL closes without a callback, whatever
    // the disabled editor holds.
    const bool toNull = makeNull();
    const QString typed = text();
    // Nothing changed: closing without a statement keeps a json value's
    // spacing, key order and duplicates as they are.
    if (toNull == m_initialNull && (toNull || typed == m_initialText)) {
        accept();
        return;
    }
    if (!toNull) {
        // Validated only when not saving NULL. A failure shows the message and keeps the sheet
        // open, and a later pass hides it again.
        m_validationError = cellValidationError(m_context.column(), typed);
        m_validation->setText(m_validationError.value_or(QString()));
        m_validation->setVisible(m_validationError.has_value());
        if (m_validationError)
            return;
    }
    // The callback may be empty; the sheet closes either way once validation passes.
    if (m_onSave)
        m_onSave(toNull ? std::nullopt : std::optional<QString>(typed));
    accept();
}

void CellViewerSheet::copyVector(bool asLiteral)
{
    // Reads the snapshot value, not the model, so what is copied matches what was shown when the
    // sheet opened.
    const std::optional<VectorValue> vector = vectorOf(m_context.value);
    if (!vector)
        return;
    // The PG literal is always available once parsed, but the JSON array form may be none, and
    // then nothing is copied.
    const std::optional<QString> text = asLiteral ? std::optional<QString>(vector->pgLiteral()) : vector->jsonArray();
    if (!text)
        return;
    QGuiApplication::clipboard()->setText(*text);
}

} // namespace varn
