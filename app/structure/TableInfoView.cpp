/*
 * Builds the Info tab, a read-only form describing a relation. It has a summary section, a
 * Sequence section when the model has sequence detail, and a Row Identity section.
 * tableInfoSections turns the model's data into plain label/value rows. showSections recomputes
 * those rows after each policies, sequence or row-identity change. It rebuilds the form's widgets
 * only when the rows differ from those shown. The form sits on a page inside a scroll area, and
 * m_content is the page's layout.
 */
#include "structure/TableInfoView.h"

#include "common/FileSizeText.h"
#include "model/StructureModel.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varn {

// The key columns are joined with ", "; a primary key on id and tenant gives "PRIMARY KEY (id,
// tenant)".
QString editingKeyText(const RowIdentity &identity)
{
    const QString columns = identity.keyColumns().join(QStringLiteral(", "));
    switch (identity.caseOf()) {
    case RowIdentity::Case::primaryKey:
        return QStringLiteral("PRIMARY KEY (") + columns + QLatin1Char(')');
    case RowIdentity::Case::uniqueColumns:
        return QStringLiteral("UNIQUE NOT NULL (") + columns + QLatin1Char(')');
    case RowIdentity::Case::none:
        break;
    }
    // Reached for Case::none and for any value the switch does not list.
    return QStringLiteral("none — data is read-only");
}

QList<InfoSection> tableInfoSections(const RelationInfo &relation, qsizetype policyCount,
                                     const std::optional<SequenceDetail> &sequence, const RowIdentity &identity)
{
    InfoSection summary;
    summary.rows = {
        {QStringLiteral("Schema"), relation.schema},
        {QStringLiteral("Name"), relation.name},
        {QStringLiteral("Kind"), label(relation.kind)},
        {QStringLiteral("Owner"), relation.owner},
        {QStringLiteral("Estimated Rows"), relation.estimatedRowCount < 0
                                               ? QStringLiteral("never analyzed")
                                               : QString::number(relation.estimatedRowCount)},
        {QStringLiteral("Total Size"), fileSizeText(relation.totalSizeBytes)},
    };
    // The row appears only when row-level security is on; with 3 policies it reads "enabled — 3
    // policies".
    if (relation.hasRowLevelSecurity) {
        summary.rows.append({QStringLiteral("Row-Level Security"),
                             QStringLiteral("enabled — ") + QString::number(policyCount) + QStringLiteral(" policies")});
    }
    if (relation.isPartition)
        summary.rows.append({QStringLiteral("Partition"), QStringLiteral("yes")});
    if (relation.comment)
        summary.rows.append({QStringLiteral("Comment"), *relation.comment});

    // The summary always comes first and Row Identity always last, with Sequence between them only
    // when detail exists.
    QList<InfoSection> sections{summary};
    if (sequence) {
        sections.append(InfoSection{
            QStringLiteral("Sequence"),
            {
                {QStringLiteral("Last Value"),
                 sequence->lastValue ? QString::number(*sequence->lastValue) : QStringLiteral("not used yet")},
                {QStringLiteral("Start"), QString::number(sequence->startValue)},
                {QStringLiteral("Increment"), QString::number(sequence->increment)},
                {QStringLiteral("Range"),
                 QString::number(sequence->minValue) + QStringLiteral(" … ") + QString::number(sequence->maxValue)},
                {QStringLiteral("Cycles"), sequence->cycles ? QStringLiteral("yes") : QStringLiteral("no")},
            }});
    }
    sections.append(InfoSection{QStringLiteral("Row Identity"), {{QStringLiteral("Editing Key"), editingKeyText(identity)}}});
    return sections;
}

TableInfoView::TableInfoView(std::shared_ptr<StructureModel> model, QWidget *parent)
    : QWidget(parent), m_model(std::move(model)), m_content(new QVBoxLayout)
{
    setObjectName(QStringLiteral("table-info-view"));
    auto *page = new QWidget;
    page->setLayout(m_content);
    m_content->setContentsMargins(16, 16, 16, 16);
    m_content->setSpacing(12);

    auto *scroll = new QScrollArea(this);
    // A resizable scroll widget makes the page follow the scroll area's width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    StructureModel *structure = m_model.get();
    connect(structure, &StructureModel::policiesChanged, this, &TableInfoView::showSections);
    connect(structure, &StructureModel::sequenceDetailChanged, this, &TableInfoView::showSections);
    connect(structure, &StructureModel::rowIdentityChanged, this, &TableInfoView::showSections);
    showSections();
}

TableInfoView::~TableInfoView() = default;

void TableInfoView::showSections()
{
    const StructureModel *structure = m_model.get();
    QList<InfoSection> sections = tableInfoSections(structure->relation(), structure->policies().size(),
                                                    structure->sequenceDetail(), structure->rowIdentity());
    // Nothing is rebuilt when a form already exists and the new rows equal those shown; when no
    // form exists yet, one is always built.
    if (m_form && sections == m_sections)
        return;
    m_sections = std::move(sections);

    // A handful of lines: the form is made anew on each change.
    delete m_form;
    m_form = new QWidget;
    m_form->setMaximumWidth(720);
    auto *groups = new QVBoxLayout(m_form);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(12);
    for (const InfoSection &section : m_sections) {
        auto *group = new QGroupBox(section.title);
        auto *form = new QFormLayout(group);
        form->setLabelAlignment(Qt::AlignLeft);
        form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
        for (const InfoRow &row : section.rows) {
            auto *value = new QLabel(row.value);
            // Plain text shows values such as comments literally, never as rich text.
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
            value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            value->setObjectName(QStringLiteral("info-value"));
            auto *label = new QLabel(row.label);
            label->setTextFormat(Qt::PlainText);
            form->addRow(label, value);
        }
        groups->addWidget(group);
    }
    // The stretch keeps the groups at the top when the page is taller than they are.
    groups->addStretch(1);
    // The new form joins the page layout in the place the deleted one held.
    m_content->addWidget(m_form);
}

} // namespace varn
