#include "StatementSplitter.h"

#include <QChar>
#include <algorithm>

namespace varn::StatementSplitter {

namespace {

// The splitter walks UTF-16 code units and compares delimiters code point by
// code point, as the server's lexer does. Reading a quote or semicolon that
// carries a combining mark as something else would put the splitter at top
// level where the server is still inside a string.

bool isWhite(char16_t c)
{
    if (c < 0x80)
        return c == ' ' || (c >= '\t' && c <= '\r');
    return QChar::isSpace(c);
}

// Letters, digits, "_", "$" and every non-ASCII character continue an
// identifier for the server; an E right after one of them is no string prefix.
bool continuesIdentifier(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || c == '$' || c >= 0x80;
}

// Characters of a dollar-quote tag. The server accepts any non-ASCII
// character here, so a tag like $€$ opens a body for it and must for us too.
bool isTagCharacter(char16_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || c >= 0x80;
}

class Splitter
{
public:
    explicit Splitter(QStringView text) : m_text(text), m_s(text.utf16()), m_n(text.size()) {}

    QList<Statement> run()
    {
        bool afterIdentifier = false;  // the previous top-level character continues an identifier
        qsizetype stringPrefixEnd = -1; // position right after an E that starts a token
        qsizetype i = 0;
        while (i < m_n) {
            const char16_t c = m_s[i];
            if (c == ';' && m_parenDepth == 0 && m_beginDepth == 0) {
                flush(i);
                ++i;
                afterIdentifier = false;
                continue;
            }
            if (m_start < 0 && !isWhite(c))
                m_start = i;

            qsizetype end = -1;
            bool comment = false;
            switch (c) {
            case '\'':
                end = skipString(i, i == stringPrefixEnd);
                break;
            case '"':
                end = skipPast(i + 1, u'"');
                break;
            case '-':
                comment = i + 1 < m_n && m_s[i + 1] == '-';
                if (comment)
                    end = skipLineComment(i + 2);
                break;
            case '/':
                comment = i + 1 < m_n && m_s[i + 1] == '*';
                if (comment)
                    end = skipBlockComment(i);
                break;
            case '$':
                end = skipDollarQuote(i);
                break;
            default:
                break;
            }
            if (!comment && !isWhite(c))
                m_hasCode = true;
            if (end >= 0) {
                i = end;
                afterIdentifier = false;
                continue;
            }
            if (c == '(') {
                ++m_parenDepth;
            } else if (c == ')') {
                if (m_parenDepth > 0)
                    --m_parenDepth;
            } else if (!afterIdentifier && isTagCharacter(c) && !(c >= '0' && c <= '9')) {
                noteWord(i);
            }
            stringPrefixEnd = (!afterIdentifier && (c == 'E' || c == 'e')) ? i + 1 : -1;
            afterIdentifier = continuesIdentifier(c);
            ++i;
        }
        flush(m_n);
        return std::move(m_result);
    }

    // Per statement of run(), whether it holds more than comments.
    const QList<bool> &codeFlags() const { return m_codeFlags; }

private:
    // Like psql, track whether we are inside a BEGIN ATOMIC body of
    // CREATE [OR REPLACE] FUNCTION/PROCEDURE, so its inner semicolons (and
    // a CASE's END) stay in the statement. Only the first four words decide.
    void noteWord(qsizetype start)
    {
        qsizetype end = start;
        while (end < m_n && isTagCharacter(m_s[end]))
            ++end;
        const QStringView word = m_text.sliced(start, end - start);
        const auto is = [&word](QStringView keyword) { return word.compare(keyword, Qt::CaseInsensitive) == 0; };
        if (m_wordCount < 4
            && (is(u"create") || is(u"function") || is(u"procedure") || is(u"or") || is(u"replace")))
            m_leadingWords[m_wordCount] = QChar::toLower(word[0].unicode());
        ++m_wordCount;

        const char16_t *w = m_leadingWords;
        const bool routine = w[0] == 'c'
            && (w[1] == 'f' || w[1] == 'p' || (w[1] == 'o' && w[2] == 'r' && (w[3] == 'f' || w[3] == 'p')));
        if (!routine || m_parenDepth != 0)
            return;
        if (is(u"begin"))
            ++m_beginDepth;
        else if (is(u"case") && m_beginDepth > 0)
            ++m_beginDepth;
        else if (is(u"end") && m_beginDepth > 0)
            --m_beginDepth;
    }

    // Ends the current statement at `end` (exclusive), trimming white space.
    void flush(qsizetype end)
    {
        m_wordCount = 0;
        std::fill(std::begin(m_leadingWords), std::end(m_leadingWords), u'\0');
        m_parenDepth = 0;
        m_beginDepth = 0;
        if (m_start >= 0) {
            while (end > m_start && isWhite(m_s[end - 1]))
                --end;
            m_result.append(Statement{m_text.sliced(m_start, end - m_start).toString(), m_start});
            m_codeFlags.append(m_hasCode);
        }
        m_start = -1;
        m_hasCode = false;
    }

