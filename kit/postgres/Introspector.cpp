/*
 * Reads a PostgreSQL server's system catalogs into plain records. Each public Introspector method
 * runs one fixed statement through the shared DatabaseSession and wraps the result, with the
 * session's type map, in an Answer. It then turns each row into a record through a reader passed
 * to records(). A row whose kind or object id a reader cannot accept is dropped without failing
 * the call, but a list column that cannot be decoded throws CatalogListError.
 * columnsAndKeyConstraints is the one method that pipelines two statements, and its second answer
 * needs the columns read from the first.
 */
#include "Introspector.h"

#include "core/NumberText.h"
#include "postgres/PGCellBuffer.h"
#include "postgres/PGTextArray.h"
#include "postgres/PGValueConversions.h"
#include "postgres/PGValueDecoder.h"

#include <QLatin1StringView>
#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>
#include <utility>

namespace varn {

namespace {

// The statements, byte for byte: single line feeds, no final line feed.

constexpr char databasesSQL[] = R"sql(SELECT datname, pg_get_userbyid(datdba), datistemplate, datallowconn
FROM pg_database ORDER BY datname)sql";

// The third column flags the catalog schemas and every name starting with the literal "pg_", since
// the backslash makes LIKE match the underscore itself. ORDER BY 3 puts user schemas (false)
// before system ones (true), each group sorted by name; pg_toast never appears.
constexpr char schemasSQL[] = R"sql(SELECT n.nspname, pg_get_userbyid(n.nspowner),
       (n.nspname IN ('pg_catalog', 'information_schema') OR n.nspname LIKE 'pg\_%')
FROM pg_namespace n
WHERE n.nspname <> 'pg_toast'
ORDER BY 3, 1)sql";

// The oid is cast to int8 so that Answer::oid can read and range-check it, and relkind is cast to
// text for relationKindFromText. The last column is true only for an ordinary table that some
// other table inherits from. Only the six listed kinds are returned, by name within the schema
// given as $1.
constexpr char relationsSQL[] = R"sql(SELECT c.oid::int8, n.nspname, c.relname, c.relkind::text,
       pg_get_userbyid(c.relowner), obj_description(c.oid, 'pg_class'),
       c.reltuples::int8, pg_total_relation_size(c.oid),
       c.relispartition, c.relrowsecurity,
       c.relkind = 'r' AND EXISTS (SELECT 1 FROM pg_inherits i WHERE i.inhparent = c.oid)
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE n.nspname = $1 AND c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S')
ORDER BY c.relname)sql";

// The default and the comment come from single-row lookups by key, not
// from joins or col_description(): the server plans and runs these in about
// half the time, which a table's opening waits for.
constexpr char columnsSQL[] = R"sql(SELECT a.attnum::int8, a.attname, a.atttypid::int8,
       format_type(a.atttypid, a.atttypmod),
       NOT a.attnotnull,
       CASE WHEN a.atthasdef THEN (SELECT pg_get_expr(ad.adbin, ad.adrelid) FROM pg_attrdef ad
                                   WHERE ad.adrelid = a.attrelid AND ad.adnum = a.attnum) END,
       a.attidentity <> '', NULLIF(a.attidentity, '')::text,
       a.attgenerated <> '',
       (SELECT d.description FROM pg_description d
        WHERE d.objoid = a.attrelid AND d.classoid = 'pg_class'::regclass AND d.objsubid = a.attnum)
FROM pg_attribute a
WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attnum)sql";

