// Row rules of the catalog reader that a real server cannot be made to
// exercise: kind letters and OIDs no server sends, list columns left
// undecoded by a session without a type map, and answers without rows.

#include "postgres/Introspector.h"
#include "postgres/PGValueConversions.h"
#include "postgres/PGValueDecoder.h"

#include <QtEndian>
#include <gtest/gtest.h>
#include <memory>

using namespace varn;

namespace {

// Answers every statement with one prepared result (or failure) and keeps
// what it was asked.
class CannedSession : public DatabaseSession
{
public:
    using DatabaseSession::execute;

    // Returned by every execute call. answerWith replaces only its rows, so columns a test sets on
    // it stay for the rest of that test.
    QueryResult answer;
    // When set, execute throws it instead of answering. The statement and parameters are still
    // recorded first.
    std::optional<PGServerError> failure;
    // Never filled by these tests, so typeMap() hands the introspector an empty map.
    PGTypeMap map;
    // Overwritten on each execute, so it holds only the most recent statement and its parameters.
    QString lastSQL;
    SQLParameters lastParameters;

    // Fixed answers: always connected and idle, with no capabilities; connect, disconnect and
    // cancel do nothing.
    ConnectionStatus status() const override { return ConnectionStatus::connected("PostgreSQL 15.0"); }
    TransactionState transactionState() const override { return TransactionState::idle; }
    PGTypeMap typeMap() const override { return map; }
    std::optional<ServerCapabilities> capabilities() const override { return std::nullopt; }
    void connect() override {}
    void disconnect() override {}
    void cancelCurrentQuery() override {}

    // The trailing qint64 argument is ignored. Every statement gets the same answer, whatever it
    // asks.
    QueryResult execute(const QString &sql, const SQLParameters &parameters, qint64) override
    {
        lastSQL = sql;
        lastParameters = parameters;
        // Checked after recording, so a failing call still leaves lastSQL and lastParameters to
        // inspect.
        if (failure)
            throw *failure;
        return answer;
    }
};

ResultRow row(QList<PGValue> values)
{
    return ResultRow{std::move(values)};
}

// A plain string value, not typedText, as a text column reaches the introspector when it has no
// type kind.
PGValue text(const char *utf8)
{
    return PGValue::string(QString::fromUtf8(utf8));
}

// A one-dimensional name[] in PostgreSQL's binary array layout.
QByteArray binaryNameArray(const QStringList &elements)
{
    QByteArray bytes;
    // Appends one 32-bit word in network byte order, as every header field and element length of
    // the layout needs.
    auto put = [&bytes](qint32 value) {
        char word[4];
        qToBigEndian(value, word);
        bytes.append(word, 4);
    };
    put(1);  // dimensions
    put(0);  // has NULLs
    put(19); // element type: name
    put(qint32(elements.size()));
    put(1); // lower bound
    // Each element is a length word followed by its UTF-8 bytes. For {"id"} the array is 20 header
    // bytes plus 4 plus 2, 26 in all. No element is ever NULL, so the has-NULLs word stays 0.
    for (const QString &element : elements) {
        const QByteArray utf8 = element.toUtf8();
        put(qint32(utf8.size()));
        bytes.append(utf8);
    }
    return bytes;
}

// What a session whose type map does not know name[] makes of such a cell.
PGValue undecodedNameArray(const QStringList &elements)
{
    const QByteArray bytes = binaryNameArray(elements);
    // 1003 is given as the cell's type OID. With an empty map the result is expected to be
    // UnknownBinary holding the raw bytes, which KeyListsReadWithoutTheArrayTypeInTheMap asserts.
    return PGValueDecoder(PGTypeMap()).decode(bytes.constData(), bytes.size(), 1003, PGCellFormat::Binary);
}

class IntrospectorRows : public ::testing::Test
{
protected:
    std::shared_ptr<CannedSession> session = std::make_shared<CannedSession>();
    // Declared after session, so session already exists when the introspector is built from it;
    // swapping the two members would pass it a null pointer.
    Introspector introspector{session};

