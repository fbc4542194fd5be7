// The nearest-neighbour builder's rules without widgets: generated SQL,
// expected dimensions, validation, index notes and the offered metrics.

#include "query/VectorQueryModel.h"
#include "WorkspaceFixture.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace varn;
using namespace varn::testing;

namespace {

// Test OIDs for pgvector's three types. Column definitions use the same numbers, so the model can
// tell the types apart.
constexpr quint32 vectorOID = 90001;
constexpr quint32 halfvecOID = 90002;
constexpr quint32 sparsevecOID = 90003;
// Domains: over vector, over sparsevec, and over the first domain.
constexpr quint32 vectorDomainOID = 90011;
// A domain over sparsevec, whose vectors must use the sparse form.
constexpr quint32 sparseDomainOID = 90012;
// A domain over the vector domain, so finding its base type takes two steps.
constexpr quint32 domainOfDomainOID = 90013;

// The three pgvector types and three domains, all in public. Domains are marked by typeType 'd'
// and point to their base through baseOID.
PGTypeMap vectorTypes()
{
    PGTypeInfo vector;
    vector.oid = vectorOID;
    vector.name = QStringLiteral("vector");
    vector.namespaceName = QStringLiteral("public");
    PGTypeInfo halfvec = vector;
    halfvec.oid = halfvecOID;
    halfvec.name = QStringLiteral("halfvec");
    PGTypeInfo sparsevec = vector;
    sparsevec.oid = sparsevecOID;
    sparsevec.name = QStringLiteral("sparsevec");
    // Builds a domain entry. Only the OID, name, schema, kind and base are set.
    const auto domain = [](quint32 oid, const char *name, quint32 base) {
        PGTypeInfo info;
        info.oid = oid;
        info.name = QString::fromLatin1(name);
        info.namespaceName = QStringLiteral("public");
        info.typeType = u'd';
        info.baseOID = base;
        return info;
    };
    return PGTypeMap({vector, halfvec, sparsevec, domain(vectorDomainOID, "embedding3", vectorOID),
                      domain(sparseDomainOID, "sparse5", sparsevecOID),
                      domain(domainOfDomainOID, "short_embedding", vectorDomainOID)});
}

// id, body, created, embedding vector(3), extra
QList<ColumnInfo> itemsColumns(const QString &vectorType = QStringLiteral("vector(3)"))
{
    // The embedding column's OID follows its type name: halfvec for names starting with "halfvec",
    // vector otherwise. The jsonb column comes fifth, so it falls outside the first four listed.
    return {sampleColumn(1, "id", 20, "bigint"), sampleColumn(2, "body", 25, "text"),
            sampleColumn(3, "created", 1184, "timestamp with time zone"),
            sampleColumn(4, "embedding", vectorType.startsWith("halfvec") ? halfvecOID : vectorOID, vectorType),
            sampleColumn(5, "extra", 3802, "jsonb")};
}

// An index of the items table as the catalog describes it: the key as the
// server writes it (a name in quotes when it needs them, or an expression
// in brackets) and the key's column number, 0 for an expression.
IndexInfo vectorIndex(const QString &name, const QString &method, const QString &opclass,
                      const QString &key = QStringLiteral("embedding"), qint64 columnNumber = 4,
                      const QString &predicate = QString())
{
    // One key column and one operator class per index.
    IndexInfo index;
    index.name = name;
    index.method = method;
    index.operatorClasses = {opclass};
    index.columns = {key};
    index.keyColumnNumbers = {columnNumber};
    // An index counts as partial exactly when a predicate is given. Its definition then ends in a
    // WHERE clause.
    index.isPartial = !predicate.isEmpty();
    // For example, vectorIndex("a_idx", "hnsw", "vector_ip_ops") gives "CREATE INDEX a_idx ON
    // public.items USING hnsw (embedding vector_ip_ops)".
    index.definition = QStringLiteral("CREATE INDEX %1 ON public.items USING %2 (%3 %4)")
                           .arg(name, method, key, opclass);
    if (index.isPartial)
        index.definition += QStringLiteral(" WHERE ") + predicate;
    return index;
}

// The model has no workspace, so it offers only the three base metrics and never L1.
class VectorQueryModelTest : public ::testing::Test
{
protected:
    VectorQueryModel model{nullptr};
    RelationInfo items = sampleRelation(42, "public", "items");
};

// The query vector and the limit are $1 and $2. The vector is cast to the column's own type, and
// the distance is cast to float8.
TEST_F(VectorQueryModelTest, GeneratedSQLForTheExampleTable)
{
    model.configure(items, itemsColumns(), vectorTypes());
    ASSERT_TRUE(model.selectedColumn());
    EXPECT_EQ(model.selectedColumn()->name, "embedding");
    EXPECT_EQ(model.vectorColumns().size(), 1);
    // The fifth column, "extra", is left out of the returned columns.
    EXPECT_EQ(model.returnColumns(), (QSet<QString>{"id", "body", "created", "embedding"}));
    EXPECT_EQ(model.generatedSQL(),
              QString("SELECT \"id\", \"body\", \"created\", \"embedding\",\n"
                      "       (\"embedding\" <-> $1::vector(3))::float8 AS distance\n"
                      "FROM \"public\".\"items\"\n"
                      "ORDER BY \"embedding\" <-> $1::vector(3)\n"
                      "LIMIT $2::int"));
}

// The vector column comes fifth, so it is missing from the select list but still orders the rows
// and gives the distance.
TEST_F(VectorQueryModelTest, AVectorColumnAfterTheFirstFourIsNotListedButStillOrdersTheRows)
{
    QList<ColumnInfo> columns = {sampleColumn(1, "a", 23, "integer"), sampleColumn(2, "b", 23, "integer"),
                                 sampleColumn(3, "c", 23, "integer"), sampleColumn(4, "d", 23, "integer"),
                                 sampleColumn(5, "vec", vectorOID, "vector")};
    model.configure(items, columns, vectorTypes());
    const QString sql = *model.generatedSQL();
    EXPECT_TRUE(sql.startsWith("SELECT \"a\", \"b\", \"c\", \"d\",\n")) << sql.toStdString();
    // A type without dimensions is cast as plain "vector".
    EXPECT_TRUE(sql.contains("ORDER BY \"vec\" <-> $1::vector\n")) << sql.toStdString();
}

// Names are quoted with embedded quotes doubled, so My "Schema" becomes "My ""Schema""". The type
// name halfvec(768) goes in as written, and the cosine metric uses <=>.
TEST_F(VectorQueryModelTest, OddNamesAreQuotedAndATypeNameIsNot)
{
    RelationInfo odd = sampleRelation(7, "My \"Schema\"", "price$1");
    QList<ColumnInfo> columns = {sampleColumn(1, "v$1", halfvecOID, "halfvec(768)")};
    model.configure(odd, columns, vectorTypes());
    model.setMetric(VectorMetric::cosine);
    EXPECT_EQ(model.generatedSQL(), QString("SELECT \"v$1\",\n"
                                            "       (\"v$1\" <=> $1::halfvec(768))::float8 AS distance\n"
                                            "FROM \"My \"\"Schema\"\"\".\"price$1\"\n"
                                            "ORDER BY \"v$1\" <=> $1::halfvec(768)\n"
                                            "LIMIT $2::int"));
}

// A "$1" inside a name must survive: the literal goes only where the
// parameters stand.
TEST_F(VectorQueryModelTest, InlineSQLPutsTheValuesOnlyAtTheParameterPlaces)
{
    // The table and column names contain "$1" and "$2", so any substitution that does not stick to
    // the parameter places would corrupt them.
    RelationInfo odd = sampleRelation(7, "public", "price$1");
    model.configure(odd, {sampleColumn(1, "cost$2", vectorOID, "vector(3)")}, vectorTypes());
    // The text is normalised before inlining: spaces go, and 2.0 becomes 2.
    model.setQueryVector("[1, 2.0, 3]");
    const auto values = model.validate();
    ASSERT_TRUE(values);
    EXPECT_EQ(values->vector, "[1,2,3]");
    // Without a setLimit call, the model's limit of 10 is inlined.
    EXPECT_EQ(model.inlineSQL(*values), QString("SELECT \"cost$2\",\n"
                                                "       (\"cost$2\" <-> '[1,2,3]'::vector(3))::float8 AS distance\n"
                                                "FROM \"public\".\"price$1\"\n"
                                                "ORDER BY \"cost$2\" <-> '[1,2,3]'::vector(3)\n"
                                                "LIMIT 10::int"));
}

TEST_F(VectorQueryModelTest, NoRelationOrNoVectorColumnGivesNoSQL)
{
    // A model that has never been configured has no SQL.
    EXPECT_FALSE(model.generatedSQL());
    model.configure(items, {sampleColumn(1, "id", 20, "bigint")}, vectorTypes());
    EXPECT_FALSE(model.selectedColumn());
    EXPECT_FALSE(model.generatedSQL());
    EXPECT_TRUE(model.availableMetrics().isEmpty());
    EXPECT_FALSE(model.expectedDimensions());
    // With no selected column, even an index list gives no note.
    model.updateIndexNote({});
    EXPECT_FALSE(model.indexNote());
    // Configuring again with no columns empties both column lists.
    model.configure(items, {}, vectorTypes());
    EXPECT_TRUE(model.allColumns().isEmpty());
    EXPECT_TRUE(model.returnColumns().isEmpty());
}

// The number in parentheses at the end of the type name gives the dimensions. A leading '+' is
// accepted and "-2" is read as -2. A space, an empty or non-numeric value, or unbalanced
// parentheses give none.
TEST(VectorQueryDimensions, ReadFromTheTypeName)
{
    const struct
    {
        const char *typeName;
        std::optional<qint64> expected;
    } cases[] = {
        {"vector(3)", 3}, {"vector", std::nullopt}, {"halfvec(768)", 768}, {"vector()", std::nullopt},
        {"vector(x)", std::nullopt}, {"vector(+3)", 3}, {"vector(-2)", -2}, {"vector( 3)", std::nullopt},
        {"vector)3(", std::nullopt}, {"vector(+)", std::nullopt}, {"vector(3", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VectorQuery::expectedDimensions(QString::fromUtf8(c.typeName)), c.expected) << c.typeName;
}

// The vector is checked before the limit, so "[1,2" with limit 0 reports only the malformed
// vector. The limit is accepted from 1 to 10000, ends included.
TEST_F(VectorQueryModelTest, ValidationShowsOneErrorAtATime)
{
    model.configure(items, itemsColumns(), vectorTypes());
    const struct
    {
        const char *vector;
        qint64 limit;
        const char *error; // nullptr: valid
    } cases[] = {
        {"[1,2]", 10, "Invalid vector: dimensionMismatch(expected: 3, found: 2)"},
        {"[1,2", 0, "Invalid vector: malformed"},
        {"[1,2,3]", 0, "Limit must be between 1 and 10 000."},
        {"[1,2,3]", 10001, "Limit must be between 1 and 10 000."},
        {"[1,2,3]", 1, nullptr},
        {"[1,2,3]", 10000, nullptr},
    };
    for (const auto &c : cases) {
        model.setQueryVector(c.vector);
        model.setLimit(c.limit);
        const auto values = model.validate();
        if (c.error) {
            EXPECT_FALSE(values) << c.vector << " " << c.limit;
            EXPECT_EQ(model.validationError(), QString(c.error)) << c.vector << " " << c.limit;
        } else {
            ASSERT_TRUE(values) << c.vector << " " << c.limit;
            EXPECT_EQ(values->limit, c.limit);
            EXPECT_FALSE(model.validationError());
        }
    }
    // The model keeps the last vector text it was given, whether or not it validated.
    EXPECT_EQ(model.queryVector(), "[1,2,3]");
}

TEST_F(VectorQueryModelTest, AColumnWithoutDimensionsTakesVectorsOfAnyLength)
{
    // The type "vector" has no dimensions, so a five-element vector passes.
    model.configure(items, {sampleColumn(1, "embedding", vectorOID, "vector")}, vectorTypes());
    model.setQueryVector("[1,2,3,4,5]");
    EXPECT_TRUE(model.validate());
}

// The server refuses sparse text for vector and halfvec and dense text for
// sparsevec; the builder says which form the column takes first.
TEST_F(VectorQueryModelTest, TheTypedFormMustFitTheColumn)
{
    // The error names the column's type as written after "a ", then says which form that type
    // takes.
    const QString dense = " column takes the dense form [x,y,…], not the sparse form {index:value,…}/dimensions.";
    const QString sparse = " column takes the sparse form {index:value,…}/dimensions, not the dense form [x,y,…].";
    const struct
    {
        const char *typeName;
        quint32 typeOID;
        const char *vector;
        QString error; // empty: valid
    } cases[] = {
        {"vector(3)", vectorOID, "{1:0.5}/3", "Invalid vector: a vector(3)" + dense},
        {"halfvec(3)", halfvecOID, "  {1:0.5,3:2}/3", "Invalid vector: a halfvec(3)" + dense},
        {"extensions.vector(3)", vectorOID, "{1:1}/3", "Invalid vector: a extensions.vector(3)" + dense},
        {"sparsevec(5)", sparsevecOID, "[1,2,3,4,5]", "Invalid vector: a sparsevec(5)" + sparse},
        {"sparsevec", sparsevecOID, "[1]", "Invalid vector: a sparsevec" + sparse},
        {"sparsevec(5)", sparsevecOID, "{1:0.5,3:2}/5", ""},
        // The form first, then the parse: a sparse text of other dimensions.
        {"sparsevec(5)", sparsevecOID, "{1:0.5}/4", "Invalid vector: dimensionMismatch(expected: 5, found: 4)"},
        {"sparsevec(5)", sparsevecOID, "(1,2)", "Invalid vector: malformed"},
        {"halfvec(3)", halfvecOID, "[1,2,3]", ""},
        // A domain takes the form of the type it is made from.
        {"embedding3", vectorDomainOID, "{1:1}/3", "Invalid vector: a embedding3" + dense},
        {"short_embedding", domainOfDomainOID, "{1:1}/3", "Invalid vector: a short_embedding" + dense},
        {"sparse5", sparseDomainOID, "[1,2,3,4,5]", "Invalid vector: a sparse5" + sparse},
        {"sparse5", sparseDomainOID, "{1:1}/5", ""},
        {"embedding3", vectorDomainOID, "[1,2,3]", ""},
    };
    // Every case rebuilds the model with a single column of the case's type. The form check
    // follows the type's OID and, for a domain, its base, so "extensions.vector(3)" and
    // short_embedding are judged as vector.
    for (const auto &c : cases) {
        model.configure(items, {sampleColumn(1, "embedding", c.typeOID, c.typeName)}, vectorTypes());
        model.setQueryVector(c.vector);
        const auto values = model.validate();
        EXPECT_EQ(values.has_value(), c.error.isEmpty()) << c.typeName << " " << c.vector;
        EXPECT_EQ(model.validationError().value_or(QString()), c.error) << c.typeName << " " << c.vector;
    }
}

// Capabilities whose only extension is pgvector at the given version, on a server version number
// the model does not look at here.
ServerCapabilities withPgvector(const QString &version)
{
    ServerCapabilities capabilities;
    capabilities.versionNumber = 150004;
    capabilities.extensions = {ExtensionInfo{"vector", version, "public", std::nullopt}};
    return capabilities;
}

// Each name only from the pgvector version that knows it: an older one
// refuses a name of its prefix that it does not define.
TEST(VectorQuerySearchSettings, WidenTheSearchToTheLimitWithinTheVersionsBounds)
{
    // With the raise rule, the server keeps the larger of the current value and this one (see
    // greatest in the CTE test). Settings without a rule are simply set.
    constexpr auto raise = SessionSetting::Rule::raise;
    const auto iterative = [](const QString &width, const QString &tuples) {
        return QList<SessionSetting>{{"hnsw.ef_search", width, raise},
                                     {"hnsw.iterative_scan", "strict_order"},
                                     {"hnsw.max_scan_tuples", tuples, raise},
                                     {"ivfflat.iterative_scan", "relaxed_order"},
                                     {"ivfflat.max_probes", "32768", raise}};
    };
    // No server, no pgvector or 0.4.4 give nothing. From 0.5.0, ef_search is the limit held
    // between 40 and 1000: 10 gives 40, 100 gives 100 and 5000 gives 1000. From 0.8.0 the
    // iterative settings join, with max_scan_tuples at 20000 for limits 1 and 100 and at 100000
    // for 10000.
    const struct
    {
        std::optional<ServerCapabilities> capabilities;
        qint64 limit;
        QList<SessionSetting> settings;
    } cases[] = {
        {std::nullopt, 100, {}},
        {ServerCapabilities{}, 100, {}},
        {withPgvector("0.4.4"), 100, {}},
        {withPgvector("0.5.0"), 10, {{"hnsw.ef_search", "40", raise}}},
        {withPgvector("0.7.4"), 100, {{"hnsw.ef_search", "100", raise}}},
        {withPgvector("0.7.4"), 5000, {{"hnsw.ef_search", "1000", raise}}},
        {withPgvector("0.8.0"), 1, iterative("40", "20000")},
        {withPgvector("0.8.1"), 100, iterative("100", "20000")},
        {withPgvector("0.8.1"), 10000, iterative("1000", "100000")},
    };
    for (const auto &c : cases) {
        // A label for failure output that tells the no-server case from a server without pgvector.
        const QString version = c.capabilities ? c.capabilities->pgvectorVersion().value_or("none") : "no server";
        EXPECT_EQ(VectorQuery::searchSettings(c.capabilities, c.limit), c.settings)
            << version.toStdString() << " " << c.limit;
    }
}

// One statement, no transaction of its own: the settings come from a CTE
// that the query vector is read through.
TEST(VectorQuerySearchSettings, TheEditorsTextSetsThemInItsOwnStatement)
{
    const RelationInfo items = sampleRelation(7, "public", "items");
    const QList<ColumnInfo> columns{sampleColumn(1, "id", 20, "bigint"),
                                    sampleColumn(2, "embedding", vectorOID, "vector(3)")};
    const auto text = [&](const QList<SessionSetting> &settings) {
        return VectorQuery::inlineSQL(items, columns, {"id"}, columns[1], VectorMetric::l2, "[1,2,3]", 10, settings);
    };
    // Without settings there is no CTE, and the literal goes straight into the casts.
    EXPECT_EQ(text({}), "SELECT \"id\",\n"
                        "       (\"embedding\" <-> '[1,2,3]'::vector(3))::float8 AS distance\n"
                        "FROM \"public\".\"items\"\n"
                        "ORDER BY \"embedding\" <-> '[1,2,3]'::vector(3)\n"
                        "LIMIT 10::int");
    // The MATERIALIZED CTE runs the set_config calls once. The vector is read through it, so the
    // settings apply before the search. The regex takes up to nine digits of the current value,
    // coalesce turns an unset or non-numeric value into 0, and greatest keeps the larger one.
    EXPECT_EQ(text({{"hnsw.ef_search", "100", SessionSetting::Rule::raise}, {"hnsw.iterative_scan", "strict_order"}}),
              "WITH search_settings AS MATERIALIZED (\n"
              "       SELECT set_config('hnsw.ef_search', greatest(coalesce(substring(current_setting("
              "'hnsw.ef_search', true) FROM '^ *([0-9]{1,9}) *$')::int, 0), 100)::text, true),\n"
              "              set_config('hnsw.iterative_scan', 'strict_order', true)\n"
              ")\n"
              "SELECT \"id\",\n"
              "       (\"embedding\" <-> (SELECT '[1,2,3]' FROM search_settings)::vector(3))::float8 AS distance\n"
              "FROM \"public\".\"items\"\n"
              "ORDER BY \"embedding\" <-> (SELECT '[1,2,3]' FROM search_settings)::vector(3)\n"
              "LIMIT 10::int");
}

// Only an index whose method is exactly "hnsw" or "ivfflat" is a candidate. It must be whole-table
// and keyed on the column itself, by plain or quoted name. The note names the first candidate
// whose operator class matches the metric. A candidate of another class gives the "exists but none
// matches" note, and no candidate at all gives the sequential-scan note.
TEST(VectorQueryIndexNote, NamesTheFirstMatchingIndex)
{
    const ColumnInfo embedding = sampleColumn(4, "embedding", vectorOID, "vector(3)");
    IndexInfo btree;
    btree.name = "items_pkey";
    btree.method = "btree";
    btree.columns = {"id"};
    // Method "HNSW" in capitals is not recognised as a candidate at all.
    IndexInfo upperCase = vectorIndex("loud_idx", "HNSW", "vector_l2_ops");
    const ColumnInfo quoted = sampleColumn(4, "Embedding", vectorOID, "vector(3)");
    const QString none = "No vector index on this table — the query will use an exact (sequential) scan.";
    const QString unused = "Vector index exists but none matches operator class vector_l2_ops — this query will not use it.";
    const struct
    {
        const char *name;
        QList<IndexInfo> indexes;
        VectorMetric metric;
        QString note;
        ColumnInfo column;
    } cases[] = {
        {"btree only", {btree}, VectorMetric::l2, none, embedding},
        {"method in capitals is no candidate", {upperCase}, VectorMetric::l2, none, embedding},
        {"other operator class",
         {vectorIndex("cos_idx", "hnsw", "vector_cosine_ops")},
         VectorMetric::l2,
         unused,
         embedding},
        {"matching ivfflat",
         {vectorIndex("items_embedding_idx", "ivfflat", "vector_l2_ops")},
         VectorMetric::l2,
         "IVFFLAT index “items_embedding_idx” matches this metric (vector_l2_ops).",
         embedding},
        {"two matches: the first names the note",
         {btree, vectorIndex("a_idx", "hnsw", "vector_ip_ops"), vectorIndex("b_idx", "ivfflat", "vector_ip_ops")},
         VectorMetric::innerProduct,
         "HNSW index “a_idx” matches this metric (vector_ip_ops).",
         embedding},
        {"other column",
         {vectorIndex("other_idx", "hnsw", "vector_l2_ops", "other", 6)},
         VectorMetric::l2,
         unused,
         embedding},
        // The server writes a name with capitals in quotes.
        {"column name in quotes",
         {vectorIndex("items_Embedding_idx", "hnsw", "vector_l2_ops", "\"Embedding\"")},
         VectorMetric::l2,
         "HNSW index “items_Embedding_idx” matches this metric (vector_l2_ops).",
         quoted},
        // Neither serves the query over the whole table.
        {"partial index",
         {vectorIndex("recent_idx", "hnsw", "vector_l2_ops", "embedding", 4, "id > 100")},
         VectorMetric::l2,
         unused,
         embedding},
        {"expression index",
         {vectorIndex("twice_idx", "hnsw", "vector_l2_ops", "(embedding || embedding)", 0)},
         VectorMetric::l2,
         unused,
         embedding},
        {"a partial index before a whole one",
         {vectorIndex("a_recent_idx", "hnsw", "vector_l2_ops", "embedding", 4, "id > 100"),
          vectorIndex("b_idx", "hnsw", "vector_l2_ops")},
         VectorMetric::l2,
         "HNSW index “b_idx” matches this metric (vector_l2_ops).",
         embedding},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VectorQuery::indexNote(c.indexes, c.column, c.metric), c.note) << c.name;
}

TEST_F(VectorQueryModelTest, TheIndexNoteFollowsTheColumnAndTheMetric)
{
    QList<ColumnInfo> columns = itemsColumns();
    columns.append(sampleColumn(6, "summary", vectorOID, "vector(3)"));
    model.configure(items, columns, vectorTypes());
    // Configuring alone gives no note until updateIndexNote brings the indexes.
    EXPECT_FALSE(model.indexNote()); // not before the indexes arrived
    model.updateIndexNote({vectorIndex("items_embedding_idx", "hnsw", "vector_l2_ops")});
    EXPECT_EQ(model.indexNote(), QString("HNSW index “items_embedding_idx” matches this metric (vector_l2_ops)."));
    model.setMetric(VectorMetric::cosine);
    EXPECT_EQ(model.indexNote(), QString("Vector index exists but none matches operator class vector_cosine_ops — "
                                         "this query will not use it."));
    model.setMetric(VectorMetric::l2);
    // Selecting the summary column, which has no index, turns the note to "none matches" even
    // though the metric matches again.
    model.setSelectedColumn(columns.last());
    EXPECT_EQ(model.indexNote(), QString("Vector index exists but none matches operator class vector_l2_ops — "
                                         "this query will not use it."));
}

// Runs over a real workspace, so the available metrics follow the connected server's pgvector
// version.
class VectorQueryMetricsTest : public WorkspaceFixture
{
};

TEST_F(VectorQueryMetricsTest, L1IsOfferedFromPgvectorSevenOn)
{
    const struct
    {
        const char *version;
        QList<VectorMetric> metrics;
    } cases[] = {
        {"0.6.1", {VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine}},
        {"0.7.0", {VectorMetric::l2, VectorMetric::innerProduct, VectorMetric::cosine, VectorMetric::l1}},
    };
    for (const auto &c : cases) {
        // Each case gets its own shop session with its own capabilities, connected to a fresh
        // workspace.
        auto session = shopSession();
        ServerCapabilities capabilities;
        capabilities.versionNumber = 150004;
        capabilities.extensions = {ExtensionInfo{"vector", c.version, "public", std::nullopt}};
        session->setCapabilities(capabilities);
        auto workspace = makeWorkspace();
        connect(*workspace);
        VectorQueryModel model(workspace.get());
        model.configure(sampleRelation(42, "public", "items"), itemsColumns(), vectorTypes());
        EXPECT_EQ(model.availableMetrics(), c.metrics) << c.version;
        // The case's session is dropped so the next case starts without it.
        forgetSession("shop");
    }
    // A workspace that went away only turns the extended flag off.
    VectorQueryModel orphan(nullptr);
    orphan.configure(sampleRelation(42, "public", "items"), itemsColumns(), vectorTypes());
    EXPECT_EQ(orphan.availableMetrics().size(), 3);
}

} // namespace
