/*
 * Checks how RowIdentity::determine picks the columns that address one row. Only ordinary and
 * partitioned tables get an identity in these cases: views, materialized views, foreign tables and
 * sequences get none even with a primary key. A primary key with columns wins. Otherwise the
 * narrowest unique constraint whose columns all exist and are NOT NULL is chosen, and the first
 * one listed wins a tie. Foreign-key, exclusion and column-less constraints never count. The
 * second test covers keyColumns, allowsEditing and equality of the factory results.
 */
#include "data/RowIdentity.h"

#include <gtest/gtest.h>

using namespace varn;

namespace {

// Builds a constraint from only the fields determine is given here: name, kind and column list.
ConstraintInfo constraint(const QString &name, ConstraintKind kind, const QStringList &columns)
{
    ConstraintInfo c;
    c.name = name;
    c.kind = kind;
    c.columns = columns;
    return c;
}

ConstraintInfo pk(const QStringList &columns)
{
    // Every primary key in these cases is named "pk". The name takes no part in the choice, as the
    // unique cases with distinct names show.
    return constraint("pk", ConstraintKind::primaryKey, columns);
}

ConstraintInfo unique(const QString &name, const QStringList &columns)
{
    return constraint(name, ConstraintKind::unique, columns);
}

// Columns a, b, c, d are NOT NULL; n is nullable.
QList<ColumnInfo> tableColumns()
{
    QList<ColumnInfo> columns;
    for (const char *name : {"a", "b", "c", "d", "n"}) {
        ColumnInfo column;
        column.name = name;
        // Only "n" is nullable, so any unique constraint that includes "n" cannot identify a row.
        column.isNullable = column.name == "n";
        columns.append(column);
    }
    return columns;
}

TEST(RowIdentity, Determine)
{
    // In "narrowest unique", {"d"} beats the three-column constraint despite being listed second.
    // In "first of equal width", u_b is kept because it comes first. In "nullable narrow unique
    // skipped", the one-column constraint on "n" drops out, so the two-column {"a", "b"} wins.
    const struct
    {
        const char *name;
        QList<ConstraintInfo> constraints;
        RelationKind kind;
        RowIdentity expected;
    } cases[] = {
        {"view with a primary key", {pk({"a"})}, RelationKind::view, RowIdentity::none()},
        {"materialized view", {pk({"a"})}, RelationKind::materializedView, RowIdentity::none()},
        {"foreign table", {pk({"a"})}, RelationKind::foreignTable, RowIdentity::none()},
        {"sequence", {pk({"a"})}, RelationKind::sequence, RowIdentity::none()},
        {"primary key wins over a narrower unique", {unique("u", {"c"}), pk({"a", "b"})}, RelationKind::table,
         RowIdentity::primaryKey({"a", "b"})},
        {"partitioned table", {pk({"b", "a"})}, RelationKind::partitionedTable, RowIdentity::primaryKey({"b", "a"})},
        {"narrowest unique", {unique("u3", {"a", "b", "c"}), unique("u1", {"d"})}, RelationKind::table,
         RowIdentity::uniqueColumns({"d"})},
        {"first of equal width", {unique("u_b", {"b"}), unique("u_a", {"a"})}, RelationKind::table,
         RowIdentity::uniqueColumns({"b"})},
        {"unique over a nullable column is no candidate", {unique("u", {"a", "n"})}, RelationKind::table,
         RowIdentity::none()},
        {"nullable narrow unique skipped for a wider NOT NULL one", {unique("u1", {"n"}), unique("u2", {"a", "b"})},
         RelationKind::table, RowIdentity::uniqueColumns({"a", "b"})},
        {"unique naming a missing column", {unique("u", {"zz"})}, RelationKind::table, RowIdentity::none()},
        {"other kinds do not count",
         {constraint("f", ConstraintKind::foreignKey, {"a"}), constraint("x", ConstraintKind::exclusion, {"b"})},
         RelationKind::table, RowIdentity::none()},
        {"no constraints", {}, RelationKind::table, RowIdentity::none()},
        // Constraints without columns address no row.
        {"primary key without columns falls back to a unique", {pk({}), unique("u", {"c"})}, RelationKind::table,
         RowIdentity::uniqueColumns({"c"})},
        {"primary key without columns alone", {pk({})}, RelationKind::table, RowIdentity::none()},
        {"unique without columns", {unique("u", {})}, RelationKind::table, RowIdentity::none()},
    };
    for (const auto &c : cases) {
        // The column list is rebuilt for each case, and the last argument is false throughout.
        const RowIdentity identity = RowIdentity::determine(c.constraints, tableColumns(), c.kind, false);
        EXPECT_EQ(identity, c.expected) << c.name;
        // allowsEditing must be true exactly when the expected identity is not the none case. This
        // ties the editing flag to the result of determine.
        EXPECT_EQ(identity.allowsEditing(), c.expected.caseOf() != RowIdentity::Case::none) << c.name;
    }
}

TEST(RowIdentity, KeyColumnsAndEditing)
{
    EXPECT_TRUE(RowIdentity::none().keyColumns().isEmpty());
    EXPECT_FALSE(RowIdentity::none().allowsEditing());
    EXPECT_TRUE(RowIdentity::primaryKey({"a"}).allowsEditing());
    EXPECT_TRUE(RowIdentity::uniqueColumns({"a", "b"}).allowsEditing());
    EXPECT_EQ(RowIdentity::uniqueColumns({"a", "b"}).keyColumns(), QStringList({"a", "b"}));
    // A primary key with no columns refuses editing even though its case is not none.
    EXPECT_FALSE(RowIdentity::primaryKey({}).allowsEditing());
    // The same columns under a primary key and under a unique constraint compare unequal, so the
    // case is part of equality.
    EXPECT_NE(RowIdentity::primaryKey({"a"}), RowIdentity::uniqueColumns({"a"}));
}

} // namespace
