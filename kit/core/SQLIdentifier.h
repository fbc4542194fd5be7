#pragma once

#include <QString>
#include <QStringView>

namespace varn::SQLIdentifier {

// Every SQL text built from a name goes through these.

// "name" with every double quote doubled; always quoted, so letter case and
// any character survive.
QString quote(QStringView name);
// quote(schema) + "." + quote(name).
QString qualified(QStringView schema, QStringView name);
// A column's catalog type name, inserted as it stands: it carries its own
// modifiers and quoting.
QString typeCast(const QString &typeName);

} // namespace varn::SQLIdentifier
