// The grid under real mouse and key events: columns, headers, cells, in-place
// editing, double clicks, delete keys and the selection across new specs.

#include "GridTestSupport.h"

#include "common/SystemColor.h"
#include "grid/GridCellPresentation.h"

#include <QLineEdit>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <string_view>

using namespace varn;
using namespace varn::gridtest;

namespace {

const QString kKeyMark = QStringLiteral("\U0001F511 ");

QList<ResultColumn> kindColumns()
{
    return {column("flag", 16, "boolean", PGTypeKind::boolean), column("n", 23, "integer", PGTypeKind::integer),
            column("u", 2950, "uuid", PGTypeKind::uuid), column("doc", 3802, "jsonb", PGTypeKind::json),
            column("tags", 1009, "text[]", PGTypeKind::array), column("emb", 90001, "vector(3)", PGTypeKind::vector),
            column("at", 1184, "timestamp with time zone", PGTypeKind::timestamp), textColumn("note")};
}

class ResultGridViewTest : public GridTest
{
};

// Whether what the window holds on screen for the grid's viewport is what a
// paint of the whole viewport shows now.
bool showsWhatAFreshPaintShows(ResultGridView &grid)
{
    QWidget *viewport = grid.table()->viewport();
    const QPoint at = viewport->mapTo(&grid, QPoint(0, 0));
    const QImage onScreen = grid.screen()
                                ->grabWindow(grid.winId(), at.x(), at.y(), viewport->width(), viewport->height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return onScreen == fresh;
}

TEST_F(ResultGridViewTest, ColumnsAppearWithTheFirstResultThatHasThem)
{
    m_grid.setSpec(recordingSpec(makeResult({}, {}), false));
    EXPECT_EQ(model()->columnCount(), 0);
    m_grid.setSpec(recordingSpec(makeResult(kindColumns(), {}), false));
    ASSERT_EQ(model()->columnCount(), 8);
    const int widths[] = {60, 80, 240, 220, 220, 220, 170, 140};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(header()->sectionSize(c), widths[c]) << c;
}

// A new grid hands Qt's table its model when the event loop next runs or
// when it first has rows: rows given before that show, select and report as
// in any grid, and an empty grid gets its model all the same.
TEST_F(ResultGridViewTest, ANewGridShowsRowsGivenBeforeTheEventLoopRuns)
{
    ResultGridView fresh;
    fresh.resize(600, 300);
    fresh.show();
    ResultGridSpec empty;
    fresh.setSpec(empty);
    ResultGridSpec spec = recordingSpec(numberedRows(3), false);
    fresh.setSpec(spec);
    ASSERT_EQ(fresh.table()->model()->rowCount(), 3);
    EXPECT_EQ(fresh.table()->horizontalHeader()->count(), 2);
    fresh.table()->selectRow(1);
    EXPECT_EQ(selections, (QList<QList<qsizetype>>{{1}}));
    EXPECT_EQ(fresh.selectedRows(), QList<qsizetype>{1});

    ResultGridView idle;
    idle.setSpec(empty);
    EXPECT_TRUE(idle.selectedRows().isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(idle.table()->model()->rowCount(), 0);
    idle.setSpec(spec);
    EXPECT_EQ(idle.table()->model()->rowCount(), 3);
}

// An empty grid given another empty result (a browser's key read before its
// rows) is left as it is: no reset, no layout, no paint; the rows that
// follow come under the newest spec.
TEST_F(ResultGridViewTest, AnEmptyGridStaysAsItIsForAnotherEmptyResult)
{
    m_grid.setSpec(recordingSpec(makeResult({}, {}), false));
    QApplication::processEvents();
    QSignalSpy resets(model(), &QAbstractItemModel::modelReset);
    PaintCounter paints(viewport());
    ResultGridSpec spec = recordingSpec(makeResult({}, {}), true);
    spec.keyColumns = {QStringLiteral("id")};
    m_grid.setSpec(spec);
    QApplication::processEvents();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(paints.paints, 0);
    EXPECT_TRUE(m_grid.spec().isEditable);
    spec.result = numberedRows(2);
    m_grid.setSpec(spec);
    ASSERT_EQ(model()->rowCount(), 2);
    EXPECT_TRUE(model()->flags(model()->index(0, 1)) & Qt::ItemIsEditable);
}

TEST_F(ResultGridViewTest, WidthsAndOrderSurviveTheSameColumnsAndResetOnAChangedType)
{
    m_grid.setSpec(recordingSpec(numberedRows(3), false));
    header()->resizeSection(1, 333);
    header()->moveSection(1, 0); // the user drags "name" to the front
    m_grid.setSpec(recordingSpec(numberedRows(7), false));
    EXPECT_EQ(header()->sectionSize(1), 333);
    EXPECT_EQ(header()->logicalIndex(0), 1);
    EXPECT_EQ(model()->rowCount(), 7);

    // Same names, one type OID changed: every column starts over.
    QueryResult changed = numberedRows(2);
    changed.columns[1].typeOID = 1043;
    m_grid.setSpec(recordingSpec(changed, false));
    EXPECT_EQ(header()->sectionSize(0), 80);
    EXPECT_EQ(header()->sectionSize(1), 140);
    EXPECT_EQ(header()->logicalIndex(0), 0);
}

TEST_F(ResultGridViewTest, AOneColumnResultShowsItsLinesWhole)
{
    // An EXPLAIN plan: one text column of long lines.
    const QString longLine = QStringLiteral("Hash Join  (cost=27.50..55.12 rows=1000 width=72) (actual time=0.123..0.456 "
                                            "rows=1000 loops=1)");
    const QString wider = longLine + QStringLiteral("  Hash Cond: (orders.customer_id = customers.id)");
    const auto plan = [](const QStringList &lines) {
        QList<QList<PGValue>> rows;
        for (const QString &line : lines)
            rows.append({PGValue::string(line)});
        return makeResult({textColumn(QStringLiteral("QUERY PLAN"))}, rows);
    };
    const QFontMetrics metrics(m_grid.table()->font());

    m_grid.setSpec(recordingSpec(plan({QStringLiteral("Seq Scan on t"), longLine}), false));
    EXPECT_GT(header()->sectionSize(0), metrics.horizontalAdvance(longLine));

    // The next plan of the same column, with a longer line, widens it.
    m_grid.setSpec(recordingSpec(plan({wider}), false));
    EXPECT_GT(header()->sectionSize(0), metrics.horizontalAdvance(wider));

    // Short values keep the column's own width; several columns keep theirs.
    m_grid.setSpec(recordingSpec(makeResult({textColumn(QStringLiteral("x"))}, {{PGValue::string("a")}}), false));
    EXPECT_EQ(header()->sectionSize(0), 140);
    m_grid.setSpec(recordingSpec(makeResult({textColumn(QStringLiteral("a")), textColumn(QStringLiteral("b"))},
                                            {{PGValue::string(longLine), PGValue::string(longLine)}}),
                                 false));
    EXPECT_EQ(header()->sectionSize(0), 140);
}

// A result is painted once: the widths and the order its columns start
// with are laid out with its rows, not in a pass after the first paint.
TEST_F(ResultGridViewTest, ANewResultIsPaintedOnce)
{
    const struct
    {
        const char *name;
        QueryResult result;
        std::function<void(QHeaderView *)> userChanges;
    } cases[] = {
        {"the first result", numberedRows(300), {}},
        {"other columns", makeResult(kindColumns(), {}), {}},
        {"other columns the user had resized and moved",
         numberedRows(300),
         [](QHeaderView *header) {
             header->resizeSection(2, 400);
             header->moveSection(5, 0);
         }},
        {"one column", makeResult({textColumn(QStringLiteral("QUERY PLAN"))}, {{PGValue::string("Seq Scan on t")}}),
         {}},
    };
    for (const auto &c : cases) {
        if (c.userChanges) {
            c.userChanges(header());
            QTest::qWait(20);
        }
        PaintCounter counter(viewport());
        m_grid.setSpec(recordingSpec(c.result, false));
        QApplication::processEvents();
        QTest::qWait(20); // also what Qt does later, after the first paint
        EXPECT_EQ(counter.paints, 1) << c.name;
    }
}

// The rest of a page added below its first rows can bring the vertical bar,
// which narrows the viewport so that the columns need the horizontal one
// too: the rows on screen stay where they are and are not painted again,
// and the screen shows what a fresh paint shows.
TEST_F(ResultGridViewTest, RowsOnScreenAreNotPaintedAgainWhenTheScrollBarsCome)
{
    m_grid.setSpec(recordingSpec(numberedRows(3), false));
    QApplication::processEvents();
    ASSERT_FALSE(table()->verticalScrollBar()->isVisible());
    // The columns fill all but a few pixels, less than a vertical bar takes.
    header()->resizeSection(1, viewport()->width() - header()->sectionSize(0) - 4);
    QTest::qWait(20);
    ASSERT_FALSE(table()->horizontalScrollBar()->isVisible());

    const QPoint corner(5, 5);
    int cornerPaints = 0;
    class CornerWatch : public QObject
    {
    public:
        CornerWatch(QPoint at, int &count) : m_at(at), m_count(count) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                m_count += static_cast<QPaintEvent *>(event)->region().contains(m_at);
            return false;
        }

    private:
        QPoint m_at;
        int &m_count;
    } watch(corner, cornerPaints);
    viewport()->installEventFilter(&watch);
    m_grid.extendRows(recordingSpec(numberedRows(300), false));
    QApplication::processEvents();
    QTest::qWait(20);
    viewport()->removeEventFilter(&watch);

    ASSERT_TRUE(table()->verticalScrollBar()->isVisible());
    ASSERT_TRUE(table()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(cornerPaints, 0);
    EXPECT_TRUE(showsWhatAFreshPaintShows(m_grid));
}

// A new result whose columns are wider than the grid and whose rows need
// the vertical bar, in a grid that showed nothing (a table just opened):
// both bars are there when the result is handed over, so that a paint
// already pending, which may run before anything else the table queued,
// shows them, and afterwards the horizontal one spans the viewport the
// vertical one leaves.
TEST_F(ResultGridViewTest, ANewResultWithBothScrollBarsHasThemAtOnce)
{
    m_grid.resize(1280, 715);
    QTest::qWait(20);
    QList<ResultColumn> columns;
    QList<QList<PGValue>> rows;
    for (int c = 0; c < 12; ++c)
        columns.append(textColumn(QStringLiteral("c%1").arg(c)));
    for (int r = 0; r < 200; ++r)
        rows.append(QList<PGValue>(columns.size(), PGValue::string(QStringLiteral("row %1").arg(r))));
    ASSERT_GT(columns.size() * GridCellPresentation::columnWidth(PGTypeKind::text), viewport()->width());

    m_grid.setSpec(recordingSpec(makeResult(columns, rows), false));
    EXPECT_TRUE(table()->verticalScrollBar()->isVisible());
    EXPECT_TRUE(table()->horizontalScrollBar()->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(table()->horizontalScrollBar()->maximum(), header()->length() - viewport()->width());
    EXPECT_TRUE(showsWhatAFreshPaintShows(m_grid));
}

// The viewport keeps its painted cells when it changes size: whatever the
// change, the screen holds what a paint of the whole viewport shows.
TEST_F(ResultGridViewTest, AResizedGridShowsWhatAFreshPaintShows)
{
    const struct
    {
        const char *name;
        std::function<void()> change;
    } cases[] = {
        {"taller", [&] { m_grid.resize(m_grid.width(), m_grid.height() + 150); }},
        {"shorter", [&] { m_grid.resize(m_grid.width(), m_grid.height() - 200); }},
        {"wider", [&] { m_grid.resize(m_grid.width() + 120, m_grid.height()); }},
        {"narrower, the horizontal bar comes", [&] { header()->resizeSection(1, 700); }},
        {"scrolled to the end, then taller",
         [&] {
             table()->scrollToBottom();
             QApplication::processEvents();
             m_grid.resize(m_grid.width(), m_grid.height() + 150);
         }},
        {"fewer rows, the bars go", [&] { m_grid.setSpec(recordingSpec(numberedRows(4), false)); }},
        {"rows back below them", [&] { m_grid.extendRows(recordingSpec(numberedRows(300), false)); }},
    };
    m_grid.setSpec(recordingSpec(numberedRows(300), false));
    QTest::qWait(20);
    for (const auto &c : cases) {
        c.change();
        QApplication::processEvents();
        QTest::qWait(20);
        EXPECT_TRUE(showsWhatAFreshPaintShows(m_grid)) << c.name;
    }
}

TEST_F(ResultGridViewTest, KeyMarkAndTypeToolTip)
{
    ResultGridSpec spec = recordingSpec(numberedRows(1), true);
    spec.keyColumns = {QStringLiteral("id")};
    m_grid.setSpec(spec);
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal).toString(), kKeyMark + "id");
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal).toString(), "name");
    EXPECT_EQ(model()->headerData(0, Qt::Horizontal, Qt::ToolTipRole).toString(), "bigint");
    EXPECT_EQ(model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), "text");
}

