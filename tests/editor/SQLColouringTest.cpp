// The colouring of SQL text: the cases users meet, and the hand-written
// scanner checked against the regular expressions it stands for.

#include "editor/SQLColouring.h"
#include "QtPrinters.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>

using namespace varn;

namespace {

// One letter per unit: . plain, n number, s string, i quoted name,
// c comment, p parameter, k keyword.
QString letters(const std::vector<SQLColour> &colours)
{
    static const char code[] = {'.', 'n', 's', 'i', 'c', 'p', 'k'};
    QString out;
    for (SQLColour colour : colours)
        out += QChar(code[int(colour)]);
    return out;
}

QString coloured(const QString &text)
{
    std::vector<SQLColour> colours;
    colourSQL(text, colours);
    return letters(colours);
}

struct Case
{
    const char16_t *text;
    const char *expected;
};

TEST(SQLColouring, FollowsThePatternsInTheirOrder)
{
    const Case cases[] = {
        // Keywords in any case, not inside longer words.
        {u"SELECT Select select selected", "kkkkkk.kkkkkk.kkkkkk........."},
        {u"from_x xfrom 1select", "..............kkkkkk"},
        {u"select a from t where x = 1 and s = 'z' -- done", "kkkkkk...kkkk...kkkkk.....n.kkk.....sss.ccccccc"},
        // Numbers need a boundary on both sides.
        {u"1 12.5 1.5x 1.2.3 a1 x_2 (7)", "n.nnnn.n....nnn.n.........n."},
        {u"\u00e91 1\u00e9", "....."},
        // Strings with doubled quotes; a number or keyword inside a string.
        {u"'it''s' x", "sssssss.."},
        {u"'1' 'select'", "sss.skkkkkks"},
        {u"'a--b' x\ny", "sscccccc.."},
        // Quoted names; an unclosed quote or name colours nothing.
        {u"\"Orders\" \"x", "iiiiiiii..."},
        {u"'abc", "...."},
        {u"'a''b", "sss.."},
        // Comments: a keyword inside turns pink; block comments cross lines.
        {u"x -- from\ny", "..ccckkkk.."},
        {u"/* a\nselect\nb */ c", "ccccckkkkkkccccc.."},
        {u"/* open", "......."},
        {u"/*/ x */", "cccccccc"},
        // Parameters; two dollar signs are not one.
        {u"$1 $12 $$ $a $$3", "pp.ppp........pp"},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(coloured(text), QString::fromLatin1(c.expected)) << text.toStdString();
    }
}

TEST(SQLColouring, KeywordSet)
{
    for (const char *word : {"select", "SELECT", "Materialized", "partition", "ilike", "do", "if"})
        EXPECT_TRUE(isSQLKeyword(QString::fromLatin1(word))) << word;
    for (const char *word : {"selected", "", "sel", "materialize", "integer", "materializedx"})
        EXPECT_FALSE(isSQLKeyword(QString::fromLatin1(word))) << word;
    EXPECT_FALSE(isSQLKeyword(u"sélect"));
}

// The regular expressions themselves, run pass after pass.
QString reference(const QString &text)
{
    static const std::pair<QRegularExpression, char> passes[] = {
        {QRegularExpression(QStringLiteral("\\b[0-9]+(\\.[0-9]+)?\\b"), QRegularExpression::UseUnicodePropertiesOption),
         'n'},
        {QRegularExpression(QStringLiteral("'(?:[^']|'')*'")), 's'},
        {QRegularExpression(QStringLiteral("\"[^\"]*\"")), 'i'},
        {QRegularExpression(QStringLiteral("--[^\n]*")), 'c'},
        {QRegularExpression(QStringLiteral("/\\*.*?\\*/"), QRegularExpression::DotMatchesEverythingOption), 'c'},
        {QRegularExpression(QStringLiteral("\\$[0-9]+")), 'p'},
    };
    static const QRegularExpression word(QStringLiteral("[a-zA-Z_][a-zA-Z0-9_]*"));
    QString out(text.size(), u'.');
    auto paint = [&](const QRegularExpression &pattern, char code, bool keywordsOnly) {
        auto matches = pattern.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (keywordsOnly && !isSQLKeyword(match.captured()))
                continue;
            for (qsizetype i = match.capturedStart(); i < match.capturedEnd(); ++i)
                out[i] = QChar(code);
        }
    };
    for (const auto &[pattern, code] : passes)
        paint(pattern, code, false);
    paint(word, 'k', true);
    return out;
}

TEST(SQLColouring, MatchesTheRegularExpressionsOnRandomText)
{
    const QStringList pieces = {"select", "FROM", "x", "_", "1", "2.5", ".", "'", "''", "\"", "-", "--", "/*",
                                "*/", "*", "/", "$", "$1", "\n", " ", "é", "\U0001F600", "a1", "9x"};
    QRandomGenerator random(18);
    for (int round = 0; round < 5000; ++round) {
        QString text;
        const int count = random.bounded(1, 30);
        for (int k = 0; k < count; ++k)
            text += pieces[random.bounded(int(pieces.size()))];
        std::vector<SQLColour> colours;
        colourSQL(text, colours);
        ASSERT_EQ(letters(colours), reference(text)) << text.toStdString();
    }
}

