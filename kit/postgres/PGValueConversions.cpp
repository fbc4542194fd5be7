/*
 * Reads a cell as a bool or a 64-bit integer, using the native value when the cell already holds
 * that case and otherwise parsing its display text.
 */
#include "PGValueConversions.h"

#include "core/NumberText.h"

namespace varn {

bool boolValue(const PGValue &value)
{
    if (value.caseOf() == PGValue::Case::Bool)
        return value.boolValue();
    const QString text = value.displayText();
    return text == u"t" || text == u"true";
}

qint64 intValue(const PGValue &value)
{
    if (value.caseOf() == PGValue::Case::Int)
        return value.intValue();
    return parseInt64Strict(value.displayText()).value_or(0);
}

} // namespace varn
