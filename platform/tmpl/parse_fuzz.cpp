// Fuzz target: arbitrary text is parsed in text and in HTML mode and, when it parses, executed
// against a small data value. Parsing must never crash or hang; execution is bounded by steps and
// output size because a template may legitimately loop for as long as its author wrote it to.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/tmpl/detail/exec.hpp"
#include "platform/tmpl/template.hpp"

namespace {

using platform::tmpl::Mode;
using platform::tmpl::TemplateSet;

void RunOne(Mode mode, std::string_view text, const nlohmann::json& data) {
    platform::tmpl::FuncMap funcs{
        {"embed",
         [](std::span<const platform::tmpl::Value>) -> platform::Result<platform::tmpl::Value> {
             return platform::tmpl::Value(platform::tmpl::TrustedHtml{"<i>view</i>"});
         }},
    };
    TemplateSet set(mode, std::move(funcs));
    if (!set.Parse("fuzz", text)) return;
    if (!set.Finish()) return;
    const platform::tmpl::ExecLimits limits{.max_steps = 20000, .max_output = 1 << 16};
    for (const auto& name : set.Names()) {
        const platform::tmpl::Tree* tree = set.Lookup(name);
        std::string out;
        (void)platform::tmpl::ExecuteTree(set, *tree, out, data, nullptr, limits);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    static const nlohmann::json data = nlohmann::json::parse(
        R"({"A":{"B":1,"C":[1,2.5,"x",null]},"S":"<s>&'\"","L":[3,1,2],"M":{"k":"v","n":0},"T":true,"Z":null})");
    std::string_view text(reinterpret_cast<const char*>(bytes), size);
    RunOne(Mode::Text, text, data);
    RunOne(Mode::Html, text, data);
    return 0;
}