    // Clears only the rows. ResultColumn entries a test set earlier stay in place.
    void answerWith(const QList<ResultRow> &rows)
    {
        session->answer.clearRows();
        for (const ResultRow &row : rows)
            session->answer.appendRow(row);
    }
};

// Ten cells, in the order the expected RelationInfo of NullCellsReadAsTextNullFalseAndZero lists
// them. Only the oid and kind cells vary.
ResultRow relationRow(PGValue oid, PGValue kind)
{
    return row({oid, text("s"), text("r1"), kind, text("me"), PGValue::null(), PGValue::fromInt(-1),
                PGValue::fromInt(0), PGValue::fromBool(false), PGValue::fromBool(false)});
}

TEST_F(IntrospectorRows, RelationsSkipUnknownKindsAndImpossibleOIDs)
{
    struct Case
    {
        const char *name;
        PGValue oid;
        PGValue kind;
        bool kept;
    };
    // A row is kept only for a known kind letter and an OID within 0..4294967295. The text OIDs
    // are kept, and unparsable text reads as 0 as noted. The relation query is given schema "s",
    // so it never picks rows by schema.
    const Case cases[] = {
        {"table", PGValue::fromInt(16384), text("r"), true},
        {"sequence letter is a capital S", PGValue::fromInt(1), text("S"), true},
        {"lower-case s", PGValue::fromInt(1), text("s"), false},
        {"index", PGValue::fromInt(1), text("i"), false},
        {"composite type", PGValue::fromInt(1), text("c"), false},
        {"NULL kind", PGValue::fromInt(1), PGValue::null(), false},
        {"OID 0", PGValue::fromInt(0), text("v"), true},
        {"largest OID", PGValue::fromInt(4294967295), text("v"), true},
        {"OID past 32 bits", PGValue::fromInt(4294967296), text("v"), false},
        {"negative OID", PGValue::fromInt(-1), text("v"), false},
        {"OID as text", text("4294967295"), text("m"), true},
        {"OID text that is no number", text("12x"), text("m"), true}, // reads as 0
    };
    for (const Case &c : cases) {
        answerWith({relationRow(c.oid, c.kind)});
        const QList<RelationInfo> relations = introspector.relations("s");
        // ASSERT stops the case on a wrong count, so relations[0] is read only when exactly one
        // row came back.
        ASSERT_EQ(relations.size(), c.kept ? 1 : 0) << c.name;
        if (c.kept) {
            EXPECT_EQ(qint64(relations[0].oid), intValue(c.oid)) << c.name;
        }
    }
}

TEST_F(IntrospectorRows, NullCellsReadAsTextNullFalseAndZero)
{
    // Only the oid and the kind letter are set. Text fields become the string "NULL", the comment
    // stays absent, and numbers and flags become 0 and false. estimatedRowCount comes out 0 here,
    // not -1.
    answerWith({row({PGValue::fromInt(7), PGValue::null(), PGValue::null(), text("r"), PGValue::null(),
                     PGValue::null(), PGValue::null(), PGValue::null(), PGValue::null(), PGValue::null()})});
    RelationInfo expected;
    expected.oid = 7;
    expected.schema = "NULL";
    expected.name = "NULL";
    expected.kind = RelationKind::table;
    expected.owner = "NULL";
    expected.comment = std::nullopt;
    expected.estimatedRowCount = 0;
    expected.totalSizeBytes = 0;
    expected.isPartition = false;
    expected.hasRowLevelSecurity = false;
    EXPECT_EQ(introspector.relations("s"), QList<RelationInfo>{expected});
}

TEST_F(IntrospectorRows, ColumnsWithAnImpossibleTypeOIDAreSkipped)
{
    auto columnRow = [](qint64 position, qint64 typeOID) {
        return row({PGValue::fromInt(position), text("c"), PGValue::fromInt(typeOID), text("integer"),
                    PGValue::fromBool(true), PGValue::null(), PGValue::fromBool(false), PGValue::null(),
                    PGValue::fromBool(false), PGValue::null()});
    };
    // Type OIDs 23 and 4294967295 fit 32 bits. -23 and 2^32 do not, so only positions 1 and 4
    // survive, in answer order.
    answerWith({columnRow(1, 23), columnRow(2, -23), columnRow(3, 1LL << 32), columnRow(4, 4294967295)});
    const QList<ColumnInfo> columns = introspector.columns(1);
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[0].position, 1);
    EXPECT_EQ(columns[0].typeOID, 23u);
    EXPECT_EQ(columns[1].position, 4);
    EXPECT_EQ(columns[1].typeOID, 4294967295u);
}

