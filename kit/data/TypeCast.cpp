#include "TypeCast.h"

#include "core/SQLIdentifier.h"

namespace varn::TypeCast {

namespace {

// Position of the first "(" outside double-quoted names, or -1.
qsizetype modifierStart(QStringView type)
{
    bool quoted = false;
    for (qsizetype i = 0; i < type.size(); ++i) {
        if (type[i] == u'"')
            quoted = !quoted;
        else if (!quoted && type[i] == u'(')
            return i;
    }
    return -1;
}

// Position of the ")" that closes the "(" at `open`, or -1. A modifier
// printed by an extension may hold quoted texts with brackets.
qsizetype modifierEnd(QStringView type, qsizetype open)
{
    int depth = 0;
    char16_t quote = 0;
    for (qsizetype i = open; i < type.size(); ++i) {
        const char16_t c = type[i].unicode();
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == u'"' || c == u'\'') {
            quote = c;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')' && --depth == 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

QString withoutModifier(QStringView typeName)
{
    QStringView type = typeName.trimmed();
    int arrayLevels = 0;
    while (type.endsWith(u"[]")) {
        type.chop(2);
        type = type.trimmed();
        ++arrayLevels;
    }

    QString base;
    bool hadModifier = false;
    const qsizetype open = modifierStart(type);
    if (open >= 0) {
        const qsizetype close = modifierEnd(type, open);
        if (close < 0)
            return typeName.toString(); // not a type name we can read; leave it to the server
        const QStringView before = type.first(open).trimmed();
        const QStringView after = type.sliced(close + 1).trimmed();
        base = before.toString();
        if (!after.isEmpty())
            base.append(u' ').append(after);
        hadModifier = true;
    } else {
        base = type.toString();
    }

    if (!base.contains(u'"')) {
        const QString lower = base.toLower();
        if (lower == u"interval" || lower.startsWith(u"interval "))
            base = QStringLiteral("interval"); // "interval day to second(3)" and the like
        else if (lower == u"bit")
            base = QStringLiteral("\"bit\""); // plain bit means bit(1)
        else if (lower == u"character"
                 || (hadModifier
                     && (lower == u"char" || lower == u"nchar" || lower == u"national character"
                         || lower == u"national char")))
            base = QStringLiteral("bpchar"); // plain character means character(1)
    }

    for (int i = 0; i < arrayLevels; ++i)
        base += u"[]";
    return base;
}

QString parameterType(const PGTypeMap &types, quint32 typeOID, QStringView typeName)
{
    // An array of a domain needs nothing: a text becomes one through its
    // elements' input, which refuses a too-long value.
    const PGTypeInfo *type = types.find(typeOID);
    if (type && type->typeType == u'd') {
        const PGTypeInfo *base = types.resolvingDomain(typeOID);
        if (base && base->typeType != u'd')
            return SQLIdentifier::qualified(base->namespaceName, base->name);
    }
    // A type of the database's own is named with its schema: a type of the
    // same name earlier on a search_path the user set would stand in for
    // it. Built-in types keep the names the catalog prints.
    const PGTypeInfo *element = type && type->category == u'A' ? types.find(type->elementOID) : nullptr;
    const PGTypeInfo *named = element ? element : type;
    if (named && named->namespaceName != u"pg_catalog")
        return SQLIdentifier::qualified(named->namespaceName, named->name) + (element ? QStringLiteral("[]") : QString());
    return withoutModifier(typeName);
}

} // namespace varn::TypeCast
