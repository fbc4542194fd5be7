/*
 * Tests three entry points of the statement splitter against worked scripts. `split` cuts a script
 * into trimmed statements with their start offsets. `statement` picks the statement under a cursor
 * offset. `appended` joins new text onto an editor's text. A table of named cases drives a
 * parameterised test that compares `split`'s output, in order, with the expected text and offset
 * pairs. Separate tests check that offsets index the text given, that cursor lookup handles blank
 * text and offsets outside the text, and that appended text splits into the count a run would
 * send.
 */
#include "data/StatementSplitter.h"

#include <gtest/gtest.h>

#include <vector>

using varn::StatementSplitter::Statement;
namespace splitter = varn::StatementSplitter;

namespace varn::StatementSplitter {
// gtest finds this overload by argument-dependent lookup because it sits in `Statement`'s
// namespace, so a failed comparison shows each statement as its quoted SQL followed by @ and its
// offset, for example {"SELECT 2" @10}.
void PrintTo(const Statement &s, std::ostream *os)
{
    *os << "{\"" << s.sql.toStdString() << "\" @" << s.startOffset << "}";
}
} // namespace varn::StatementSplitter

namespace {

// One row of the split table. The script is UTF-16, so expected offsets count UTF-16 units just as
// `QString` does.
struct SplitCase
{
    const char *name;
    const char16_t *script;
    // Each pair is a statement's text, trimmed of blanks and of its ending semicolon, and the
    // offset of its first kept character. In "SELECT 1;\nSELECT 2" the second starts after eight
    // characters, the semicolon and the line break, at 10.
    std::vector<std::pair<const char16_t *, qint64>> expected;
};

// Prints only the case name, so a failing parameter is reported by the row it came from.
void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

// Keeps the table's order, so the comparison in the test also checks that statements come out in
// script order.
QList<Statement> expectedStatements(const SplitCase &c)
{
    QList<Statement> list;
    for (const auto &[sql, offset] : c.expected)
        list.append(Statement{QString::fromUtf16(sql), offset});
    return list;
}

// Rules the rows fix: empty pieces between semicolons yield nothing; comments before a statement
// belong to it; strings, quoted identifiers, comments, dollar quotes, brackets and BEGIN ATOMIC
// bodies hide semicolons; anything unclosed runs to the end. Worked offsets: in ";SELECT 1;;
// ;\n;SELECT 2;" the run ";; ;\n;" covers 9 to 14, so SELECT 2 starts at 15. In "SELECT '😀';
// SELECT 2" the emoji takes units 8 and 9, so SELECT 2 starts at 13.
const SplitCase splitCases[] = {
    {"empty text", u"", {}},
    {"white space only", u"  \n\t\r\n ", {}},
    {"two statements on two lines", u"SELECT 1;\nSELECT 2", {{u"SELECT 1", 0}, {u"SELECT 2", 10}}},
    {"leading blanks", u"  SELECT 1", {{u"SELECT 1", 2}}},
    {"trailing semicolon and blanks", u"SELECT 1 ;  \n", {{u"SELECT 1", 0}}},
    {"empty statements between semicolons", u";SELECT 1;; ;\n;SELECT 2;", {{u"SELECT 1", 1}, {u"SELECT 2", 15}}},
    {"semicolon in a string", u"SELECT 'a;b'; SELECT 2", {{u"SELECT 'a;b'", 0}, {u"SELECT 2", 14}}},
    {"doubled apostrophe before a semicolon", u"SELECT 'it''; s'; SELECT 2",
     {{u"SELECT 'it''; s'", 0}, {u"SELECT 2", 18}}},
    {"semicolon in a quoted identifier with a doubled quote", u"SELECT \"a\"\";b\" FROM t; SELECT 2",
     {{u"SELECT \"a\"\";b\" FROM t", 0}, {u"SELECT 2", 23}}},
    {"line comment before a statement belongs to it", u"-- first; note\nSELECT 1; SELECT 2",
     {{u"-- first; note\nSELECT 1", 0}, {u"SELECT 2", 25}}},
    {"comment after the last semicolon is a statement of its own", u"SELECT 1; -- done",
     {{u"SELECT 1", 0}, {u"-- done", 10}}},
    {"line comment without a line break runs to the end", u"SELECT 1 -- a; b", {{u"SELECT 1 -- a; b", 0}}},
    {"line comment ends at CR LF", u"-- c;\r\nSELECT 1;\r\nSELECT 2",
     {{u"-- c;\r\nSELECT 1", 0}, {u"SELECT 2", 18}}},
    {"line comment ends at a lone CR", u"-- c\rSELECT 1; SELECT 2", {{u"-- c\rSELECT 1", 0}, {u"SELECT 2", 15}}},
    {"nested block comment with a semicolon between the ends", u"/* a /* b */ ; */ SELECT 1; SELECT 2",
     {{u"/* a /* b */ ; */ SELECT 1", 0}, {u"SELECT 2", 28}}},
    {"slash asterisk slash opens without closing", u"/*/ SELECT 1; */ SELECT 2; SELECT 3",
     {{u"/*/ SELECT 1; */ SELECT 2", 0}, {u"SELECT 3", 27}}},
    {"closing comment mark at top level is text", u"SELECT 2 */ 3; SELECT 4", {{u"SELECT 2 */ 3", 0}, {u"SELECT 4", 15}}},
    {"unclosed block comment runs to the end", u"SELECT 1 /* ; SELECT 2", {{u"SELECT 1 /* ; SELECT 2", 0}}},
    {"dollar-quoted function body with a word tag",
     u"CREATE FUNCTION f() RETURNS int AS $body$ BEGIN; RETURN 1; END $body$ LANGUAGE plpgsql; SELECT 2",
     {{u"CREATE FUNCTION f() RETURNS int AS $body$ BEGIN; RETURN 1; END $body$ LANGUAGE plpgsql", 0},
      {u"SELECT 2", 88}}},
    {"empty tag", u"SELECT $$a;b$$; SELECT 2", {{u"SELECT $$a;b$$", 0}, {u"SELECT 2", 16}}},
    {"body is closed only by the same tag", u"SELECT $a$ x; $b$ y; $a$; SELECT 2",
     {{u"SELECT $a$ x; $b$ y; $a$", 0}, {u"SELECT 2", 26}}},
    {"longer tag sharing a prefix does not close", u"SELECT $a$ 1; $ab$ 2; $a$; SELECT 3",
     {{u"SELECT $a$ 1; $ab$ 2; $a$", 0}, {u"SELECT 3", 27}}},
    {"unclosed dollar quote runs to the end", u"SELECT $x$ a; SELECT 2", {{u"SELECT $x$ a; SELECT 2", 0}}},
    {"positional parameters are text", u"SELECT $1, $2; SELECT $3)", {{u"SELECT $1, $2", 0}, {u"SELECT $3)", 15}}},
    {"tag starting with a digit", u"SELECT $1$ a; b $1$; SELECT 2", {{u"SELECT $1$ a; b $1$", 0}, {u"SELECT 2", 21}}},
    {"tag of a non-ASCII symbol", u"SELECT $€$ a; b $€$; SELECT 2", {{u"SELECT $€$ a; b $€$", 0}, {u"SELECT 2", 21}}},
    {"lone dollar at the end", u"SELECT 1 $", {{u"SELECT 1 $", 0}}},
    {"unclosed string runs to the end", u"SELECT 'abc; SELECT 2", {{u"SELECT 'abc; SELECT 2", 0}}},
    {"backslash is plain in a standard string", u"SELECT 'a\\'; SELECT 2", {{u"SELECT 'a\\'", 0}, {u"SELECT 2", 13}}},
    {"backslash escapes in an E string", u"SELECT E'a\\'; DELETE FROM t; --'; SELECT 2",
     {{u"SELECT E'a\\'; DELETE FROM t; --'", 0}, {u"SELECT 2", 34}}},
    {"lower-case e prefix", u"SELECT e'\\';'; SELECT 2", {{u"SELECT e'\\';'", 0}, {u"SELECT 2", 15}}},
    {"escaped backslash ends the E string normally", u"SELECT E'\\\\'; SELECT 2",
     {{u"SELECT E'\\\\'", 0}, {u"SELECT 2", 14}}},
    {"E at the end of an identifier is no prefix", u"SELECT name'\\'; SELECT 2",
     {{u"SELECT name'\\'", 0}, {u"SELECT 2", 16}}},
    {"E right after a bracket is a prefix", u"SELECT (E'\\';'); SELECT 2", {{u"SELECT (E'\\';')", 0}, {u"SELECT 2", 17}}},
    {"character outside the BMP counts two units", u"SELECT '😀'; SELECT 2", {{u"SELECT '😀'", 0}, {u"SELECT 2", 13}}},
    {"emoji opening a statement", u"😀 x; SELECT 2", {{u"😀 x", 0}, {u"SELECT 2", 6}}},
    {"no-break space is trimmed", u"\u00a0SELECT 1\u3000; SELECT 2", {{u"SELECT 1", 1}, {u"SELECT 2", 12}}},
    // As psql: no statement ends inside parentheses or a BEGIN ATOMIC body.
    {"BEGIN ATOMIC body with a CASE", u"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; "
                                      u"SELECT CASE WHEN true THEN 2 END; END; SELECT 3",
     {{u"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT CASE WHEN true THEN 2 END; END",
       0},
      {u"SELECT 3", 107}}},
    {"BEGIN ATOMIC body of a replaced procedure", u"create or replace procedure p() begin atomic insert into t values (1); end; end",
     {{u"create or replace procedure p() begin atomic insert into t values (1); end", 0}, {u"end", 76}}},
    {"BEGIN of a transaction splits as usual", u"BEGIN; SELECT 1; END; SELECT 2",
     {{u"BEGIN", 0}, {u"SELECT 1", 7}, {u"END", 17}, {u"SELECT 2", 22}}},
    {"rule with a parenthesised action list", u"CREATE RULE r AS ON INSERT TO t DO ALSO (NOTIFY a; NOTIFY b); SELECT 2",
     {{u"CREATE RULE r AS ON INSERT TO t DO ALSO (NOTIFY a; NOTIFY b)", 0}, {u"SELECT 2", 62}}},
    {"closing bracket without an opening one", u"SELECT 1); SELECT 2", {{u"SELECT 1)", 0}, {u"SELECT 2", 11}}},
    // The server reads a quote followed by a combining mark as a quote.
    {"combining mark after a closing quote", u"SELECT 'a'\u0301, 'b;c'; SELECT 2",
     {{u"SELECT 'a'\u0301, 'b;c'", 0}, {u"SELECT 2", 20}}},
};

// Empty fixture; `TestWithParam` only supplies `GetParam` for each table row.
class SplitTable : public testing::TestWithParam<SplitCase>
{};

TEST_P(SplitTable, GivesTheStatementsAndOffsets)
{
    const SplitCase &c = GetParam();
    // Runs once per row, with the script converted the same way as the expected texts.
    EXPECT_EQ(splitter::split(QString::fromUtf16(c.script)), expectedStatements(c));
}

// gtest allows only letters, digits and underscores in parameter names, so every other character
// becomes an underscore; "semicolon in a string" becomes semicolon_in_a_string.
INSTANTIATE_TEST_SUITE_P(Scripts, SplitTable, testing::ValuesIn(splitCases),
                         [](const testing::TestParamInfo<SplitCase> &info) {
                             std::string name;
                             for (const char *p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// Mixes a leading line break, an emoji, a block comment, a string, a dollar quote, an E string
// with an escaped quote and a closing line comment, which together give five statements.
TEST(StatementSplitter, OffsetsIndexTheTextItWasGiven)
{
    // Every statement's text starts at its offset in the original text.
    const QString text = QString::fromUtf16(u"\n😀;  /* c */ SELECT 'x;y'; \r\n$t$ ; $t$;E'\\';';-- end");
    const QList<Statement> statements = splitter::split(text);
    // Stops here on a wrong count, so the loop only inspects the expected split.
    ASSERT_EQ(statements.size(), 5);
    for (const Statement &s : statements)
        EXPECT_EQ(text.mid(s.startOffset, s.sql.size()), s.sql);
}

struct CursorCase
{
    qint64 offset;
    std::optional<qint64> expectedStart;
};

TEST(StatementSplitter, StatementUnderTheCursor)
{
    // Statements start at 2, 13 and 24.
    const QString text = QStringLiteral("  SELECT 1;  SELECT 2;\n\nSELECT 3");
    // In the text, SELECT 1 covers 2 to 9 with its semicolon at 10, SELECT 2 starts at 13, and
    // SELECT 3 covers 24 to 31 in a text of length 32. A statement keeps the cursor from its start
    // through its semicolon and the blanks after it, up to the next statement's first character.
    // Offsets before the first statement find none, and offsets at or past the end find the last.
    const CursorCase cases[] = {
        {-1, std::nullopt}, {0, std::nullopt}, {1, std::nullopt}, // before the first statement
        {2, 2},    {9, 2},  {10, 2},                             // inside and on the semicolon
        {12, 2},                                                 // blanks after the semicolon
        {13, 13},  {23, 13},                                     // start of the second, line breaks
        {24, 24},  {32, 24}, {1000, 24},                         // the last, end of text and past it
    };
    for (const CursorCase &c : cases) {
        const std::optional<Statement> found = splitter::statement(c.offset, text);
        if (!c.expectedStart) {
            EXPECT_FALSE(found.has_value()) << "offset " << c.offset;
            continue;
        }
        ASSERT_TRUE(found.has_value()) << "offset " << c.offset;
        EXPECT_EQ(found->startOffset, *c.expectedStart) << "offset " << c.offset;
    }
    // The statement found carries trimmed text, as `split` gives it.
    EXPECT_EQ(splitter::statement(24, text)->sql, QStringLiteral("SELECT 3"));
}

// Null and blank text have no statement at any offset, whether negative, inside or past the end.
TEST(StatementSplitter, NoStatementInBlankText)
{
    for (const QString &text : {QString(), QStringLiteral(" \n\t")}) {
        for (qint64 offset : {-1, 0, 1, 5})
            EXPECT_FALSE(splitter::statement(offset, text).has_value());
    }
}

// The rows show how `appended` works. The current text's open last statement gets a semicolon
// right after its last non-blank character, so "SELECT 1  \n" becomes "SELECT 1;  \n". A statement
// ending in a line comment gets the semicolon on a line of its own. Two line breaks separate the
// texts unless the current text is empty, and the new text's last statement is ended the same way.
// Comments alone and unclosed strings get no semicolon.
TEST(StatementSplitter, AnInsertedStatementIsEndedAndStartsOnItsOwnLine)
{
    const struct
    {
        const char *name;
        QString current;
        QString text;
        QString expected;
        qsizetype statements; // what a run of the whole sends
    } cases[] = {
        {"into an empty editor", "", "SELECT 2", "SELECT 2;", 1},
        {"after an open statement", "SELECT 1", "SELECT 2", "SELECT 1;\n\nSELECT 2;", 2},
        {"after an ended statement", "SELECT 1;", "SELECT 2;", "SELECT 1;\n\nSELECT 2;", 2},
        {"the end goes right after the statement", "SELECT 1  \n", "SELECT 2 ; ", "SELECT 1;  \n\n\nSELECT 2 ; ", 2},
        {"a history entry of two statements", "", "SELECT 1;\nSELECT 2", "SELECT 1;\nSELECT 2;", 2},
        {"after a line comment the end gets a line of its own", "SELECT 1 -- one", "SELECT 2 -- two",
         "SELECT 1 -- one\n;\n\nSELECT 2 -- two\n;", 2},
        {"a comment after an ended statement needs nothing", "SELECT 1; -- done", "SELECT 2",
         "SELECT 1; -- done\n\nSELECT 2;", 2},
        {"a comment alone needs nothing", "/* notes */", "SELECT 2", "/* notes */\n\nSELECT 2;", 1},
        {"a semicolon inside a string does not end it", "SELECT ';'", "SELECT $$;$$", "SELECT ';';\n\nSELECT $$;$$;",
         2},
        {"an unclosed string is left alone", "SELECT 'open", "SELECT 2", "SELECT 'open\n\nSELECT 2;", 1},
        {"blank text is kept as it is", "  ", "SELECT 2", "  \n\nSELECT 2;", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = splitter::appended(c.current, c.text);
        EXPECT_EQ(result, c.expected);
        // Splitting the result gives the count a run of the whole would send. After an unclosed
        // string the new statement is swallowed by it, so that row expects 1.
        EXPECT_EQ(splitter::split(result).size(), c.statements);
    }
}

} // namespace
