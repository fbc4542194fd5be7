/*
 * Builds SQL text from names: a name always comes back inside double quotes, and a qualified name
 * is two quoted parts joined by a dot.
 */
#include "SQLIdentifier.h"

namespace varn::SQLIdentifier {

QString quote(QStringView name)
{
    QString quoted;
    quoted.reserve(name.size() + 2);
    quoted += u'"';
    for (QChar c : name) {
        // For example, a"b becomes "a""b".
        if (c == u'"')
            quoted += u'"';
        quoted += c;
    }
    quoted += u'"';
    return quoted;
}

QString qualified(QStringView schema, QStringView name)
{
    return quote(schema) + u'.' + quote(name);
}

QString typeCast(const QString &typeName)
{
    return typeName;
}

} // namespace varn::SQLIdentifier
