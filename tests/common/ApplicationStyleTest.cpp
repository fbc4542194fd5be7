// The application's style against the style it is built on: what it draws
// its own way must look exactly as its base draws it.

#include "common/ApplicationStyle.h"

#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace varn;

namespace {

// The style stays set on the widget after the grab, which is why callers reset it with
// setStyle(nullptr) before the widget goes.
QImage paintedWith(QWidget &widget, QStyle *style)
{
    widget.setStyle(style);
    return widget.grab().toImage();
}

// Compares ARGB values pixel by pixel. Pictures of different sizes return -1, so a size mismatch
// can never pass a check against 0. A 420x230 box has at most 96600 differing pixels.
int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return -1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return differing;
}

// A picture of `size` filled with `colour`, every other pixel of it
// another colour when `checkered`: a background of more than one colour.
QImage background(QSize size, QImage::Format format, const QColor &colour, bool checkered)
{
    QImage image(size, format);
    image.fill(colour);
    if (checkered)
        for (int y = 0; y < image.height(); ++y)
            for (int x = (y % 2); x < image.width(); x += 2)
                image.setPixel(x, y, qRgb(40, 90, 160));
    return image;
}

// Titled, untitled and checkable boxes, low and taller than one band of the
// frame's drawing: grabbed, and painted on pictures of both plain-pixel
// formats, plain in two palettes' window colours (where the frame's fill is
// laid on as one colour) or checkered.
TEST(ApplicationStyleTest, GroupBoxFramesLookAsFusionDrawsThem)
{
    // Two separate Fusion instances: one is used as it is, the other is the base ApplicationStyle
    // builds on, so each side draws with a style of its own.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    ApplicationStyle own(QStyleFactory::create(QStringLiteral("fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(220, 220, 220));
    struct Case
    {
        QString title;
        bool checkable;
        int height;
    };
    const Case cases[] = {{QStringLiteral("PostgreSQL Server"), false, 230},
                          {QString(), false, 40},
                          {QString(), true, 130},
                          {QStringLiteral("SSH Tunnel"), true, 64},
                          {QStringLiteral("Advanced"), false, 700}};
    for (const Case &c : cases) {
        QGroupBox box(c.title);
        box.setCheckable(c.checkable);
        box.resize(420, c.height);
        SCOPED_TRACE(c.title.toStdString() + " " + std::to_string(c.height));
        const QImage byFusion = paintedWith(box, fusion.get());
        // The widget's own grab, on its own background, must match before the render cases below.
        EXPECT_EQ(differingPixels(byFusion, paintedWith(box, &own)), 0) << "grabbed";
        for (const QPalette &palette : {QPalette(), dark}) {
            box.setPalette(palette);
            for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
                for (const bool checkered : {false, true}) {
                    auto drawn = [&](QStyle *style) {
                        box.setStyle(style);
                        // The picture starts in the palette's window colour, so on a plain
                        // background the window background drawn over it is the same colour.
                        QImage image = background(box.size(), format, palette.window().color(), checkered);
                        box.render(&image, QPoint(), QRegion(),
                                   checkered ? QWidget::DrawChildren
                                             : QWidget::DrawWindowBackground | QWidget::DrawChildren);
                        return image;
                    };
                    EXPECT_EQ(differingPixels(drawn(fusion.get()), drawn(&own)), 0)
                        << "format " << int(format) << (checkered ? " checkered" : " plain")
                        << (palette == dark ? " dark" : "");
                }
            }
        }
        // The frame alone, under painters with and without smoothing.
        for (const QPainter::RenderHints hints :
             {QPainter::RenderHints(), QPainter::RenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing)}) {
            for (const bool checkered : {false, true}) {
                QStyleOptionFrame frame;
                // initFrom copies the box's rect, palette, state and direction into the option, so
                // both styles draw the same frame.
                frame.initFrom(&box);
                auto drawn = [&](QStyle *style) {
                    QImage image = background(box.size(), QImage::Format_ARGB32_Premultiplied,
                                              QPalette().window().color(), checkered);
                    QPainter painter(&image);
                    painter.setRenderHints(hints);
                    style->drawPrimitive(QStyle::PE_FrameGroupBox, &frame, &painter, &box);
                    return image;
                };
                EXPECT_EQ(differingPixels(drawn(fusion.get()), drawn(&own)), 0)
                    << "frame alone, hints " << hints.toInt() << (checkered ? " checkered" : " plain");
            }
        }
        // Returns the box to the application's style before it is destroyed at the end of the
        // iteration.
        box.setStyle(nullptr);
    }
}

