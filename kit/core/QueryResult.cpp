#include "QueryResult.h"

#include "HashCombine.h"
#include "JsonFields.h"
#include "UuidText.h"

namespace varn {

size_t qHash(const ResultColumn &c, size_t seed)
{
    return hashing::hashFields(seed, c.name, c.typeOID, c.typeName, c.kind);
}

size_t qHash(const ResultRow &row, size_t seed)
{
    return hashing::hashFields(seed, row.values);
}

PGServerError::PGServerError(const QString &severity, const QString &sqlState, const QString &message,
                             std::optional<QString> detail, std::optional<QString> hint,
                             std::optional<qint64> position)
    : severity(severity)
    , sqlState(sqlState)
    , message(message)
    , detail(std::move(detail))
    , hint(std::move(hint))
    , position(position)
{
}

bool PGServerError::isFailedTransaction() const
{
    return sqlState == u"25P02";
}

QString PGServerError::userDescription() const
{
    QString text = severity + QStringLiteral(": ") + message;
    if (detail)
        text += QStringLiteral("\nDetail: ") + *detail;
    if (hint)
        text += QStringLiteral("\nHint: ") + *hint;
    text += QStringLiteral("\n[") + sqlState + u']';
    return text;
}

size_t qHash(const QueryHistoryEntry &e, size_t seed)
{
    return hashing::hashFields(seed, e.id, e.sql, e.executedAt, e.durationSeconds, e.succeeded, e.connectionName);
}

QJsonObject toJson(const QueryHistoryEntry &e)
{
    QJsonObject object;
    object.insert(u"id", uuidUpperText(e.id));
    object.insert(u"sql", e.sql);
    object.insert(u"executedAt", e.executedAt.seconds);
    object.insert(u"durationSeconds", e.durationSeconds);
    object.insert(u"succeeded", e.succeeded);
    object.insert(u"connectionName", e.connectionName);
    return object;
}

std::optional<QueryHistoryEntry> queryHistoryEntryFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto id = jsonReadUuid(object, u"id");
    const auto sql = jsonReadString(object, u"sql");
    const auto executedAt = jsonReadDate(object, u"executedAt");
    const auto durationSeconds = jsonReadDouble(object, u"durationSeconds");
    const auto succeeded = jsonReadBool(object, u"succeeded");
    const auto connectionName = jsonReadString(object, u"connectionName");
    if (!id || !sql || !executedAt || !durationSeconds || !succeeded || !connectionName)
        return std::nullopt;
    return QueryHistoryEntry{*id, *sql, *executedAt, *durationSeconds, *succeeded, *connectionName};
}

} // namespace varn
