/*
 * A modal sheet that lists the query history kept by the workspace's application model, newest
 * first, narrowed by a case-insensitive match on the SQL text. rebuild() reads the history,
 * filters and reverses it, stores the result in m_shown and makes one row widget per entry. It
 * runs on construction, on each filter edit and on each queryHistoryChanged. Double clicks and
 * context menus turn list rows back into SQL through sqlAt(), so m_shown must stay in the list's
 * row order. Inserting appends to the active query tab and closes the sheet; copying puts the SQL
 * on the clipboard.
 */
#include "query/HistorySheet.h"

#include "common/SymbolIcon.h"
#include "common/SystemColor.h"
#include "data/StatementSplitter.h"
#include "model/QueryTabModel.h"
#include "model/WorkspaceModel.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace varn {

// Keeps the entries' order; an empty filter returns every entry unchanged, and a filter "select"
// keeps an entry "SELECT 1".
QList<QueryHistoryEntry> filterHistory(const QList<QueryHistoryEntry> &entries, const QString &filter)
{
    if (filter.isEmpty())
        return entries;
    QList<QueryHistoryEntry> kept;
    for (const QueryHistoryEntry &entry : entries)
        if (entry.sql.contains(filter, Qt::CaseInsensitive))
            kept.append(entry);
    return kept;
}

QString historyDateText(const QDateTime &when, const QLocale &locale)
{
    // The long style names the weekday in many locales; month, day and
    // year are what tells runs apart.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // Drops the full weekday name ("dddd") with a following comma or period and spaces, so "dddd,
    // MMMM d, yyyy" becomes "MMMM d, yyyy"; trimmed() removes what is left at the ends.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    return locale.toString(when.date(), format.trimmed());
}

QString historyTimeText(const QDateTime &when, const QLocale &locale)
{
    return locale.toString(when.time(), QLocale::ShortFormat);
}

namespace {

QFont scaled(QFont font, qreal factor)
{
    // The font comes in by value, so the caller's font is not changed.
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

void fade(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // QLabel draws its text in the WindowText role, so this sets the label's text colour.
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

} // namespace

HistorySheet::HistorySheet(WorkspaceModel *workspace, QWidget *parent)
    : QDialog(parent), m_workspace(workspace), m_filter(new QLineEdit), m_list(new QListWidget),
      m_close(new QPushButton(tr("Close")))
{
    setObjectName(QStringLiteral("history-sheet"));
    setWindowTitle(tr("Query History"));
    // Blocks input to the parent window only, not to the whole application.
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(560, 400);

    auto *title = new QLabel(tr("Query History"));
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    m_filter->setObjectName(QStringLiteral("history-filter"));
    m_filter->setPlaceholderText(tr("Filter"));
    m_filter->setFixedWidth(220);
    m_filter->setClearButtonEnabled(true);
    auto *header = new QHBoxLayout;
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_filter);

    m_list->setObjectName(QStringLiteral("history-list"));
    // Rows are acted on by double click and context menu, never by selection.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    // Return in the filter field must not close the sheet: no default button.
    m_close->setObjectName(QStringLiteral("history-close"));
    m_close->setAutoDefault(false);
    m_close->setDefault(false);
    auto *footer = new QHBoxLayout;
    footer->addStretch(1);
    footer->addWidget(m_close);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *headerBox = new QWidget;
    headerBox->setLayout(header);
    auto *footerBox = new QWidget;
    footerBox->setLayout(footer);
    layout->addWidget(headerBox);
    layout->addWidget(m_list, 1);
    layout->addWidget(footerBox);

    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_filter, &QLineEdit::textChanged, this, &HistorySheet::rebuild);
    connect(m_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { insertIntoEditor(sqlAt(m_list->row(item))); });
    connect(m_list, &QListWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        // A click outside any row yields a negative row, and then no menu opens.
        const int row = m_list->row(m_list->itemAt(at));
        if (row < 0)
            return;
        QMenu *menu = menuFor(row);
        // The menu deletes itself once closed, because popup() returns at once and nothing else
        // owns its lifetime.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_list->viewport()->mapToGlobal(at));
    });
    // Without a workspace or application model nothing triggers a rebuild, and the list stays
    // empty.
    if (AppModel *app = workspace ? workspace->appModel() : nullptr)
        connect(app, &AppModel::queryHistoryChanged, this, &HistorySheet::rebuild);
    rebuild();
}

