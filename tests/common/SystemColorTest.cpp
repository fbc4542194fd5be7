// Status texts readable on light and dark windows, and texts cut to their
// lines with the whole text kept.

#include "common/ElidedLabel.h"
#include "common/SystemColor.h"

#include <QApplication>
#include <QPalette>
#include <gtest/gtest.h>

using namespace varn;

namespace {

QPalette paletteWithWindow(const QColor &window, const QColor &text)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(SystemColorTest, StatusTextsReachReadableContrastOnLightAndDarkWindows)
{
    const struct
    {
        const char *name;
        QPalette palette;
    } palettes[] = {
        {"application", QApplication::palette()},
        {"light", paletteWithWindow(QColor(0xef, 0xef, 0xef), Qt::black)},
        {"white", paletteWithWindow(Qt::white, Qt::black)},
        {"dark", paletteWithWindow(QColor(0x35, 0x35, 0x35), Qt::white)},
        {"black", paletteWithWindow(Qt::black, Qt::white)},
        {"mid grey", paletteWithWindow(QColor(0x80, 0x80, 0x80), Qt::black)},
    };
    for (const auto &p : palettes) {
        SCOPED_TRACE(p.name);
        const QColor window = p.palette.color(QPalette::Window);
        for (const QColor &text : {systemColor::successText(p.palette), systemColor::warningText(p.palette),
                                   systemColor::failureText(p.palette)})
            EXPECT_GE(systemColor::contrastRatio(text, window), 4.5) << text.name().toStdString();
    }
    // A hue that is readable already stays as it is.
    EXPECT_EQ(systemColor::readableOn(systemColor::red(), Qt::black), systemColor::red());
    // The ratio's ends: the same colour, black on white.
    EXPECT_DOUBLE_EQ(systemColor::contrastRatio(Qt::gray, Qt::gray), 1.0);
    EXPECT_NEAR(systemColor::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
}

TEST(ElidedLabelTest, ALongTextEndsWithAnEllipsisAndKeepsTheWholeText)
{
    ElidedLabel label(2);
    label.resize(200, 100);
    label.show();
    const QString shortText = QStringLiteral("OK \u2014 PostgreSQL 16.2");
    label.setFullText(shortText);
    EXPECT_EQ(label.text(), shortText);
    EXPECT_FALSE(label.isElided());

    const QString longText = QStringLiteral("Failed: FATAL: password authentication failed for user \"varn_user\" "
                                            "on the server at 127.0.0.1, port 5432, after three attempts");
    label.setFullText(longText);
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
    EXPECT_TRUE(longText.startsWith(label.text().chopped(1).trimmed().section(u' ', 0, 2)));
    EXPECT_EQ(label.fullText(), longText);
    EXPECT_EQ(label.toolTip(), longText);
    EXPECT_LE(label.maximumHeight(), label.fontMetrics().lineSpacing() * 2);

    // Wider, the whole text fits again.
    label.resize(4000, 100);
    EXPECT_EQ(label.text(), longText);
    // One line of a text with line breaks: its first line, cut.
    ElidedLabel oneLine(1);
    oneLine.resize(120, 40);
    oneLine.show();
    oneLine.setFullText(QStringLiteral("first line that is long enough\nsecond line"));
    EXPECT_FALSE(oneLine.text().contains(u'\n'));
    EXPECT_TRUE(oneLine.isElided());
}

} // namespace