// The columns ORDER BY refuses by themselves: those whose type has no
// default btree operator class, as the server looks it up (the type's
// own, or the one class a type binary-coercible to it uses), where a
// domain stands for its base type and an array or a composite needs every
// element or field type ordered. Enums, ranges and multiranges always are.
constexpr char unorderedColumnsSQL[] = R"sql(SELECT a.attname
FROM pg_catalog.pg_attribute a
WHERE a.attrelid = $1::oid AND a.attnum > 0 AND NOT a.attisdropped
  AND EXISTS (
    WITH RECURSIVE type_parts(t) AS (
        SELECT a.atttypid
      UNION
        SELECT inner_type
        FROM type_parts p
        JOIN pg_catalog.pg_type ty ON ty.oid = p.t,
        LATERAL unnest(CASE
            WHEN ty.typtype = 'd' THEN ARRAY[ty.typbasetype]
            WHEN ty.typtype = 'c' THEN ARRAY(SELECT f.atttypid FROM pg_catalog.pg_attribute f
                                             WHERE f.attrelid = ty.typrelid AND f.attnum > 0 AND NOT f.attisdropped)
            WHEN ty.typelem <> 0 AND ty.typsubscript = 'pg_catalog.array_subscript_handler'::pg_catalog.regproc
                THEN ARRAY[ty.typelem]
        END) AS inner_type
    )
    SELECT FROM type_parts p
    JOIN pg_catalog.pg_type ty ON ty.oid = p.t
    WHERE ty.typtype NOT IN ('d', 'c', 'e', 'r', 'm')
      AND NOT (ty.typelem <> 0 AND ty.typsubscript = 'pg_catalog.array_subscript_handler'::pg_catalog.regproc)
      AND NOT EXISTS (SELECT FROM pg_catalog.pg_opclass o
                      JOIN pg_catalog.pg_am am ON am.oid = o.opcmethod
                      WHERE am.amname = 'btree' AND o.opcdefault AND o.opcintype = ty.oid)
      AND NOT (SELECT count(o.oid) = 1 OR count(o.oid) FILTER (WHERE it.typispreferred) = 1
               FROM pg_catalog.pg_opclass o
               JOIN pg_catalog.pg_am am ON am.oid = o.opcmethod
               JOIN pg_catalog.pg_cast k ON k.castsource = ty.oid AND k.casttarget = o.opcintype
                                        AND k.castmethod = 'b' AND k.castcontext = 'i'
               JOIN pg_catalog.pg_type it ON it.oid = o.opcintype
               WHERE am.amname = 'btree' AND o.opcdefault))
ORDER BY a.attnum)sql";

// Key columns are unnested WITH ORDINALITY so the names keep the constraint's own column order,
// and COALESCE turns a constraint without columns into an empty list rather than NULL. The
// referenced table, written as schema.table, is filled only for foreign keys.
constexpr char constraintsSQL[] = R"sql(SELECT con.conname, con.contype::text,
       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)
                 FROM unnest(con.conkey) WITH ORDINALITY AS u(attnum, ord)
                 JOIN pg_attribute att
                   ON att.attrelid = con.conrelid AND att.attnum = u.attnum), '{}'),
       pg_get_constraintdef(con.oid, true),
       CASE WHEN con.contype = 'f' THEN
           (SELECT n2.nspname || '.' || c2.relname
            FROM pg_class c2 JOIN pg_namespace n2 ON n2.oid = c2.relnamespace
            WHERE c2.oid = con.confrelid)
       END,
       con.condeferrable, con.convalidated
FROM pg_constraint con
WHERE con.conrelid = $1::oid
ORDER BY con.contype, con.conname)sql";

// The constraints a row's key is chosen from, in the same order and shape
// as above, without what only the structure shows: the definition is empty
// and no other table is named. Half the work of the server's.
constexpr char keyConstraintsSQL[] = R"sql(SELECT con.conname, con.contype::text,
       COALESCE((SELECT array_agg(att.attname ORDER BY u.ord)
                 FROM unnest(con.conkey) WITH ORDINALITY AS u(attnum, ord)
                 JOIN pg_attribute att
                   ON att.attrelid = con.conrelid AND att.attnum = u.attnum), '{}'),
       '', NULL::text,
       con.condeferrable, con.convalidated
FROM pg_constraint con
WHERE con.conrelid = $1::oid AND con.contype IN ('p', 'u')
ORDER BY con.contype, con.conname)sql";

// The same constraints with their columns as numbers, for a read that has
// the table's columns at hand to name them: the server's lookup of each
// name doubles the cost of the statement.
constexpr char keyConstraintNumbersSQL[] = R"sql(SELECT con.conname, con.contype::text, con.conkey::text,
       con.condeferrable, con.convalidated
FROM pg_constraint con
WHERE con.conrelid = $1::oid AND con.contype IN ('p', 'u')
ORDER BY con.contype, con.conname)sql";

