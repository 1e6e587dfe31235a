/*
 * Checks AppendJSONString against a table of inputs, from plain text and control characters to
 * script-closing tags, line separators and ill-formed UTF-8, comparing the bytes exactly.
 */
#include "platform/tmpl/json_string.hpp"

#include <gtest/gtest.h>

namespace platform::tmpl {
namespace {

TEST(AppendJSONString, EscapesForJsonAndForAPage) {
    struct Case {
        std::string_view text;
        std::string_view want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"\"\\\b\f\n\r\t\x01\x1f", R"("\"\\\b\f\n\r\t\u0001\u001f")"},
        {"</script><!--&", R"("\u003c/script\u003e\u003c!--\u0026")"},
        {"a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         R"("a\u2028b\u2029")"},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xAC", "\"caf\xC3\xA9 \xF0\x9F\x8E\xAC\""},
        // Each maximal ill-formed prefix is one replacement character.
        {"\xE2\x80", "\"\xEF\xBF\xBD\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"x\xFFy", "\"x\xEF\xBF\xBDy\""},
    };
    for (const Case& c : cases) {
        // The buffer starts with a bracket so that a version which cleared or overwrote out,
        // instead of appending to it, would fail on each row.
        std::string out = "[";
        AppendJSONString(out, c.text);
        EXPECT_EQ(out, "[" + std::string(c.want)) << c.text;
    }
}

}  // namespace
}  // namespace platform::tmpl
