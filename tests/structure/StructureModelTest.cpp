// The structure model over a fake session: the catalog reads of each
// relation kind in order, the editing key, and partial failures.

#include "model/StructureModel.h"
#include "ConnectedShopFixture.h"

using namespace varn;
using namespace varn::testing;

namespace {

class StructureModelTest : public ConnectedShopFixture
{
protected:
    // The catalog reads a load of the relation makes.
    QStringList readsOf(StructureModel &structure)
    {
        // Slicing the log after the size taken before the load isolates this load's reads from any
        // made earlier in the fixture.
        const qsizetype before = session->catalogLog().size();
        QCoro::waitFor(structure.load());
        return session->catalogLog().mid(before);
    }
};

TEST_F(StructureModelTest, ReadsInOrderForEachKind)
{
    // Every kind makes these five reads in this order; the extras follow them.
    const QStringList lists{"columns:7", "constraints:7", "indexes:7", "triggers:7", "policies:7"};
    const struct
    {
        RelationKind kind;
        QStringList extra;
        bool definition;
        bool sequence;
    } cases[] = {
        {RelationKind::table, {}, false, false},
        {RelationKind::partitionedTable, {}, false, false},
        {RelationKind::foreignTable, {}, false, false},
        {RelationKind::view, {"viewDefinition:7"}, true, false},
        {RelationKind::materializedView, {"viewDefinition:7"}, true, false},
        {RelationKind::sequence, {"sequence:public"}, false, true},
    };
    session->catalog.columns[7] = {sampleColumn(1, "id", 23, "integer", false)};
    session->catalog.constraints[7] = {primaryKey("t_pkey", {"id"})};
    session->catalog.viewDefinitions[7] = " SELECT 1;";
    session->catalog.sequences["public.t"] = SequenceDetail{std::nullopt, 1, 1, 1, 100, 1, false};
    for (const auto &c : cases) {
        SCOPED_TRACE(toText(c.kind).toStdString());
        auto structure = model(sampleRelation(7, "public", "t", c.kind));
        EXPECT_EQ(readsOf(*structure), lists + c.extra);
        // Only tables and partitioned tables take the primary key as editing key; the same
        // constraint gives none for any other kind.
        const bool keyed = c.kind == RelationKind::table || c.kind == RelationKind::partitionedTable;
        EXPECT_EQ(structure->rowIdentity(), keyed ? RowIdentity::primaryKey({"id"}) : RowIdentity::none());
        // Only views and materialized views carry the definition, exactly as stored, with its
        // leading space.
        EXPECT_EQ(structure->viewDefinition(), c.definition ? std::optional<QString>(" SELECT 1;") : std::nullopt);
        EXPECT_EQ(structure->sequenceDetail().has_value(), c.sequence);
        EXPECT_EQ(structure->columns().size(), 1);
        EXPECT_FALSE(structure->error());
        EXPECT_FALSE(structure->isLoading());
    }
}

TEST_F(StructureModelTest, UniqueNotNullColumnsServeAsKey)
{
    auto unique = [](const QString &name, const QStringList &columns) {
        ConstraintInfo constraint;
        constraint.name = name;
        constraint.kind = ConstraintKind::unique;
        constraint.columns = columns;
        return constraint;
    };
    session->catalog.columns[8] = {sampleColumn(1, "code", 25, "text", false), sampleColumn(2, "alt", 25, "text")};
    // u_alt comes first, but the key chosen is u_code, whose column is made with false; alt's
    // column is made without it.
    session->catalog.constraints[8] = {unique("u_alt", {"alt"}), unique("u_code", {"code"})};
    auto structure = model(sampleRelation(8, "public", "codes"));
    QCoro::waitFor(structure->load());
    EXPECT_EQ(structure->rowIdentity(), RowIdentity::uniqueColumns({"code"}));

    session->catalog.constraints[8] = {unique("u_alt", {"alt"})};
    auto nullable = model(sampleRelation(8, "public", "codes"));
    QCoro::waitFor(nullable->load());
    // With only the constraint on alt left, there is no editing key.
    EXPECT_EQ(nullable->rowIdentity(), RowIdentity::none());
}

TEST_F(StructureModelTest, NoRowForTheDefinitionOrTheSequence)
{
    // Relation 9 has nothing in the catalog, so the view definition comes back present but empty.
    auto view = model(sampleRelation(9, "public", "v", RelationKind::view));
    QCoro::waitFor(view->load());
    EXPECT_EQ(view->viewDefinition(), std::optional<QString>(QString())) << "present, and empty";

    auto sequence = model(sampleRelation(9, "public", "s", RelationKind::sequence));
    QCoro::waitFor(sequence->load());
    // A missing sequence row gives no detail and no error.
    EXPECT_FALSE(sequence->sequenceDetail());
    EXPECT_FALSE(sequence->error());
}

TEST_F(StructureModelTest, AFailureKeepsWhatArrivedBeforeIt)
{
    session->catalog.columns[7] = {sampleColumn(1, "id", 23, "integer", false)};
    session->catalog.constraints[7] = {primaryKey("t_pkey", {"id"})};
    session->catalog.indexes[7] = {IndexInfo{"t_pkey", "btree", true, true, false, "CREATE UNIQUE INDEX ...",
                                             {"id"}, 8192, {"int4_ops"}, {1}}};
    {
        SCOPED_TRACE("constraints fail");
        session->failCatalog("constraints", std::make_exception_ptr(PGServerError("ERROR", "XX000", "broken")));
        auto structure = model(sampleRelation(7, "public", "t"));
        // The load stops at the failed read: indexes are never read although the catalog holds
        // one, and the columns read before the failure are kept.
        EXPECT_EQ(readsOf(*structure), (QStringList{"columns:7", "constraints:7"}));
        EXPECT_EQ(structure->columns().size(), 1);
        EXPECT_TRUE(structure->constraints().isEmpty());
        EXPECT_TRUE(structure->indexes().isEmpty());
        EXPECT_EQ(structure->rowIdentity(), RowIdentity::none());
        // The error text is built as "severity: message [code]".
        EXPECT_EQ(structure->error(), std::optional<QString>("ERROR: broken [XX000]"));
        EXPECT_FALSE(structure->isLoading());
        // Clears the failure so the next block loads constraints normally.
        session->failCatalog("constraints", nullptr);
    }
    {
        SCOPED_TRACE("sequence fails");
        session->failCatalog("sequence", std::make_exception_ptr(PGServerError("ERROR", "42501", "denied")));
        auto structure = model(sampleRelation(7, "public", "t", RelationKind::sequence));
        QCoro::waitFor(structure->load());
        // The sequence read comes after the other five, so its failure still leaves the indexes
        // loaded.
        EXPECT_EQ(structure->indexes().size(), 1);
        EXPECT_EQ(structure->rowIdentity(), RowIdentity::none());
        EXPECT_FALSE(structure->sequenceDetail());
        EXPECT_EQ(structure->error(), std::optional<QString>("ERROR: denied [42501]"));
    }
}

TEST_F(StructureModelTest, WithoutWorkspaceOrSession)
{
    {
        SCOPED_TRACE("workspace gone");
        auto other = makeWorkspace();
        StructureModel structure(other.get(), sampleRelation(7, "public", "t"));
        // The workspace is destroyed before load() is called.
        other.reset();
        // With the workspace gone, a load makes no reads, sets no error and does not stay loading.
        EXPECT_TRUE(readsOf(structure).isEmpty());
        EXPECT_FALSE(structure.isLoading());
        EXPECT_FALSE(structure.error());
    }
    {
        SCOPED_TRACE("no session");
        auto unconnected = makeWorkspace();
        StructureModel structure(unconnected.get(), sampleRelation(7, "public", "t"));
        QCoro::waitFor(structure.load());
        // A workspace that was never connected gives the error "Not connected." instead.
        EXPECT_EQ(structure.error(), std::optional<QString>("Not connected."));
        EXPECT_FALSE(structure.isLoading());
    }
}

} // namespace