TEST_F(ResultGridViewTest, SortIndicatorOnlyWhereTheSpecSaysAlsoAfterAHeaderClick)
{
    ResultGridSpec spec = recordingSpec(numberedRows(3), true);
    spec.sortColumn = QStringLiteral("name");
    spec.sortAscending = false;
    m_grid.setSpec(spec);
    EXPECT_TRUE(header()->isSortIndicatorShown());
    EXPECT_EQ(header()->sortIndicatorSection(), 1);
    EXPECT_EQ(header()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Clicking "id" reports it, and the indicator stays on "name" until the
    // owner says otherwise.
    const QPoint idHeader(header()->sectionViewportPosition(0) + 10, header()->height() / 2);
    QTest::mouseClick(header()->viewport(), Qt::LeftButton, Qt::NoModifier, idHeader);
    EXPECT_EQ(sortToggles, QStringList{"id"});
    EXPECT_EQ(header()->sortIndicatorSection(), 1);
    EXPECT_EQ(header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // Clicking "name" itself does not flip it either.
    const QPoint nameHeader(header()->sectionViewportPosition(1) + 10, header()->height() / 2);
    QTest::mouseClick(header()->viewport(), Qt::LeftButton, Qt::NoModifier, nameHeader);
    EXPECT_EQ(sortToggles, (QStringList{"id", "name"}));
    EXPECT_EQ(header()->sortIndicatorOrder(), Qt::DescendingOrder);

    spec.sortColumn.reset();
    m_grid.setSpec(spec);
    EXPECT_FALSE(header()->isSortIndicatorShown());
    QTest::mouseClick(header()->viewport(), Qt::LeftButton, Qt::NoModifier, idHeader);
    EXPECT_FALSE(header()->isSortIndicatorShown());
}

TEST_F(ResultGridViewTest, DraggedColumnsKeepTheirDataTitleSortMarkAndHeaderClicks)
{
    ResultGridSpec spec = recordingSpec(numberedRows(2), false);
    spec.sortColumn = QStringLiteral("name");
    spec.keyColumns = {QStringLiteral("name")};
    m_grid.setSpec(spec);
    header()->moveSection(1, 0);
    m_grid.setSpec(spec);
    ASSERT_EQ(header()->logicalIndex(0), 1);
    // The leftmost column on screen is "name" with its data and its mark.
    const QPoint leftCell(header()->sectionViewportPosition(1) + 5, table()->rowViewportPosition(1) + 5);
    EXPECT_EQ(table()->indexAt(leftCell).data().toString(), "row 1");
    EXPECT_EQ(model()->headerData(header()->logicalIndex(0), Qt::Horizontal).toString(), kKeyMark + "name");
    EXPECT_EQ(header()->sortIndicatorSection(), 1);
    QTest::mouseClick(header()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, header()->height() / 2));
    EXPECT_EQ(sortToggles, QStringList{"name"});
}

TEST_F(ResultGridViewTest, CellTexts)
{
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    m_grid.setSpec(recordingSpec(makeResult({textColumn("a")},
                                            {{PGValue::null()},
                                             {PGValue::string("NULL")},
                                             {PGValue::string(QString(499, u'a') + family + "tail")},
                                             {PGValue::string("first\nsecond")}}),
                                 false));
    const QColor nullColor = systemColor::tertiaryText(m_grid.palette());
    EXPECT_EQ(model()->index(0, 0).data().toString(), "NULL");
    EXPECT_EQ(model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>(), nullColor);
    EXPECT_EQ(model()->index(1, 0).data().toString(), "NULL");
    EXPECT_FALSE(model()->index(1, 0).data(Qt::ForegroundRole).isValid()); // the label colour
    EXPECT_EQ(model()->index(2, 0).data().toString(), QString(499, u'a') + family);
    EXPECT_EQ(model()->index(3, 0).data().toString(), "first\u2424second");
}

// The grid paints plain cells itself, with one text layout each (two when
// elided); what it paints must be what the style paints: fitting and elided
// texts, NULLs in their colour, right-to-left and combined characters, line
// breaks, a text with Qt's length-variant separator, empty cells, selected
// rows, alternate rows and the focused current cell.
TEST_F(ResultGridViewTest, CellsLookAsTheStylePaintsThem)
{
    const QList<ResultColumn> columns = {column("n", 23, "integer", PGTypeKind::integer), textColumn("short"),
                                         textColumn("long"), column("flag", 16, "boolean", PGTypeKind::boolean),
                                         textColumn("mixed")};
    const QStringList mixed = {QStringLiteral("\u05e9\u05dc\u05d5\u05dd world"), QStringLiteral("e\u0301te\u0301"),
                               QStringLiteral("\U0001F469\u200d\U0001F469\u200d\U0001F467 family"),
                               QStringLiteral("tab\there"), QStringLiteral("carriage\rreturn\u2028line"), QStringLiteral("first\nsecond"),
                               QStringLiteral("\u0645\u0631\u062d\u0628\u0627"), QString(),
                               QStringLiteral("a long first variant that does not fit its cell\u009cshort")};
    QList<QList<PGValue>> rows;
    for (int i = 0; i < 40; ++i) {
        const QString text = mixed.at(i % mixed.size());
        rows.append({i % 7 == 3 ? PGValue::null() : PGValue::fromInt(i * 7919), PGValue::string(QString::number(i)),
                     PGValue::string(QStringLiteral("lorem ipsum ").repeated(1 + i % 4)),
                     i % 5 == 0 ? PGValue::null() : PGValue::string(i % 2 ? "true" : "false"),
                     PGValue::string(text)});
    }
    m_grid.setSpec(recordingSpec(makeResult(columns, rows), false));
    table()->selectRow(2);
    table()->selectionModel()->select(model()->index(5, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table()->setCurrentIndex(model()->index(4, 2));
    table()->setFocus();
    QApplication::processEvents();

    // Painted twice (the second time from the layouts the first one made),
    // and again once the columns are narrower, so that texts that fitted are
    // elided now.
    QAbstractItemDelegate *own = table()->itemDelegate();
    QStyledItemDelegate styled;
    for (const char *step : {"first paint", "repaint", "narrower columns"}) {
        if (std::string_view(step) == "narrower columns") {
            for (int c = 0; c < columns.size(); ++c)
                table()->setColumnWidth(c, table()->columnWidth(c) * 2 / 3);
        }
        const QImage painted = table()->viewport()->grab().toImage();
        table()->setItemDelegate(&styled);
        const QImage byStyle = table()->viewport()->grab().toImage();
        table()->setItemDelegate(own);
        ASSERT_EQ(painted.size(), byStyle.size()) << step;
        int differing = 0;
        for (int y = 0; y < painted.height(); ++y)
            for (int x = 0; x < painted.width(); ++x)
                differing += painted.pixel(x, y) != byStyle.pixel(x, y);
        EXPECT_EQ(differing, 0) << step;
    }
}

// Each title is measured once, but measured again for what changes its
// measure: a new title (a column that became the key), the sort mark, a
// larger font.
TEST_F(ResultGridViewTest, TheHeaderFitsItsTitlesAfterWhatChangesTheirMeasure)
{
    QHeaderView *header = table()->horizontalHeader();
    m_grid.setSpec(recordingSpec(makeResult({textColumn("name")}, {{PGValue::string("a")}}), false));
    const auto measured = [&] { return header->sectionSizeHint(0); };
    const int plain = measured();
    ResultGridSpec keyed = recordingSpec(makeResult({textColumn("name")}, {{PGValue::string("a")}}), false);
    keyed.keyColumns = {"name"};
    m_grid.setSpec(keyed);
    EXPECT_GT(measured(), plain) << "the key's mark";
    QFont larger = header->font();
    larger.setPointSizeF(larger.pointSizeF() * 2);
    const int before = header->sizeHint().height();
    header->setFont(larger);
    EXPECT_GT(header->sizeHint().height(), before);
}

TEST_F(ResultGridViewTest, OnlyShortPlainValuesOfAnEditableGridAreEditable)
{
    const QueryResult result = makeResult(
        {textColumn("a"), column("b", 17, "bytea", PGTypeKind::bytea)},
        {{PGValue::string(QString(200, u's')), PGValue::bytea("x")},
         {PGValue::string(QString(201, u's')), PGValue::null()},
         {PGValue::string("two\nlines"), PGValue::null()}});
    m_grid.setSpec(recordingSpec(result, true));
    EXPECT_TRUE(model()->flags(model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model()->flags(model()->index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model()->flags(model()->index(1, 0)) & Qt::ItemIsEditable);
    EXPECT_TRUE(model()->flags(model()->index(1, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model()->flags(model()->index(2, 0)) & Qt::ItemIsEditable);
    m_grid.setSpec(recordingSpec(result, false));
    EXPECT_FALSE(model()->flags(model()->index(0, 0)) & Qt::ItemIsEditable);
}

class GridEditTest : public ResultGridViewTest
{
protected:
    void SetUp() override
    {
        ResultGridViewTest::SetUp();
        m_grid.setSpec(recordingSpec(makeResult({textColumn("a"), textColumn("b")},
                                                {{PGValue::null(), PGValue::string("keep")},
                                                 {PGValue::string(QString(201, u'L')), PGValue::string("x\ny")}}),
                                     true));
    }

    QLineEdit *openEditor(int row, int column)
    {
        doubleClick(row, column);
        for (QLineEdit *editor : viewport()->findChildren<QLineEdit *>()) {
            if (editor->isVisible())
                return editor;
        }
        ADD_FAILURE() << "no editor over (" << row << ", " << column << ")";
        return nullptr;
    }

    void finish(QLineEdit *editor)
    {
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
    }

    // Opens the cell's editor, types the text and presses Return.
    void typeInto(int row, int column, const char *text)
    {
        QLineEdit *editor = openEditor(row, column);
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, text);
        finish(editor);
    }
};

TEST_F(GridEditTest, ANullCellStartsEmptyAndStaysNullWhenLeftEmpty)
{
    QLineEdit *editor = openEditor(0, 0);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "");
    finish(editor);
    QTest::qWait(20);
    EXPECT_TRUE(edits.isEmpty());
    EXPECT_EQ(model()->index(0, 0).data().toString(), "NULL");
}

TEST_F(GridEditTest, TypingIntoANullCellCommitsTheText)
{
    typeInto(0, 0, "x");
    QTRY_COMPARE(edits.size(), 1);
    EXPECT_EQ(edits.first(), (EditCall{0, 0, QStringLiteral("x")}));
    // The typed text shows until the owner hands in new rows.
    EXPECT_EQ(model()->index(0, 0).data().toString(), "x");
    EXPECT_FALSE(model()->index(0, 0).data(Qt::ForegroundRole).isValid());
}

TEST_F(GridEditTest, TypingNullIntoANullCellOrLeavingATextUnchangedCommitsNothing)
{
    QLineEdit *editor = openEditor(0, 0);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "NULL");
    finish(editor);
    editor = openEditor(0, 1);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "keep");
    finish(editor);
    QTest::qWait(20);
    EXPECT_TRUE(edits.isEmpty());
}

TEST_F(GridEditTest, ClearingATextCommitsTheEmptyTextNotNull)
{
    QLineEdit *editor = openEditor(0, 1);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Delete);
    finish(editor);
    QTRY_COMPARE(edits.size(), 1);
    EXPECT_EQ(edits.first(), (EditCall{0, 1, QString()}));
    ASSERT_TRUE(edits.first().text.has_value());
}

TEST_F(GridEditTest, TheOwnerMayAnswerAnEditWithNewRowsAtOnce)
{
    // The data browser writes the value and reloads the page from its
    // callback; the new rows replace the typed text.
    ResultGridSpec spec = m_grid.spec();
    spec.onEdit = [this](qsizetype r, qsizetype c, const std::optional<QString> &text) {
        edits.append({r, c, text});
        m_grid.setSpec(recordingSpec(makeResult({textColumn("a"), textColumn("b")},
                                                {{PGValue::string("saved " + text.value_or("")), PGValue::null()}}),
                                     true));
    };
    m_grid.setSpec(spec);
    QLineEdit *editor = openEditor(0, 1);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, "new");
    finish(editor);
    QTRY_COMPARE(edits.size(), 1);
    EXPECT_EQ(model()->index(0, 0).data().toString(), "saved new");
    EXPECT_EQ(model()->rowCount(), 1);
    EXPECT_FALSE(editorOpen());
}

TEST_F(GridEditTest, AnEditThatBringsNoNewRowsShowsTheCellsValueAgain)
{
    typeInto(0, 1, "refused");
    QTRY_COMPARE(edits.size(), 1);
    ASSERT_EQ(model()->index(0, 1).data().toString(), "refused");

    // A text typed into the cell since stays; the one of the ended edit goes.
    m_grid.dropTypedText(0, 1, "other");
    EXPECT_EQ(model()->index(0, 1).data().toString(), "refused");
    QSignalSpy changed(model(), &QAbstractItemModel::dataChanged);
    m_grid.dropTypedText(0, 1, "refused");
    EXPECT_EQ(model()->index(0, 1).data().toString(), "keep");
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().at(0).toModelIndex(), model()->index(0, 1));

    // Typed into a NULL cell, the cell is NULL again, in NULL's colour.
    typeInto(0, 0, "x");
    QTRY_COMPARE(edits.size(), 2);
    m_grid.dropTypedText(0, 0, "x");
    EXPECT_EQ(model()->index(0, 0).data().toString(), "NULL");
    EXPECT_TRUE(model()->index(0, 0).data(Qt::ForegroundRole).isValid());
    EXPECT_TRUE(model()->index(0, 0).data(ResultGridModel::IsNullRole).toBool());
}

