// The insert sheet: modes per column, the values Insert collects, and the
// sheet over a browse model on a fake session.

#include "browse/InsertRowSheet.h"
#include "common/ButtonKeys.h"
#include "BrowseFixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

using namespace varn;
using namespace varn::testing;

namespace {

using Mode = InsertRowSheet::FieldMode;
using State = InsertRowSheet::FieldState;

// Builds a text column for the mode tests; the flags are set after sampleColumn, so each case
// differs only in nullability, default, identity and generated.
ColumnInfo column(const QString &name, bool nullable, bool hasDefault = false, bool identity = false,
                  bool generated = false)
{
    ColumnInfo info = sampleColumn(1, name, 25, "text", nullable);
    if (hasDefault)
        info.defaultExpression = "'x'::text";
    info.isIdentity = identity;
    info.isGenerated = generated;
    return info;
}

// Each case lists the modes offered, in picker order, and the first one is the starting mode. For
// example, a nullable column with no default still starts on DEFAULT, not NULL. A NOT NULL column
// with neither default nor identity offers Value alone.
TEST(InsertRowModes, OfferedModesAndTheStartingOne)
{
    const struct
    {
        bool nullable, hasDefault, identity;
        QList<Mode> modes;
    } cases[] = {
        {false, false, false, {Mode::value}},
        {true, false, false, {Mode::useDefault, Mode::null, Mode::value}},
        {false, true, false, {Mode::useDefault, Mode::value}},
        {false, false, true, {Mode::useDefault, Mode::value}},
        {true, true, false, {Mode::useDefault, Mode::null, Mode::value}},
        {false, true, true, {Mode::useDefault, Mode::value}},
    };
    for (const auto &c : cases) {
        // The flags go into the trace so that a failure names which of the six cases broke.
        SCOPED_TRACE(::testing::Message() << "nullable " << c.nullable << " default " << c.hasDefault << " identity "
                                        << c.identity);
        const ColumnInfo info = column("c", c.nullable, c.hasDefault, c.identity);
        EXPECT_EQ(InsertRowSheet::availableModes(info), c.modes);
        EXPECT_EQ(InsertRowSheet::startingMode(info), c.modes.first());
    }
    // These are the labels the pickers show; the sheet test below compares its item texts with
    // these same strings.
    EXPECT_EQ(InsertRowSheet::text(Mode::useDefault), "DEFAULT");
    EXPECT_EQ(InsertRowSheet::text(Mode::null), "NULL");
    EXPECT_EQ(InsertRowSheet::text(Mode::value), "Value");
}

// insertValues turns per-column states, keyed by name, into the entries sent with INSERT.
TEST(InsertRowModes, CollectedValues)
{
    // Four columns, one per rule: NOT NULL without default, nullable, NOT NULL with default, and
    // generated.
    const QList<ColumnInfo> columns = {column("required", false), column("maybe", true), column("dflt", false, true),
                                       column("gen", true, false, false, true)};
    using Entries = QList<MutationSQL::InsertValue>;
    // Every expected entry has type "text" because column() only builds text columns.
    const auto value = [](const QString &name, std::optional<PGValue> v) {
        return MutationSQL::InsertValue{name, "text", v};
    };
    const struct
    {
        const char *what;
        QMap<QString, State> states;
        Entries expected;
    } cases[] = {
        {"untouched: the required column sends an empty text, not NULL", {}, {value("required", PGValue::string(""))}},
        {"NULL, a value as typed, DEFAULT left out",
         {{"maybe", {Mode::null, "ignored"}}, {"dflt", {Mode::value, " 7 "}}, {"required", {Mode::value, "r"}}},
         {value("required", PGValue::string("r")), value("maybe", PGValue::null()),
          value("dflt", PGValue::string(" 7 "))}},
        {"a generated column is never sent", {{"gen", {Mode::value, "1"}}}, {value("required", PGValue::string(""))}},
        {"everything on DEFAULT", {{"required", {Mode::useDefault, "r"}}}, {}},
    };
    // The second case shows the order: the state map iterates dflt, maybe, required, yet the
    // entries come out required, maybe, dflt, the columns' own order. Its NULL mode drops the text
    // "ignored", and " 7 " is sent untrimmed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const Entries got = InsertRowSheet::insertValues(columns, c.states);
        // The size is asserted first so the indexed loop never reads past the shorter list.
        ASSERT_EQ(got.size(), c.expected.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].column, c.expected[i].column);
            EXPECT_EQ(got[i].type, c.expected[i].type);
            // The column name is streamed so a mismatch says which entry differs.
            EXPECT_EQ(got[i].value, c.expected[i].value) << got[i].column.toStdString();
        }
    }
}