// Key definitions run over 1..indnkeyatts, so INCLUDE columns are left out. indkey is subscripted
// from zero, hence k.n - 1; an expression key's entry there is 0, which numbers() also yields for
// unreadable text.
constexpr char indexesSQL[] = R"sql(SELECT c.relname, am.amname, i.indisunique, i.indisprimary,
       i.indpred IS NOT NULL,
       pg_get_indexdef(i.indexrelid, 0, true),
       COALESCE((SELECT array_agg(pg_get_indexdef(i.indexrelid, k.n::int, true) ORDER BY k.n)
                 FROM generate_series(1, i.indnkeyatts) AS k(n)), '{}'),
       pg_relation_size(i.indexrelid),
       COALESCE((SELECT array_agg(op.opcname ORDER BY u.ord)
                 FROM unnest(i.indclass) WITH ORDINALITY AS u(opcoid, ord)
                 JOIN pg_opclass op ON op.oid = u.opcoid), '{}'),
       COALESCE((SELECT array_agg(i.indkey[k.n - 1]::text ORDER BY k.n)
                 FROM generate_series(1, i.indnkeyatts) AS k(n)), '{}')
FROM pg_index i
JOIN pg_class c ON c.oid = i.indexrelid
JOIN pg_am am ON am.oid = c.relam
WHERE i.indrelid = $1::oid
ORDER BY c.relname)sql";

// Internal triggers are skipped, and any enabled mode other than 'D' (disabled) counts as enabled.
constexpr char triggersSQL[] = R"sql(SELECT tgname, pg_get_triggerdef(oid, true), tgenabled <> 'D'
FROM pg_trigger
WHERE tgrelid = $1::oid AND NOT tgisinternal
ORDER BY tgname)sql";

// The command letter is spelled out as a statement name, and the role set holding only oid 0 is
// reported as the single role "public". Otherwise roles are sorted by name, and none found gives
// an empty list.
constexpr char policiesSQL[] = R"sql(SELECT polname,
       CASE polcmd WHEN '*' THEN 'ALL' WHEN 'r' THEN 'SELECT' WHEN 'a' THEN 'INSERT'
                   WHEN 'w' THEN 'UPDATE' WHEN 'd' THEN 'DELETE' END,
       CASE WHEN polroles = '{0}'::oid[] THEN ARRAY['public']
            ELSE COALESCE((SELECT array_agg(rolname ORDER BY rolname)
                           FROM pg_roles WHERE oid = ANY(polroles)), '{}')
       END,
       pg_get_expr(polqual, polrelid),
       pg_get_expr(polwithcheck, polrelid),
       polpermissive
FROM pg_policy
WHERE polrelid = $1::oid
ORDER BY polname)sql";

// pg_get_function_result gives NULL for procedures, which COALESCE turns into an empty result
// type; the routine kind letter becomes a word.
constexpr char routinesSQL[] = R"sql(SELECT n.nspname, p.proname,
       CASE p.prokind WHEN 'f' THEN 'function' WHEN 'p' THEN 'procedure'
                      WHEN 'a' THEN 'aggregate' WHEN 'w' THEN 'window' END,
       pg_get_function_identity_arguments(p.oid),
       COALESCE(pg_get_function_result(p.oid), ''),
       l.lanname
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
JOIN pg_language l ON l.oid = p.prolang
WHERE n.nspname = $1
ORDER BY p.proname)sql";

// Looks one sequence up by schema and name; pg_sequences shows last_value as NULL when the
// sequence has not been used yet or the user may not read it.
constexpr char sequenceDetailSQL[] = R"sql(SELECT last_value, start_value, increment_by, min_value, max_value, cache_size, cycle
FROM pg_sequences WHERE schemaname = $1 AND sequencename = $2)sql";

// Asks for the pretty-printed form of the view's query, bound to the relation oid as $1.
constexpr char viewDefinitionSQL[] = R"sql(SELECT pg_get_viewdef($1::oid, true))sql";


// The statements are plain ASCII, so reading them as Latin-1 gives the same characters as QString
// text.
QString sqlText(const char *sql)
{
    return QLatin1StringView(sql);
}

