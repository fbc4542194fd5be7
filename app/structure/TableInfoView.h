#pragma once

#include "core/Catalog.h"
#include "data/RowIdentity.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace varn {

class StructureModel;

// One line of the Info form: a label and its value.
struct InfoRow
{
    QString label;
    QString value;
    bool operator==(const InfoRow &) const = default;
};

// A group of lines; the first group has no title.
struct InfoSection
{
    QString title;
    QList<InfoRow> rows;
    bool operator==(const InfoSection &) const = default;
};

// "PRIMARY KEY (a, b)", "UNIQUE NOT NULL (code)" or "none — data is read-only".
QString editingKeyText(const RowIdentity &identity);

// The Info form of a relation: the sidebar's summary of it, the sequence
// settings when there are any, and the editing key. Numbers are plain
// digits.
QList<InfoSection> tableInfoSections(const RelationInfo &relation, qsizetype policyCount,
                                     const std::optional<SequenceDetail> &sequence, const RowIdentity &identity);

// The Info tab: a read-only form of the selected relation. Shows what the
// model holds; loads nothing.
class TableInfoView : public QWidget
{
    Q_OBJECT

public:
    explicit TableInfoView(std::shared_ptr<StructureModel> model, QWidget *parent = nullptr);
    ~TableInfoView() override;

    StructureModel *model() const { return m_model.get(); }
    // What the form shows right now.
    const QList<InfoSection> &sections() const { return m_sections; }

private:
    void showSections();

    std::shared_ptr<StructureModel> m_model;
    QList<InfoSection> m_sections;
    QWidget *m_form = nullptr;
    QVBoxLayout *m_content;
};

} // namespace varn