// The helpers find a column's widgets by object name: "insert-field-<name>" for its line edit and
// "insert-mode-<name>" for its picker.
class InsertRowSheetTest : public BrowseFixture
{
protected:
    static QLineEdit *field(QWidget *sheet, const QString &name)
    {
        return sheet->findChild<QLineEdit *>("insert-field-" + name);
    }
    static QComboBox *picker(QWidget *sheet, const QString &name)
    {
        return sheet->findChild<QComboBox *>("insert-mode-" + name);
    }
    static QPushButton *insertButton(QWidget *sheet) { return sheet->findChild<QPushButton *>("insert-confirm"); }
    static void choose(QWidget *sheet, const QString &name, Mode mode)
    {
        QComboBox *box = picker(sheet, name);
        // The picker keeps each mode's int value as item data, so this selects by mode, not by
        // label position. A mode the column does not offer gives findData -1, which leaves no item
        // current.
        box->setCurrentIndex(box->findData(int(mode)));
    }
};

// Every shown column starts on its picker's first item. Its field is read-only unless that item is
// Value, and the placeholder shows the column's type.
TEST_F(InsertRowSheetTest, RowsPerColumnWithTheirStartingModes)
{
    auto data = loadedModel();
    InsertRowSheet sheet(data.get());
    sheet.open();
    EXPECT_EQ(sheet.findChild<QLabel *>("insert-title")->text(), "Insert Row into items");
    EXPECT_FALSE(field(&sheet, "total")) << "generated columns are not shown";
    const struct
    {
        const char *name;
        QString type;
        QStringList items;
        bool enabled;
    } rows[] = {
        {"id", "integer", {"DEFAULT", "Value"}, false},
        {"flag", "boolean", {"Value"}, true},
        {"note", "text", {"DEFAULT", "NULL", "Value"}, false},
        {"seq", "bigint", {"DEFAULT", "Value"}, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        QComboBox *box = picker(&sheet, row.name);
        ASSERT_TRUE(box);
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items.append(box->itemText(i));
        EXPECT_EQ(items, row.items);
        EXPECT_EQ(box->currentIndex(), 0);
        EXPECT_EQ(field(&sheet, row.name)->isReadOnly(), !row.enabled);
        EXPECT_EQ(field(&sheet, row.name)->placeholderText(), row.type);
    }
    // Nothing has been touched yet, so no column reports a state.
    EXPECT_TRUE(sheet.fieldStates().isEmpty());

    // A mode change keeps the text: Value, NULL, Value again.
    choose(&sheet, "note", Mode::value);
    EXPECT_FALSE(field(&sheet, "note")->isReadOnly());
    QTest::keyClicks(field(&sheet, "note"), "hello");
    // Switching to NULL makes the field read-only, but the typed text stays in the state, so a
    // later switch back to Value restores it.
    choose(&sheet, "note", Mode::null);
    EXPECT_TRUE(field(&sheet, "note")->isReadOnly());
    EXPECT_EQ(sheet.fieldStates().value("note"), (State{Mode::null, "hello"}));
    choose(&sheet, "note", Mode::value);
    EXPECT_EQ(field(&sheet, "note")->text(), "hello");
    EXPECT_EQ(sheet.fieldStates().value("note"), (State{Mode::value, "hello"}));
}

TEST_F(InsertRowSheetTest, AClickOrTypingInADefaultFieldSwitchesItToAValue)
{
    auto data = loadedModel();
    InsertRowSheet sheet(data.get());
    sheet.open();
    // Focus and mouse clicks need the sheet to be exposed on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));

    // Typing into a DEFAULT field: the first key already counts.
    QLineEdit *note = field(&sheet, "note");
    // note starts on DEFAULT, so its field begins read-only; the typing below must switch it.
    ASSERT_TRUE(note->isReadOnly());
    note->setFocus();
    QTest::keyClicks(note, "hi");
    EXPECT_EQ(picker(&sheet, "note")->currentText(), "Value");
    EXPECT_FALSE(note->isReadOnly());
    EXPECT_EQ(note->text(), "hi");
    EXPECT_EQ(sheet.fieldStates().value("note"), (State{Mode::value, "hi"}));

    // A click switches as well; Tab and a shortcut do not.
    QLineEdit *id = field(&sheet, "id");
    QTest::keyClick(id, Qt::Key_Tab);
    // Ctrl+A is a shortcut, not text, so the picker must stay on DEFAULT.
    QTest::keyClick(id, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(picker(&sheet, "id")->currentText(), "DEFAULT");
    QTest::mouseClick(id, Qt::LeftButton);
    EXPECT_EQ(picker(&sheet, "id")->currentText(), "Value");
    EXPECT_FALSE(id->isReadOnly());

    // Statements are counted from here, so the check below sees only this insert.
    const qsizetype start = session->statements().size();
    // flag offers only Value, so it needs typed text. The expected INSERT lists id, flag and note
    // in column order, leaves seq out because it is still on DEFAULT, and casts each parameter to
    // its column's type.
    QTest::keyClicks(field(&sheet, "flag"), "t");
    insertButton(&sheet)->click();
    // The sheet closes only once the insert has completed.
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(statementsSince(start).first(),
              "INSERT INTO \"public\".\"items\" (\"id\", \"flag\", \"note\") VALUES ($1::integer, $2::boolean, $3::text)");
}

TEST_F(InsertRowSheetTest, TheSheetFollowsItsColumnsAndTheWheelScrollsThem)
{
    // Few columns: all rows show without scrolling.
    auto few = loadedModel();
    InsertRowSheet small(few.get());
    small.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
    auto *rows = small.findChild<QScrollArea *>("insert-fields");
    ASSERT_TRUE(rows);
    // A maximum of 0 means the few rows fit without scrolling.
    EXPECT_EQ(rows->verticalScrollBar()->maximum(), 0);

    // Many columns: taller, up to the screen, and the rest scrolls.
    constexpr quint32 wideOID = 77;
    QList<ColumnInfo> columns;
    for (int i = 1; i <= 80; ++i)
        columns.append(sampleColumn(i, QStringLiteral("c%1").arg(i), 25, "text"));
    session->catalog.columns[wideOID] = columns;
    auto many = std::make_shared<DataBrowseModel>(workspace.get(),
                                                  sampleRelation(wideOID, "public", "wide", RelationKind::table));
    // The load must finish before the sheet is built, so the sheet sees all 80 columns.
    QCoro::waitFor(many->load());
    InsertRowSheet large(many.get());
    large.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&large));
    EXPECT_GT(large.height(), small.height());
    // The sheet grows with its columns but never past the screen's available height.
    EXPECT_LE(large.height(), large.screen()->availableGeometry().height());
    rows = large.findChild<QScrollArea *>("insert-fields");
    QScrollBar *bar = rows->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);

    // The wheel over a mode picker scrolls the list and keeps the mode.
    QComboBox *first = picker(&large, "c1");
    const QPoint at = first->rect().center();
    // An angle delta of -120 is one standard wheel notch downward. It is sent straight to the
    // combo box, which would otherwise step its selection.
    QWheelEvent wheel(at, first->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(first, &wheel);
    EXPECT_GT(bar->value(), 0);
    EXPECT_EQ(first->currentText(), "DEFAULT");
}

