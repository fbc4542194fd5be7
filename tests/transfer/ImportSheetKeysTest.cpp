// Return on the import sheet presses the button that has the focus: Close
// closes, Choose File opens the file panel, and neither imports. In a field
// it presses Import, the default button.

#include "ImportFixture.h"
#include "common/ButtonKeys.h"
#include "transfer/ImportSheet.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

using namespace varn;
using namespace varn::testing;
using namespace varn::importtest;

namespace {

using ImportSheetKeysTest = ImportFixture;

TEST_F(ImportSheetKeysTest, ReturnPressesTheFocusedButtonAndInAFieldImport)
{
    ButtonKeys::install();
    QTemporaryDir folder;
    const QString path = writeFile(folder, "orders.csv", "id,note\n1,a\n2,b\n");
    // Each case names the widget that gets the focus, then whether the sheet should still show,
    // whether a file panel should be open, and whether an insert should reach the session.
    const struct
    {
        const char *focus;
        bool visible;
        bool panel;
        bool imported;
    } cases[] = {
        {"import-close", false, false, false},
        {"import-choose-file", true, true, false},
        {"import-null-token", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.focus);
        // A fresh sheet for each case, so a sheet closed or a panel opened in one case does not
        // carry into the next.
        ImportSheet sheet(browse);
        sheet.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        sheet.takeFile(path);
        // The file is read on a worker; Import is only enabled once that read ends.
        ASSERT_TRUE(waitUntil([&] { return !sheet.isReading(); }));
        ASSERT_TRUE(sheet.findChild<QPushButton *>("import-import")->isEnabled());
        // Only the calls after this count, so an insert is put down to this Return alone.
        const qsizetype before = session->calls().size();

        auto *target = sheet.findChild<QWidget *>(c.focus);
        ASSERT_NE(target, nullptr);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);
        // When no import started, this holds at once.
        ASSERT_TRUE(waitUntil([&] { return !sheet.isImporting(); }));

        EXPECT_EQ(sheet.isVisible(), c.visible);
        EXPECT_EQ(sheet.findChild<QFileDialog *>() != nullptr, c.panel);
        bool inserted = false;
        for (const FakeSession::Call &call : session->calls().mid(before))
            inserted = inserted || call.sql == insertSQL;
        EXPECT_EQ(inserted, c.imported);
    }
}

} // namespace
