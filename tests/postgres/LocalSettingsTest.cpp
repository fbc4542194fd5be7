// Settings made local to one piece of work, against the PostgreSQL test
// server: the work sees them, and afterwards the session's settings are as
// they were, whether it was idle or inside the user's own transaction. A
// read of values runs with the settings that write them loadably only when
// the user's differ, and a client_encoding other than UTF-8 is undone.
// pgvector is not installed there; a name with its prefix is a placeholder
// setting, which SET LOCAL and current_setting treat like any other.

#include "SessionTestSupport.h"
#include "postgres/LocalSettings.h"

#include <stdexcept>
#include <utility>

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

// Values of every setting that changes how the server writes them, as the
// read sees them; whether it ran in a unit of its own.
struct SeenByARead
{
    QString values;
    TransactionState state;
};

const QString writtenValues = QStringLiteral(
    "SELECT concat_ws(' | ', '2026-02-01'::date, '-1 days -02:00:00'::interval, (1::float4 / 3::float4)::text, "
    "'\\x00ff'::bytea)");
const QString loadableValues = QStringLiteral("2026-02-01 | -1 days -02:00:00 | 0.33333334 | \\x00ff");

// The read alone, or after a pipeline of reads that carries the question
// about the settings.
SeenByARead readValues(DatabaseSession &session, bool afterPipeline = false)
{
    SeenByARead seen;
    const auto body = [&](DatabaseSession &s) {
        seen.values = firstCell(s, writtenValues);
        seen.state = s.transactionState();
    };
    if (!afterPipeline) {
        session.readLoadableText(body);
        return seen;
    }
    int sent = 0;
    QStringList answers;
    session.executePipelineThenReadLoadableText(
        [&]() -> std::optional<PipelineStatement> {
            if (sent == 2)
                return std::nullopt;
            return PipelineStatement{QStringLiteral("SELECT $1::text"), {QString::number(++sent)}};
        },
        [&](const QueryResult &result) { answers.append(result.value(0, 0).displayText()); }, body);
    // Only the caller's statements are answered to it.
    EXPECT_EQ(answers, QStringList({"1", "2"}));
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
        TransactionState readState; // idle: the read ran as it is
    } cases[] = {
        {"defaults", {}, TransactionState::idle},
        {"session settings",
         {"SET DateStyle = 'SQL, DMY'", "SET IntervalStyle = 'sql_standard'", "SET extra_float_digits = 0",
          "SET bytea_output = 'escape'"},
         TransactionState::inTransaction},
        {"local settings in the user's transaction",
         {"BEGIN", "INSERT INTO kept VALUES (1)", "SET LOCAL DateStyle = 'Postgres, DMY'",
          "SET LOCAL IntervalStyle = 'iso_8601'"},
         TransactionState::inTransaction},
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
            const SeenByARead seen = readValues(*session, read >= 2);
            EXPECT_EQ(seen.values, loadableValues);
            EXPECT_EQ(seen.state, c.readState);
        }
        EXPECT_EQ(firstCell(*session, userSettings), settingsBefore);
        EXPECT_EQ(session->transactionState(), before);
        if (before == TransactionState::inTransaction) {
            session->execute(QStringLiteral("COMMIT"));
            EXPECT_EQ(firstCell(*session, QStringLiteral("SELECT count(*) FROM kept")), "1");
            session->execute(QStringLiteral("TRUNCATE kept"));
        }
    }
}

// The settings are asked about after the pipeline's statements, which may
// have changed them since a read last found them loadable.
TEST_F(LocalSettings, AReadAfterAPipelineSeesWhatItsStatementsSet)
{
    EXPECT_EQ(readValues(*session).state, TransactionState::idle);
    bool sent = false;
    SeenByARead seen;
    session->executePipelineThenReadLoadableText(
        [&]() -> std::optional<PipelineStatement> {
            if (std::exchange(sent, true))
                return std::nullopt;
            return PipelineStatement{QStringLiteral("SELECT set_config('DateStyle', 'SQL, DMY', false)"), {}};
        },
        [](const QueryResult &) {},
        [&](DatabaseSession &s) {
            seen.values = firstCell(s, writtenValues);
            seen.state = s.transactionState();
        });
    EXPECT_EQ(seen.values, loadableValues);
    EXPECT_EQ(seen.state, TransactionState::inTransaction);
    EXPECT_EQ(firstCell(*session, QStringLiteral("SHOW DateStyle")), "SQL, DMY");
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

    const auto afterPipeline = thrownBy<PGServerError>([&] {
        session->executePipelineThenReadLoadableText(
            [sent = false]() mutable -> std::optional<PipelineStatement> {
                if (std::exchange(sent, true))
                    return std::nullopt;
                return PipelineStatement{QStringLiteral("SELECT 1"), {}};
            },
            [](const QueryResult &) {}, [&](DatabaseSession &) { ran = true; });
    });
    ASSERT_TRUE(afterPipeline);
    EXPECT_EQ(afterPipeline->sqlState, "25P02");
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
