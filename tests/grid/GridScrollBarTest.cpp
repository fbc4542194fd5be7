// The grid's scroll bars: a repaint that changes nothing of a bar draws
// nothing anew, and what the bar shows is always what Qt draws for its
// present state.

#include "GridTestSupport.h"
#include "ScrollBarTestSupport.h"

#include "common/ApplicationStyle.h"

#include <QScrollBar>
#include <QStyleFactory>

using namespace varn;
using namespace varn::gridtest;

namespace {

// The application's style over Fusion, counting the scroll bars it draws.
class CountingStyle : public ApplicationStyle
{
public:
    CountingStyle() : ApplicationStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        draws += control == CC_ScrollBar;
        ApplicationStyle::drawComplexControl(control, option, painter, widget);
    }

    mutable int draws = 0;
};

class GridScrollBarTest : public GridTest
{
protected:
    QScrollBar *vertical() { return table()->verticalScrollBar(); }
};

TEST_F(GridScrollBarTest, ALayoutThatChangesNothingOfTheBarDrawsItNoMore)
{
    m_grid.setSpec(recordingSpec(numberedRows(500), false));
    QApplication::processEvents();
    ASSERT_TRUE(vertical()->isVisible());
    CountingStyle style;
    vertical()->setStyle(&style);
    PaintCounter counter(vertical());
    vertical()->repaint();
    const int drawn = style.draws;
    ASSERT_GT(drawn, 0);

    // The same rows again: Qt lays the bars out again and repaints them.
    m_grid.setSpec(recordingSpec(numberedRows(500), false));
    QApplication::processEvents();
    vertical()->repaint();
    EXPECT_GE(counter.paints, 2);
    EXPECT_EQ(style.draws, drawn);

    // More rows: a shorter slider, drawn anew over the groove the bar kept.
    m_grid.setSpec(recordingSpec(numberedRows(900), false));
    QApplication::processEvents();
    vertical()->repaint();
    EXPECT_GT(style.draws, drawn);
    EXPECT_LT(style.draws, 2 * drawn);
    vertical()->setStyle(nullptr);
}

// Rows added below the shown ones give the bar its new range at once, so
// that it is painted with them rather than in a later pass.
TEST_F(GridScrollBarTest, RowsAddedBelowSetTheRangeAtOnce)
{
    m_grid.setSpec(recordingSpec(numberedRows(200), false));
    QApplication::processEvents();
    const int firstRange = vertical()->maximum();
    m_grid.extendRows(recordingSpec(numberedRows(2000), false));
    const int range = vertical()->maximum();
    QApplication::processEvents();
    EXPECT_GT(range, firstRange);
    EXPECT_EQ(range, vertical()->maximum());
    EXPECT_EQ(m_grid.table()->model()->rowCount(), 2000);
}

TEST_F(GridScrollBarTest, TheBarShowsWhatQtDrawsForItsState)
{
    const struct
    {
        const char *name;
        int rows;
        int value;
        bool enabled;
    } cases[] = {
        {"top", 500, 0, true},
        {"scrolled", 500, 3000, true},
        {"more rows", 2000, 3000, true},
        {"at the end", 2000, 1 << 30, true},
        {"back at the top", 2000, 0, true},
        {"disabled", 2000, 1 << 30, false},
    };
    for (const auto &c : cases) {
        m_grid.setSpec(recordingSpec(numberedRows(c.rows), false));
        m_grid.setEnabled(c.enabled);
        QApplication::processEvents();
        vertical()->setValue(c.value);
        QApplication::processEvents();
        const QImage shown = vertical()->grab().toImage();
        EXPECT_EQ(shown, test::plainScrollBarPicture(vertical())) << c.name;
    }
    m_grid.setEnabled(true);
}

} // namespace
