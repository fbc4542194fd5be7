/*
 * Tests the pure functions behind the grid's cells, with no widget involved. They check which
 * values can be edited in place, the capped one-line text shown in a cell, the default column
 * width for each type kind, and which rows a context action applies to. Each test builds PGValue
 * objects with their factory functions and compares the result with an expected value.
 */
#include "grid/GridCellPresentation.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace varn;
namespace P = varn::GridCellPresentation;

TEST(GridCellPresentation, WhichValuesAreEditedInPlace)
{
    // One row of the table: a label that is printed when the check fails, the value, and whether
    // in-place editing is expected.
    struct Case
    {
        const char *what;
        PGValue value;
        bool editable;
    };
    // The length limit is tested from both sides, 200 passing and 201 failing. A real line feed or
    // carriage return rules a short text out, but the U+2424 symbol that cellText shows in their
    // place does not. Date and range stay editable, while array, vector, multirange, composite,
    // xml and tsvector are not.
    const Case cases[] = {
        {"null", PGValue::null(), true},
        {"int", PGValue::fromInt(7), true},
        {"bool", PGValue::fromBool(false), true},
        {"uuid", PGValue::uuid(QUuid::createUuid()), true},
        {"text of 200", PGValue::string(QString(200, u'a')), true},
        {"text of 201", PGValue::string(QString(201, u'a')), false},
        // 200 characters on screen, many more UTF-16 units.
        {"200 emoji", PGValue::string(QString(200, u'x').replace(u'x', QStringLiteral("\U0001F600"))), true},
        {"short text with a line feed", PGValue::string(QStringLiteral("a\nb")), false},
        {"short text with a carriage return", PGValue::string(QStringLiteral("a\rb")), false},
        {"the mark itself is plain text", PGValue::string(QStringLiteral("a\u2424b")), true},
        {"bytea", PGValue::bytea(QByteArray("\x01", 1)), false},
        {"json", PGValue::json(QStringLiteral("{}")), false},
        {"unknown binary", PGValue::unknownBinary(QByteArray("\x01", 1)), false},
        {"array", PGValue::typedText(PGTypeKind::array, QStringLiteral("{1,2}")), false},
        {"vector", PGValue::typedText(PGTypeKind::vector, QStringLiteral("[1,2]")), false},
        {"multirange", PGValue::typedText(PGTypeKind::multirange, QStringLiteral("{}")), false},
        {"composite", PGValue::typedText(PGTypeKind::composite, QStringLiteral("(1)")), false},
        {"xml", PGValue::typedText(PGTypeKind::xml, QStringLiteral("<a/>")), false},
        {"tsvector", PGValue::typedText(PGTypeKind::textsearch, QStringLiteral("'a'")), false},
        {"date", PGValue::typedText(PGTypeKind::date, QStringLiteral("2024-01-01")), true},
        {"range", PGValue::typedText(PGTypeKind::range, QStringLiteral("[1,2)")), true},
        {"decimal", PGValue::decimal(QStringLiteral("1.50")), true},
    };
    // Streaming c.what names the failing case in the test output.
    for (const Case &c : cases)
        EXPECT_EQ(P::isInlineEditable(c.value), c.editable) << c.what;
}

TEST(GridCellPresentation, CellTextIsCappedAndMarksLineBreaks)
{
    // A null and the four-letter string "NULL" render the same, so the cell text alone cannot tell
    // them apart.
    EXPECT_EQ(P::cellText(PGValue::null()), "NULL");
    EXPECT_EQ(P::cellText(PGValue::string(QStringLiteral("NULL"))), "NULL");
    // Each line feed, the trailing one included, becomes U+2424, so the cell stays on one line.
    EXPECT_EQ(P::cellText(PGValue::string(QStringLiteral("one\ntwo\n"))), "one\u2424two\u2424");
    // 600 characters are cut to the first 500.
    EXPECT_EQ(P::cellText(PGValue::string(QString(600, u'z'))), QString(500, u'z'));
    // The 500th character is an emoji sequence: it stays whole, the rest goes.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467");
    // 499 letters plus the family sequence make 500 characters even though the family spans
    // several code points. Only the three trailing letters are dropped.
    EXPECT_EQ(P::cellText(PGValue::string(QString(499, u'a') + family + QStringLiteral("bbb"))),
              QString(499, u'a') + family);
    // Bytes: "\x" and the hex digits of the first bytes only.
    const QString bytes = P::cellText(PGValue::bytea(QByteArray(10'000'000, '\x0f')));
    // The 500 units are the two-character prefix plus 498 hex digits, which is 249 bytes out of
    // ten million.
    EXPECT_EQ(bytes.size(), 500);
    EXPECT_TRUE(bytes.startsWith(QStringLiteral("\\x0f0f")));
}

TEST(GridCellPresentation, ColumnWidthsByKind)
{
    // Boolean is the narrowest at 60 and uuid the widest at 240. Text, floating, date and unknown
    // all share 140.
    const QList<QPair<PGTypeKind, int>> widths = {
        {PGTypeKind::boolean, 60},  {PGTypeKind::integer, 80},    {PGTypeKind::uuid, 240},
        {PGTypeKind::json, 220},    {PGTypeKind::array, 220},     {PGTypeKind::vector, 220},
        {PGTypeKind::timestamp, 170}, {PGTypeKind::text, 140},    {PGTypeKind::floating, 140},
        {PGTypeKind::date, 140},    {PGTypeKind::unknown, 140},
    };
    // toText(kind) labels the failing kind.
    for (const auto &[kind, width] : widths)
        EXPECT_EQ(P::columnWidth(kind), width) << toText(kind).toStdString();
}

TEST(GridCellPresentation, ContextTargetRows)
{
    // -1 means no row under the pointer, so the whole selection is taken and sorted ascending.
    EXPECT_EQ(P::contextTargetRows(-1, {5, 2}), (QList<qsizetype>{2, 5}));
    // Clicking a selected row also takes the whole selection in ascending order.
    EXPECT_EQ(P::contextTargetRows(5, {5, 2}), (QList<qsizetype>{2, 5}));
    // Clicking a row outside the selection takes only that row.
    EXPECT_EQ(P::contextTargetRows(3, {5, 2}), (QList<qsizetype>{3}));
    // With no clicked row and no selection there is nothing to act on.
    EXPECT_TRUE(P::contextTargetRows(-1, {}).isEmpty());
}
