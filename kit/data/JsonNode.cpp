/*
 * Reads and writes JSON text through JsonNode, keeping number tokens exactly as written and
 * putting object keys in code-point order. JsonParser walks the text once with a forward-only
 * cursor, recursing through value, array and object up to JsonNode::maxDepth, and builds nodes
 * through the static factories. In verbatim reading it also records each string's and each key's
 * source slice. JsonNode::object sorts members and keeps only the last of each duplicate key,
 * while verbatimObject sorts but keeps every member, with its key token in a parallel list.
 * write() reproduces a node compactly or indented, preferring a recorded token over re-quoting.
 */
#include "JsonNode.h"

#include "core/NumberText.h"

#include <algorithm>

namespace varn {

namespace {

// UTF-16 code units ordered as the code points they encode: surrogates
// (U+10000 and above) sort after U+E000..U+FFFF.
int codePointRank(char16_t unit)
{
    // Example: U+E000 ranks 0xD800 and U+FFFF ranks 0xF7FF, while surrogates 0xD800..0xDFFF rank
    // 0xF800..0xFFFF. A pair's high surrogate therefore outranks every BMP unit, as its code point
    // would.
    if (unit >= 0xe000)
        return unit - 0x800;
    if (unit >= 0xd800)
        return unit + 0x2000;
    return unit;
}

// Decides by rank at the first differing unit. When one string is a prefix of the other, the
// shorter sorts first, so "ab" comes before "abc".
bool codePointLess(const QString &a, const QString &b)
{
    const qsizetype common = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return codePointRank(x) < codePointRank(y);
    }
    return a.size() < b.size();
}

bool isJsonSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Length of the JSON number at the start of the text, 0 when there is none.
qsizetype numberLength(QStringView text)
{
    // Follows the JSON number grammar and stops at the first character that cannot continue it.
    // "-0.5e+3," gives 7, and "012" gives 1 because a leading zero takes no further digits. "1.",
    // "1e" and "-" give 0 because a required digit is missing.
    qsizetype i = 0;
    const qsizetype n = text.size();
    if (i < n && text[i] == u'-')
        ++i;
    if (i >= n || !isDigit(text[i].unicode()))
        return 0;
    if (text[i] == u'0') {
        ++i;
    } else {
        while (i < n && isDigit(text[i].unicode()))
            ++i;
    }
    if (i < n && text[i] == u'.') {
        ++i;
        if (i >= n || !isDigit(text[i].unicode()))
            return 0;
        while (i < n && isDigit(text[i].unicode()))
            ++i;
    }
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        ++i;
        if (i < n && (text[i] == u'+' || text[i] == u'-'))
            ++i;
        if (i >= n || !isDigit(text[i].unicode()))
            return 0;
        while (i < n && isDigit(text[i].unicode()))
            ++i;
    }
    return i;
}

} // namespace

// One member as read in verbatim mode: the decoded key, used for sorting; the key's source slice
// with its quotes; and the parsed value.
struct JsonNode::VerbatimMember
{
    QString key;
    QString keyToken;
    JsonNode value;
};

// Recursive-descent parser over a view of the caller's text. m_pos only moves forward, and any
// nullopt aborts the whole parse, so no partial node is returned.
class JsonParser
{
public:
    JsonParser(QStringView text, JsonNode::Reading reading)
        : m_text(text), m_verbatim(reading == JsonNode::Reading::verbatim)
    {
    }

    // Whitespace may surround the value, but nothing else may follow it, so "1 2" and "{} x" fail.
    std::optional<JsonNode> document()
    {
        skipSpace();
        std::optional<JsonNode> node = value(0);
        if (!node)
            return std::nullopt;
        skipSpace();
        if (m_pos != m_text.size())
            return std::nullopt;
        return node;
    }

private:
    void skipSpace()
    {
        while (m_pos < m_text.size() && isJsonSpace(m_text[m_pos].unicode()))
            ++m_pos;
    }

    bool consumeWord(QLatin1StringView word)
    {
        // Advances only on a full match, so "tru" at the end fails. It does not look past the
        // word; for "truex" the leftover "x" fails in document() or in the enclosing array or
        // object.
        if (!m_text.sliced(m_pos).startsWith(word))
            return false;
        m_pos += word.size();
        return true;
    }

