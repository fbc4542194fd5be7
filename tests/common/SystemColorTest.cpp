// Status texts readable on light and dark windows, and texts cut to their
// lines with the whole text kept.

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

} // namespace