    // Position after the first `delimiter` at or after `from`, or the end.
    qsizetype skipPast(qsizetype from, char16_t delimiter) const
    {
        const qsizetype found = from < m_n ? m_text.indexOf(QChar(delimiter), from) : -1;
        return found < 0 ? m_n : found + 1;
    }

    // A string opened at `open`; two apostrophes in a row stay inside it.
    // In an E'...' string a backslash also escapes the next character.
    qsizetype skipString(qsizetype open, bool backslashEscapes) const
    {
        qsizetype j = open + 1;
        while (j < m_n) {
            const char16_t c = m_s[j];
            if (c == '\'') {
                if (j + 1 < m_n && m_s[j + 1] == '\'') {
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            if (c == '\\' && backslashEscapes) {
                j += 2;
                continue;
            }
            if (!backslashEscapes) {
                // Nothing but an apostrophe matters: jump to the next one.
                const qsizetype next = m_text.indexOf(QChar(u'\''), j);
                if (next < 0)
                    return m_n;
                j = next;
                continue;
            }
            ++j;
        }
        return m_n;
    }

    // A line comment ends before the line break: LF, CR LF or a lone CR.
    qsizetype skipLineComment(qsizetype from) const
    {
        qsizetype j = from;
        while (j < m_n && m_s[j] != '\n' && m_s[j] != '\r')
            ++j;
        return j;
    }

    // Block comments nest.
    qsizetype skipBlockComment(qsizetype open) const
    {
        qsizetype depth = 0;
        qsizetype j = open;
        while (j < m_n) {
            if (m_s[j] == '/' && j + 1 < m_n && m_s[j + 1] == '*') {
                ++depth;
                j += 2;
            } else if (m_s[j] == '*' && j + 1 < m_n && m_s[j + 1] == '/') {
                j += 2;
                if (--depth == 0)
                    return j;
            } else {
                ++j;
            }
        }
        return m_n;
    }

    // A dollar quote opened at `open`, or -1 when the dollar sign opens none
    // (then it is ordinary text). A body without its closing tag runs to the end.
    qsizetype skipDollarQuote(qsizetype open) const
    {
        qsizetype j = open + 1;
        while (j < m_n && isTagCharacter(m_s[j]))
            ++j;
        if (j >= m_n || m_s[j] != '$')
            return -1;
        const QStringView tag = m_text.sliced(open, j + 1 - open);
        const qsizetype close = m_text.indexOf(tag, j + 1);
        return close < 0 ? m_n : close + tag.size();
    }

    QStringView m_text;
    const char16_t *m_s;
    qsizetype m_n;
    qsizetype m_start = -1; // first non-white position of the current statement
    qsizetype m_parenDepth = 0;
    qsizetype m_beginDepth = 0;
    qsizetype m_wordCount = 0;
    char16_t m_leadingWords[4] = {}; // first letters of CREATE, OR, REPLACE, FUNCTION, PROCEDURE
    QList<Statement> m_result;
    bool m_hasCode = false; // the current statement holds more than comments
    QList<bool> m_codeFlags;
};

} // namespace

QList<Statement> split(QStringView text)
{
    return Splitter(text).run();
}

std::optional<Statement> statement(qint64 offset, QStringView text)
{
    QList<Statement> statements = split(text);
    auto after = std::upper_bound(statements.begin(), statements.end(), offset,
                                  [](qint64 value, const Statement &s) { return value < s.startOffset; });
    if (after == statements.begin())
        return std::nullopt;
    return std::move(*(after - 1));
}

namespace {

// The statements of a text that hold more than comments.
QList<Statement> codeStatements(QStringView text)
{
    Splitter splitter(text);
    const QList<Statement> statements = splitter.run();
    QList<Statement> code;
    for (qsizetype i = 0; i < statements.size(); ++i) {
        if (splitter.codeFlags().value(i))
            code.append(statements[i]);
    }
    return code;
}

// Whether code written on a new line after `text` starts a statement of its
// own instead of joining the last of the text's `count` code statements.
bool endsItsStatements(const QString &text, qsizetype count)
{
    return codeStatements(QString(text + QStringLiteral("\nx"))).size() == count + 1;
}

} // namespace

QString terminated(QStringView text)
{
    const QList<Statement> statements = codeStatements(text);
    const QString whole = text.toString();
    if (statements.isEmpty() || endsItsStatements(whole, statements.size()))
        return whole;
    const qsizetype end = statements.last().startOffset + statements.last().sql.size();
    for (const QString &ending : {QStringLiteral(";"), QStringLiteral("\n;")}) {
        QString candidate = whole;
        candidate.insert(end, ending);
        if (endsItsStatements(candidate, statements.size()))
            return candidate;
    }
    return whole; // it ends inside a string, a quoted name or a comment
}

QString appended(QStringView current, QStringView text)
{
    if (current.isEmpty())
        return terminated(text);
    return terminated(current) + QStringLiteral("\n\n") + terminated(text);
}

} // namespace varn::StatementSplitter