// Random edits of random texts: after each, the kept colours equal those of
// the whole new text coloured afresh, and every line whose colours changed
// is among the lines reported. The text is given in one piece, and as the
// editor gives it: a gap buffer split at the edited line's start, its gap
// holding the units edits left there.
TEST(SQLColouring, EditsKeepTheColoursOfTheWholeText)
{
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "whole");
        const QStringList pieces = {"select", "x", "1", "2.5", "'", "''", "\"", "--", "/*", "*/", "*", "/", "$1",
                                    "\n", "\n", "\n", " ", "é", "a1"};
        QRandomGenerator random(39);
        auto someText = [&](int most) {
            QString text;
            const int count = random.bounded(0, most);
            for (int k = 0; k < count; ++k)
                text += pieces[random.bounded(int(pieces.size()))];
            return text;
        };
        for (int round = 0; round < 300; ++round) {
            QString text = someText(120);
            GapText gapText(text);
            SQLColourMap map;
            map.reset(text);
            ASSERT_EQ(letters(map.colours()), coloured(text)) << text.toStdString();
            // Read one by one, as the editor reads them: the map's colours
            // stay apart at the last edit.
            auto kept = [&map] {
                std::vector<SQLColour> colours;
                for (qsizetype i = 0; i < map.size(); ++i)
                    colours.push_back(map.colourAt(i));
                return colours;
            };
            for (int step = 0; step < 40; ++step) {
                const qsizetype position = random.bounded(int(text.size()) + 1);
                const qsizetype removed = random.bounded(int(std::min<qsizetype>(text.size() - position, 12)) + 1);
                const QString inserted = someText(4);
                const QString before = text;
                const std::vector<SQLColour> old = kept();
                text.replace(position, removed, inserted);
                gapText.replace(position, removed, inserted);
                const qsizetype firstLine = QStringView(text).first(position).count(u'\n');
                const qsizetype lineStart = QStringView(text).first(position).lastIndexOf(u'\n') + 1;
                const std::optional<std::vector<qsizetype>> changed =
                    split ? map.edit(gapText.pieces(lineStart), position, removed, inserted.size(), firstLine,
                                     text.count(u'\n') + 1)
                          : map.edit(text, position, removed, inserted.size(), firstLine, text.count(u'\n') + 1);
                const QString context = before.toStdString().c_str() + QStringLiteral(" -> ") + text;
                ASSERT_TRUE(changed.has_value()) << context.toStdString();
                const std::vector<SQLColour> colours = kept();
                ASSERT_EQ(letters(colours), coloured(text)) << context.toStdString();
                // Each line that looks different is reported.
                for (qsizetype start = 0; start <= text.size();) {
                    qsizetype end = text.indexOf(u'\n', start);
                    end = end < 0 ? text.size() : end;
                    bool differs = end >= position && start <= position + inserted.size();
                    for (qsizetype i = start; i < end && !differs; ++i) {
                        const qsizetype was = i < position ? i : i - inserted.size() + removed;
                        differs = colours[std::size_t(i)] != old[std::size_t(was)];
                    }
                    if (differs) {
                        ASSERT_TRUE(std::find(changed->begin(), changed->end(), start) != changed->end())
                            << "line at " << start << ": " << context.toStdString();
                    }
                    start = end + 1;
                }
            }
        }
    }
}

// An edit far above changes colours down to the end of a long text, and
// back again when it is taken back.
TEST(SQLColouring, EditsReachFarLines)
{
    QString text;
    for (int k = 0; k < 400; ++k)
        text += QStringLiteral("select a, b from t where n = %1;\n").arg(k);
    SQLColourMap map;
    map.reset(text);
    const QString plain = letters(map.colours());
    const qsizetype lines = text.count(u'\n') + 1;
    struct Opening
    {
        const char16_t *open;
        const char16_t *close;
        char colour;
    };
    for (const auto &[open, close, colour] : {Opening{u"/*", u"*/", 'c'}, Opening{u"\"", u"\"", 'i'},
                                              Opening{u"'", u"'", 's'}}) {
        SCOPED_TRACE(QString::fromUtf16(open).toStdString());
        QString edited = text;
        const QString opening = QString::fromUtf16(open);
        edited.insert(3, opening);
        map.edit(edited, 3, 0, opening.size(), 0, lines);
        ASSERT_EQ(letters(map.colours()), coloured(edited));
        // The closing on the 300th line colours the lines between, and its
        // own line up to it.
        const qsizetype at = edited.indexOf(QStringLiteral("from"), edited.indexOf(QStringLiteral("= 299;")));
        const QString closing = QString::fromUtf16(close);
        edited.insert(at, closing);
        const std::optional<std::vector<qsizetype>> changed =
            map.edit(edited, at, 0, closing.size(), 300, lines);
        ASSERT_TRUE(changed.has_value());
        ASSERT_EQ(letters(map.colours()), coloured(edited));
        EXPECT_EQ(map.colours()[std::size_t(edited.indexOf(QStringLiteral("= 150;")) + 2)], SQLColour(
            colour == 'c' ? SQLColour::comment : colour == 'i' ? SQLColour::identifier : SQLColour::string));
        EXPECT_GE(changed->size(), 290u);
        // Taken back, the far lines are as they were.
        edited.remove(at, closing.size());
        map.edit(edited, at, closing.size(), 0, 300, lines);
        edited.remove(3, opening.size());
        map.edit(edited, 3, opening.size(), 0, 0, lines);
        ASSERT_EQ(edited, text);
        EXPECT_EQ(letters(map.colours()), plain);
    }
}

TEST(SQLColouring, EmptyText)
{
    std::vector<SQLColour> colours(3, SQLColour::keyword);
    colourSQL(QString(), colours);
    EXPECT_TRUE(colours.empty());
}

} // namespace