    // Dispatches on the first character. Any other start is tried as a number, so an unknown
    // character or the end of text fails with length 0. Containers receive depth + 1, so the
    // outermost one has depth 1.
    std::optional<JsonNode> value(int depth)
    {
        if (m_pos >= m_text.size())
            return std::nullopt;
        const char16_t c = m_text[m_pos].unicode();
        switch (c) {
        case u'{':
            return object(depth + 1);
        case u'[':
            return array(depth + 1);
        case u'"': {
            const qsizetype start = m_pos;
            std::optional<QString> text = string();
            if (!text)
                return std::nullopt;
            // The source slice is kept with its quotes and escapes, so "a\/b" is written back
            // unchanged, whereas a plain string would be re-quoted as "a/b".
            if (m_verbatim)
                return JsonNode::verbatimString(*text, m_text.sliced(start, m_pos - start).toString());
            return JsonNode::string(*text);
        }
        case u't':
            if (consumeWord(QLatin1StringView("true")))
                return JsonNode::boolean(true);
            return std::nullopt;
        case u'f':
            if (consumeWord(QLatin1StringView("false")))
                return JsonNode::boolean(false);
            return std::nullopt;
        case u'n':
            if (consumeWord(QLatin1StringView("null")))
                return JsonNode::null();
            return std::nullopt;
        default: {
            const qsizetype length = numberLength(m_text.sliced(m_pos));
            if (length == 0)
                return std::nullopt;
            const QString token = m_text.sliced(m_pos, length).toString();
            m_pos += length;
            // The token is stored as read, so "1.50" and "1e3" are neither normalised nor
            // range-checked.
            return JsonNode::number(token);
        }
        }
    }

    std::optional<JsonNode> array(int depth)
    {
        // Checked before the bracket is consumed. Going past maxDepth fails the whole parse, which
        // also bounds the recursion.
        if (depth > JsonNode::maxDepth)
            return std::nullopt;
        ++m_pos; // [
        QList<JsonNode> items;
        skipSpace();
        // The empty case is handled here because the loop needs a value before every ',' or ']'.
        // That same rule makes "[1,]" fail.
        if (m_pos < m_text.size() && m_text[m_pos] == u']') {
            ++m_pos;
            return JsonNode::array(items);
        }
        for (;;) {
            skipSpace();
            std::optional<JsonNode> item = value(depth);
            if (!item)
                return std::nullopt;
            items.append(std::move(*item));
            skipSpace();
            if (m_pos >= m_text.size())
                return std::nullopt;
            const char16_t c = m_text[m_pos++].unicode();
            if (c == u']')
                return JsonNode::array(std::move(items));
            if (c != u',')
                return std::nullopt;
        }
    }

    std::optional<JsonNode> object(int depth)
    {
        if (depth > JsonNode::maxDepth)
            return std::nullopt;
        ++m_pos; // {
        QList<JsonNode::VerbatimMember> members;
        // Both exits build the node here. Verbatim reading keeps members with their key tokens.
        // Plain reading drops the tokens and lets JsonNode::object sort the members and collapse
        // duplicate keys.
        const auto finish = [&] {
            if (m_verbatim)
                return JsonNode::verbatimObject(std::move(members));
            QList<JsonNode::Member> plain;
            plain.reserve(members.size());
            for (JsonNode::VerbatimMember &member : members)
                plain.append({std::move(member.key), std::move(member.value)});
            return JsonNode::object(std::move(plain));
        };
        skipSpace();
        if (m_pos < m_text.size() && m_text[m_pos] == u'}') {
            ++m_pos;
            return finish();
        }
        for (;;) {
            skipSpace();
            // Keys must be quoted strings, so "{a:1}" fails here.
            if (m_pos >= m_text.size() || m_text[m_pos] != u'"')
                return std::nullopt;
            const qsizetype keyStart = m_pos;
            std::optional<QString> key = string();
            if (!key)
                return std::nullopt;
            // Left empty in plain reading because finish() discards it.
            QString keyToken = m_verbatim ? m_text.sliced(keyStart, m_pos - keyStart).toString() : QString();
            skipSpace();
            if (m_pos >= m_text.size() || m_text[m_pos] != u':')
                return std::nullopt;
            ++m_pos;
            skipSpace();
            std::optional<JsonNode> item = value(depth);
            if (!item)
                return std::nullopt;
            members.append({std::move(*key), std::move(keyToken), std::move(*item)});
            skipSpace();
            if (m_pos >= m_text.size())
                return std::nullopt;
            const char16_t c = m_text[m_pos++].unicode();
            if (c == u'}')
                return finish();
            if (c != u',')
                return std::nullopt;
        }
    }