// Fields of several sizes and states, on the default palette and two others,
// each drawn twice: the second time copies the picture kept from the
// first.
TEST(ApplicationStyleTest, LineEditsLookAsFusionDrawsThem)
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    ApplicationStyle own(QStyleFactory::create(QStringLiteral("fusion")));
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(220, 220, 220));
    dark.setColor(QPalette::Highlight, QColor(60, 110, 200));
    QPalette tinted;
    tinted.setColor(QPalette::Window, QColor(200, 215, 230));
    tinted.setColor(QPalette::Base, QColor(250, 250, 210));
    struct Case
    {
        QSize size;
        bool enabled;
        bool readOnly;
        bool framed;
        QString text;
    };
    // Besides the usual field sizes, 20x20 and 10x6 test fields smaller than the frame's usual
    // drawing, and one case turns the frame off.
    const Case cases[] = {{{420, 26}, true, false, true, QString()},
                          {{92, 26}, true, false, true, QStringLiteral("5432")},
                          {{420, 26}, false, false, true, QStringLiteral("disabled")},
                          {{300, 40}, true, true, true, QStringLiteral("read only")},
                          {{300, 26}, true, false, false, QStringLiteral("no frame")},
                          {{20, 20}, true, false, true, QString()},
                          {{10, 6}, true, false, true, QString()}};
    for (const QPalette &palette : {QPalette(), dark, tinted}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text.toStdString() + " " + std::to_string(c.size.width()) + "x"
                         + std::to_string(c.size.height()));
            QLineEdit field(c.text);
            field.setPalette(palette);
            field.setEnabled(c.enabled);
            field.setReadOnly(c.readOnly);
            field.setFrame(c.framed);
            field.resize(c.size);
            // Fusion's picture is taken once; both rounds with the application's style are
            // compared with it, so the second drawing must match as well as the first.
            const QImage byFusion = paintedWith(field, fusion.get());
            for (int round = 0; round < 2; ++round)
                EXPECT_EQ(differingPixels(byFusion, paintedWith(field, &own)), 0) << "round " << round;
            field.setStyle(nullptr);
        }
    }
}

// Panels drawn straight onto a picture, focused or not, at one and two
// device pixels per pixel: on a plain background, whose corners are kept and
// copied, and on a checkered one, where Fusion draws them in place. Each
// twice, the second time from what was kept.
TEST(ApplicationStyleTest, PanelsOnAnyBackgroundLookAsFusionDrawsThem)
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    ApplicationStyle own(QStyleFactory::create(QStringLiteral("fusion")));
    QLineEdit field;
    const QColor window = field.palette().window().color();
    for (const int ratio : {1, 2}) {
        for (const bool checkered : {false, true}) {
            for (const bool focused : {false, true}) {
                for (const QSize size : {QSize(420, 26), QSize(92, 26), QSize(21, 22), QSize(300, 40)}) {
                    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()) + " @"
                                 + std::to_string(ratio) + (focused ? " focused" : "")
                                 + (checkered ? " checkered" : ""));
                    QStyleOptionFrame option;
                    option.initFrom(&field);
                    // The panel is offset by (3, 2) inside a picture 6 wider and 4 taller, leaving
                    // background on every side: a 420x26 panel lies on a 426x30 picture, 852x60
                    // device pixels at ratio 2.
                    option.rect = QRect(QPoint(3, 2), size);
                    option.state |= QStyle::State_Enabled;
                    option.state.setFlag(QStyle::State_HasFocus, focused);
                    option.lineWidth = 1;
                    // drawPrimitive is const on QStyle, so the lambda can take a const pointer to
                    // either style.
                    auto drawn = [&](const QStyle *style) {
                        QImage image((size + QSize(6, 4)) * ratio, QImage::Format_ARGB32_Premultiplied);
                        image.fill(window);
                        if (checkered)
                            for (int y = 0; y < image.height(); ++y)
                                for (int x = (y % 2); x < image.width(); x += 2)
                                    image.setPixel(x, y, qRgb(40, 90, 160));
                        // The ratio is set after the fill and before painting, so the painter
                        // works in logical pixels; at ratio 2 each one covers 2x2 device pixels.
                        image.setDevicePixelRatio(ratio);
                        QPainter painter(&image);
                        style->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, &field);
                        return image;
                    };
                    // As with the widgets, the second round of the application's style must still
                    // match Fusion's single picture.
                    const QImage byFusion = drawn(fusion.get());
                    for (int round = 0; round < 2; ++round)
                        EXPECT_EQ(differingPixels(byFusion, drawn(&own)), 0) << "round " << round;
                }
            }
        }
    }
}

