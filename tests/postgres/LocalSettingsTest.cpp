// Settings made local to one piece of work, against the PostgreSQL test
// server: the work sees them, and afterwards the session's settings are as
// they were, whether it was idle or inside the user's own transaction. A
// read of values always runs with the settings that write them loadably,
// and a client_encoding other than UTF-8 is undone.
// pgvector is not installed there; a name with its prefix is a placeholder
// setting, which SET LOCAL and current_setting treat like any other.

#include "SessionTestSupport.h"
#include "postgres/LocalSettings.h"

#include <stdexcept>

using namespace varn;
using namespace varn::sessiontest;

namespace {

const QString showWidth = QStringLiteral("SELECT current_setting('hnsw.ef_search')");
const QList<SessionSetting> widths = {{"hnsw.ef_search", "100"}, {"hnsw.iterative_scan", "strict_order"}};

class LocalSettings : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VARN_REQUIRE_POSTGRES();
        session = connectedSession();
        session->execute(QStringLiteral("CREATE TEMP TABLE kept (id int)"));
        session->execute(QStringLiteral("SET hnsw.ef_search = 77"));
    }

    // What the body saw of the first setting.
    QString widthDuringRun()
    {
        QString seen;
        runWithLocalSettings(*session, widths, [&](DatabaseSession &s) { seen = firstCell(s, showWidth); });
        return seen;
    }

    std::unique_ptr<PostgresSession> session;
};

TEST_F(LocalSettings, TheBodySeesThemAndTheSessionKeepsItsOwn)
{
    const struct
    {
        const char *name;
        QStringList userStatements; // run before, in the user's session
        TransactionState state;
        QString widthAfter;
    } cases[] = {
        {"idle", {}, TransactionState::idle, "77"},
        {"open transaction", {"BEGIN", "INSERT INTO kept VALUES (1)"}, TransactionState::inTransaction, "77"},
        // The user's own local value outlives the run's, to the end of
        // the user's transaction.
        {"own local value", {"BEGIN", "SET LOCAL hnsw.ef_search = 55", "INSERT INTO kept VALUES (1)"},
         TransactionState::inTransaction, "55"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &statement : c.userStatements)
            session->execute(statement);
        EXPECT_EQ(widthDuringRun(), "100");
        EXPECT_EQ(firstCell(*session, showWidth), c.widthAfter);
        EXPECT_EQ(session->transactionState(), c.state);
        if (c.state == TransactionState::inTransaction) {
            // The user's uncommitted work is untouched and still commits.
            session->execute(QStringLiteral("COMMIT"));
            EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM kept")), "1");
            session->execute(QStringLiteral("TRUNCATE kept"));
        }
        EXPECT_EQ(firstCell(*session, showWidth), "77");
    }
}

