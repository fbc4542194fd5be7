// The Settings form and the three user settings behind it.

#include "shell/PreferencesView.h"
#include "ShellTestSupport.h"
#include "model/UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

using namespace varn;
using namespace varn::shelltest;

namespace {

// SetUp points QSettings at a scratch store, so every test starts with no keys, and QSettings()
// below reads the same store the view writes.
class PreferencesViewTest : public ::testing::Test
{
protected:
    void SetUp() override { useTemporarySettings(); }

    struct Controls
    {
        QComboBox *pageSize;
        QSlider *fontSize;
        QLabel *fontSizeLabel;
        QCheckBox *flatten;
    };

    // Finds each control by its label text. The font-size label is the one whose buddy is the
    // slider. Any control that is not found stays null because Controls is value-initialized, so
    // callers assert before using them.
    static Controls controls(const PreferencesView &view)
    {
        Controls found{};
        found.pageSize = fieldForLabel<QComboBox>(&view, QStringLiteral("Default page size"));
        found.fontSize = view.findChild<QSlider *>();
        // If several labels had the slider as buddy, the last one found would win.
        for (QLabel *label : view.findChildren<QLabel *>())
            if (label->buddy() == found.fontSize)
                found.fontSizeLabel = label;
        found.flatten = widgetWithText<QCheckBox>(&view, QStringLiteral("Flatten schema hierarchy (show tables directly)"));
        return found;
    }
};

TEST_F(PreferencesViewTest, FirstStartShowsTheDefaultsAndWritesNothing)
{
    PreferencesView view;
    view.show();
    const Controls c = controls(view);
    ASSERT_TRUE(c.pageSize && c.fontSize && c.fontSizeLabel && c.flatten);

    // The view has a fixed width of 420 pixels.
    EXPECT_EQ(view.width(), 420);
    EXPECT_EQ(c.pageSize->currentText(), QStringLiteral("500"));
    QStringList choices;
    for (int i = 0; i < c.pageSize->count(); ++i)
        choices.append(c.pageSize->itemText(i));
    EXPECT_EQ(choices, QStringList({"100", "500", "1000", "5000"}));
    EXPECT_EQ(c.fontSizeLabel->text(), QStringLiteral("Font size: 13 pt"));
    EXPECT_EQ(c.fontSize->value(), 13);
    EXPECT_EQ(c.fontSize->minimum(), 10);
    EXPECT_EQ(c.fontSize->maximum(), 20);
    EXPECT_FALSE(c.flatten->isChecked());
    EXPECT_TRUE(widgetWithText<QLabel>(&view, QStringLiteral("Applies at once, also to open connections.")));

    EXPECT_EQ(UserDefaults::shared().defaultPageSize(), 500);
    EXPECT_EQ(UserDefaults::shared().editorFontSize(), 13.0);
    EXPECT_FALSE(UserDefaults::shared().flattenSidebar());
    // Merely reading the defaults and showing the form writes no key to the settings store.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
}

TEST_F(PreferencesViewTest, EachChangeIsWrittenAtOnceAndReachesTheReaders)
{
    PreferencesView view;
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const Controls c = controls(view);
    // The spies sit on the shared UserDefaults instance, the same object that any other reader of
    // these settings uses.
    QSignalSpy pageSizes(&UserDefaults::shared(), &UserDefaults::defaultPageSizeChanged);
    QSignalSpy fontSizes(&UserDefaults::shared(), &UserDefaults::editorFontSizeChanged);
    QSignalSpy flattens(&UserDefaults::shared(), &UserDefaults::flattenSidebarChanged);

    // The picker: 500 -> 1000 by keyboard.
    c.pageSize->setFocus();
    // Key_Down moves from index 1 ("500") to index 2 ("1000"). The new value is written to the
    // settings store and announced once, before any dialog-style confirmation could happen.
    QTest::keyClick(c.pageSize, Qt::Key_Down);
    EXPECT_EQ(c.pageSize->currentText(), QStringLiteral("1000"));
    EXPECT_EQ(QSettings().value(QStringLiteral("defaultPageSize")).toLongLong(), 1000);
    ASSERT_EQ(pageSizes.count(), 1);
    EXPECT_EQ(pageSizes.at(0).at(0).toLongLong(), 1000);
    EXPECT_EQ(UserDefaults::shared().defaultPageSize(), 1000);

    // The slider moves in whole steps between 10 and 20; the label follows.
    c.fontSize->setFocus();
    // Right adds 1 (13 to 14) and PageUp also adds 1 (14 to 15). End jumps to 20, Right at the
    // maximum stays at 20, and Home goes to 10. The label and the stored value follow every step.
    QTest::keyClick(c.fontSize, Qt::Key_Right);
    EXPECT_EQ(c.fontSizeLabel->text(), QStringLiteral("Font size: 14 pt"));
    EXPECT_EQ(QSettings().value(QStringLiteral("editorFontSize")).toDouble(), 14.0);
    QTest::keyClick(c.fontSize, Qt::Key_PageUp);
    EXPECT_EQ(UserDefaults::shared().editorFontSize(), 15.0);
    QTest::keyClick(c.fontSize, Qt::Key_End);
    EXPECT_EQ(c.fontSizeLabel->text(), QStringLiteral("Font size: 20 pt"));
    QTest::keyClick(c.fontSize, Qt::Key_Right);
    EXPECT_EQ(UserDefaults::shared().editorFontSize(), 20.0);
    QTest::keyClick(c.fontSize, Qt::Key_Home);
    EXPECT_EQ(c.fontSizeLabel->text(), QStringLiteral("Font size: 10 pt"));
    EXPECT_EQ(UserDefaults::shared().editorFontSize(), 10.0);
    // The slider emits several changes here, so only the last one is checked.
    ASSERT_FALSE(fontSizes.isEmpty());
    EXPECT_EQ(fontSizes.last().at(0).toDouble(), 10.0);

    // One click turns the box on, writes true to the store and emits once.
    c.flatten->click();
    EXPECT_TRUE(QSettings().value(QStringLiteral("flattenSidebar")).toBool());
    EXPECT_TRUE(UserDefaults::shared().flattenSidebar());
    ASSERT_EQ(flattens.count(), 1);
    EXPECT_TRUE(flattens.at(0).at(0).toBool());
}

TEST_F(PreferencesViewTest, AnotherViewOfTheSameSettingFollowsLive)
{
    PreferencesView first;
    PreferencesView second;
    const Controls a = controls(first);
    const Controls b = controls(second);

    // setCurrentIndex alone does not emit activated, so the test emits it to stand in for a user's
    // pick.
    a.pageSize->setCurrentIndex(3);
    emit a.pageSize->activated(3); // as a pick by the user
    EXPECT_EQ(b.pageSize->currentText(), QStringLiteral("5000"));
    // Setting the value programmatically is also written through, because the second view shows
    // 17.
    a.fontSize->setValue(17);
    EXPECT_EQ(b.fontSizeLabel->text(), QStringLiteral("Font size: 17 pt"));
    EXPECT_EQ(b.fontSize->value(), 17);
    a.flatten->setChecked(true);
    EXPECT_TRUE(b.flatten->isChecked());
}

// Each case stores one key as text and then opens a fresh view.
TEST_F(PreferencesViewTest, ValuesStoredFromElsewhere)
{
    // As a settings file edited by hand gives them: text.
    struct Case
    {
        const char *key;
        const char *stored;
        int pageSizeIndex;
        qint64 pageSize;
        const char *fontLabel;
        int sliderValue;
        double fontSize;
        bool flatten;
    };
    // Traces: "250" is not a choice, so the picker index is -1 while the setting still reads 250.
    // "many" falls back to 500. "13.7" shows 13 and "-2.5" shows -2, while the slider is clamped
    // to 10..20. "1e300" labels 20, whereas "nan" and "big" show 13; the setting still returns NaN
    // for "nan". For the flatten key, only "true" checks the box.
    const Case cases[] = {
        // A size that is none of the choices leaves the picker empty, and
        // is still what the data browser reads.
        {"defaultPageSize", "250", -1, 250, "Font size: 13 pt", 13, 13.0, false},
        {"defaultPageSize", "1000", 2, 1000, "Font size: 13 pt", 13, 13.0, false},
        {"defaultPageSize", "many", 1, 500, "Font size: 13 pt", 13, 13.0, false},
        {"editorFontSize", "13.7", 1, 500, "Font size: 13 pt", 13, 13.7, false},
        {"editorFontSize", "-2.5", 1, 500, "Font size: -2 pt", 10, -2.5, false},
        {"editorFontSize", "48", 1, 500, "Font size: 48 pt", 20, 48.0, false},
        {"editorFontSize", "1e300", 1, 500, "Font size: 20 pt", 20, 1e300, false},
        {"editorFontSize", "nan", 1, 500, "Font size: 13 pt", 13, std::numeric_limits<double>::quiet_NaN(), false},
        {"editorFontSize", "big", 1, 500, "Font size: 13 pt", 13, 13.0, false},
        {"flattenSidebar", "true", 1, 500, "Font size: 13 pt", 13, 13.0, true},
        {"flattenSidebar", "yes", 1, 500, "Font size: 13 pt", 13, 13.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.stored);
        // Clearing the store first leaves exactly one key per case, which the check on allKeys
        // depends on.
        QSettings().clear();
        QSettings().setValue(QString::fromLatin1(c.key), QString::fromLatin1(c.stored));

        PreferencesView view;
        const Controls controlsOf = controls(view);
        EXPECT_EQ(controlsOf.pageSize->currentIndex(), c.pageSizeIndex);
        EXPECT_EQ(UserDefaults::shared().defaultPageSize(), c.pageSize);
        EXPECT_EQ(controlsOf.fontSizeLabel->text(), QString::fromLatin1(c.fontLabel));
        EXPECT_EQ(controlsOf.fontSize->value(), c.sliderValue);
        // NaN is unequal to itself, so that case checks with isnan instead of EXPECT_EQ.
        if (std::isnan(c.fontSize))
            EXPECT_TRUE(std::isnan(UserDefaults::shared().editorFontSize()));
        else
            EXPECT_EQ(UserDefaults::shared().editorFontSize(), c.fontSize);
        EXPECT_EQ(controlsOf.flatten->isChecked(), c.flatten);
        // Showing a value writes nothing back.
        EXPECT_EQ(QSettings().allKeys(), QStringList{QString::fromLatin1(c.key)});
        // The stored text is left exactly as written; for example, "many" is not rewritten as 500.
        EXPECT_EQ(QSettings().value(QString::fromLatin1(c.key)).toString(), QString::fromLatin1(c.stored));
    }
}

TEST_F(PreferencesViewTest, ASetterGivenTheStoredValueTellsNobody)
{
    QSignalSpy pageSizes(&UserDefaults::shared(), &UserDefaults::defaultPageSizeChanged);
    UserDefaults::shared().setDefaultPageSize(100);
    UserDefaults::shared().setDefaultPageSize(100);
    // The second call passes the same value, so it emits nothing.
    EXPECT_EQ(pageSizes.count(), 1);
    // A value read back from the file is text; the same number is the same value.
    QSettings().setValue(QStringLiteral("defaultPageSize"), QStringLiteral("100"));
    // The stored value is the text "100", yet setting the number 100 emits nothing. The comparison
    // is therefore made by number, not by the stored type.
    UserDefaults::shared().setDefaultPageSize(100);
    EXPECT_EQ(pageSizes.count(), 1);
}

} // namespace
