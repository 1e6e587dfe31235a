// Context::Render lives apart from the rest of the context so that code using only the request
// and response side does not pull in the view engine.
#include "platform/http/context.hpp"
#include "platform/view/engine.hpp"

namespace platform::http {

platform::Status Context::Render(std::string_view view, const nlohmann::json& data, std::string_view layout) {
    if (views_ == nullptr)
        return std::unexpected(platform::Wrap("failed to render: ", platform::Error("no view engine")));
    auto page = views_->Render(view, data, layout);
    if (!page) return std::unexpected(platform::Wrap("failed to render: ", page.error()));
    Set("Content-Type", kTextHTML);
    response_.body = std::move(*page);
    return {};
}

}  // namespace platform::http