    // Expects m_pos on the opening quote and leaves it just past the closing one. Unescaped runs
    // are copied as one slice when an escape or the closing quote ends them. Raw characters below
    // 0x20, unknown escapes such as "\x", and text ending before the closing quote all fail.
    std::optional<QString> string()
    {
        ++m_pos; // opening quote
        QString out;
        qsizetype runStart = m_pos;
        while (m_pos < m_text.size()) {
            const char16_t c = m_text[m_pos].unicode();
            if (c == u'"') {
                out.append(m_text.sliced(runStart, m_pos - runStart));
                ++m_pos;
                return out;
            }
            if (c < 0x20)
                return std::nullopt;
            if (c != u'\\') {
                ++m_pos;
                continue;
            }
            out.append(m_text.sliced(runStart, m_pos - runStart));
            if (m_pos + 1 >= m_text.size())
                return std::nullopt;
            const char16_t escape = m_text[m_pos + 1].unicode();
            m_pos += 2;
            switch (escape) {
            case u'"': out += u'"'; break;
            case u'\\': out += u'\\'; break;
            case u'/': out += u'/'; break;
            case u'b': out += u'\b'; break;
            case u'f': out += u'\f'; break;
            case u'n': out += u'\n'; break;
            case u'r': out += u'\r'; break;
            case u't': out += u'\t'; break;
            case u'u': {
                // Exactly four hex digits must follow "u"; a negative hexDigitValue result is
                // treated as a non-hex character. A pair written as two escapes decodes into two
                // adjacent units that form the pair.
                if (m_pos + 4 > m_text.size())
                    return std::nullopt;
                int unit = 0;
                for (int k = 0; k < 4; ++k) {
                    const int digit = hexDigitValue(m_text[m_pos + k].unicode());
                    if (digit < 0)
                        return std::nullopt;
                    unit = unit * 16 + digit;
                }
                m_pos += 4;
                // A lone surrogate stays a lone code unit and is written
                // back as an escape.
                out += QChar(char16_t(unit));
                break;
            }
            default:
                return std::nullopt;
            }
            runStart = m_pos;
        }
        return std::nullopt;
    }

    QStringView m_text;
    bool m_verbatim = false;
    qsizetype m_pos = 0;
};

namespace {

void appendQuoted(QString &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const auto appendEscape = [&](char16_t unit) {
        out += QStringLiteral("\\u");
        out += QChar(hex[(unit >> 12) & 0xf]);
        out += QChar(hex[(unit >> 8) & 0xf]);
        out += QChar(hex[(unit >> 4) & 0xf]);
        out += QChar(hex[unit & 0xf]);
    };
    out += u'"';
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'"': out += QStringLiteral("\\\""); continue;
        case u'\\': out += QStringLiteral("\\\\"); continue;
        case u'\b': out += QStringLiteral("\\b"); continue;
        case u'\f': out += QStringLiteral("\\f"); continue;
        case u'\n': out += QStringLiteral("\\n"); continue;
        case u'\r': out += QStringLiteral("\\r"); continue;
        case u'\t': out += QStringLiteral("\\t"); continue;
        default: break;
        }
        if (c < 0x20) {
            appendEscape(c);
        } else if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text[i];
            out += text[i + 1];
            ++i;
        } else if (QChar::isSurrogate(c)) {
            appendEscape(c);
        } else {
            out += text[i];
        }
    }
    out += u'"';
}

void appendIndent(QString &out, int indent)
{
    // Pretty output starts each line with two spaces per nesting level.
    out += u'\n';
    out += QString(indent * 2, u' ');
}

} // namespace

JsonNode JsonNode::boolean(bool value)
{
    JsonNode node;
    node.m_type = Type::boolean;
    node.m_bool = value;
    return node;
}

JsonNode JsonNode::number(const QString &token)
{
    // Stored without any check; isNumberToken is the test for whether a text is a whole JSON
    // number.
    JsonNode node;
    node.m_type = Type::number;
    node.m_text = token;
    return node;
}

JsonNode JsonNode::string(const QString &text)
{
    JsonNode node;
    node.m_type = Type::string;
    node.m_text = text;
    return node;
}

JsonNode JsonNode::array(QList<JsonNode> items)
{
    JsonNode node;
    node.m_type = Type::array;
    node.m_items = std::move(items);
    return node;
}

