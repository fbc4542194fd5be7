#pragma once

#include <QList>
#include <QStringList>
#include <QString>
#include <QStringView>
#include <optional>
#include <utility>

namespace varn {

// A JSON value that keeps every number exactly as written. Qt's JSON
// classes read numbers into doubles, which turns 12345678901234567890 into
// 1.2345678901234567e+19 and 1.10 into 1.1; exports and copies of json
// cells must not change the user's numbers, so they go through this type.
// Objects keep one member per key (a later duplicate replaces an earlier
// one) and are written with their keys sorted by code point.
//
// Read verbatim, a text keeps every token as written: strings and keys keep
// their escapes ("\u00e9" stays six characters) and objects keep every
// duplicate key, in written order among equal keys. Re-indenting a json
// cell this way changes nothing but white space and the order of keys.
class JsonNode
{
public:
    enum class Type { null, boolean, number, string, array, object };
    enum class Reading { normalised, verbatim };
    using Member = std::pair<QString, JsonNode>;

    JsonNode() = default;
    static JsonNode null() { return JsonNode(); }
    static JsonNode boolean(bool value);
    // The token must be a JSON number (see isNumberToken); it is written as is.
    static JsonNode number(const QString &token);
    static JsonNode string(const QString &text);
    static JsonNode array(QList<JsonNode> items);
    static JsonNode object(QList<Member> members);

    // Reads a JSON text (RFC 8259; a top-level scalar is a document too).
    // None when it is not JSON or nests deeper than maxDepth.
    static std::optional<JsonNode> parse(QStringView text, Reading reading = Reading::normalised);
    static constexpr int maxDepth = 512;
    static bool isNumberToken(QStringView token);

    Type type() const { return m_type; }
    bool boolValue() const { return m_bool; }
    // The number token or the string's text.
    const QString &text() const { return m_text; }
    const QList<JsonNode> &items() const { return m_items; }
    // Sorted by key; one per key unless read verbatim.
    const QList<Member> &members() const { return m_members; }

    // No white space at all.
    QString toCompactText() const;
    // One member or element per line, two spaces of indentation per level,
    // " : " between key and value; empty arrays and objects stay "[]", "{}".
    QString toPrettyText() const;

    // A JSON string literal of the text.
    static QString quote(QStringView text);

    bool operator==(const JsonNode &) const = default;

private:
    friend class JsonParser;
    // A member read verbatim: its decoded key orders it, its token is written.
    struct VerbatimMember;
    static JsonNode verbatimString(const QString &text, const QString &token);
    static JsonNode verbatimObject(QList<VerbatimMember> members);
    void write(QString &out, int indent, bool pretty) const;

    Type m_type = Type::null;
    bool m_bool = false;
    QString m_text;
    QList<JsonNode> m_items;
    QList<Member> m_members;
    // Read verbatim: the string's token, quotes included, and one token per
    // member key. Empty otherwise, and then written from the decoded text.
    QString m_token;
    QStringList m_keyTokens;
};

} // namespace varn
