#include "MutationSQL.h"

#include "CaseDescription.h"
#include "TypeCast.h"
#include "core/SQLIdentifier.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace varn {

QString MutationError::userDescription() const
{
    switch (m_case) {
    case Case::missingKeyValue: return caseDescription(u"missingKeyValue", u"column", m_column);
    case Case::notEditable: return u"notEditable"_s;
    case Case::nothingToSet: return u"nothingToSet"_s;
    }
    Q_UNREACHABLE();
}

namespace MutationSQL {

namespace {

QString placeholder(qint64 index)
{
    return u'$' + QString::number(index);
}

// "$n::type" for a value bound as parameter n. The cast leaves the column's
// modifier out, so an over-long text fails on assignment instead of being cut.
QString castPlaceholder(qint64 index, const QString &type)
{
    return placeholder(index) + u"::"_s + TypeCast::withoutModifier(type);
}

// The WHERE condition over the key columns, numbered from firstIndex; its
// parameters are appended to `parameters`.
QString keyPredicate(const RowIdentity &identity, const KeyValues &keyValues, const KeyTypes &keyTypes,
                     qint64 firstIndex, SQLParameters &parameters)
{
    const QStringList &columns = identity.keyColumns();
    if (columns.isEmpty())
        throw MutationError::notEditable();
    QStringList conditions;
    conditions.reserve(columns.size());
    qint64 index = firstIndex;
    for (const QString &column : columns) {
        const auto value = keyValues.constFind(column);
        if (value == keyValues.cend() || value->isNull())
            throw MutationError::missingKeyValue(column);
        parameters.append(value->loadableText());
        const auto type = keyTypes.constFind(column);
        if (type == keyTypes.cend())
            conditions.append(SQLIdentifier::quote(column) + u"::text = "_s + placeholder(index++));
        else
            conditions.append(SQLIdentifier::quote(column) + u" = "_s + castPlaceholder(index++, *type));
    }
    return conditions.join(u" AND ");
}

} // namespace

MutationStatement update(QStringView schema, QStringView table, const RowIdentity &identity,
                         const KeyValues &keyValues, const KeyTypes &keyTypes, const QList<Change> &changes)
{
    if (!identity.allowsEditing())
        throw MutationError::notEditable();
    if (changes.isEmpty())
        throw MutationError::nothingToSet();

    MutationStatement statement;
    QStringList items;
    items.reserve(changes.size());
    qint64 index = 1;
    for (const Change &change : changes) {
        const QString column = SQLIdentifier::quote(change.column);
        if (change.value.isNull()) {
            items.append(column + u" = NULL"_s);
            continue;
        }
        items.append(column + u" = "_s + castPlaceholder(index++, change.type));
        statement.parameters.append(change.value.loadableText());
    }
    const QString predicate = keyPredicate(identity, keyValues, keyTypes, index, statement.parameters);
    statement.sql = u"UPDATE "_s + SQLIdentifier::qualified(schema, table) + u" SET "_s + items.join(u", ")
        + u" WHERE "_s + predicate;
    return statement;
}

MutationStatement delete_(QStringView schema, QStringView table, const RowIdentity &identity,
                          const KeyValues &keyValues, const KeyTypes &keyTypes)
{
    if (!identity.allowsEditing())
        throw MutationError::notEditable();
    MutationStatement statement;
    const QString predicate = keyPredicate(identity, keyValues, keyTypes, 1, statement.parameters);
    statement.sql = u"DELETE FROM "_s + SQLIdentifier::qualified(schema, table) + u" WHERE "_s + predicate;
    return statement;
}

MutationStatement insert(QStringView schema, QStringView table, const QList<InsertValue> &values)
{
    MutationStatement statement;
    const QString target = SQLIdentifier::qualified(schema, table);
    if (values.isEmpty()) {
        statement.sql = u"INSERT INTO "_s + target + u" DEFAULT VALUES"_s;
        return statement;
    }
    QStringList columns;
    QStringList items;
    columns.reserve(values.size());
    items.reserve(values.size());
    qint64 index = 1;
    for (const InsertValue &entry : values) {
        columns.append(SQLIdentifier::quote(entry.column));
        if (!entry.value) {
            items.append(u"DEFAULT"_s);
        } else if (entry.value->isNull()) {
            items.append(u"NULL"_s);
        } else {
            items.append(castPlaceholder(index++, entry.type));
            statement.parameters.append(entry.value->loadableText());
        }
    }
    statement.sql = u"INSERT INTO "_s + target + u" ("_s + columns.join(u", ") + u") VALUES ("_s + items.join(u", ")
        + u')';
    return statement;
}

QString copyFrom(QStringView schema, QStringView table, const QStringList &columns)
{
    QStringList quoted;
    quoted.reserve(columns.size());
    for (const QString &column : columns)
        quoted.append(SQLIdentifier::quote(column));
    return u"COPY "_s + SQLIdentifier::qualified(schema, table) + u" ("_s + quoted.join(u", ")
        + u") FROM STDIN"_s;
}

void appendCopyField(QByteArray &data, std::optional<QByteArrayView> utf8)
{
    if (!utf8) {
        data.append("\\N");
        return;
    }
    const char *from = utf8->data();
    const char *const end = from + utf8->size();
    // Plain bytes go in runs up to the next one to escape.
    const auto plain = [](char c) { return c != '\\' && c != '\t' && c != '\n' && c != '\r'; };
    while (from < end) {
        const char *stop = from;
        while (stop < end && plain(*stop))
            ++stop;
        data.append(from, stop - from);
        if (stop == end)
            break;
        switch (*stop) {
        case '\\': data.append("\\\\"); break;
        case '\t': data.append("\\t"); break;
        case '\n': data.append("\\n"); break;
        default: data.append("\\r"); break;
        }
        from = stop + 1;
    }
}

MutationStatement copyStoresAsInsert(QStringView schema, QStringView table, const QStringList &columns)
{
    // Bits of pg_trigger.tgtype, as the server defines them.
    constexpr int triggerTypeRow = 1 << 0;
    constexpr int triggerTypeBefore = 1 << 1;
    constexpr int triggerTypeInsert = 1 << 2;
    // Objects below this id come with the server; users' types start here.
    constexpr int firstNormalObjectId = 16384;

    MutationStatement statement;
    statement.parameters.append(SQLIdentifier::qualified(schema, table));
    QStringList placeholders;
    for (const QString &column : columns) {
        statement.parameters.append(column);
        placeholders.append(placeholder(statement.parameters.size()));
    }
    // Triggers: one INSERT per row fires AFTER ROW triggers (constraint
    // triggers among them) after each row, a COPY only after the last, so
    // that each would see the rows that follow its own. Only BEFORE ROW
    // triggers fire row by row in both, and the check of a foreign key to
    // a table outside this one's partition tree, which no row of the file
    // can add to; unless a BEFORE ROW trigger could, by writing it.
    // Statement triggers fire once per INSERT but once per COPY.
    //
    // Columns: the element (of an array) of the base (of a domain) decides
    // how a text is read; a domain over a domain is not followed.
    //
    // A relation that is gone gives no row instead of an error, so that the
    // INSERTs report it as they always did.
    statement.sql = uR"(WITH target AS (
  SELECT c.* FROM pg_catalog.pg_class c WHERE c.oid = pg_catalog.to_regclass($1)
), family AS (
  SELECT r.root AS relid FROM target c, LATERAL (SELECT coalesce(pg_catalog.pg_partition_root(c.oid), c.oid) AS root) r
  UNION SELECT p.relid FROM target c,
    LATERAL pg_catalog.pg_partition_tree(coalesce(pg_catalog.pg_partition_root(c.oid), c.oid)) p
), insert_triggers AS (
  SELECT t.tgtype & %2 <> 0 AND t.tgtype & %3 <> 0 AND t.tgconstraint = 0 AS before_row,
         t.tgisinternal AND EXISTS (SELECT FROM pg_catalog.pg_constraint k
                                    WHERE k.oid = t.tgconstraint AND k.contype = 'f'
                                      AND k.confrelid NOT IN (SELECT relid FROM family)) AS foreign_key_elsewhere
  FROM pg_catalog.pg_trigger t, target c
  WHERE t.tgtype & %1 <> 0
    AND (t.tgrelid = c.oid OR t.tgrelid IN (SELECT p.relid FROM pg_catalog.pg_partition_tree(c.oid) p))
)
SELECT c.relkind IN ('r', 'p') AND NOT c.relhasrules AND NOT c.relrowsecurity
  AND NOT EXISTS (SELECT FROM insert_triggers WHERE NOT before_row AND NOT foreign_key_elsewhere)
  AND NOT (EXISTS (SELECT FROM insert_triggers WHERE before_row)
           AND EXISTS (SELECT FROM insert_triggers WHERE foreign_key_elsewhere))
  AND NOT EXISTS (
    SELECT FROM pg_catalog.pg_attribute a
      JOIN pg_catalog.pg_type ty ON ty.oid = a.atttypid
      JOIN pg_catalog.pg_type b ON b.oid = CASE WHEN ty.typtype = 'd' THEN ty.typbasetype ELSE ty.oid END
      JOIN pg_catalog.pg_type e ON e.oid = CASE WHEN b.typlen = -1 AND b.typelem <> 0 THEN b.typelem ELSE b.oid END
    WHERE a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped AND a.attname IN (%5)
      AND (a.attidentity = 'a' OR a.attgenerated <> ''
           OR NOT (e.typtype = 'e' OR (e.oid < %4 AND e.typtype IN ('b', 'r', 'm')))
           OR e.oid IN ('pg_catalog.regclass'::pg_catalog.regtype, 'pg_catalog."char"'::pg_catalog.regtype)
           OR (e.oid = 'pg_catalog.interval'::pg_catalog.regtype AND (a.atttypmod <> -1 OR ty.typtypmod <> -1))))
FROM target c)"_s.arg(QString::number(triggerTypeInsert), QString::number(triggerTypeRow),
                        QString::number(triggerTypeBefore), QString::number(firstNormalObjectId),
                        placeholders.join(u", "));
    return statement;
}

} // namespace MutationSQL

} // namespace varn