JsonNode JsonNode::object(QList<Member> members)
{
    // Stable sort keeps duplicates in written order; the last of each run wins.
    std::stable_sort(members.begin(), members.end(),
                     [](const Member &a, const Member &b) { return codePointLess(a.first, b.first); });
    JsonNode node;
    node.m_type = Type::object;
    node.m_members.reserve(members.size());
    // After sorting, equal keys are adjacent, so comparing with the last kept member is enough.
    // {"b":1,"a":2,"b":3} becomes {"a":2,"b":3}.
    for (Member &member : members) {
        if (!node.m_members.isEmpty() && node.m_members.back().first == member.first)
            node.m_members.back().second = std::move(member.second);
        else
            node.m_members.append(std::move(member));
    }
    return node;
}

JsonNode JsonNode::verbatimString(const QString &text, const QString &token)
{
    JsonNode node = string(text);
    node.m_token = token;
    return node;
}

JsonNode JsonNode::verbatimObject(QList<VerbatimMember> members)
{
    // Stable: equal keys stay in written order, and none is dropped.
    std::stable_sort(members.begin(), members.end(), [](const VerbatimMember &a, const VerbatimMember &b) {
        return codePointLess(a.key, b.key);
    });
    JsonNode node;
    node.m_type = Type::object;
    node.m_members.reserve(members.size());
    node.m_keyTokens.reserve(members.size());
    // m_keyTokens is filled in step with m_members, so index i in both belongs to the same member.
    // Duplicate keys all stay, so {"b":1,"b":2} keeps both in that order.
    for (VerbatimMember &member : members) {
        node.m_members.append({std::move(member.key), std::move(member.value)});
        node.m_keyTokens.append(std::move(member.keyToken));
    }
    return node;
}

std::optional<JsonNode> JsonNode::parse(QStringView text, Reading reading)
{
    // The parser is built over the caller's view and run at once, so the view only has to last for
    // this call.
    return JsonParser(text, reading).document();
}

bool JsonNode::isNumberToken(QStringView token)
{
    // The number must span the whole token: "12" passes, while "12 " and the empty text fail.
    return !token.isEmpty() && numberLength(token) == token.size();
}

QString JsonNode::quote(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text);
    return out;
}

QString JsonNode::toCompactText() const
{
    QString out;
    write(out, 0, false);
    return out;
}

QString JsonNode::toPrettyText() const
{
    QString out;
    write(out, 0, true);
    return out;
}

// A number writes its stored token, and a string writes its verbatim token when one was recorded.
// Such a token is never empty because it includes both quotes.
void JsonNode::write(QString &out, int indent, bool pretty) const
{
    switch (m_type) {
    case Type::null:
        out += QLatin1StringView("null");
        return;
    case Type::boolean:
        out += m_bool ? QLatin1StringView("true") : QLatin1StringView("false");
        return;
    case Type::number:
        out += m_text;
        return;
    case Type::string:
        if (m_token.isEmpty())
            appendQuoted(out, m_text);
        else
            out += m_token;
        return;
    // In pretty mode each element gets its own line one level deeper, and the closing bracket
    // returns to the node's level, so [1,2] becomes "[", "  1,", "  2", "]" on four lines. Empty
    // containers stay "[]" and "{}".
    case Type::array:
        out += u'[';
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (i > 0)
                out += u',';
            if (pretty)
                appendIndent(out, indent + 1);
            m_items[i].write(out, indent + 1, pretty);
        }
        if (pretty && !m_items.isEmpty())
            appendIndent(out, indent);
        out += u']';
        return;
    case Type::object:
        out += u'{';
        for (qsizetype i = 0; i < m_members.size(); ++i) {
            if (i > 0)
                out += u',';
            if (pretty)
                appendIndent(out, indent + 1);
            // Plain objects have no key tokens and re-quote the decoded key. Verbatim objects
            // write each key as it appeared in the source, indexed in step with m_members.
            if (m_keyTokens.isEmpty())
                appendQuoted(out, m_members[i].first);
            else
                out += m_keyTokens[i];
            // Pretty mode puts a space on each side of the colon, as in "a" : 1.
            out += pretty ? QLatin1StringView(" : ") : QLatin1StringView(":");
            m_members[i].second.write(out, indent + 1, pretty);
        }
        if (pretty && !m_members.isEmpty())
            appendIndent(out, indent);
        out += u'}';
        return;
    }
}

} // namespace varn