// One answer and the readings of its cells by position (0 is the first
// column of the statement).
class Answer
{
public:
    // Keeps the type map next to the result so array() can still decode binary cells after the
    // session has moved on.
    Answer(QueryResult result, PGTypeMap typeMap)
        : m_result(std::move(result)), m_typeMap(std::move(typeMap))
    {
    }

    qsizetype rowCount() const { return m_result.rowCount(); }
    ResultRow row(qsizetype index) const { return m_result.row(index); }

    // A missing cell reads as NULL, never out of bounds.
    static PGValue cell(const ResultRow &row, qsizetype column)
    {
        // Readers can ask for any position: past the row's last value they get NULL, and the
        // conversions decide what that reads as.
        return column < row.values.size() ? row.values[column] : PGValue::null();
    }

    static QString text(const ResultRow &row, qsizetype column) { return cell(row, column).displayText(); }

    // Unlike text(), keeps a NULL cell apart from an empty string, for columns such as comments
    // and defaults that may be absent.
    static std::optional<QString> optionalText(const ResultRow &row, qsizetype column)
    {
        const PGValue value = cell(row, column);
        if (value.isNull())
            return std::nullopt;
        return value.displayText();
    }

    static bool flag(const ResultRow &row, qsizetype column) { return boolValue(cell(row, column)); }
    static qint64 integer(const ResultRow &row, qsizetype column) { return intValue(cell(row, column)); }

    // None outside 0..4294967295: no server sends that, so the row is not
    // trusted.
    static std::optional<quint32> oid(const ResultRow &row, qsizetype column)
    {
        // For example 4294967295 is accepted, while 4294967296 or -1 gives no oid and the reader
        // drops its row.
        const qint64 value = integer(row, column);
        if (value < 0 || value > qint64(std::numeric_limits<quint32>::max()))
            return std::nullopt;
        return quint32(value);
    }

    // List columns are name[] and text[] arrays in binary form, decoded to
    // array text through the session's type map. A map that does not know
    // the array type leaves the bytes undecoded; they are decoded here as
    // an array, since reading them as no elements would lose keys.
    QStringList array(const ResultRow &row, qsizetype column) const
    {
        // A cell the type map already decoded carries its array text, so it only needs parsing.
        const PGValue value = cell(row, column);
        if (value.caseOf() != PGValue::Case::UnknownBinary)
            return PGTextArray::parse(value.displayText());
        const QByteArray &bytes = value.bytes();
        PGCellBuffer buffer(bytes.constData(), bytes.size());
        const std::optional<PGValue> decoded = PGValueDecoder(m_typeMap).decodeArray(buffer);
        // A decode that fails or leaves bytes unread throws, naming the column from the result's
        // header, or an empty name if the position is past it.
        if (!decoded || !buffer.atEnd())
            throw CatalogListError(column < m_result.columns.size() ? m_result.columns[column].name : QString());
        return PGTextArray::parse(decoded->displayText());
    }

private:
    QueryResult m_result;
    PGTypeMap m_typeMap;
};


// The numbers of a list column; an entry that is not one reads as 0, as
// an expression key does.
QList<qint64> numbers(const QStringList &texts)
{
    // Example: {"3", "0", "x"} reads as 3, 0, 0.
    QList<qint64> list;
    list.reserve(texts.size());
    for (const QString &text : texts)
        list.append(parseInt64Strict(text).value_or(0));
    return list;
}

// Runs the statement at once on the session and pairs the result with the session's current type
// map.
Answer run(DatabaseSession &session, const char *sql, const SQLParameters &parameters = {})
{
    QueryResult result = session.execute(sqlText(sql), parameters);
    return Answer(std::move(result), session.typeMap());
}

// The oid goes as decimal text, which each statement casts back with $1::oid.
SQLParameters oidParameter(quint32 oid)
{
    return {QString::number(oid)};
}

// Lets records() build a QList<T> both for readers that return T and for readers that return
// std::optional<T>.
template <typename T>
struct RecordOf
{
    using type = T;
};
template <typename T>
struct RecordOf<std::optional<T>>
{
    using type = T;
};