ResultRow constraintRow(const char *kind, PGValue columns)
{
    return row({text("k"), text(kind), columns, text("definition"), PGValue::null(), PGValue::fromBool(false),
                PGValue::fromBool(true)});
}

TEST_F(IntrospectorRows, ConstraintsSkipKindsOutsideTheSix)
{
    const PGValue columns = PGValue::typedText(PGTypeKind::array, "{a}");
    // Of p, t, n, P and the empty letter only p and n are kept. The result stays in answer order,
    // and case matters.
    answerWith({constraintRow("p", columns), constraintRow("t", columns), constraintRow("n", columns),
                constraintRow("P", columns), constraintRow("", columns)});
    const QList<ConstraintInfo> constraints = introspector.constraints(1);
    ASSERT_EQ(constraints.size(), 2);
    EXPECT_EQ(constraints[0].kind, ConstraintKind::primaryKey);
    EXPECT_EQ(constraints[1].kind, ConstraintKind::notNull);
}

// Without the array type in the session's map the key list arrives as
// undecoded bytes; it must still give the key columns, never an empty key.
TEST_F(IntrospectorRows, KeyListsReadWithoutTheArrayTypeInTheMap)
{
    // A comma, double quotes, a backslash and a non-ASCII letter: characters that need quoting or
    // escaping in array text form.
    const QStringList key = {"order_id", QString::fromUtf8("Straße, \"Nr.\" \\ 1"), "line_no"};
    const PGValue undecoded = undecodedNameArray(key);
    // Guards the premise: if the cell were decoded, the test would never reach the undecoded path.
    ASSERT_EQ(undecoded.caseOf(), PGValue::Case::UnknownBinary);

    answerWith({constraintRow("p", undecoded)});
    const QList<ConstraintInfo> constraints = introspector.constraints(1);
    ASSERT_EQ(constraints.size(), 1);
    EXPECT_EQ(constraints[0].columns, key);

    // Index row: the key cell reuses the undecoded key bytes. Operator classes and key column
    // numbers also arrive as undecoded name arrays, and the numbers "3", "0" and "12" must be read
    // as integers.
    answerWith({row({text("i"), text("btree"), PGValue::fromBool(true), PGValue::fromBool(true),
                     PGValue::fromBool(false), text("CREATE INDEX"), undecoded, PGValue::fromInt(8192),
                     undecodedNameArray({"int8_ops", "text_ops", "int4_ops"}), undecodedNameArray({"3", "0", "12"})})});
    const QList<IndexInfo> indexes = introspector.indexes(1);
    ASSERT_EQ(indexes.size(), 1);
    EXPECT_EQ(indexes[0].columns, key);
    EXPECT_EQ(indexes[0].operatorClasses, (QStringList{"int8_ops", "text_ops", "int4_ops"}));
    EXPECT_EQ(indexes[0].keyColumnNumbers, (QList<qint64>{3, 0, 12}));

    answerWith({row({text("p"), text("ALL"), undecodedNameArray({"alice", "bob"}), PGValue::null(),
                     PGValue::null(), PGValue::fromBool(true)})});
    // value(0) yields a default PolicyInfo when no row is returned, so a missing policy fails the
    // comparison instead of crashing.
    EXPECT_EQ(introspector.policies(1).value(0).roles, (QStringList{"alice", "bob"}));

    // A well-formed empty array gives an empty list. Only unreadable bytes must fail, as the next
    // test checks.
    answerWith({constraintRow("u", undecodedNameArray({}))});
    EXPECT_EQ(introspector.constraints(1).value(0).columns, QStringList());
}

