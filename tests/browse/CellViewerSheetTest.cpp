// The cell viewer: its starting text, save checks and dimension rule as
// plain functions, and the sheet over a browse model on a fake session.

#include "browse/CellViewerSheet.h"
#include "common/ButtonKeys.h"
#include "BrowseFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>

using namespace varn;
using namespace varn::testing;

namespace {

// Builds a result column named "c" with the given kind and type name; the plain-function tests
// below vary only those two, while the name and the 0 stay fixed.
ResultColumn columnOf(PGTypeKind kind, const QString &typeName)
{
    return ResultColumn{"c", 0, typeName, kind};
}

TEST(CellViewerText, StartingText)
{
    const ResultColumn json = columnOf(PGTypeKind::json, "json");
    // Each case names itself in `what` so that a failure reports which input broke.
    const struct
    {
        const char *what;
        PGValue value;
        std::optional<ResultColumn> column;
        QString expected;
    } cases[] = {
        {"object: sorted, indented, every token kept",
         PGValue::json("{\"b\":12345678901234567890,\"a\":1.10,\"b\":\"\\u00e9\"}"), json,
         "{\n  \"a\" : 1.10,\n  \"b\" : 12345678901234567890,\n  \"b\" : \"\\u00e9\"\n}"},
        {"array", PGValue::json("[1, {\"y\":2,\"x\":[]}]"), json,
         "[\n  1,\n  {\n    \"x\" : [],\n    \"y\" : 2\n  }\n]"},
        {"number stays", PGValue::json(" 1.50 "), json, " 1.50 "},
        {"string stays", PGValue::json("\"a\\nb\""), json, "\"a\\nb\""},
        {"null literal stays", PGValue::json("null"), json, "null"},
        {"invalid JSON stays", PGValue::json("{\"a\":"), json, "{\"a\":"},
        {"SQL NULL is empty", PGValue::null(), json, ""},
        {"text is not reformatted", PGValue::string("{\"b\":1,\"a\":2}"), columnOf(PGTypeKind::text, "text"),
         "{\"b\":1,\"a\":2}"},
        {"no column", PGValue::json("{\"b\":1}"), std::nullopt, "{\"b\":1}"},
        {"undecodable binary as hex", PGValue::unknownBinary(QByteArray("\x0a\xff", 2)), std::nullopt, "\\x0aff"},
    };
    // SCOPED_TRACE attaches the case's description to every failed expectation inside the loop.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cellInitialText(c.value, c.column), c.expected);
    }
}

// Only a type name ending in a positive integer in closing parentheses yields a count, such as
// "vector(3)" giving 3 and "halfvec(1536)" giving 1536. A bare, empty, non-numeric, unclosed,
// negative or two-argument modifier gives none, and so does a missing column.
TEST(CellViewerText, ExpectedDimensions)
{
    const struct
    {
        std::optional<QString> typeName; // none: no column
        std::optional<qint64> expected;
    } cases[] = {
        {"vector(3)", 3}, {"halfvec(1536)", 1536}, {"vector", std::nullopt}, {"vector()", std::nullopt},
        {"vector(a)", std::nullopt}, {"vector(3", std::nullopt}, {"numeric(10,2)", std::nullopt},
        {"vector(-3)", std::nullopt}, {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typeName.value_or("no column").toStdString());
        // Every named case is built with kind vector, so "numeric(10,2)" yielding none shows that
        // the type name decides, not the kind alone.
        const std::optional<ResultColumn> column =
            c.typeName ? std::optional(columnOf(PGTypeKind::vector, *c.typeName)) : std::nullopt;
        EXPECT_EQ(expectedVectorDimensions(column), c.expected);
    }
}

