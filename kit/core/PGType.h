#pragma once

#include <QChar>
#include <QHash>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace varn {

// Display and edit class of a value's type; the text is the case name.
enum class PGTypeKind {
    boolean,
    integer,
    floating,
    decimal,
    text,
    uuid,
    bytea,
    json,
    date,
    time,
    timestamp,
    interval,
    network,
    bitstring,
    range,
    multirange,
    array,
    composite,
    geometric,
    xml,
    textsearch,
    vector,
    enumerated,
    unknown,
};

QString toText(PGTypeKind kind);
// Exactly one of the 24 case names, letter case included.
std::optional<PGTypeKind> pgTypeKindFromText(QStringView text);
const QList<PGTypeKind> &allPGTypeKinds();
// integer, floating and decimal.
bool isNumeric(PGTypeKind kind);
size_t qHash(PGTypeKind kind, size_t seed = 0);

// Built-in types known by OID, in ascending OID order. The names are
// PostgreSQL's; "bool" and "char" carry a trailing "_" as C++ keywords.
enum class PGTypeOID : quint32 {
    bool_ = 16,
    bytea = 17,
    char_ = 18,
    name = 19,
    int8 = 20,
    int2 = 21,
    int4 = 23,
    regproc = 24,
    text = 25,
    oid = 26,
    tid = 27,
    xid = 28,
    cid = 29,
    json = 114,
    xml = 142,
    point = 600,
    lseg = 601,
    path = 602,
    box = 603,
    polygon = 604,
    line = 628,
    cidr = 650,
    float4 = 700,
    float8 = 701,
    unknown = 705,
    circle = 718,
    macaddr8 = 774,
    money = 790,
    macaddr = 829,
    inet = 869,
    aclitem = 1033,
    bpchar = 1042,
    varchar = 1043,
    date = 1082,
    time = 1083,
    timestamp = 1114,
    timestamptz = 1184,
    interval = 1186,
    timetz = 1266,
    bit = 1560,
    varbit = 1562,
    numeric = 1700,
    uuid = 2950,
    tsvector = 3614,
    tsquery = 3615,
    jsonb = 3802,
    int4range = 3904,
    numrange = 3906,
    tsrange = 3908,
    tstzrange = 3910,
    daterange = 3912,
    int8range = 3926,
};

// Exactly the 52 OIDs above; none for any other number.
std::optional<PGTypeOID> pgTypeOIDFromNumber(quint32 oid);
const QList<PGTypeOID> &allPGTypeOIDs();
constexpr quint32 toNumber(PGTypeOID oid) { return static_cast<quint32>(oid); }
size_t qHash(PGTypeOID oid, size_t seed = 0);

// Kind of one of the 52 built-in OIDs; none for any other.
std::optional<PGTypeKind> wellKnownKind(quint32 oid);

// One row of the server's type catalog.
struct PGTypeInfo
{
    quint32 oid = 0;
    QString name;
    QString namespaceName; // the type's schema (pg_type.typnamespace)
    QChar category;        // typcategory: 'A' arrays, 'S' strings
    quint32 elementOID = 0;
    quint32 baseOID = 0;
    QChar typeType;        // typtype: 'd' domain, 'e' enum, 'r' range, 'm' multirange, 'c' composite
    quint32 rangeSubtypeOID = 0;

    // name alone in pg_catalog and public, otherwise namespace.name (unquoted).
    QString displayName() const;
    bool operator==(const PGTypeInfo &) const = default;
};
size_t qHash(const PGTypeInfo &info, size_t seed = 0);

// A server's types by OID. Copies are cheap (implicitly shared) and the map
// never changes after construction, so kind() is one hash lookup.
class PGTypeMap
{
public:
    PGTypeMap() = default;
    // Keyed by oid in list order; a later entry with the same oid wins.
    explicit PGTypeMap(const QList<PGTypeInfo> &types);

    const QHash<quint32, PGTypeInfo> &types() const { return m_types; }
    bool isEmpty() const { return m_types.isEmpty(); }

    // The entry for the OID, or null; valid while this map lives.
    const PGTypeInfo *find(quint32 oid) const;
    std::optional<PGTypeInfo> operator[](quint32 oid) const;

    // displayName of the entry, or "oid:<number>" when there is none.
    QString name(quint32 oid) const;
    // The entry with domains followed to their base (at most 10 steps); none
    // when the OID or a base on the way is missing.
    const PGTypeInfo *resolvingDomain(quint32 oid) const;
    PGTypeKind kind(quint32 oid) const;

    bool operator==(const PGTypeMap &other) const { return m_types == other.m_types; }

private:
    PGTypeKind computeKind(quint32 oid) const;

    QHash<quint32, PGTypeInfo> m_types;
    QHash<quint32, PGTypeKind> m_kinds; // kind() of every OID in m_types
};

} // namespace varn
