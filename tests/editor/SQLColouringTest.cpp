// The colouring of SQL text: the cases users meet, and the hand-written
// scanner checked against the regular expressions it stands for.

#include "editor/SQLColouring.h"
#include "QtPrinters.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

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

TEST(SQLColouring, EmptyText)
{
    std::vector<SQLColour> colours(3, SQLColour::keyword);
    colourSQL(QString(), colours);
    EXPECT_TRUE(colours.empty());
}

} // namespace