TEST_F(IntrospectorRows, UnreadableKeyListFailsInsteadOfComingBackEmpty)
{
    // Gives the answer a column typed 1003 with unknown kind. answerWith keeps it for every case
    // of the loop.
    session->answer.columns = {ResultColumn{"coalesce", 1003, "oid:1003", PGTypeKind::unknown}};
    // Cutting 3 bytes leaves the last element shorter than its length word says.
    QByteArray truncated = binaryNameArray({"order_id", "line_no"});
    truncated.chop(3);
    // A complete 26-byte array plus one byte beyond its end.
    QByteArray trailing = binaryNameArray({"id"});
    trailing.append('x');
    // The explicit size keeps the embedded zero byte. Two bytes are too short even for the first
    // header word.
    for (const QByteArray &bytes : {QByteArray("\x00\x01", 2), truncated, trailing}) {
        answerWith({constraintRow("p", PGValue::unknownBinary(bytes))});
        // The hex dump in the message names which malformed cell did not throw.
        EXPECT_THROW(introspector.constraints(1), CatalogListError) << bytes.toHex().constData();
    }
}

TEST_F(IntrospectorRows, AnswersWithoutRows)
{
    // With no rows: no sequence detail, an empty definition and empty lists, never an exception.
    answerWith({});
    EXPECT_EQ(introspector.sequenceDetail("s", "missing"), std::nullopt);
    EXPECT_EQ(introspector.viewDefinition(1), QString());
    EXPECT_TRUE(introspector.constraints(1).isEmpty());
    EXPECT_TRUE(introspector.databases().isEmpty());
}

TEST_F(IntrospectorRows, SequenceDetailReadsTheFirstRowOnly)
{
    // Seven cells. The minimum arrives as the text "-10" and the last flag as "t", so text cells
    // must be read as numbers and booleans too.
    auto sequenceRow = [](PGValue last, qint64 start) {
        return row({last, PGValue::fromInt(start), PGValue::fromInt(2), text("-10"), PGValue::fromInt(10),
                    PGValue::fromInt(4), text("t")});
    };
    // Two rows, but only the first is read: a NULL last value gives no lastValue, and the start is
    // 5, not 6.
    answerWith({sequenceRow(PGValue::null(), 5), sequenceRow(PGValue::fromInt(9), 6)});
    SequenceDetail expected{std::nullopt, 5, 2, -10, 10, 4, true};
    EXPECT_EQ(introspector.sequenceDetail("s", "q"), expected);
    // Schema first, then sequence name, both sent as text parameters.
    EXPECT_EQ(session->lastParameters, (SQLParameters{QString("s"), QString("q")}));

    // A last value of 0 is a real value and must not be treated as absent.
    answerWith({sequenceRow(PGValue::fromInt(0), 1)});
    EXPECT_EQ(introspector.sequenceDetail("s", "q").value().lastValue, std::optional<qint64>(0));
}

TEST_F(IntrospectorRows, RelationOIDIsSentAsPlainDecimal)
{
    answerWith({});
    // The largest OID goes out as unsigned decimal text, never wrapped to a negative number.
    introspector.triggers(4294967295u);
    EXPECT_EQ(session->lastParameters, SQLParameters{QString("4294967295")});
    introspector.viewDefinition(0);
    EXPECT_EQ(session->lastParameters, SQLParameters{QString("0")});
    // The OID travels as text and is cast on the server side.
    EXPECT_TRUE(session->lastSQL.contains("$1::oid"));
}

TEST_F(IntrospectorRows, SessionErrorsPassUnchanged)
{
    // The thrown error must reach the caller as PGServerError with its state and message
    // unchanged.
    session->failure = PGServerError("ERROR", "42501", "permission denied for table pg_authid");
    try {
        introspector.schemas();
        FAIL() << "no error";
    } catch (const PGServerError &error) {
        EXPECT_EQ(error.sqlState, "42501");
        EXPECT_EQ(error.message, "permission denied for table pg_authid");
    }
}

} // namespace