TEST_F(GridEditTest, ADoubleClickOnACellNotEditedInPlaceGoesToTheOwner)
{
    doubleClick(1, 0); // 201 characters
    doubleClick(1, 1); // a line break: never edited with its "␤" marks
    EXPECT_EQ(doubleClicks, (QList<QPair<qsizetype, qsizetype>>{{1, 0}, {1, 1}}));
    EXPECT_FALSE(editorOpen());
    doubleClick(0, 1); // edited in place instead
    EXPECT_EQ(doubleClicks.size(), 2);
    EXPECT_TRUE(editorOpen());
}

TEST_F(ResultGridViewTest, AReadOnlyGridReportsEveryDoubleClickAndEditsNothing)
{
    m_grid.setSpec(recordingSpec(numberedRows(3), false));
    doubleClick(2, 1);
    EXPECT_EQ(doubleClicks, (QList<QPair<qsizetype, qsizetype>>{{2, 1}}));
    EXPECT_FALSE(editorOpen());
    selectRows({0, 1});
    QTest::keyClick(table(), Qt::Key_Delete);
    QTest::keyClick(table(), Qt::Key_F2);
    QTest::keyClicks(table(), "zz");
    QApplication::processEvents();
    EXPECT_TRUE(deletes.isEmpty());
    EXPECT_TRUE(edits.isEmpty());
}

