#include "BrowseSQL.h"

#include "core/BlankText.h"
#include "core/PGType.h"
#include "core/SQLIdentifier.h"

using namespace Qt::StringLiterals;

namespace varn::BrowseSQL {

namespace {

using SQLIdentifier::quote;

// " WHERE ..." (or nothing) and its parameters, shared by both statements.
SQLFragment whereClause(const std::optional<SQLFragment> &filter, const std::optional<QString> &rawWhere)
{
    QStringList conditions;
    SQLFragment result;
    if (filter && !filter->sql.isEmpty()) {
        conditions.append(filter->sql);
        result.parameters = filter->parameters;
    }
    // The line break keeps a raw text that ends in a line comment from
    // swallowing the closing bracket and the LIMIT of the page query.
    // Only spaces and tabs make a raw WHERE text empty; a line break does not.
    if (rawWhere && !trimmedOfSpacesAndTabs(*rawWhere).isEmpty())
        conditions.append(u'(' + *rawWhere + u"\n)"_s);
    if (!conditions.isEmpty())
        result.sql = u" WHERE "_s + conditions.join(u" AND ");
    return result;
}

// Built-in types without a cast of their own to text: their ::text is the
// type's output function, the very text a COPY of the column writes, so the
// cast would only cost the server a copy of every value. bool, char(n),
// "char", name, inet, cidr and xml have casts that write other text ("true"
// for t, no padding, a /32 netmask, no XML declaration dropped), and a
// domain or a type of the user's may have one: those keep the cast.
bool textIsOutputText(quint32 typeOID)
{
    const std::optional<PGTypeOID> type = pgTypeOIDFromNumber(typeOID);
    if (!type)
        return false;
    switch (*type) {
    case PGTypeOID::int2:
    case PGTypeOID::int4:
    case PGTypeOID::int8:
    case PGTypeOID::oid:
    case PGTypeOID::float4:
    case PGTypeOID::float8:
    case PGTypeOID::numeric:
    case PGTypeOID::money:
    case PGTypeOID::text:
    case PGTypeOID::varchar:
    case PGTypeOID::bytea:
    case PGTypeOID::uuid:
    case PGTypeOID::json:
    case PGTypeOID::jsonb:
    case PGTypeOID::date:
    case PGTypeOID::time:
    case PGTypeOID::timetz:
    case PGTypeOID::timestamp:
    case PGTypeOID::timestamptz:
    case PGTypeOID::interval:
        return true;
    default:
        return false;
    }
}

// "SELECT <each column>::text AS <column> FROM <schema>.<table>", or the
// bare column where its text needs no cast.
QString selectFrom(QStringView schema, QStringView table, const QList<ColumnInfo> &columns,
                   bool castOnlyWhereNeeded = false)
{
    QStringList items;
    items.reserve(columns.size());
    for (const ColumnInfo &column : columns) {
        const QString name = quote(column.name);
        if (castOnlyWhereNeeded && textIsOutputText(column.typeOID))
            items.append(name);
        else
            items.append(name + u"::text AS "_s + name);
    }
    return u"SELECT "_s + items.join(u", ") + u" FROM "_s + SQLIdentifier::qualified(schema, table);
}

} // namespace

SQLFragment select(QStringView schema, QStringView table, const QList<ColumnInfo> &columns,
                   const std::optional<SQLFragment> &filter, const std::optional<QString> &rawWhere,
                   const QList<SortDescriptor> &sort, qint64 limit, qint64 offset,
                   const QStringList &keyColumns)
{
    SQLFragment where = whereClause(filter, rawWhere);

    QString sql = selectFrom(schema, table, columns) + where.sql;
    // Sort by the table's own columns: a bare name would mean the output
    // column of the same name, which is text, so 10 would sort before 9.
    const QString qualifiedTable = SQLIdentifier::qualified(schema, table) + u'.';
    QStringList keys;
    QStringList sorted;
    for (const SortDescriptor &key : sort) {
        keys.append(qualifiedTable + quote(key.column) + (key.byText ? u"::text"_s : QString())
                    + (key.ascending ? u" ASC"_s : u" DESC"_s));
        sorted.append(key.column);
    }
    for (const QString &column : keyColumns) {
        if (!sorted.contains(column))
            keys.append(qualifiedTable + quote(column) + u" ASC"_s);
    }
    if (!keys.isEmpty())
        sql += u" ORDER BY "_s + keys.join(u", ");
    sql += u" LIMIT "_s + QString::number(limit) + u" OFFSET "_s + QString::number(offset);
    return SQLFragment{sql, std::move(where.parameters)};
}

SQLFragment selectAll(QStringView schema, QStringView table, const QList<ColumnInfo> &columns)
{
    return SQLFragment{selectFrom(schema, table, columns, true), {}};
}

SQLFragment exactCount(QStringView schema, QStringView table, const std::optional<SQLFragment> &filter,
                       const std::optional<QString> &rawWhere)
{
    SQLFragment where = whereClause(filter, rawWhere);
    return SQLFragment{u"SELECT count(*)::text FROM "_s + SQLIdentifier::qualified(schema, table) + where.sql,
                       std::move(where.parameters)};
}

} // namespace varn::BrowseSQL
