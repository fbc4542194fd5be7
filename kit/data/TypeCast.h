#pragma once

#include "core/PGType.h"

#include <QString>
#include <QStringView>

namespace varn::TypeCast {

// The type to write after "::" in a parameter cast, made from a column's
// catalog type name (format_type with the column's modifier, such as
// "character varying(3)", "numeric(5,2)[]" or "timestamp(3) with time zone").
//
// An explicit cast to a length- or precision-limited type cuts or rounds
// without an error, so a too-long value would be stored cut and a filter would
// compare a rounded value. Casting to the type without its modifier leaves the
// check to the column's own assignment and compares the full value. The result
// is what format_type prints for the type with no modifier: "bpchar" for
// character(n) and "\"bit\"" for bit(n), since plain character and bit mean
// length 1; interval loses its field restriction as well.
QString withoutModifier(QStringView typeName);

// The type to cast a parameter for a column to: withoutModifier() of its
// catalog type name, except that a domain is followed through the type map
// to its base type, named without a modifier. A cast to the domain itself
// applies the base type's length as an explicit cast does, and so cuts a
// too-long text or bit string instead of refusing it. A type the map does not
// know (made after it was read) keeps its name.
QString parameterType(const PGTypeMap &types, quint32 typeOID, QStringView typeName);

} // namespace varn::TypeCast
