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

} // namespace MutationSQL

} // namespace varn