// Buttons and combo boxes of several widths and states, each drawn twice:
// the second time from what was kept.
TEST(ApplicationStyleTest, ButtonsAndComboBoxesLookAsFusionDrawsThem)
{
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("fusion")));
    ApplicationStyle own(QStyleFactory::create(QStringLiteral("fusion")));
    struct Case
    {
        QString name;
        // make builds a fresh widget, so each size starts from an unpainted widget in its initial
        // state.
        std::function<std::unique_ptr<QWidget>()> make;
    };
    auto button = [](bool isDefault, bool enabled, bool down, bool checked, bool flat) {
        return [=] {
            auto made = std::make_unique<QPushButton>(QStringLiteral("Test Connection"));
            made->setDefault(isDefault);
            made->setEnabled(enabled);
            made->setDown(down);
            // A button is made checkable only when it is to be checked, so unchecked cases are
            // plain push buttons.
            made->setCheckable(checked);
            made->setChecked(checked);
            made->setFlat(flat);
            return std::unique_ptr<QWidget>(std::move(made));
        };
    };
    auto combo = [](bool editable, bool enabled) {
        return [=] {
            auto made = std::make_unique<QComboBox>();
            made->addItems({QStringLiteral("prefer"), QStringLiteral("require")});
            made->setEditable(editable);
            made->setEnabled(enabled);
            return std::unique_ptr<QWidget>(std::move(made));
        };
    };
    const Case cases[] = {{QStringLiteral("button"), button(false, true, false, false, false)},
                          {QStringLiteral("default button"), button(true, true, false, false, false)},
                          {QStringLiteral("disabled button"), button(false, false, false, false, false)},
                          {QStringLiteral("pressed button"), button(false, true, true, false, false)},
                          {QStringLiteral("checked button"), button(false, true, false, true, false)},
                          {QStringLiteral("flat pressed button"), button(false, true, true, false, true)},
                          {QStringLiteral("combo box"), combo(false, true)},
                          {QStringLiteral("disabled combo box"), combo(false, false)},
                          {QStringLiteral("editable combo box"), combo(true, true)}};
    for (const Case &c : cases) {
        // Sizes run from a wide 692x26 down to 20x20, smaller than the button's text, and up to a
        // taller 300x40.
        for (const QSize size : {QSize(692, 26), QSize(104, 28), QSize(50, 24), QSize(20, 20), QSize(300, 40)}) {
            SCOPED_TRACE(c.name.toStdString() + " " + std::to_string(size.width()) + "x"
                         + std::to_string(size.height()));
            std::unique_ptr<QWidget> widget = c.make();
            widget->resize(size);
            const QImage byFusion = paintedWith(*widget, fusion.get());
            for (int round = 0; round < 2; ++round)
                EXPECT_EQ(differingPixels(byFusion, paintedWith(*widget, &own)), 0) << "round " << round;
            // Returns the widget to the application's style before the unique_ptr destroys it.
            widget->setStyle(nullptr);
        }
    }
}

// The menu bar's overflow button has a drawn icon, pointing the way the
// menus run on.
TEST(ApplicationStyleTest, OverflowButtonIconIsDrawnInEachDirection)
{
    ApplicationStyle own(QStyleFactory::create(QStringLiteral("fusion")));
    QImage drawn[2];
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QStyleOption option;
        option.direction = direction;
        // The option's direction alone tells the style which way the icon should point.
        const QIcon icon = own.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, &option);
        ASSERT_FALSE(icon.isNull());
        // The bool index puts the left-to-right icon in drawn[0] and the right-to-left one in
        // drawn[1].
        QImage &image = drawn[direction == Qt::RightToLeft];
        image = icon.pixmap(QSize(16, 16)).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(inked, 10);
    }
    // The two pictures must differ, so the direction changes the drawing and not only the option.
    EXPECT_NE(drawn[0], drawn[1]);
}

} // namespace