// One record per row in the server's order; a reader that gives none
// skips its row.
template <typename Read>
auto records(const Answer &answer, Read read)
{
    using Record = typename RecordOf<std::invoke_result_t<Read, const Answer &, const ResultRow &>>::type;
    // Room is reserved for every row, even though readers may skip some.
    QList<Record> list;
    list.reserve(answer.rowCount());
    for (qsizetype index = 0; index < answer.rowCount(); ++index) {
        // A plain record converts to an engaged optional, so only optional-returning readers can
        // skip a row.
        if (std::optional<Record> record = read(answer, answer.row(index)))
            list.append(std::move(*record));
    }
    return list;
}

// Rows of the columns statement.
QList<ColumnInfo> columnRecords(const Answer &result)
{
    return records(result,
                   [](const Answer &, const ResultRow &row) -> std::optional<ColumnInfo> {
                       // A column whose type oid is out of range is left out of the list
                       // altogether.
                       const std::optional<quint32> typeOID = Answer::oid(row, 2);
                       if (!typeOID)
                           return std::nullopt;
                       return ColumnInfo{
                           .position = Answer::integer(row, 0),
                           .name = Answer::text(row, 1),
                           .typeOID = *typeOID,
                           .typeName = Answer::text(row, 3),
                           .isNullable = Answer::flag(row, 4),
                           .defaultExpression = Answer::optionalText(row, 5),
                           .isIdentity = Answer::flag(row, 6),
                           .identityKind = Answer::optionalText(row, 7),
                           .isGenerated = Answer::flag(row, 8),
                           .comment = Answer::optionalText(row, 9),
                       };
                   });
}

// Rows of the constraints statement, or of the key's.
QList<ConstraintInfo> constraintRecords(const Answer &result)
{
    // Rows come from either constraints statement: in the key statement the definition is an empty
    // string and the referenced table NULL, so both read the same way.
    return records(result, [](const Answer &answer, const ResultRow &row) -> std::optional<ConstraintInfo> {
        // Constraint triggers ("t") and kinds of newer servers are not ours.
        const std::optional<ConstraintKind> kind = constraintKindFromText(Answer::text(row, 1));
        if (!kind)
            return std::nullopt;
        return ConstraintInfo{
            .name = Answer::text(row, 0),
            .kind = *kind,
            .columns = answer.array(row, 2),
            .definition = Answer::text(row, 3),
            .referencedTable = Answer::optionalText(row, 4),
            .isDeferrable = Answer::flag(row, 5),
            .isValidated = Answer::flag(row, 6),
        };
    });
}

// Rows of the key constraints statement by numbers, each column named by
// its number among `columns`.
QList<ConstraintInfo> keyConstraintRecords(const Answer &result, const QList<ColumnInfo> &columns)
{
    // The key columns come as array text such as "{2,1}". Each number is matched to a column
    // position; with column 1 "id" and column 2 "tenant" this gives tenant, id. A number with no
    // matching column, such as 0 from unreadable text, adds no name.
    return records(result, [&columns](const Answer &, const ResultRow &row) -> std::optional<ConstraintInfo> {
        const std::optional<ConstraintKind> kind = constraintKindFromText(Answer::text(row, 1));
        if (!kind)
            return std::nullopt;
        QStringList names;
        for (const qint64 number : numbers(PGTextArray::parse(Answer::text(row, 2)))) {
            const auto column = std::find_if(columns.cbegin(), columns.cend(),
                                             [number](const ColumnInfo &c) { return c.position == number; });
            if (column != columns.cend())
                names.append(column->name);
        }
        return ConstraintInfo{
            .name = Answer::text(row, 0),
            .kind = *kind,
            .columns = names,
            .definition = QString(),
            .referencedTable = std::nullopt,
            .isDeferrable = Answer::flag(row, 3),
            .isValidated = Answer::flag(row, 4),
        };
    });
}

} // namespace

// Puts the offending column's name into a message meant for the user.
QString CatalogListError::userDescription() const
{
    return QStringLiteral("The server's catalog answer could not be read: column \"%1\" is not a list.").arg(column);
}

// Every query goes through this one shared session, so the session must outlive no call made
// through it.
Introspector::Introspector(std::shared_ptr<DatabaseSession> session)
    : m_session(std::move(session))
{
}

