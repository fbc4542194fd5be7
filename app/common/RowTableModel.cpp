/*
 * Shared pieces for read-only tables: textCell answers a cell's data for each role from a text and
 * a CellLook, secondaryTextColor reads the application palette, and setUpReadOnlyTable sets a view
 * up to match.
 */
#include "common/RowTableModel.h"

#include "common/SystemColor.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableView>

namespace varn {

QVariant textCell(const QString &text, int role, const CellLook &look)
{
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return text;
    case Qt::FontRole:
        switch (look.font) {
        case CellLook::Font::standard:
            // An invalid QVariant leaves the view's own font.
            return {};
        case CellLook::Font::monospaced:
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        case CellLook::Font::medium: {
            QFont font = QGuiApplication::font();
            font.setWeight(QFont::Medium);
            return font;
        }
        }
        // Reached only for a Font value outside the three cases above.
        return {};
    case Qt::ForegroundRole:
        // An unset colour gives no foreground, so the view's text colour applies.
        return look.color.isValid() ? QVariant(look.color) : QVariant();
    default:
        return {};
    }
}

QColor secondaryTextColor()
{
    return systemColor::secondaryText(QGuiApplication::palette());
}

void setUpReadOnlyTable(QTableView *table)
{
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setFocusPolicy(Qt::NoFocus);
    table->setWordWrap(false);
    table->setTextElideMode(Qt::ElideRight);
    table->setAlternatingRowColors(true);
    table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table->verticalHeader()->hide();
    // Rows keep one fixed height, a font line plus 8 pixels, instead of being sized to their
    // contents; a 16-pixel line gives 24-pixel rows.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 8);
    QHeaderView *header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setHighlightSections(false);
}

} // namespace varn