// A json column accepts any single JSON value, including bare numbers, strings and literals with
// surrounding spaces, as well as big numbers and duplicate keys, but not empty text. A vector
// column with a dimension checks the element count, so "[1,2]" against vector(3) reports expected
// 3, found 2. A vector without a dimension accepts any count. Text, bytea and array columns are
// not checked at all.
TEST(CellViewerText, SaveChecks)
{
    const ResultColumn json = columnOf(PGTypeKind::json, "json");
    const ResultColumn vector3 = columnOf(PGTypeKind::vector, "vector(3)");
    const ResultColumn vector = columnOf(PGTypeKind::vector, "vector");
    const struct
    {
        const char *what;
        ResultColumn column;
        QString text;
        std::optional<QString> error;
    } cases[] = {
        {"unterminated object", json, "{\"a\": 1", "Not valid JSON."},
        {"bare number", json, "42", std::nullopt},
        {"bare string", json, "\"x\"", std::nullopt},
        {"bare literals", json, " null ", std::nullopt},
        {"big numbers and duplicates", json, "{\"a\":12345678901234567890,\"a\":1}", std::nullopt},
        {"empty text", json, "", "Not valid JSON."},
        {"dimension mismatch", vector3, "[1,2]", "Invalid vector: dimensionMismatch(expected: 3, found: 2)"},
        {"right count", vector3, " [1, 2, 3] ", std::nullopt},
        {"not a number", vector3, "[1,x,3]", "Invalid vector: notANumber(\"x\")"},
        {"malformed", vector3, "[1,2,3", "Invalid vector: malformed"},
        {"empty vector", vector3, "", "Invalid vector: empty"},
        {"any count without a dimension", vector, "[1,2]", std::nullopt},
        {"text unchecked", columnOf(PGTypeKind::text, "text"), "{", std::nullopt},
        {"bytea unchecked", columnOf(PGTypeKind::bytea, "bytea"), "zz", std::nullopt},
        {"array unchecked", columnOf(PGTypeKind::array, "integer[]"), "{1,", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cellValidationError(c.column, c.text), c.error);
    }
    // With no column there is no type to check against, so any text passes.
    EXPECT_EQ(cellValidationError(std::nullopt, "{"), std::nullopt) << "no column: nothing to check";
}

// keepUnchangedCharacters maps the editor's reading back onto the original so that characters the
// user did not touch keep their original form. The editor reads \r\n, \r and U+2029 as \n, while
// U+2028 and the no-break space survive. Deleting the \n at reading index 1 removes both
// characters of \r\n at original index 1. A \n inserted at reading index 1 lands after the kept
// \r\n, at original index 3.
TEST(CellViewerText, AnEditKeepsEveryOtherCharacter)
{
    // What the editor reads back for the original below.
    const QString original = QString::fromUtf8("a\r\nb\rc\u2028d\u2029e\u00a0f\n");
    const QString reading = QString::fromUtf8("a\nb\nc\u2028d\ne\u00a0f\n");
    const struct
    {
        const char *what;
        QString edited;
        QString expected;
    } cases[] = {
        {"no edit", reading, original},
        {"typed at the end", reading + "!", original + "!"},
        {"typed at the start", "!" + reading, "!" + original},
        {"a character replaced in the middle", QString(reading).replace(u'c', u'C'),
         QString(original).replace(u'c', u'C')},
        {"a line break deleted", QString(reading).remove(1, 1), QString(original).remove(1, 2)},
        // Which of two equal breaks is the new one cannot be told: the old one comes first.
        {"a new line break", QString(reading).insert(1, u'\n'), QString(original).insert(3, u'\n')},
        {"everything replaced", "x", "x"},
        {"everything deleted", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keepUnchangedCharacters(original, c.edited), c.expected);
    }
}

class CellViewerSheetTest : public BrowseFixture
{
protected:
    struct Opened
    {
        std::unique_ptr<CellViewerSheet> sheet;
        QList<std::optional<QString>> saves;
    };

    // Opens the sheet on a cell; saves are recorded, not sent.
    std::unique_ptr<CellViewerSheet> open(DataBrowseModel *model, qsizetype row, qsizetype column)
    {
        // The save callback records each text in order, with std::nullopt standing for a save of
        // NULL. Nothing reaches the session unless a test passes updateInModel instead.
        auto sheet = std::make_unique<CellViewerSheet>(CellViewerContext::open(model, row, column),
                                                       [this](std::optional<QString> text) { saves.append(text); });
        sheet->open();
        return sheet;
    }
    // The sheet's widgets are looked up by object name, so these names are the ones the sheet must
    // give them.
    static QPlainTextEdit *editor(QWidget *sheet) { return sheet->findChild<QPlainTextEdit *>("cell-editor"); }
    static QCheckBox *nullToggle(QWidget *sheet) { return sheet->findChild<QCheckBox *>("cell-null"); }
    static QPushButton *saveButton(QWidget *sheet) { return sheet->findChild<QPushButton *>("cell-save"); }
    static QLabel *label(QWidget *sheet, const char *name) { return sheet->findChild<QLabel *>(name); }

    // Filled by the callback from open(); tests compare it with the saves they expect, in order.
    QList<std::optional<QString>> saves;
};

