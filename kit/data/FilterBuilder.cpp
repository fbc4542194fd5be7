/*
 * Turns the data browser's filter rules into a parameterised SQL condition and describes the
 * operators those rules may use. The free functions give each operator a label, choose which
 * operators a column kind offers, and hash operators and rules; the label doubles as the
 * operator's identity for lookup and hashing. whereClause passes every rule through one Builder.
 * Its condition() renders a SQL fragment, while bind() appends the rule's value to a shared
 * parameter list and returns the matching $n placeholder. Numbering and list grow together, so
 * parameter i always belongs to placeholder firstParameterIndex + i.
 */
#include "FilterBuilder.h"

#include "CaseDescription.h"
#include "TypeCast.h"
#include "core/BlankText.h"
#include "core/HashCombine.h"
#include "core/SQLIdentifier.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace varn {

// Every case returns, so the end is reached only for a value outside the enumeration. The 22
// labels are pairwise distinct, which filterOperatorFromText needs in order to give back the same
// operator.
QString toText(FilterOperator op)
{
    switch (op) {
    case FilterOperator::equals: return QStringLiteral("=");
    case FilterOperator::notEquals: return QStringLiteral("≠");
    case FilterOperator::greaterThan: return QStringLiteral(">");
    case FilterOperator::greaterOrEqual: return QStringLiteral("≥");
    case FilterOperator::lessThan: return QStringLiteral("<");
    case FilterOperator::lessOrEqual: return QStringLiteral("≤");
    case FilterOperator::contains: return QStringLiteral("contains");
    case FilterOperator::notContains: return QStringLiteral("does not contain");
    case FilterOperator::startsWith: return QStringLiteral("starts with");
    case FilterOperator::endsWith: return QStringLiteral("ends with");
    case FilterOperator::like: return QStringLiteral("LIKE");
    case FilterOperator::ilike: return QStringLiteral("ILIKE");
    case FilterOperator::regex: return QStringLiteral("matches regex");
    case FilterOperator::isNull: return QStringLiteral("is NULL");
    case FilterOperator::isNotNull: return QStringLiteral("is not NULL");
    case FilterOperator::isTrue: return QStringLiteral("is true");
    case FilterOperator::isFalse: return QStringLiteral("is false");
    case FilterOperator::inList: return QStringLiteral("in");
    case FilterOperator::notInList: return QStringLiteral("not in");
    case FilterOperator::arrayContains: return QStringLiteral("array contains");
    case FilterOperator::jsonContains: return QStringLiteral("@> (JSON contains)");
    case FilterOperator::textSearch: return QStringLiteral("full-text search");
    }
    Q_UNREACHABLE();
}

const QList<FilterOperator> &allFilterOperators()
{
    using O = FilterOperator;
    // All 22 enumerators in declaration order, built once on the first call; the returned
    // reference stays valid for the program's life.
    static const QList<FilterOperator> all = {
        O::equals,     O::notEquals, O::greaterThan, O::greaterOrEqual, O::lessThan,  O::lessOrEqual,
        O::contains,   O::notContains, O::startsWith, O::endsWith,     O::like,      O::ilike,
        O::regex,      O::isNull,    O::isNotNull,   O::isTrue,         O::isFalse,   O::inList,
        O::notInList,  O::arrayContains, O::jsonContains, O::textSearch,
    };
    return all;
}

std::optional<FilterOperator> filterOperatorFromText(QStringView text)
{
    // Linear search with an exact, case-sensitive comparison: "LIKE" gives FilterOperator::like,
    // while "like" or " LIKE" gives nullopt.
    for (FilterOperator op : allFilterOperators()) {
        if (toText(op) == text)
            return op;
    }
    return std::nullopt;
}

bool needsValue(FilterOperator op)
{
    switch (op) {
    case FilterOperator::isNull:
    case FilterOperator::isNotNull:
    case FilterOperator::isTrue:
    case FilterOperator::isFalse:
        return false;
    default:
        return true;
    }
}