TEST_F(InsertRowSheetTest, ADoubleInsertPressInsertsOneRow)
{
    auto data = loadedModel();
    InsertRowSheet sheet(data.get());
    sheet.open();
    QTest::keyClicks(field(&sheet, "flag"), "t");
    // Holding the INSERT keeps the sheet mid-insert, so the repeated presses below land while it
    // is busy.
    session->holdStatementsContaining("INSERT");
    const qsizetype start = session->statements().size();
    insertButton(&sheet)->click();
    // A held count of 1 shows the first insert reached the session before the second click and
    // Return are tried.
    ASSERT_TRUE(waitUntil([&] { return session->heldCount() == 1; }));
    EXPECT_TRUE(sheet.isInserting());
    EXPECT_FALSE(insertButton(&sheet)->isEnabled());
    insertButton(&sheet)->click();
    QTest::keyClick(&sheet, Qt::Key_Return);
    session->release();
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // Exactly one INSERT is expected, followed by "page", the page read again after it.
    EXPECT_EQ(statementsSince(start),
              (QStringList{"INSERT INTO \"public\".\"items\" (\"flag\") VALUES ($1::boolean)", "page"}));
}

// Return (here keypad Enter) presses the button that has the focus: on
// Cancel it closes the sheet and inserts nothing. In a field it presses
// Insert, the default button.
TEST_F(InsertRowSheetTest, EnterPressesTheFocusedButtonAndInAFieldInsert)
{
    ButtonKeys::install();
    auto data = loadedModel();
    // Both passes share the model; each opens a fresh sheet, so the first pass's result cannot
    // leak into the second.
    for (const bool onCancel : {true, false}) {
        SCOPED_TRACE(onCancel ? "Cancel" : "a field");
        InsertRowSheet sheet(data.get());
        sheet.open();
        // Key events reach the focused widget only while the sheet is the active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        QTest::keyClicks(field(&sheet, "flag"), "t");
        const qsizetype start = session->statements().size();
        // The cast gives both branches of the conditional a common pointer type.
        QWidget *target = onCancel ? static_cast<QWidget *>(sheet.findChild<QPushButton *>("insert-cancel"))
                                   : field(&sheet, "flag");
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Enter, Qt::KeypadModifier);
        ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
        EXPECT_EQ(sheet.result(), onCancel ? QDialog::Rejected : QDialog::Accepted);
        // On Cancel the session must see no statement at all, not even the page reload.
        EXPECT_EQ(statementsSince(start),
                  onCancel ? QStringList()
                           : QStringList({"INSERT INTO \"public\".\"items\" (\"flag\") VALUES ($1::boolean)", "page"}));
    }
}