// Row 1's note is "<null>" in the fixture page, so the toggle starts on and the editor starts
// disabled and empty. Text typed while the toggle was briefly off is dropped once it is back on.
// Saving a still-NULL cell sends nothing yet still accepts the sheet. Setting row 0's "first" to
// NULL sends std::nullopt.
TEST_F(CellViewerSheetTest, ANullCellStartsWithTheToggleOn)
{
    auto data = loadedModel();
    auto sheet = open(data.get(), 1, 3);
    EXPECT_EQ(label(sheet.get(), "cell-title")->text(), "note");
    EXPECT_EQ(label(sheet.get(), "cell-type")->text(), "text");
    EXPECT_TRUE(nullToggle(sheet.get())->isChecked());
    EXPECT_FALSE(editor(sheet.get())->isEnabled());
    EXPECT_EQ(editor(sheet.get())->toPlainText(), "");
    nullToggle(sheet.get())->setChecked(false);
    EXPECT_TRUE(editor(sheet.get())->isEnabled());
    editor(sheet.get())->setPlainText("typed");
    nullToggle(sheet.get())->setChecked(true);
    saveButton(sheet.get())->click();
    EXPECT_EQ(saves, QList<std::optional<QString>>()) << "still NULL: nothing to send";
    EXPECT_EQ(sheet->result(), QDialog::Accepted);

    auto second = open(data.get(), 0, 3);
    EXPECT_EQ(editor(second.get())->toPlainText(), "first");
    nullToggle(second.get())->setChecked(true);
    saveButton(second.get())->click();
    EXPECT_EQ(saves, (QList<std::optional<QString>>{std::nullopt}));
    EXPECT_EQ(second->result(), QDialog::Accepted);
}

// Return presses the button that has the focus: on Cancel it closes the
// sheet without saving the edit, on Save it saves. In the editor it is a
// line break.
TEST_F(CellViewerSheetTest, ReturnPressesTheFocusedButtonAndInTheEditorBreaksTheLine)
{
    // Installed before any sheet is made; the Return handling these cases check depends on it.
    ButtonKeys::install();
    auto data = loadedModel();
    const struct
    {
        const char *focus;
        bool visible;
        QString text;
        QList<std::optional<QString>> saved;
    } cases[] = {
        {"cell-cancel", false, "edited", {}},
        {"cell-editor", true, "\nedited", {}},
        {"cell-save", false, "edited", {QString("edited")}},
    };
    // Each case opens a fresh sheet on row 0's note. It waits for the window to become active,
    // because a widget in an inactive window does not report hasFocus. Saves are cleared so that
    // only this case's key press counts.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.focus);
        auto sheet = open(data.get(), 0, 3);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        saves.clear();
        editor(sheet.get())->setPlainText("edited");
        auto *target = sheet->findChild<QWidget *>(c.focus);
        target->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(sheet->isVisible(), c.visible);
        // setPlainText leaves the cursor at the start, so Return in the editor yields "\nedited"
        // rather than "edited\n".
        EXPECT_EQ(editor(sheet.get())->toPlainText(), c.text);
        EXPECT_EQ(saves, c.saved);
    }
}

// "items" is a table with a primary key, so the model is editable and the read-only note stays
// hidden.
TEST_F(CellViewerSheetTest, AnEditableRelationShowsNoReadOnlyNote)
{
    auto data = loadedModel();
    auto sheet = open(data.get(), 0, 3);
    EXPECT_TRUE(label(sheet.get(), "cell-read-only")->isHidden());
}

// The leading and trailing spaces and the tab reach the callback unchanged: nothing is trimmed
// before saving.
TEST_F(CellViewerSheetTest, AnEditedTextIsSavedAsTyped)
{
    auto data = loadedModel();
    auto sheet = open(data.get(), 0, 3);
    editor(sheet.get())->setPlainText("  new\ttext ");
    saveButton(sheet.get())->click();
    EXPECT_EQ(saves, (QList<std::optional<QString>>{"  new\ttext "}));
}