// Each list is a function-local static, so the reference outlives the call. Every kind in the
// switch maps to a list of at least three operators, and each list ends with isNull and isNotNull.
const QList<FilterOperator> &operatorsFor(PGTypeKind kind)
{
    using O = FilterOperator;
    static const QList<O> boolean = {O::isTrue, O::isFalse, O::isNull, O::isNotNull};
    static const QList<O> numeric = {O::equals,   O::notEquals,   O::greaterThan, O::greaterOrEqual, O::lessThan,
                                     O::lessOrEqual, O::inList,   O::notInList,   O::isNull,         O::isNotNull};
    static const QList<O> textual = {O::equals, O::notEquals, O::contains, O::notContains, O::startsWith,
                                     O::endsWith, O::like,    O::ilike,    O::regex,       O::inList,
                                     O::notInList, O::isNull, O::isNotNull};
    static const QList<O> json = {O::jsonContains, O::contains, O::notContains, O::isNull, O::isNotNull};
    static const QList<O> temporal = {O::equals,   O::notEquals,   O::greaterThan, O::greaterOrEqual,
                                      O::lessThan, O::lessOrEqual, O::isNull,      O::isNotNull};
    static const QList<O> array = {O::arrayContains, O::isNull, O::isNotNull};
    static const QList<O> textsearch = {O::textSearch, O::isNull, O::isNotNull};
    static const QList<O> other = {O::equals, O::notEquals, O::isNull, O::isNotNull};

    // Kinds are grouped by the comparisons their values allow. For example, uuid, network, xml and
    // enum columns get the text operators, whose pattern forms the Builder applies to the column's
    // ::text form.
    switch (kind) {
    case PGTypeKind::boolean:
        return boolean;
    case PGTypeKind::integer:
    case PGTypeKind::floating:
    case PGTypeKind::decimal:
        return numeric;
    case PGTypeKind::text:
    case PGTypeKind::uuid:
    case PGTypeKind::network:
    case PGTypeKind::xml:
    case PGTypeKind::enumerated:
        return textual;
    case PGTypeKind::json:
        return json;
    case PGTypeKind::date:
    case PGTypeKind::time:
    case PGTypeKind::timestamp:
    case PGTypeKind::interval:
        return temporal;
    case PGTypeKind::array:
        return array;
    case PGTypeKind::textsearch:
        return textsearch;
    case PGTypeKind::bytea:
    case PGTypeKind::bitstring:
    case PGTypeKind::range:
    case PGTypeKind::multirange:
    case PGTypeKind::composite:
    case PGTypeKind::geometric:
    case PGTypeKind::vector:
    case PGTypeKind::unknown:
        return other;
    }
    Q_UNREACHABLE();
}

size_t qHash(FilterOperator op, size_t seed)
{
    // Hashes the label rather than the enumerator's number, which matches the label being the
    // operator's identity.
    return ::qHash(toText(op), seed);
}

size_t qHash(const FilterRule &rule, size_t seed)
{
    // All six fields that the defaulted operator== compares go in, so equal rules hash alike. The
    // kind and the operator enter as their labels.
    return hashing::hashFields(seed, rule.id, rule.column, rule.columnType, toText(rule.columnKind), toText(rule.op),
                               rule.value);
}

QString FilterError::userDescription() const
{
    // There are only two cases, so anything other than emptyValue is reported under the name
    // emptyList.
    return caseDescription(m_case == Case::emptyValue ? u"emptyValue" : u"emptyList", u"column", m_column);
}

