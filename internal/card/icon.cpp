// The icons: the mark of views/static/icon.svg drawn as PNG, and an ICO file of PNGs (the form
// every browser since 2007 reads), for clients that ask /favicon.ico and know no SVG.
#include <cstdint>
#include <vector>

#include "internal/card/card.hpp"
#include "internal/card/surface.hpp"

namespace showdial::card {
namespace {

void Le16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void Le32(std::string& out, std::uint32_t v) {
    Le16(out, static_cast<std::uint16_t>(v & 0xffff));
    Le16(out, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace

platform::Result<std::string> IconPNG(int size) {
    Surface surface(size, size);
    if (!surface) return platform::Fail(platform::Code::internal, "icon: cannot make a surface");
    // #4f46e5 with a white line, as icon.svg.
    DrawMark(surface.cr(), 0, 0, size, 0x4f / 255.0, 0x46 / 255.0, 0xe5 / 255.0, 1, 1, 1);
    return surface.Png();
}

platform::Result<std::string> IconICO() {
    constexpr int kSizes[] = {16, 32, 48};
    std::vector<std::string> images;
    for (const int size : kSizes) {
        auto png = IconPNG(size);
        if (!png) return std::unexpected(png.error());
        images.push_back(std::move(*png));
    }
    std::string out;
    Le16(out, 0);  // reserved
    Le16(out, 1);  // type: icon
    Le16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        out.push_back(static_cast<char>(kSizes[i]));  // width
        out.push_back(static_cast<char>(kSizes[i]));  // height
        out.push_back(0);                             // no palette
        out.push_back(0);                             // reserved
        Le16(out, 1);                                 // planes
        Le16(out, 32);                                // bits per pixel
        Le32(out, static_cast<std::uint32_t>(images[i].size()));
        Le32(out, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const std::string& png : images) out += png;
    return out;
}

}  // namespace showdial::card