// text() returns the stored original, not the editor's reading with its normalized breaks. An
// unedited save therefore counts as no change and sends nothing. Appending "!" sends the original
// with every \r\n, \r and U+2029 restored, following the keepUnchangedCharacters rule above.
TEST_F(CellViewerSheetTest, LineBreaksAndSpecialSpacesSurviveTheEditor)
{
    const QString tricky = QString::fromUtf8("crlf\r\ncr\rls\u2028ps\u2029nbsp\u00a0end");
    page[0][3] = tricky;
    auto data = loadedModel();
    auto unchanged = open(data.get(), 0, 3);
    EXPECT_EQ(unchanged->text(), tricky);
    saveButton(unchanged.get())->click();
    EXPECT_EQ(saves, QList<std::optional<QString>>()) << "no edit: nothing to send";

    auto edited = open(data.get(), 0, 3);
    QTextCursor cursor(editor(edited.get())->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText("!");
    saveButton(edited.get())->click();
    EXPECT_EQ(saves, (QList<std::optional<QString>>{tricky + "!"}));
}

// A view's model is not editable, so the sheet hides the NULL toggle and Save and shows the reason
// instead. Row 1's NULL note keeps the editor disabled. Return neither saves nor closes the sheet;
// Escape rejects it, still without a save.
TEST_F(CellViewerSheetTest, AReadOnlyRelationOffersNoSave)
{
    auto data = loadedModel(itemsViewOID);
    ASSERT_FALSE(data->isEditable());
    auto sheet = open(data.get(), 1, 3);
    EXPECT_TRUE(nullToggle(sheet.get())->isHidden());
    EXPECT_TRUE(saveButton(sheet.get())->isHidden());
    EXPECT_FALSE(label(sheet.get(), "cell-read-only")->isHidden());
    EXPECT_EQ(label(sheet.get(), "cell-read-only")->text(), "Read-only — views are read-only");
    EXPECT_FALSE(editor(sheet.get())->isEnabled()) << "a NULL cell stays disabled";
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_TRUE(saves.isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(sheet->result(), QDialog::Rejected);
    EXPECT_TRUE(saves.isEmpty());
}

// The context's value is replaced with three undecodable bytes before the sheet is built. The
// sheet gets an empty save callback and is never opened, since only its labels and editor are
// read. The note reports the byte count, and the editor shows \x0a0bff. The fixture's bytea
// "\x0a0b" decodes, so opening that cell shows no note.
TEST_F(CellViewerSheetTest, AnUndecodableValueShowsItsBytesAsHex)
{
    auto data = loadedModel(cellsOID);
    CellViewerContext context = CellViewerContext::open(data.get(), 0, 4);
    context.value = PGValue::unknownBinary(QByteArray("\x0a\x0b\xff", 3));
    CellViewerSheet sheet(context, {});
    EXPECT_FALSE(label(&sheet, "cell-binary-note")->isHidden());
    EXPECT_EQ(label(&sheet, "cell-binary-note")->text(),
              "Binary value the client cannot decode — hex representation (3 bytes):");
    EXPECT_EQ(editor(&sheet)->toPlainText(), "\\x0a0bff");

    auto bytea = open(data.get(), 0, 4);
    EXPECT_TRUE(label(bytea.get(), "cell-binary-note")->isHidden()) << "a decoded bytea needs no note";
}

// Column 2 of cells is "emb" of type vector(3), so the badge reads "3 dimensions". The editor is
// changed to [9,9,9] before copying, and both copy buttons still give the page's "[1,2,3]". Column
// 3, "anyvec", copies its own "[0.5,-1]".
TEST_F(CellViewerSheetTest, VectorsShowTheirDimensionsAndCopyTheStoredValue)
{
    auto data = loadedModel(cellsOID);
    auto sheet = open(data.get(), 0, 2);
    EXPECT_EQ(label(sheet.get(), "cell-type")->text(), "vector(3)");
    EXPECT_FALSE(label(sheet.get(), "cell-dimensions")->isHidden());
    EXPECT_EQ(label(sheet.get(), "cell-dimensions")->text(), "3 dimensions");
    // The copies come from the stored value, not from the editor.
    editor(sheet.get())->setPlainText("[9,9,9]");
    sheet->findChild<QPushButton *>("cell-copy-literal")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "[1,2,3]");
    sheet->findChild<QPushButton *>("cell-copy-json")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "[1,2,3]");

    auto other = open(data.get(), 0, 3);
    other->findChild<QPushButton *>("cell-copy-literal")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "[0.5,-1]");

    // A NULL vector: no badge, the buttons show but copy nothing.
    QGuiApplication::clipboard()->setText("kept");
    // Row 1's "emb" is NULL: the clipboard is set to "kept" beforehand so that a copy which writes
    // nothing can be seen.
    auto null = open(data.get(), 1, 2);
    EXPECT_TRUE(label(null.get(), "cell-dimensions")->isHidden());
    EXPECT_TRUE(null->findChild<QPushButton *>("cell-copy-literal")->isVisible());
    null->findChild<QPushButton *>("cell-copy-json")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");

    // Column 1 is the json "doc", which has no vector copy buttons.
    auto json = open(data.get(), 0, 1);
    EXPECT_FALSE(json->findChild<QPushButton *>("cell-copy-literal")->isVisible()) << "not a vector column";
}