namespace FilterBuilder {

namespace {

// Splits an IN value at commas, drops empty pieces and trims blanks and tabs
// (not line breaks) from the rest; a piece of blanks stays as an empty item.
QStringList listItems(const QString &value)
{
    QStringList items;
    // Example: "1, 2,,3" gives "1", "2" and "3". A lone "," gives no items and therefore an
    // emptyList error, while " , " gives two empty items that are each bound.
    for (QStringView piece : QStringView(value).split(u',', Qt::SkipEmptyParts))
        items.append(trimmedOfSpacesAndTabs(piece).toString());
    return items;
}

// The text as a LIKE pattern that matches only itself: the backslash, LIKE's
// default escape character, goes before each "\", "%" and "_".
QString likeLiteral(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    // Example: "50%_off" becomes "50\%\_off", and a single backslash becomes two.
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

// Renders one rule per condition() call and owns the parameter list for a whole clause, so
// placeholder numbers keep counting across rules. takeParameters moves the list out, so it belongs
// after the last condition() call.
class Builder
{
public:
    explicit Builder(qint64 firstIndex) : m_next(firstIndex) {}

    // Appends the text as the next parameter and gives its placeholder.
    QString bind(const QString &text)
    {
        m_parameters.append(text);
        // Post-increment: with firstIndex 3 the first call gives "$3" and the next "$4", matching
        // the texts' positions in m_parameters.
        return u'$' + QString::number(m_next++);
    }

    // Binds no parameter for the four IS tests, one per item for IN and NOT IN, and exactly one
    // for every other operator.
    QString condition(const FilterRule &rule)
    {
        using O = FilterOperator;
        const QString c = SQLIdentifier::quote(rule.column);
        // The modifier stays off the cast so the full value is compared.
        const QString type = TypeCast::withoutModifier(rule.columnType);

        switch (rule.op) {
        case O::equals: return comparison(rule, c, u"="_s, type);
        case O::notEquals: return comparison(rule, c, u"<>"_s, type);
        case O::greaterThan: return comparison(rule, c, u">"_s, type);
        case O::greaterOrEqual: return comparison(rule, c, u">="_s, type);
        case O::lessThan: return comparison(rule, c, u"<"_s, type);
        case O::lessOrEqual: return comparison(rule, c, u"<="_s, type);
        // The escaped value is wrapped in % by SQL concatenation, giving c::text ILIKE '%' || $n
        // || '%'. So "a_b" matches only a literal underscore. The ::text cast lets these run on
        // json, uuid and other non-text columns.
        case O::contains: return c + u"::text ILIKE '%' || "_s + bind(likeLiteral(rule.value)) + u" || '%'"_s;
        case O::notContains:
            return c + u"::text NOT ILIKE '%' || "_s + bind(likeLiteral(rule.value)) + u" || '%'"_s;
        case O::startsWith: return c + u"::text ILIKE "_s + bind(likeLiteral(rule.value)) + u" || '%'"_s;
        case O::endsWith: return c + u"::text ILIKE '%' || "_s + bind(likeLiteral(rule.value));
        // LIKE, ILIKE and ~ bind the value unescaped, so its %, _ and regex characters keep their
        // pattern meaning.
        case O::like: return c + u"::text LIKE "_s + bind(rule.value);
        case O::ilike: return c + u"::text ILIKE "_s + bind(rule.value);
        case O::regex: return c + u"::text ~ "_s + bind(rule.value);
        // These four ignore rule.value and advance no placeholder number.
        case O::isNull: return c + u" IS NULL"_s;
        case O::isNotNull: return c + u" IS NOT NULL"_s;
        case O::isTrue: return c + u" IS TRUE"_s;
        case O::isFalse: return c + u" IS FALSE"_s;
        case O::inList: return list(rule, c, u" IN ("_s, type);
        case O::notInList: return list(rule, c, u" NOT IN ("_s, type);
        // The whole value becomes one array element, and the one-element array is cast to the
        // column's type before @> tests containment.
        case O::arrayContains: return c + u" @> ARRAY["_s + bind(rule.value) + u"]::"_s + type;
        // The bound text is cast to jsonb on the server, so a malformed value fails when the query
        // runs, not here.
        case O::jsonContains: return c + u" @> "_s + bind(rule.value) + u"::jsonb"_s;
        // With one argument, plainto_tsquery uses the server's default text-search configuration
        // and reads the value as plain words rather than tsquery syntax.
        case O::textSearch: return c + u" @@ plainto_tsquery("_s + bind(rule.value) + u')';
        }
        Q_UNREACHABLE();
    }

    SQLParameters takeParameters() { return std::move(m_parameters); }

private:
    // Only comparisons reject an empty value. The placeholder is cast to the column's type, so the
    // server parses the text as that type; for example, "5" against an integer column compares
    // numerically.
    QString comparison(const FilterRule &rule, const QString &c, const QString &op, const QString &type)
    {
        if (rule.value.isEmpty())
            throw FilterError::emptyValue(rule.column);
        return c + u' ' + op + u' ' + bind(rule.value) + u"::"_s + type;
    }

    // Each item gets its own placeholder and cast. With items "1", "2", "3" and next index 4 this
    // yields c IN ($4::t, $5::t, $6::t), where t is the column's type.
    QString list(const FilterRule &rule, const QString &c, const QString &opening, const QString &type)
    {
        const QStringList items = listItems(rule.value);
        if (items.isEmpty())
            throw FilterError::emptyList(rule.column);
        QStringList placeholders;
        placeholders.reserve(items.size());
        for (const QString &item : items)
            placeholders.append(bind(item) + u"::"_s + type);
        return c + opening + placeholders.join(u", ") + u')';
    }

    qint64 m_next;
    SQLParameters m_parameters;
};

} // namespace

// Example: with firstParameterIndex 1, an equals rule, then an isNull rule, then a two-item IN
// rule use $1, then nothing, then $2 and $3. The parameter list then holds those three texts in
// that order.
SQLFragment whereClause(const QList<FilterRule> &rules, qint64 firstParameterIndex)
{
    Builder builder(firstParameterIndex);
    QStringList conditions;
    conditions.reserve(rules.size());
    for (const FilterRule &rule : rules)
        conditions.append(builder.condition(rule));
    return SQLFragment{conditions.join(u" AND "), builder.takeParameters()};
}

} // namespace FilterBuilder

} // namespace varn