QList<DatabaseInfo> Introspector::databases() const
{
    // Each row becomes one record, in name order as the statement sorts them.
    return records(run(*m_session, databasesSQL), [](const Answer &, const ResultRow &row) {
        return DatabaseInfo{
            .name = Answer::text(row, 0),
            .owner = Answer::text(row, 1),
            .isTemplate = Answer::flag(row, 2),
            .canConnect = Answer::flag(row, 3),
        };
    });
}

QList<SchemaInfo> Introspector::schemas() const
{
    // Rows arrive user schemas first, then system ones, each group by name.
    return records(run(*m_session, schemasSQL), [](const Answer &, const ResultRow &row) {
        return SchemaInfo{
            .name = Answer::text(row, 0),
            .owner = Answer::text(row, 1),
            .isSystem = Answer::flag(row, 2),
        };
    });
}

QList<RelationInfo> Introspector::relations(const QString &schema) const
{
    // The schema name is bound as $1 text.
    return records(run(*m_session, relationsSQL, {schema}),
                   [](const Answer &, const ResultRow &row) -> std::optional<RelationInfo> {
                       // The kind is checked before the oid, and failing either one drops the
                       // relation.
                       const std::optional<RelationKind> kind = relationKindFromText(Answer::text(row, 3));
                       if (!kind)
                           return std::nullopt;
                       const std::optional<quint32> oid = Answer::oid(row, 0);
                       if (!oid)
                           return std::nullopt;
                       return RelationInfo{
                           .oid = *oid,
                           .schema = Answer::text(row, 1),
                           .name = Answer::text(row, 2),
                           .kind = *kind,
                           .owner = Answer::text(row, 4),
                           .comment = Answer::optionalText(row, 5),
                           .estimatedRowCount = Answer::integer(row, 6),
                           .totalSizeBytes = Answer::integer(row, 7),
                           .isPartition = Answer::flag(row, 8),
                           .hasRowLevelSecurity = Answer::flag(row, 9),
                           .hasInheritanceChildren = Answer::flag(row, 10),
                       };
                   });
}

QList<ColumnInfo> Introspector::columns(quint32 relationOID) const
{
    // Uses the same row reader as the pipelined read, so both paths build identical column
    // records.
    return columnRecords(run(*m_session, columnsSQL, oidParameter(relationOID)));
}

QStringList Introspector::unorderedColumns(quint32 relationOID) const
{
    // Each row carries just the name of one column that ORDER BY cannot sort by itself.
    return records(run(*m_session, unorderedColumnsSQL, oidParameter(relationOID)),
                   [](const Answer &, const ResultRow &row) { return Answer::text(row, 0); });
}

QList<ConstraintInfo> Introspector::constraints(quint32 relationOID) const
{
    // Rows are ordered by constraint kind letter, then name.
    return constraintRecords(run(*m_session, constraintsSQL, oidParameter(relationOID)));
}

QList<ConstraintInfo> Introspector::keyConstraints(quint32 relationOID) const
{
    // Only primary and unique keys, with their columns named by the server.
    return constraintRecords(run(*m_session, keyConstraintsSQL, oidParameter(relationOID)));
}

// The first answer fills columns and the second reads *columns to name key columns, so the order
// of the statements array must match the order of answers. Both results are written into the
// caller's optionals as they arrive.
void Introspector::columnsAndKeyConstraints(quint32 relationOID, std::optional<QList<ColumnInfo>> &columns,
                                            std::optional<QList<ConstraintInfo>> &keyConstraints) const
{
    // The columns statement must come first, because keyConstraintRecords depends on its result.
    const std::array<const char *, 2> statements = {columnsSQL, keyConstraintNumbersSQL};
    std::size_t sent = 0;
    std::size_t answered = 0;
    // Outside a transaction the two share an implicit one; both only read.
    const PGTypeMap typeMap = m_session->typeMap();
    // Hands out each statement once, bound to the same oid, then nothing, which ends the sending.
    const auto next = [&]() -> std::optional<PipelineStatement> {
        if (sent == statements.size())
            return std::nullopt;
        return PipelineStatement{sqlText(statements[sent++]), oidParameter(relationOID)};
    };
    const auto answer = [&](const QueryResult &result) {
        const Answer read(result, typeMap);
        // answered counts the results: 0 means the columns answer, and any later one is the key
        // constraints.
        if (answered++ == 0)
            columns = columnRecords(read);
        else
            keyConstraints = keyConstraintRecords(read, *columns);
    };
    // next and answer capture locals by reference, so they are only valid for the length of this
    // call.
    m_session->executePipeline(next, answer);
}


