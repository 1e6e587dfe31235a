// Helpers shared by the platform/html tests: parse-or-fail, and a compact description of a
// selection as the ids of its elements (tag name for elements without one).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/html/document.hpp"

namespace platform::html::testing {

inline Document MustParse(std::string_view html, const ParseLimits& limits = {}) {
    auto doc = Document::Parse(html, limits);
    if (!doc) {
        ADD_FAILURE() << "parse failed: " << doc.error().message;
        return std::move(Document::Parse("").value());
    }
    return std::move(*doc);
}

inline std::string Ids(const std::vector<Element>& elements) {
    std::string out;
    for (const Element& e : elements) {
        if (!out.empty()) out += ' ';
        auto id = e.Attr("id");
        out += id ? std::string(*id) : std::string(e.TagName());
    }
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace platform::html::testing
