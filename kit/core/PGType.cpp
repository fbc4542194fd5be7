/*
 * Maps PostgreSQL type OIDs and catalog rows to display kinds. Two constant tables drive it:
 * kindNames gives each PGTypeKind its text by enum position, and wellKnownTypes pairs each
 * built-in OID with a kind and is searched by binary search. PGTypeMap copies catalog rows into a
 * hash keyed by OID and, once at construction, works out each row's kind. It follows domains to
 * their base, then tests the built-in table, category, typtype and a few type names in turn.
 * kind() reads that cache and falls back to the built-in table for OIDs the catalog lacks.
 */
#include "PGType.h"

#include "HashCombine.h"

#include <algorithm>
#include <iterator>

namespace varn {

namespace {

// Indexed by the enum's numeric value, so the order must match PGTypeKind's declaration exactly;
// toText, pgTypeKindFromText, allPGTypeKinds and qHash all rely on that.
constexpr const char16_t *kindNames[] = {
    u"boolean", u"integer",  u"floating", u"decimal",    u"text",      u"uuid",       u"bytea",    u"json",
    u"date",    u"time",     u"timestamp", u"interval",  u"network",   u"bitstring",  u"range",    u"multirange",
    u"array",   u"composite", u"geometric", u"xml",      u"textsearch", u"vector",    u"enumerated", u"unknown",
};
// Since unknown is the last case, an enum case added or removed without its name here stops the
// build.
static_assert(std::size(kindNames) == size_t(PGTypeKind::unknown) + 1);

struct WellKnown
{
    PGTypeOID oid;
    PGTypeKind kind;
};

// Must stay sorted by ascending OID for the lower_bound in findWellKnown; an out-of-order entry
// makes some lookups miss without any error, and the static_assert below checks only the count.
constexpr WellKnown wellKnownTypes[] = {
    {PGTypeOID::bool_, PGTypeKind::boolean},       {PGTypeOID::bytea, PGTypeKind::bytea},
    {PGTypeOID::char_, PGTypeKind::text},          {PGTypeOID::name, PGTypeKind::text},
    {PGTypeOID::int8, PGTypeKind::integer},        {PGTypeOID::int2, PGTypeKind::integer},
    {PGTypeOID::int4, PGTypeKind::integer},        {PGTypeOID::regproc, PGTypeKind::text},
    {PGTypeOID::text, PGTypeKind::text},           {PGTypeOID::oid, PGTypeKind::integer},
    {PGTypeOID::tid, PGTypeKind::text},            {PGTypeOID::xid, PGTypeKind::integer},
    {PGTypeOID::cid, PGTypeKind::integer},         {PGTypeOID::json, PGTypeKind::json},
    {PGTypeOID::xml, PGTypeKind::xml},             {PGTypeOID::point, PGTypeKind::geometric},
    {PGTypeOID::lseg, PGTypeKind::geometric},      {PGTypeOID::path, PGTypeKind::geometric},
    {PGTypeOID::box, PGTypeKind::geometric},       {PGTypeOID::polygon, PGTypeKind::geometric},
    {PGTypeOID::line, PGTypeKind::geometric},      {PGTypeOID::cidr, PGTypeKind::network},
    {PGTypeOID::float4, PGTypeKind::floating},     {PGTypeOID::float8, PGTypeKind::floating},
    {PGTypeOID::unknown, PGTypeKind::text},        {PGTypeOID::circle, PGTypeKind::geometric},
    {PGTypeOID::macaddr8, PGTypeKind::network},    {PGTypeOID::money, PGTypeKind::decimal},
    {PGTypeOID::macaddr, PGTypeKind::network},     {PGTypeOID::inet, PGTypeKind::network},
    {PGTypeOID::aclitem, PGTypeKind::text},        {PGTypeOID::bpchar, PGTypeKind::text},
    {PGTypeOID::varchar, PGTypeKind::text},        {PGTypeOID::date, PGTypeKind::date},
    {PGTypeOID::time, PGTypeKind::time},           {PGTypeOID::timestamp, PGTypeKind::timestamp},
    {PGTypeOID::timestamptz, PGTypeKind::timestamp}, {PGTypeOID::interval, PGTypeKind::interval},
    {PGTypeOID::timetz, PGTypeKind::time},         {PGTypeOID::bit, PGTypeKind::bitstring},
    {PGTypeOID::varbit, PGTypeKind::bitstring},    {PGTypeOID::numeric, PGTypeKind::decimal},
    {PGTypeOID::uuid, PGTypeKind::uuid},           {PGTypeOID::tsvector, PGTypeKind::textsearch},
    {PGTypeOID::tsquery, PGTypeKind::textsearch},  {PGTypeOID::jsonb, PGTypeKind::json},
    {PGTypeOID::int4range, PGTypeKind::range},     {PGTypeOID::numrange, PGTypeKind::range},
    {PGTypeOID::tsrange, PGTypeKind::range},       {PGTypeOID::tstzrange, PGTypeKind::range},
    {PGTypeOID::daterange, PGTypeKind::range},     {PGTypeOID::int8range, PGTypeKind::range},
};
static_assert(std::size(wellKnownTypes) == 52);

const WellKnown *findWellKnown(quint32 oid)
{
    // The table is in ascending OID order.
    const auto *end = std::end(wellKnownTypes);
    // lower_bound gives the first entry whose OID is not below oid; e.g. oid 22 lands on int4
    // (23), fails the equality test below and yields null.
    const auto *it = std::lower_bound(std::begin(wellKnownTypes), end, oid,
                                      [](const WellKnown &w, quint32 o) { return toNumber(w.oid) < o; });
    return it != end && toNumber(it->oid) == oid ? it : nullptr;
}

} // namespace

QString toText(PGTypeKind kind)
{
    // No range check: kind must be one of the declared cases.
    return QString::fromUtf16(kindNames[size_t(kind)]);
}

// Linear, case-sensitive scan over the 24 names; the index found becomes the enum value, so
// "array" gives PGTypeKind(16).
std::optional<PGTypeKind> pgTypeKindFromText(QStringView text)
{
    for (size_t i = 0; i < std::size(kindNames); ++i)
        if (text == QStringView(kindNames[i]))
            return PGTypeKind(i);
    return std::nullopt;
}

const QList<PGTypeKind> &allPGTypeKinds()
{
    // Built once on first call, in enum order, and shared by every caller after that.
    static const QList<PGTypeKind> kinds = [] {
        QList<PGTypeKind> list;
        for (size_t i = 0; i < std::size(kindNames); ++i)
            list.append(PGTypeKind(i));
        return list;
    }();
    return kinds;
}

bool isNumeric(PGTypeKind kind)
{
    return kind == PGTypeKind::integer || kind == PGTypeKind::floating || kind == PGTypeKind::decimal;
}

size_t qHash(PGTypeKind kind, size_t seed)
{
    // Hashes the case name, not the number, so a change to a name in kindNames changes the hash.
    return ::qHash(QStringView(kindNames[size_t(kind)]), seed);
}

std::optional<PGTypeOID> pgTypeOIDFromNumber(quint32 oid)
{
    if (const WellKnown *w = findWellKnown(oid))
        return w->oid;
    return std::nullopt;
}

const QList<PGTypeOID> &allPGTypeOIDs()
{
    static const QList<PGTypeOID> oids = [] {
        QList<PGTypeOID> list;
        for (const WellKnown &w : wellKnownTypes)
            list.append(w.oid);
        return list;
    }();
    return oids;
}

size_t qHash(PGTypeOID oid, size_t seed)
{
    return ::qHash(toNumber(oid), seed);
}

std::optional<PGTypeKind> wellKnownKind(quint32 oid)
{
    if (const WellKnown *w = findWellKnown(oid))
        return w->kind;
    return std::nullopt;
}

QString PGTypeInfo::displayName() const
{
    if (namespaceName == u"pg_catalog" || namespaceName == u"public")
        return name;
    return namespaceName + u'.' + name;
}

size_t qHash(const PGTypeInfo &i, size_t seed)
{
    // Hashes all eight fields, the same ones the defaulted operator== compares, so equal rows hash
    // alike.
    return hashing::hashFields(seed, i.oid, i.name, i.namespaceName, i.category, i.elementOID, i.baseOID, i.typeType,
                               i.rangeSubtypeOID);
}

// Two passes: all rows go into m_types first, because computeKind follows baseOID to other rows
// that may come later in the list.
PGTypeMap::PGTypeMap(const QList<PGTypeInfo> &types)
{
    m_types.reserve(types.size());
    for (const PGTypeInfo &info : types)
        m_types.insert(info.oid, info);
    m_kinds.reserve(m_types.size());
    for (auto it = m_types.cbegin(); it != m_types.cend(); ++it)
        m_kinds.insert(it.key(), computeKind(it.key()));
}

const PGTypeInfo *PGTypeMap::find(quint32 oid) const
{
    const auto it = m_types.constFind(oid);
    return it == m_types.cend() ? nullptr : &it.value();
}

std::optional<PGTypeInfo> PGTypeMap::operator[](quint32 oid) const
{
    if (const PGTypeInfo *info = find(oid))
        return *info;
    return std::nullopt;
}

QString PGTypeMap::name(quint32 oid) const
{
    if (const PGTypeInfo *info = find(oid))
        return info->displayName();
    // An OID with no entry, e.g. 99999, gives "oid:99999".
    return QStringLiteral("oid:") + QString::number(oid);
}

const PGTypeInfo *PGTypeMap::resolvingDomain(quint32 oid) const
{
    const PGTypeInfo *current = find(oid);
    if (!current)
        return nullptr;
    // A cycle of domains cannot loop forever: at most 10 steps.
    int stepsLeft = 10;
    // Stops at a non-domain, at a domain with baseOID 0, or after 10 hops; a chain of more than 10
    // domains returns the domain reached after the 10th hop, which computeKind then judges by that
    // row's own category.
    while (current->typeType == u'd' && current->baseOID != 0 && stepsLeft > 0) {
        current = find(current->baseOID);
        // A missing base makes the whole lookup null rather than stopping at the last domain
        // found.
        if (!current)
            return nullptr;
        --stepsLeft;
    }
    return current;
}

PGTypeKind PGTypeMap::kind(quint32 oid) const
{
    const auto it = m_kinds.constFind(oid);
    if (it != m_kinds.cend())
        return it.value();
    // OIDs not in the catalog still get a kind when built in: 25 gives text even in an empty map;
    // any other gives unknown.
    return wellKnownKind(oid).value_or(PGTypeKind::unknown);
}

PGTypeKind PGTypeMap::computeKind(quint32 oid) const
{
    // Resolving first makes a domain take its base's kind, e.g. a domain over int4 reads as
    // integer.
    const PGTypeInfo *type = resolvingDomain(oid);
    if (!type)
        return wellKnownKind(oid).value_or(PGTypeKind::unknown);
    if (const auto known = wellKnownKind(type->oid))
        return *known;
    if (type->category == u'A')
        return PGTypeKind::array;
    // Catches array types whose category is not 'A', by element OID plus the "_" name prefix.
    if (type->elementOID != 0 && type->name.startsWith(u'_'))
        return PGTypeKind::array;
    if (type->typeType == u'e')
        return PGTypeKind::enumerated;
    if (type->typeType == u'r')
        return PGTypeKind::range;
    if (type->typeType == u'm')
        return PGTypeKind::multirange;
    if (type->typeType == u'c')
        return PGTypeKind::composite;
    const QString &name = type->name;
    // Matched by name alone, whatever the schema, and tested before the category 'S' fallback.
    if (name == u"vector" || name == u"halfvec" || name == u"sparsevec")
        return PGTypeKind::vector;
    if (name == u"citext" || name == u"ltree" || name == u"lquery" || name == u"ltxtquery" || name == u"hstore")
        return PGTypeKind::text;
    if (type->category == u'S')
        return PGTypeKind::text;
    return PGTypeKind::unknown;
}

} // namespace varn