QList<IndexInfo> Introspector::indexes(quint32 relationOID) const
{
    // Each index becomes one record, in index name order.
    return records(run(*m_session, indexesSQL, oidParameter(relationOID)),
                   [](const Answer &answer, const ResultRow &row) {
                       return IndexInfo{
                           .name = Answer::text(row, 0),
                           .method = Answer::text(row, 1),
                           .isUnique = Answer::flag(row, 2),
                           .isPrimary = Answer::flag(row, 3),
                           .isPartial = Answer::flag(row, 4),
                           .definition = Answer::text(row, 5),
                           .columns = answer.array(row, 6),
                           .sizeBytes = Answer::integer(row, 7),
                           .operatorClasses = answer.array(row, 8),
                           .keyColumnNumbers = numbers(answer.array(row, 9)),
                       };
                   });
}

QList<TriggerInfo> Introspector::triggers(quint32 relationOID) const
{
    // Each row gives the trigger's name, its rebuilt CREATE TRIGGER text and whether it fires.
    return records(run(*m_session, triggersSQL, oidParameter(relationOID)), [](const Answer &, const ResultRow &row) {
        return TriggerInfo{
            .name = Answer::text(row, 0),
            .definition = Answer::text(row, 1),
            .isEnabled = Answer::flag(row, 2),
        };
    });
}

QList<PolicyInfo> Introspector::policies(quint32 relationOID) const
{
    // The USING and WITH CHECK expressions stay absent when the policy has none.
    return records(run(*m_session, policiesSQL, oidParameter(relationOID)),
                   [](const Answer &answer, const ResultRow &row) {
                       return PolicyInfo{
                           .name = Answer::text(row, 0),
                           .command = Answer::text(row, 1),
                           .roles = answer.array(row, 2),
                           .usingExpression = Answer::optionalText(row, 3),
                           .checkExpression = Answer::optionalText(row, 4),
                           .isPermissive = Answer::flag(row, 5),
                       };
                   });
}

QList<RoutineInfo> Introspector::routines(const QString &schema) const
{
    // Routines of the schema bound as $1, by name; argumentTypes holds the identity argument list.
    return records(run(*m_session, routinesSQL, {schema}), [](const Answer &, const ResultRow &row) {
        return RoutineInfo{
            .schema = Answer::text(row, 0),
            .name = Answer::text(row, 1),
            .kind = Answer::text(row, 2),
            .argumentTypes = Answer::text(row, 3),
            .returnType = Answer::text(row, 4),
            .language = Answer::text(row, 5),
        };
    });
}

std::optional<SequenceDetail> Introspector::sequenceDetail(const QString &schema, const QString &name) const
{
    // No row means the schema and name match no sequence visible in pg_sequences.
    const Answer answer = run(*m_session, sequenceDetailSQL, {schema, name});
    if (answer.rowCount() == 0)
        return std::nullopt;
    const ResultRow row = answer.row(0);
    SequenceDetail detail;
    // lastValue stays unset while the server reports NULL, which keeps "never used" apart from any
    // real value.
    if (!Answer::cell(row, 0).isNull())
        detail.lastValue = Answer::integer(row, 0);
    detail.startValue = Answer::integer(row, 1);
    detail.increment = Answer::integer(row, 2);
    detail.minValue = Answer::integer(row, 3);
    detail.maxValue = Answer::integer(row, 4);
    detail.cacheSize = Answer::integer(row, 5);
    detail.cycles = Answer::flag(row, 6);
    return detail;
}

QString Introspector::viewDefinition(quint32 relationOID) const
{
    // With no row the result is an empty string, which the caller cannot tell from an empty
    // definition.
    const Answer answer = run(*m_session, viewDefinitionSQL, oidParameter(relationOID));
    if (answer.rowCount() == 0)
        return QString();
    return Answer::text(answer.row(0), 0);
}

} // namespace varn
