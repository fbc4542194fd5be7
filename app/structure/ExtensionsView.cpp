/*
 * Shows the connected database's extensions in a four-column read-only table and refills it
 * whenever the workspace reports new capabilities. A RowTableModel built from one lambda per
 * column turns each ExtensionInfo into cells. The Extension column also answers badgeRole with
 * extensionBadge's text. ExtensionNameDelegate reads that role to draw a tinted capsule after the
 * name, and widens its size hint by the same amount. With no capabilities the table is empty.
 */
#include "structure/ExtensionsView.h"

#include "common/RowTableModel.h"
#include "common/SystemColor.h"
#include "common/TextStyle.h"
#include "model/WorkspaceModel.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace varn {

namespace {

// Space inside the capsule on each side of the badge text; paint and sizeHint both add it twice,
// so the hint fits the drawn width.
constexpr int kBadgePadding = 6;
// Space between the end of the drawn name and the capsule's left edge.
constexpr int kBadgeGap = 6;

// Draws the name, then the badge on a blue capsule in the same line.
class ExtensionNameDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QString badge = index.data(ExtensionsView::badgeRole).toString();
        // A row without a badge is painted entirely by the base delegate.
        if (badge.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QStyle *style = item.widget ? item.widget->style() : QApplication::style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, item.widget) + 1;
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, item.widget)
                                   .adjusted(margin, 0, -margin, 0);
        // The name is kept before the text is cleared, so drawControl paints the background,
        // selection and focus but no text.
        const QString name = item.text;
        // The background as usual; the name and the badge drawn here.
        item.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);
        const QFontMetrics nameMetrics(item.font);
        // The name is elided to the whole text width, so the capsule after a long name can run
        // past the cell; the clip set below cuts it off there.
        const QString shownName = nameMetrics.elidedText(name, Qt::ElideRight, textRect.width());
        painter->save();
        painter->setFont(item.font);
        painter->setPen(item.palette.color(QPalette::Text));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, shownName);
        painter->restore();
        // Measured from the elided text, so the capsule starts right after what was actually
        // drawn.
        const int nameRight = textRect.left() + nameMetrics.horizontalAdvance(shownName);

        const QFont caption = captionFont(item.font);
        const QFontMetrics captionMetrics(caption);
        // For example, with a caption height of 14 the capsule is 16 high; in a row centred at
        // y=50 its top is 50 − 8 + 1 = 43, and its width is the badge's advance plus 12.
        const int height = captionMetrics.height() + 2;
        const QRect capsule(nameRight + kBadgeGap, item.rect.center().y() - height / 2 + 1,
                            captionMetrics.horizontalAdvance(badge) + 2 * kBadgePadding, height);
        painter->save();
        // Keeps a capsule pushed past the cell's edge from painting over the next column.
        painter->setClipRect(item.rect);
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = systemColor::blue();
        fill.setAlphaF(0.2f);
        QPainterPath path;
        // A corner radius of half the height gives the capsule fully round ends.
        path.addRoundedRect(QRectF(capsule), height / 2.0, height / 2.0);
        painter->fillPath(path, fill);
        painter->setFont(caption);
        painter->setPen(item.palette.color(QPalette::Text));
        painter->drawText(capsule, Qt::AlignCenter, badge);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString badge = index.data(ExtensionsView::badgeRole).toString();
        // The base hint already covers the name, so only the gap, the badge and its padding are
        // added; a badge 150 wide adds 6 + 150 + 12 = 168.
        if (!badge.isEmpty())
            size.rwidth() += kBadgeGap + QFontMetrics(captionFont(option.font)).horizontalAdvance(badge)
                             + 2 * kBadgePadding;
        return size;
    }
};

} // namespace

QString extensionBadge(const QString &extensionName)
{
    // Only the exact name "vector" gets a badge; every other name returns an empty string, which
    // the delegate treats as no badge.
    if (extensionName == QLatin1String("vector"))
        return QStringLiteral("pgvector — first-class support");
    return {};
}

ExtensionsView::ExtensionsView(WorkspaceModel *workspace, QWidget *parent)
    : QWidget(parent), m_workspace(workspace), m_table(new QTableView(this))
{
    setObjectName(QStringLiteral("extensions-view"));
    m_rows = new RowTableModel<ExtensionInfo>(
        {
            {QStringLiteral("Extension"),
             [](const ExtensionInfo &e, int role) {
                 // badgeRole is answered here, before the cell look handles the remaining roles.
                 if (role == badgeRole)
                     return QVariant(extensionBadge(e.name));
                 return textCell(e.name, role, CellLook{CellLook::Font::medium, {}});
             }},
            {QStringLiteral("Version"), [](const ExtensionInfo &e, int role) { return textCell(e.version, role); }},
            {QStringLiteral("Schema"), [](const ExtensionInfo &e, int role) { return textCell(e.schema, role); }},
            {QStringLiteral("Description"),
             [](const ExtensionInfo &e, int role) {
                 // An extension without a comment shows an empty description in the secondary text
                 // colour.
                 return textCell(e.comment.value_or(QString()), role, CellLook{CellLook::Font::standard,
                                                                              secondaryTextColor()});
             }},
        },
        this);
    m_table->setObjectName(QStringLiteral("extensions-table"));
    m_table->setModel(m_rows);
    setUpReadOnlyTable(m_table);
    // The badge delegate is set on the name column only, and the table is its parent.
    m_table->setItemDelegateForColumn(0, new ExtensionNameDelegate(m_table));
    QHeaderView *header = m_table->horizontalHeader();
    header->resizeSection(0, 340);
    header->resizeSection(1, 90);
    header->resizeSection(2, 120);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table);

    // Connected before the first fill, so each later capabilities change refills the rows.
    connect(m_workspace, &WorkspaceModel::capabilitiesChanged, this, &ExtensionsView::showExtensions);
    showExtensions();
}

ExtensionsView::~ExtensionsView() = default;

void ExtensionsView::showExtensions()
{
    const std::optional<ServerCapabilities> &capabilities = m_workspace->capabilities();
    m_rows->setRows(capabilities ? capabilities->extensions : QList<ExtensionInfo>());
}

} // namespace varn
