#pragma once

#include "SQLFragment.h"
#include "core/Error.h"
#include "core/PGType.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace varn {

// The operators of the data browser's filter rules, in menu declaration order.
enum class FilterOperator {
    equals,
    notEquals,
    greaterThan,
    greaterOrEqual,
    lessThan,
    lessOrEqual,
    contains,
    notContains,
    startsWith,
    endsWith,
    like,
    ilike,
    regex,
    isNull,
    isNotNull,
    isTrue,
    isFalse,
    inList,
    notInList,
    arrayContains,
    jsonContains,
    textSearch,
};

// The operator's menu label, which is also its identity.
QString toText(FilterOperator op);
// The operator with exactly this label; none for any other text.
std::optional<FilterOperator> filterOperatorFromText(QStringView text);
const QList<FilterOperator> &allFilterOperators();
// False for the four IS tests, which take no value.
bool needsValue(FilterOperator op);
// The operators offered for a column of this kind, in menu order; never empty.
const QList<FilterOperator> &operatorsFor(PGTypeKind kind);
size_t qHash(FilterOperator op, size_t seed = 0);

// One rule of the filter bar.
struct FilterRule
{
    QUuid id;
    QString column;     // unquoted
    QString columnType; // catalog type name, modifiers included
    PGTypeKind columnKind = PGTypeKind::unknown;
    FilterOperator op = FilterOperator::equals;
    QString value; // ignored by operators that need no value

    bool operator==(const FilterRule &) const = default;
};
size_t qHash(const FilterRule &rule, size_t seed = 0);

// A rule that cannot become a condition; carries the rule's unquoted column.
class FilterError : public ErrorOf<FilterError>
{
public:
    enum class Case { emptyValue, emptyList };

    // A comparison rule without a value.
    static FilterError emptyValue(const QString &column) { return FilterError(Case::emptyValue, column); }
    // An IN or NOT IN rule without a non-empty item between its commas.
    static FilterError emptyList(const QString &column) { return FilterError(Case::emptyList, column); }

    Case caseOf() const { return m_case; }
    const QString &column() const { return m_column; }

    // No wording of its own: the case with its column, e.g. emptyList(column: "id").
    QString userDescription() const override;

    bool operator==(const FilterError &other) const
    {
        return m_case == other.m_case && m_column == other.m_column;
    }

private:
    FilterError(Case c, const QString &column) : m_case(c), m_column(column) {}

    Case m_case;
    QString m_column;
};

namespace FilterBuilder {

// The rules' conditions joined with " AND ", each value bound as the next
// text parameter, placeholders numbered from firstParameterIndex. No rules
// give an empty text. Throws FilterError; never returns a partial clause.
// "contains", "starts with" and "ends with" (and "does not contain") look
// for the value's own characters: its "%", "_" and "\" are escaped. "LIKE"
// and "ILIKE" take the value as the pattern it is.
SQLFragment whereClause(const QList<FilterRule> &rules, qint64 firstParameterIndex);

} // namespace FilterBuilder

} // namespace varn
