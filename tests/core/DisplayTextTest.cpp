#include "core/DisplayText.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace varn;

namespace {

// A family emoji: four code points joined by zero-width joiners, eleven
// UTF-16 units, one character on screen.
const QString kFamily = QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");

} // namespace

TEST(DisplayText, LeadingCharactersCountsWhatTheUserSees)
{
    ASSERT_EQ(kFamily.size(), 11);
    const QString text = QString(3, u'a') + kFamily + QStringLiteral("e\u0301z"); // é as e + combining accent
    EXPECT_EQ(leadingCharactersLength(text, 3), 3);
    EXPECT_EQ(leadingCharactersLength(text, 4), 14);   // the emoji whole
    EXPECT_EQ(leadingCharactersLength(text, 5), 16);   // e with its accent
    EXPECT_EQ(leadingCharactersLength(text, 6), text.size());
    EXPECT_EQ(leadingCharactersLength(text, 100), text.size());
    EXPECT_EQ(leadingCharactersLength(text, 0), 0);
    EXPECT_TRUE(hasMoreCharactersThan(text, 5));
    EXPECT_FALSE(hasMoreCharactersThan(text, 6));
}

TEST(DisplayText, OverlongClusterIsCutWithoutSplittingASurrogatePair)
{
    // One base letter with thousands of combining marks: the head runs out
    // inside the cluster; the cut is bounded and lands on a whole unit.
    const QString text = u'x' + QString(5000, QChar(0x0301)) + QStringLiteral("\U0001F600");
    const qsizetype length = leadingCharactersLength(text, 3);
    EXPECT_GT(length, 0);
    EXPECT_LE(length, 1024);
    EXPECT_FALSE(text[length - 1].isHighSurrogate());
}

TEST(DisplayText, PrefixMatchesTheWholeTextCutPerCase)
{
    const QByteArray bytes(3000, '\xab');
    const QString longText = QString(2000, u'q');
    struct Case
    {
        const char *what;
        PGValue value;
        qsizetype max;
    };
    const Case cases[] = {
        {"null", PGValue::null(), 500},
        {"null cut", PGValue::null(), 2},
        {"int", PGValue::fromInt(-123456), 500},
        {"uuid", PGValue::uuid(QUuid::createUuid()), 10},
        {"long string", PGValue::string(longText), 500},
        {"json", PGValue::json(longText), 7},
        {"typed", PGValue::typedText(PGTypeKind::array, longText), 500},
        {"long bytea", PGValue::bytea(bytes), 500},
        {"long bytea odd cap", PGValue::bytea(bytes), 501},
        {"short bytea", PGValue::bytea(QByteArray("\x01\x02", 2)), 500},
        {"unknown binary", PGValue::unknownBinary(bytes), 33},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(displayTextPrefix(c.value, c.max), c.value.displayText().left(c.max));
    }
}
