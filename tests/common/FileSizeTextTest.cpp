// Byte counts as file sizes: the unit steps, rounding, and the carry into
// the next unit.

#include "common/FileSizeText.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace varn;

TEST(FileSizeText, UnitsRoundingAndCarry)
{
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"},
        {12345, "12 KB"},
        {999499, "999 KB"},
        {999500, "1 MB"},       // would read "1000 KB"
        {1234567, "1.2 MB"},
        {1000000, "1 MB"},      // no trailing ".0"
        {1500000000, "1.5 GB"}, // two digits for GB, trailing zero dropped
        {1234567890, "1.23 GB"},
        {999999999999, "1 TB"},
        {std::numeric_limits<qint64>::max(), "9.22 EB"},
        {-2048, "-2 KB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(fileSizeText(c.bytes), QString::fromUtf8(c.text));
    }
}