// A failed check keeps the sheet open and shows the message in the cell-validation label. The
// message stays after a later edit; the next Save checks again and sends "[1,2,4]", which has the
// right count of 3. An unterminated JSON object fails the same way.
TEST_F(CellViewerSheetTest, InvalidInputKeepsTheSheetOpen)
{
    auto data = loadedModel(cellsOID);
    auto sheet = open(data.get(), 0, 2);
    editor(sheet.get())->setPlainText("[1,2]");
    saveButton(sheet.get())->click();
    EXPECT_TRUE(saves.isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->validationError(), "Invalid vector: dimensionMismatch(expected: 3, found: 2)");
    EXPECT_FALSE(label(sheet.get(), "cell-validation")->isHidden());
    EXPECT_EQ(label(sheet.get(), "cell-validation")->text(), *sheet->validationError());
    editor(sheet.get())->setPlainText("[1,2,4]");
    EXPECT_TRUE(sheet->validationError()) << "editing does not clear the message";
    saveButton(sheet.get())->click();
    EXPECT_EQ(saves, (QList<std::optional<QString>>{"[1,2,4]"}));

    auto json = open(data.get(), 0, 1);
    editor(json.get())->setPlainText("{\"a\": 1");
    saveButton(json.get())->click();
    EXPECT_EQ(json->validationError(), "Not valid JSON.");
    EXPECT_TRUE(json->isVisible());
}

// The sheet writes through the model: the statements are the server's.
TEST_F(CellViewerSheetTest, AnUnchangedJsonValueIsNotRewritten)
{
    // The editor shows the reformatted object, but keepUnchangedCharacters maps an untouched text
    // back to the server's, so Save finds no change. qWait(50) gives an asynchronous write time to
    // run before the empty statement list is checked.
    auto data = loadedModel(cellsOID);
    const CellViewerContext context = CellViewerContext::open(data.get(), 0, 1);
    CellViewerSheet sheet(context, CellViewerSheet::updateInModel(context));
    sheet.open();
    EXPECT_EQ(editor(&sheet)->toPlainText(),
              "{\n  \"a\" : 1.10,\n  \"b\" : 12345678901234567890,\n  \"b\" : \"\\u00e9\"\n}");
    const qsizetype start = session->statements().size();
    saveButton(&sheet)->click();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    QTest::qWait(50);
    EXPECT_EQ(statementsSince(start), QStringList());
}

TEST_F(CellViewerSheetTest, ASaveAfterAReloadWritesTheRowTheSheetWasOpenedFor)
{
    // The context is taken at open, so the reload that puts id 7 at position 0 changes neither the
    // sheet's value nor the row it writes to.
    auto data = loadedModel(cellsOID);
    const CellViewerContext context = CellViewerContext::open(data.get(), 0, 1);
    CellViewerSheet sheet(context, CellViewerSheet::updateInModel(context));
    sheet.open();

    cellsPage = {{"7", "[\"another row\"]", "<null>", "<null>", "<null>"}};
    QCoro::waitFor(data->load());
    EXPECT_EQ(sheet.context().value.text(), "{\"b\": 12345678901234567890, \"a\": 1.10, \"b\": \"\\u00e9\"}")
        << "the sheet keeps the value it opened with";
    EXPECT_TRUE(editor(&sheet)->toPlainText().contains("12345678901234567890"));

    // Only 1.10 becomes 1.100; the 20-digit number and both "b" keys go to the server as typed.
    const QString edited = editor(&sheet)->toPlainText().replace("1.10", "1.100");
    editor(&sheet)->setPlainText(edited);
    const qsizetype start = session->calls().size();
    saveButton(&sheet)->click();
    // The save runs as BEGIN, UPDATE and COMMIT in the model, followed by a page reload. The test
    // waits for all four statements because the write completes asynchronously.
    ASSERT_TRUE(waitUntil([&] { return statementsSince(start).size() == 4; }));
    EXPECT_EQ(statementsSince(start),
              (QStringList{"BEGIN", "UPDATE \"public\".\"cells\" SET \"doc\" = $1::json WHERE \"id\" = $2::integer",
                           "COMMIT", "page"}));
    // Index start + 1 skips BEGIN to the UPDATE. Its key parameter is "1" from the opened row, and
    // the json parameter is the edited text unchanged.
    EXPECT_EQ(session->calls()[start + 1].parameters, (SQLParameters{edited, "1"}))
        << "id 1, not the row now at position 0; numbers as typed";
}

} // namespace