TEST_F(ResultGridViewTest, DeleteKeysAskToDeleteTheSelectedRowsAscending)
{
    m_grid.setSpec(recordingSpec(numberedRows(6), true));
    selectRows({4, 1, 2});
    QTest::keyClick(table(), Qt::Key_Delete);
    QTest::keyClick(table(), Qt::Key_Backspace);
    EXPECT_EQ(deletes, (QList<QList<qsizetype>>{{1, 2, 4}, {1, 2, 4}}));
    table()->clearSelection();
    QTest::keyClick(table(), Qt::Key_Delete);
    EXPECT_EQ(deletes.size(), 2);
}

TEST_F(ResultGridViewTest, TheSelectionFollowsNewSpecsAndIsReported)
{
    m_grid.setSpec(recordingSpec(numberedRows(5), true));
    selectRows({1, 4});
    ASSERT_FALSE(selections.isEmpty());
    EXPECT_EQ(selections.last(), (QList<qsizetype>{1, 4}));
    const qsizetype reports = selections.size();

    // The same rows again (a reload): still selected, nothing new to report.
    m_grid.setSpec(recordingSpec(numberedRows(5), true));
    EXPECT_EQ(m_grid.selectedRows(), (QList<qsizetype>{1, 4}));
    EXPECT_EQ(selections.size(), reports);

    // Fewer rows: row 4 is gone, and the owner hears so.
    m_grid.setSpec(recordingSpec(numberedRows(3), true));
    EXPECT_EQ(m_grid.selectedRows(), (QList<qsizetype>{1}));
    EXPECT_EQ(selections.last(), (QList<qsizetype>{1}));
    // What looks selected is what a delete takes.
    QTest::keyClick(table(), Qt::Key_Delete);
    EXPECT_EQ(deletes, (QList<QList<qsizetype>>{{1}}));

    // New columns too keep the surviving rows.
    m_grid.setSpec(recordingSpec(makeResult({textColumn("other")}, {{PGValue::null()}, {PGValue::null()}}), true));
    EXPECT_EQ(m_grid.selectedRows(), (QList<qsizetype>{1}));
}

TEST_F(ResultGridViewTest, ACallbackMayHandInANewSpecAtOnce)
{
    // The data browser answers a delete with a reload: the grid must take
    // the new spec from inside its own callback.
    ResultGridSpec spec = recordingSpec(numberedRows(4), true);
    spec.onDeleteRows = [this](const QList<qsizetype> &rows) {
        deletes.append(rows);
        m_grid.setSpec(recordingSpec(numberedRows(2), true));
    };
    m_grid.setSpec(spec);
    selectRows({3});
    QTest::keyClick(table(), Qt::Key_Delete);
    EXPECT_EQ(deletes, (QList<QList<qsizetype>>{{3}}));
    EXPECT_EQ(model()->rowCount(), 2);
    EXPECT_TRUE(m_grid.selectedRows().isEmpty());
    EXPECT_EQ(selections.last(), QList<qsizetype>{});
}

} // namespace
