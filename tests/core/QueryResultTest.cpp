#include "JsonTestSupport.h"
#include "core/QueryResult.h"

#include <QFuture>
#include <QJsonArray>
#include <QPromise>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

using namespace varn;
using varn::testjson::object;
using varn::testjson::throughText;

TEST(PGServerErrorTest, UserDescription)
{
    struct Case
    {
        const char *what;
        PGServerError error;
        const char *text;
    };
    const Case cases[] = {
        {"message only", PGServerError(QStringLiteral("ERROR"), QStringLiteral("42P01"),
                                       QStringLiteral("relation \"x\" does not exist")),
         "ERROR: relation \"x\" does not exist [42P01]"},
        {"detail and hint",
         PGServerError(QStringLiteral("ERROR"), QStringLiteral("23505"), QStringLiteral("duplicate key"),
                       QStringLiteral("Key (id)=(1) already exists."), QStringLiteral("Use another id."), 12),
         "ERROR: duplicate key\nDetail: Key (id)=(1) already exists.\nHint: Use another id. [23505]"},
        {"empty hint still shows",
         PGServerError(QStringLiteral("ERROR"), QStringLiteral("XX000"), QStringLiteral("m"), std::nullopt, QString()),
         "ERROR: m\nHint:  [XX000]"},
        {"empty detail still shows",
         PGServerError(QStringLiteral("FATAL"), QStringLiteral("57P01"), QStringLiteral("terminating"), QString()),
         "FATAL: terminating\nDetail:  [57P01]"},
        {"empty fields", PGServerError(), ":  []"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.userDescription(), QString::fromUtf8(c.text)) << c.what;
        EXPECT_STREQ(c.error.what(), c.text) << c.what;
    }
}

TEST(PGServerErrorTest, FailedTransaction)
{
    for (const char *state : {"25P02", "25P01", "25p02", "40001", ""}) {
        const PGServerError error(QStringLiteral("ERROR"), QLatin1String(state), QStringLiteral("m"));
        EXPECT_EQ(error.isFailedTransaction(), std::strcmp(state, "25P02") == 0) << state;
    }
}

TEST(PGServerErrorTest, CrossesAFutureAsItsOwnType)
{
    QPromise<int> promise;
    promise.start();
    promise.setException(PGServerError(QStringLiteral("ERROR"), QStringLiteral("57014"),
                                       QStringLiteral("canceling statement due to user request"),
                                       std::nullopt, std::nullopt, 7));
    promise.finish();
    try {
        promise.future().result();
        FAIL() << "no exception";
    } catch (const PGServerError &error) {
        EXPECT_EQ(error.sqlState, u"57014");
        EXPECT_EQ(error.position, 7);
    } catch (...) {
        FAIL() << "caught as another type";
    }
}

TEST(ResultRowTest, EqualityFollowsTheList)
{
    const ResultRow a{{PGValue::fromInt(1), PGValue::string(QStringLiteral("x"))}};
    const ResultRow b{{PGValue::fromInt(1), PGValue::string(QStringLiteral("x"))}};
    const ResultRow shorter{{PGValue::fromInt(1)}};
    const ResultRow swapped{{PGValue::string(QStringLiteral("x")), PGValue::fromInt(1)}};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, shorter);
    EXPECT_NE(a, swapped);
    EXPECT_NE(qHash(a), qHash(swapped));
    const ResultRow withNaN{{PGValue::fromFloat(std::nan(""))}};
    const ResultRow otherNaN{{PGValue::fromFloat(std::nan(""))}};
    EXPECT_NE(withNaN, otherNaN);
}

TEST(ResultColumnTest, EqualityAndHash)
{
    const ResultColumn a{QStringLiteral("id"), 23, QStringLiteral("int4"), PGTypeKind::integer};
    ResultColumn b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.kind = PGTypeKind::unknown;
    EXPECT_NE(a, b);
}

namespace {

const char *historyJson = R"({"id": "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9", "sql": "SELECT 1;\nSELECT 2",
  "executedAt": 781234567.123456789, "durationSeconds": 0.0421, "succeeded": true,
  "connectionName": "alice@localhost:5432/app"})";

QueryHistoryEntry sampleEntry()
{
    return QueryHistoryEntry{QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9")),
                             QStringLiteral("SELECT 1;\nSELECT 2"), ReferenceDate{781234567.123456789}, 0.0421, true,
                             QStringLiteral("alice@localhost:5432/app")};
}

} // namespace

TEST(QueryHistoryEntryJsonTest, WritesAndReads)
{
    EXPECT_EQ(toJson(sampleEntry()), object(historyJson));
    const auto read = queryHistoryEntryFromJson(object(historyJson));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, sampleEntry());

    QueryHistoryEntry failed = sampleEntry();
    failed.succeeded = false;
    failed.sql.clear();
    failed.executedAt = ReferenceDate{-3.0000000000000004};
    failed.durationSeconds = 1e-9;
    const auto back = queryHistoryEntryFromJson(throughText(toJson(failed)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, failed);
    EXPECT_EQ(std::memcmp(&back->executedAt.seconds, &failed.executedAt.seconds, sizeof(double)), 0);

    QJsonObject extra = object(historyJson);
    extra.insert(u"statementCount", 2);
    extra.insert(u"id", QStringLiteral("0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9"));
    EXPECT_EQ(queryHistoryEntryFromJson(extra), sampleEntry());

    QJsonObject integralDuration = object(historyJson);
    integralDuration.insert(u"durationSeconds", 2);
    EXPECT_TRUE(queryHistoryEntryFromJson(integralDuration).has_value());
}

TEST(QueryHistoryEntryJsonTest, FailsOnMissingOrWrongKeys)
{
    const QJsonObject base = object(historyJson);
    for (const QString &key : base.keys()) {
        QJsonObject entry = base;
        entry.remove(key);
        EXPECT_EQ(queryHistoryEntryFromJson(entry), std::nullopt) << "without " << key.toStdString();
    }
    struct Case { const char *key; QJsonValue value; };
    const Case cases[] = {
        {"id", QStringLiteral("{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}")},
        {"id", QStringLiteral("not a uuid")},
        {"sql", 1},
        {"executedAt", QStringLiteral("781234567")},
        {"durationSeconds", QStringLiteral("0.1")},
        {"durationSeconds", QJsonValue::Null},
        {"succeeded", 1},
        {"succeeded", QStringLiteral("true")},
        {"connectionName", QJsonValue::Null},
    };
    for (const Case &c : cases) {
        QJsonObject entry = base;
        entry.insert(QLatin1String(c.key), c.value);
        EXPECT_EQ(queryHistoryEntryFromJson(entry), std::nullopt) << c.key << " = " << testjson::dump(c.value);
    }
    EXPECT_EQ(queryHistoryEntryFromJson(QJsonValue(QJsonArray{base})), std::nullopt);
}

TEST(QueryHistoryEntryTest, EqualityAndHash)
{
    EXPECT_EQ(sampleEntry(), sampleEntry());
    EXPECT_EQ(qHash(sampleEntry()), qHash(sampleEntry()));
    QueryHistoryEntry other = sampleEntry();
    other.executedAt.seconds += 1e-6;
    EXPECT_NE(other, sampleEntry());
    EXPECT_NE(qHash(other), qHash(sampleEntry()));
}
