/*
 * Measures colours by relative luminance and contrast ratio in the accessibility guidelines'
 * formulas. readableOn() uses the ratio to shift a hue's lightness until it reaches 4.5:1 against
 * a background.
 */
#include "common/SystemColor.h"

#include <algorithm>
#include <cmath>

namespace varn::systemColor {

namespace {

double channel(double value)
{
    // Linearises a 0..1 sRGB channel: below the 0.04045 knee it is a straight division, so 0.04
    // gives about 0.0031; above it the power curve applies, and 1.0 stays 1.0.
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

constexpr double readableContrast = 4.5;

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    // The +0.05 keeps the ratio finite on black: white against black gives 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor readableOn(const QColor &hue, const QColor &background)
{
    if (contrastRatio(hue, background) >= readableContrast)
        return hue;
    // Towards black on a light background, towards white on a dark one,
    // keeping the hue and its saturation.
    const bool darken = luminance(background) > 0.18;
    const QColor hsl = hue.toHsl();
    // Each of the 100 steps moves 1% further: darkening scales lightness towards 0, and lightening
    // covers that fraction of the gap to 1. The first shade that passes is returned.
    for (int step = 1; step <= 100; ++step) {
        const float lightness = darken ? hsl.lightnessF() * (1.0f - step / 100.0f)
                                       : hsl.lightnessF() + (1.0f - hsl.lightnessF()) * (step / 100.0f);
        const QColor shade = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness).toRgb();
        if (contrastRatio(shade, background) >= readableContrast)
            return shade;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

} // namespace varn::systemColor