TEST_F(LocalSettings, AFailingBodyLeavesTheUsersTransactionHealthy)
{
    session->execute(QStringLiteral("BEGIN"));
    session->execute(QStringLiteral("INSERT INTO kept VALUES (1)"));
    const auto error = thrownBy<PGServerError>([&] {
        runWithLocalSettings(*session, widths, [](DatabaseSession &s) { s.execute(QStringLiteral("SELECT 1/0")); });
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "22012");
    EXPECT_EQ(session->transactionState(), TransactionState::inTransaction);
    EXPECT_EQ(firstCell(*session, showWidth), "77");
    EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM kept")), "1");
}

TEST_F(LocalSettings, AFailedTransactionIsRefusedWithNothingSent)
{
    session->execute(QStringLiteral("BEGIN"));
    EXPECT_THROW(session->execute(QStringLiteral("SELECT 1/0")), PGServerError);
    bool ran = false;
    const auto error = thrownBy<PGServerError>(
        [&] { runWithLocalSettings(*session, widths, [&](DatabaseSession &) { ran = true; }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "25P02");
    EXPECT_FALSE(ran);
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
}

const QString writtenValues = QStringLiteral(
    "SELECT concat_ws(' | ', '2026-02-01'::date, '-1 days -02:00:00'::interval, (1::float4 / 3::float4)::text, "
    "'\\x00ff'::bytea)");
const QString loadableValues = QStringLiteral("2026-02-01 | -1 days -02:00:00 | 0.33333334 | \\x00ff");

// What a read of the values saw: by a body of readLoadableText(), or by
// readLoadableRows().
QString readValues(DatabaseSession &session, bool rows)
{
    if (rows) {
        bool handedOver = false;
        const QueryResult result = session.readLoadableRows(writtenValues, {}, 1, [&](const QueryResult &first) {
            handedOver = first.rowCount() == 1;
        });
        EXPECT_TRUE(handedOver);
        return result.displayText(0, 0);
    }
    QString seen;
    session.readLoadableText([&](DatabaseSession &s) {
        seen = firstCell(s, writtenValues);
        // In a unit of its own, also when the user's settings already write
        // loadably: they may change with no statement of this session.
        EXPECT_EQ(s.transactionState(), TransactionState::inTransaction);
    });
    return seen;
}

TEST_F(LocalSettings, AReadWritesValuesLoadablyWhateverTheUserSet)
{
    const QString userSettings = QStringLiteral("SELECT concat_ws(' | ', current_setting('DateStyle'), "
                                                "current_setting('IntervalStyle'), current_setting('extra_float_digits'), "
                                                "current_setting('bytea_output'))");
    const struct
    {
        const char *name;
        QStringList userStatements;
    } cases[] = {
        {"defaults", {}},
        {"session settings",
         {"SET DateStyle = 'SQL, DMY'", "SET IntervalStyle = 'sql_standard'", "SET extra_float_digits = 0",
          "SET bytea_output = 'escape'"}},
        {"local settings in the user's transaction",
         {"BEGIN", "INSERT INTO kept VALUES (1)", "SET LOCAL DateStyle = 'Postgres, DMY'",
          "SET LOCAL IntervalStyle = 'iso_8601'"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        session->execute(QStringLiteral("RESET ALL"));
        for (const QString &statement : c.userStatements)
            session->execute(statement);
        const TransactionState before = session->transactionState();
        const QString settingsBefore = firstCell(*session, userSettings);
        for (int read = 0; read < 4; ++read) {
            SCOPED_TRACE(read);
            EXPECT_EQ(readValues(*session, read % 2 == 1), loadableValues);
            EXPECT_EQ(session->transactionState(), before);
        }
        EXPECT_EQ(firstCell(*session, userSettings), settingsBefore);
        if (before == TransactionState::inTransaction) {
            session->execute(QStringLiteral("COMMIT"));
            EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM kept")), "1");
            session->execute(QStringLiteral("TRUNCATE kept"));
        }
    }
}

// A read that calls a function setting the session's settings, as a view
// or a filter may: the next read is loadable all the same, and the user's
// settings are as they were, since the read's unit is rolled back.
TEST_F(LocalSettings, AReadThatSetsSettingsForTheSessionChangesNoLaterRead)
{
    const QString setsSettings = QStringLiteral(
        "SELECT set_config('DateStyle', 'SQL, DMY', false), set_config('extra_float_digits', '0', false)");
    for (bool rows : {false, true}) {
        SCOPED_TRACE(rows);
        if (rows)
            session->readLoadableRows(setsSettings, {}, 1, [](const QueryResult &) {});
        else
            session->readLoadableText([&](DatabaseSession &s) { s.execute(setsSettings); });
        EXPECT_EQ(readValues(*session, false), loadableValues);
        EXPECT_EQ(readValues(*session, true), loadableValues);
        EXPECT_EQ(firstCell(*session, QStringLiteral("SHOW DateStyle")), "ISO, MDY");
    }
}

// The read's statements go out with the unit's in one round trip, and the
// unit is closed also when the read fails, without a word of the user's
// transaction lost; a column type without binary output is read again as
// text.
TEST_F(LocalSettings, ARowsReadClosesItsUnitWhateverTheReadDid)
{
    const struct
    {
        const char *name;
        QStringList userStatements;
        TransactionState state;
    } cases[] = {
        {"idle", {}, TransactionState::idle},
        {"open transaction", {"BEGIN", "INSERT INTO kept VALUES (1)"}, TransactionState::inTransaction},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString &statement : c.userStatements)
            session->execute(statement);

        const auto error = thrownBy<PGServerError>(
            [&] { session->readLoadableRows(QStringLiteral("SELECT 1/0"), {}, 1, [](const QueryResult &) {}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlState, "22012");
        EXPECT_EQ(session->transactionState(), c.state);

        // aclitem has no binary output function.
        const QueryResult acl = session->readLoadableRows(QStringLiteral("SELECT 'varn_user=r/varn_user'::aclitem"),
                                                          {}, 1, [](const QueryResult &) {});
        EXPECT_EQ(acl.displayText(0, 0), "varn_user=r/varn_user");
        EXPECT_EQ(session->transactionState(), c.state);
        EXPECT_EQ(firstCell(*session, showWidth), "77");

        if (c.state == TransactionState::inTransaction) {
            session->execute(QStringLiteral("COMMIT"));
            EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM kept")), "1");
            session->execute(QStringLiteral("TRUNCATE kept"));
        }
    }
}

TEST_F(LocalSettings, AReadInAFailedTransactionFailsAsTheReadWould)
{
    session->execute(QStringLiteral("SET DateStyle = 'SQL, DMY'"));
    session->execute(QStringLiteral("BEGIN"));
    EXPECT_THROW(session->execute(QStringLiteral("SELECT 1/0")), PGServerError);
    bool ran = false;
    const auto error =
        thrownBy<PGServerError>([&] { session->readLoadableText([&](DatabaseSession &) { ran = true; }); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlState, "25P02");
    EXPECT_FALSE(ran);
    EXPECT_EQ(session->transactionState(), TransactionState::failed);

    const auto rows = thrownBy<PGServerError>(
        [&] { session->readLoadableRows(QStringLiteral("SELECT 1"), {}, 1, [&](const QueryResult &) { ran = true; }); });
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->sqlState, "25P02");
    EXPECT_FALSE(ran);
    EXPECT_EQ(session->transactionState(), TransactionState::failed);
}

// The program sends and reads UTF-8 only: another client_encoding is set
// back at once and the statement's result says so; a rollback of the
// transaction that set it leaves UTF-8 too.
TEST_F(LocalSettings, AnotherClientEncodingIsSetBackToUTF8)
{
    const QString text = QStringLiteral("gr\u00fc\u00dfe \u20ac\U0001F600");
    for (const QStringList &statements : {QStringList{"SET client_encoding = 'LATIN1'"},
                                          QStringList{"BEGIN", "SELECT set_config('client_encoding', 'LATIN1', false)"}}) {
        SCOPED_TRACE(statements.join("; ").toStdString());
        QueryResult result;
        for (const QString &statement : statements)
            result = session->execute(statement);
        EXPECT_EQ(result.notices, QStringList{"client_encoding was set to LATIN1; Varn sends and reads text in UTF-8 "
                                              "only, so it is UTF8 again."});
        EXPECT_EQ(firstCell(*session, QStringLiteral("SHOW client_encoding")), "UTF8");
        EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT $1::text"), {text}), text);
        if (session->transactionState() == TransactionState::inTransaction)
            session->execute(QStringLiteral("ROLLBACK"));
        EXPECT_EQ(firstCell(*session, QStringLiteral("SHOW client_encoding")), "UTF8");
        EXPECT_TRUE(session->execute(QStringLiteral("SELECT 1")).notices.isEmpty());
    }
}

} // namespace