TEST_F(InsertRowSheetTest, AFailedInsertKeepsTheSheetAndItsEntries)
{
    auto data = loadedModel();
    InsertRowSheet sheet(data.get());
    sheet.open();
    QTest::keyClicks(field(&sheet, "flag"), "maybe");
    // Setting insertError makes the fake session fail the insert with this server error.
    insertError = PGServerError("ERROR", "22P02", "invalid input syntax for type boolean: \"maybe\"");
    insertButton(&sheet)->click();
    ASSERT_TRUE(waitUntil([&] { return sheet.error().has_value(); }));
    // The message shows severity, then text, then the SQLSTATE in brackets.
    EXPECT_EQ(*sheet.error(), "ERROR: invalid input syntax for type boolean: \"maybe\" [22P02]");
    QLabel *error = sheet.findChild<QLabel *>("insert-error");
    EXPECT_FALSE(error->isHidden());
    EXPECT_EQ(error->text(), *sheet.error());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(insertButton(&sheet)->isEnabled());
    EXPECT_EQ(field(&sheet, "flag")->text(), "maybe");
    // The failure is reported on the sheet only; the browse model's error stays empty.
    EXPECT_FALSE(data->error()) << "the sheet shows it, not the model";

    // Pressing again retries with the same entries.
    insertError.reset();
    // calls() is counted here, so index start is the retried insert's call.
    const qsizetype start = session->calls().size();
    // Return inside the sheet presses Insert, its default button.
    QTest::keyClick(&sheet, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
    // The retry sends the text still in the field, unchanged by the failed attempt.
    EXPECT_EQ(session->calls()[start].parameters, SQLParameters{"maybe"});
}

} // namespace
