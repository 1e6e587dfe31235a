#include "internal/showview/rating_scale.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace showdial::showview {
namespace {

struct Rgb {
    double r, g, b;
};

// One stop per half point from 5 to 10, chosen in OKLCH: lightness held in the band where a cell
// stands out at 3:1 or more from both page backgrounds (light #f6f7fb, dark #0f1117) and holds
// black or white text at 4.5:1, the hue turning from purple through red, orange, olive, green
// and teal to blue and violet, so that neighbouring half points in the 6 to 9 range where most
// episodes sit differ by 19 to 47 CIELAB units (and by 9 or more for deuteranopes and protanopes,
// whose blue-yellow axis the path crosses with a change of lightness). Between stops the colour is
// interpolated linearly. rating_scale_test.cpp measures all of this.
constexpr std::array<Rgb, 11> kStops{{
    {0x8c, 0x4a, 0x87},  // 5.0 and below
    {0x9e, 0x3d, 0x6d},  // 5.5
    {0xb0, 0x33, 0x49},  // 6.0
    {0xb1, 0x43, 0x28},  // 6.5
    {0xb3, 0x52, 0x00},  // 7.0
    {0x9c, 0x8e, 0x11},  // 7.5
    {0x43, 0x94, 0x58},  // 8.0
    {0x26, 0x99, 0x9f},  // 8.5
    {0x2d, 0x78, 0xbd},  // 9.0
    {0x54, 0x66, 0xbf},  // 9.5
    {0x78, 0x58, 0xbb},  // 10.0
}};

std::string Hex(const Rgb& c) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", static_cast<unsigned>(std::lround(c.r)),
                  static_cast<unsigned>(std::lround(c.g)), static_cast<unsigned>(std::lround(c.b)));
    return buf;
}

Rgb Parse(const std::string& hex) {
    unsigned r = 0, g = 0, b = 0;
    std::sscanf(hex.c_str(), "#%02x%02x%02x", &r, &g, &b);
    return {static_cast<double>(r), static_cast<double>(g), static_cast<double>(b)};
}

double Channel(double v) {
    v /= 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double Luminance(const Rgb& c) { return 0.2126 * Channel(c.r) + 0.7152 * Channel(c.g) + 0.0722 * Channel(c.b); }

}  // namespace

double ContrastRatio(const std::string& a, const std::string& b) {
    const double la = Luminance(Parse(a));
    const double lb = Luminance(Parse(b));
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

namespace {

CellColor ComputeColor(double rating) {
    const double t = std::clamp((rating - kScaleLow) / (kScaleHigh - kScaleLow), 0.0, 1.0);
    const double pos = t * static_cast<double>(kStops.size() - 1);
    const auto i = std::min(static_cast<std::size_t>(pos), kStops.size() - 2);
    const double f = pos - static_cast<double>(i);
    const Rgb& a = kStops[i];
    const Rgb& b = kStops[i + 1];
    const Rgb mixed{a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
    CellColor out{Hex(mixed), ""};
    out.text =
        ContrastRatio(out.background, "#ffffff") >= ContrastRatio(out.background, "#000000") ? "#ffffff" : "#000000";
    return out;
}

// Colours in hundredths of a point across the ramp, computed once: the page asks for hundreds per
// request, and the luminance arithmetic is far dearer than a lookup.
constexpr int kSteps = static_cast<int>((kScaleHigh - kScaleLow) * 100);

const std::vector<CellColor>& Table() {
    static const std::vector<CellColor> table = [] {
        std::vector<CellColor> t;
        t.reserve(kSteps + 1);
        for (int i = 0; i <= kSteps; ++i) t.push_back(ComputeColor(kScaleLow + i / 100.0));
        return t;
    }();
    return table;
}

}  // namespace

CellColor RatingColor(double rating) {
    if (!(rating > kScaleLow)) return Table().front();  // also NaN
    const double step = std::round((rating - kScaleLow) * 100);
    return Table()[static_cast<std::size_t>(std::min(step, static_cast<double>(kSteps)))];
}

}  // namespace showdial::showview

namespace showdial::showview {

namespace {
constexpr int kLowTenths = static_cast<int>(kScaleLow * 10);
constexpr int kHighTenths = static_cast<int>(kScaleHigh * 10);
}  // namespace

std::string ColorClass(double rating) {
    const double tenths = std::isfinite(rating) ? std::round(rating * 10) : 0;
    const int bin =
        static_cast<int>(std::clamp(tenths, static_cast<double>(kLowTenths), static_cast<double>(kHighTenths)));
    return "c" + std::to_string(bin);
}

const std::vector<PaletteEntry>& Palette() {
    static const std::vector<PaletteEntry> palette = [] {
        std::vector<PaletteEntry> p;
        for (int t = kLowTenths; t <= kHighTenths; ++t) p.push_back({"c" + std::to_string(t), RatingColor(t / 10.0)});
        return p;
    }();
    return palette;
}

}  // namespace showdial::showview
