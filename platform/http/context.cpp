// Request accessors and response builders of the handler context: see context.hpp.
#include "platform/http/context.hpp"

#include <algorithm>

#include "platform/http/codec.hpp"

namespace platform::http {

Context::Context(Request request) : request_(std::move(request)) {
    // Split only after the move: path_ and rawQuery_ are views into request_.target, and views of
    // the parameter's short string could dangle.
    const Target target = SplitTarget(request_.target);
    path_ = target.path;
    rawQuery_ = target.rawQuery;
}

std::string Context::Query(std::string_view name) const { return QueryValue(rawQuery_, name).value_or(std::string()); }

std::string_view Context::Get(std::string_view name) const {
    // With a repeated header, the first one wins; the returned view points into request_.
    for (const auto& [key, value] : request_.headers) {
        if (EqualFoldASCII(key, name)) return value;
    }
    return {};
}

Context& Context::Status(int code) {
    response_.status = code;
    return *this;
}

platform::Status Context::SendStatus(int code) {
    response_.status = code;
    // A body sent earlier survives: Send("gone") then SendStatus(404) answers 404 with "gone".
    if (response_.Bytes().empty()) {
        // A non-null pointer to an empty string would still hide body in Bytes().
        response_.shared.reset();
        response_.body = std::string(ReasonPhrase(code));
    }
    return {};
}

void Context::Set(std::string_view name, std::string_view value) {
    auto& headers = response_.headers;
    const auto it =
        std::find_if(headers.begin(), headers.end(), [&](const Header& h) { return EqualFoldASCII(h.first, name); });
    if (it != headers.end()) {
        // The stored name keeps its first spelling; only the value changes.
        it->second = std::string(value);
    } else {
        headers.emplace_back(std::string(name), std::string(value));
    }
}

platform::Status Context::Send(std::string body) {
    response_.body = std::move(body);
    // Otherwise Bytes() would still return the earlier shared body.
    response_.shared.reset();
    return {};
}

platform::Status Context::Send(SharedBytes body) {
    response_.shared = std::move(body);
    // With a null pointer, this leaves Bytes() empty, so a later SendStatus fills in the phrase.
    response_.body.clear();
    return {};
}

}  // namespace platform::http
