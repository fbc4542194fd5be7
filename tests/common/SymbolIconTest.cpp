// Drawn symbols keep each picture for reuse; the picture is always the one
// the symbol draws now, for the palette and mode it is asked in.

#include "common/SymbolIcon.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <gtest/gtest.h>

using namespace varn;

namespace {

// What the icon paints straight into an image, without any kept picture.
QImage painted(const QIcon &icon, QIcon::Mode mode)
{
    QImage image(QSize(16, 16), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    icon.paint(&painter, image.rect(), Qt::AlignCenter, mode);
    return image;
}

QImage kept(const QIcon &icon, QIcon::Mode mode)
{
    return icon.pixmap(QSize(16, 16), mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

TEST(SymbolIconTest, AKeptPictureFollowsThePaletteAndTheMode)
{
    const QPalette original = QGuiApplication::palette();
    const QIcon icon = symbolIcon(QStringLiteral("chevron.left"));
    ASSERT_FALSE(icon.isNull());
    const QImage normal = kept(icon, QIcon::Normal);
    EXPECT_EQ(normal, painted(icon, QIcon::Normal));
    EXPECT_EQ(kept(icon, QIcon::Normal), normal) << "asked again";
    EXPECT_EQ(kept(icon, QIcon::Disabled), painted(icon, QIcon::Disabled));
    EXPECT_NE(kept(icon, QIcon::Disabled), normal);
    // Another symbol of the same size and colour is its own picture.
    EXPECT_NE(kept(symbolIcon(QStringLiteral("chevron.right")), QIcon::Normal), normal);

    QPalette red = original;
    red.setColor(QPalette::WindowText, Qt::red);
    QGuiApplication::setPalette(red);
    const QImage reddened = kept(icon, QIcon::Normal);
    EXPECT_NE(reddened, normal);
    EXPECT_EQ(reddened, painted(icon, QIcon::Normal));
    QGuiApplication::setPalette(original);
    EXPECT_EQ(kept(icon, QIcon::Normal), normal);
}

} // namespace
