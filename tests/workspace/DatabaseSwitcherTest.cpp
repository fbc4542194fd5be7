// The sidebar's database switcher over a fake session: the connected
// database is the one checked item, its mark drawn after the name, and
// choosing another database does not move the mark before the switch is
// done.

#include "WorkspaceFixture.h"
#include "common/TrailingCheckMenuStyle.h"
#include "sidebar/SidebarView.h"

#include <QAccessible>
#include <QMenu>
#include <QStyleOptionMenuItem>
#include <QTest>
#include <QToolButton>

using namespace varn;
using namespace varn::testing;

namespace {

class DatabaseSwitcherTest : public WorkspaceFixture
{
protected:
    void SetUp() override
    {
        WorkspaceFixture::SetUp();
        auto session = shopSession();
        session->catalog.databases = {DatabaseInfo{QStringLiteral("archive"), QStringLiteral("alice"), false, true},
                                      DatabaseInfo{QStringLiteral("shop"), QStringLiteral("alice"), false, true},
                                      DatabaseInfo{QStringLiteral("zeta"), QStringLiteral("alice"), false, true}};
        workspace = makeWorkspace();
        connect(*workspace);
        ASSERT_EQ(workspace->databases().size(), 3);
    }

    QStringList checkedNames(QMenu *menu) const
    {
        QStringList names;
        for (QAction *action : menu->actions()) {
            EXPECT_TRUE(action->isCheckable()) << action->text().toStdString();
            if (action->isChecked())
                names.append(action->text());
        }
        return names;
    }

    std::shared_ptr<WorkspaceModel> workspace;
};

TEST_F(DatabaseSwitcherTest, TheConnectedDatabaseIsTheOneCheckedItem)
{
    SidebarView sidebar(workspace.get());
    QMenu *menu = sidebar.databaseSwitcher()->menu();
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(checkedNames(menu), QStringList{QStringLiteral("shop")});

    // Screen readers hear the same.
    menu->popup(QPoint(0, 0));
    QAccessibleInterface *accessibleMenu = QAccessible::queryAccessibleInterface(menu);
    ASSERT_NE(accessibleMenu, nullptr);
    ASSERT_EQ(accessibleMenu->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface *item = accessibleMenu->child(i);
        SCOPED_TRACE(item->text(QAccessible::Name).toStdString());
        EXPECT_TRUE(item->state().checkable);
        EXPECT_EQ(bool(item->state().checked), item->text(QAccessible::Name) == QLatin1String("shop"));
    }
    menu->close();

    // Choosing an item flips no mark: the connected database stays checked
    // in this window, also while a switch to another one runs; the switch
    // replaces the window once it has connected.
    menu->actions().at(1)->trigger();
    EXPECT_EQ(checkedNames(menu), QStringList{QStringLiteral("shop")});
    menu->actions().at(2)->trigger();
    EXPECT_EQ(checkedNames(menu), QStringList{QStringLiteral("shop")});
    ASSERT_TRUE(waitUntil([&] {
        return appModel.activeWorkspace() && appModel.activeWorkspace()->config().database == QLatin1String("zeta");
    }));
    EXPECT_EQ(checkedNames(menu), QStringList{QStringLiteral("shop")});
    QCoro::waitFor(appModel.activeWorkspace()->disconnect());
}

TEST_F(DatabaseSwitcherTest, TheMarkSitsAfterTheName)
{
    SidebarView sidebar(workspace.get());
    sidebar.show();
    QMenu *menu = sidebar.databaseSwitcher()->menu();
    auto *style = qobject_cast<TrailingCheckMenuStyle *>(menu->style());
    ASSERT_NE(style, nullptr);
    menu->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));

    QAction *current = menu->actions().at(1);
    QStyleOptionMenuItem item;
    item.initFrom(menu);
    item.rect = menu->actionGeometry(current);
    item.text = current->text();
    item.checkType = QStyleOptionMenuItem::NonExclusive;
    item.checked = true;
    const QRect mark = style->markRect(item, menu);
    EXPECT_GT(mark.left(), item.rect.left() + menu->fontMetrics().horizontalAdvance(current->text()))
        << "the mark comes after the name";
    EXPECT_LE(mark.right(), item.rect.right()) << "and within the item";
    menu->close();
}

} // namespace