QList<QueryHistoryEntry> HistorySheet::shownEntries() const
{
    return m_shown;
}

QString HistorySheet::sqlAt(int row) const
{
    // An out-of-range row gives an empty string rather than failing.
    return row >= 0 && row < m_shown.size() ? m_shown[row].sql : QString();
}

void HistorySheet::rebuild()
{
    AppModel *app = m_workspace ? m_workspace->appModel() : nullptr;
    QList<QueryHistoryEntry> entries = filterHistory(app ? app->queryHistory() : QList<QueryHistoryEntry>(),
                                                     m_filter->text());
    // Newest recorded first.
    std::reverse(entries.begin(), entries.end());
    // Kept so that a list row index maps to the same entry in sqlAt().
    m_shown = entries;
    m_list->clear();
    for (const QueryHistoryEntry &entry : std::as_const(m_shown)) {
        auto *item = new QListWidgetItem(m_list);
        QWidget *row = makeRow(entry);
        // The item takes the row widget's height, so both the SQL lines and the detail line fit.
        item->setSizeHint(row->sizeHint());
        m_list->setItemWidget(item, row);
    }
}

QWidget *HistorySheet::makeRow(const QueryHistoryEntry &entry)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("history-row"));
    // The list sees the double click and the context menu.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(2);

    auto *sql = new QLabel;
    sql->setObjectName(QStringLiteral("history-sql"));
    sql->setTextFormat(Qt::PlainText);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The monospace font is 90% of the sheet's own point size.
    mono.setPointSizeF(font().pointSizeF() * 0.9);
    sql->setFont(mono);
    // At most three lines.
    const QStringList lines = entry.sql.split(QLatin1Char('\n'));
    // Five lines show the first three plus an ellipsis; three or fewer lines show the SQL whole.
    sql->setText(lines.size() > 3 ? lines.mid(0, 3).join(QLatin1Char('\n')) + QStringLiteral("\u2026") : entry.sql);
    column->addWidget(sql);

    auto *details = new QHBoxLayout;
    details->setSpacing(8);
    const QFont small = scaled(font(), 0.8);
    auto *status = new QLabel;
    status->setObjectName(QStringLiteral("history-status"));
    const QString symbol = entry.succeeded ? QStringLiteral("checkmark.circle") : QStringLiteral("xmark.circle");
    status->setProperty("symbol", symbol);
    status->setPixmap(symbolIcon(symbol, entry.succeeded ? systemColor::green() : systemColor::red())
                          .pixmap(QSize(12, 12), devicePixelRatioF()));
    details->addWidget(status);
    // Shown in local time, so the date and time labels match the user's clock.
    const QDateTime when = entry.executedAt.toDateTime().toLocalTime();
    const QColor secondary = systemColor::secondaryText(palette());
    for (const QString &text :
         {historyDateText(when), historyTimeText(when), QString::asprintf("%.0f ms", entry.durationSeconds * 1000.0)}) {
        auto *label = new QLabel(text);
        label->setFont(small);
        fade(label, secondary);
        details->addWidget(label);
    }
    auto *connection = new QLabel(entry.connectionName);
    connection->setObjectName(QStringLiteral("history-connection"));
    // Plain text, so markup in a connection name shows literally.
    connection->setTextFormat(Qt::PlainText);
    connection->setFont(small);
    fade(connection, systemColor::tertiaryText(palette()));
    details->addWidget(connection);
    details->addStretch(1);
    column->addLayout(details);
    return row;
}

QMenu *HistorySheet::menuFor(int row)
{
    // The SQL is captured by value now, so a rebuild while the menu is open does not change what
    // its actions use.
    const QString sql = sqlAt(row);
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("history-menu"));
    menu->addAction(tr("Insert into Editor"), this, [this, sql] { insertIntoEditor(sql); });
    menu->addAction(tr("Copy"), this, [sql] { copy(sql); });
    return menu;
}

void HistorySheet::insertIntoEditor(const QString &sql)
{
    // With no workspace, or no active tab (no tabs at all), nothing is inserted, but the sheet
    // still closes.
    if (m_workspace)
        if (const std::shared_ptr<QueryTabModel> tab = m_workspace->activeQueryTab())
            tab->setSql(StatementSplitter::appended(tab->sql(), sql));
    reject();
}

void HistorySheet::copy(const QString &sql)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Only the SQL text goes to the clipboard, none of the entry's details.
    clipboard->setText(sql);
}

} // namespace varn
