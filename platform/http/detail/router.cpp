// Route table and dispatch steps: see router.hpp.
#include "platform/http/detail/router.hpp"

#include <exception>
#include <utility>

#include "platform/http/codec.hpp"
#include "platform/log/log.hpp"

namespace platform::http::detail {

std::optional<std::size_t> MethodIndex(std::string_view method) {
    for (std::size_t i = 0; i < kKnownMethods.size(); ++i) {
        if (kKnownMethods[i] == method) return i;
    }
    return std::nullopt;
}

platform::Status Router::Add(std::string_view method, std::string_view path, Handler handler, Dispatch dispatch) {
    const auto index = MethodIndex(method);
    if (!index) return platform::Fail(platform::Code::invalid, "unknown http method " + std::string(method));
    // The path is normalized once here and the request's path at lookup, so matching is plain
    // string equality. A duplicate route is kept, but Find stops at the first one.
    routes_[*index].push_back(Route{NormalizePath(path), Endpoint{std::move(handler), dispatch}});
    return {};
}

void Router::Get(std::string_view path, Handler handler, Dispatch dispatch) {
    // Both methods are known, so neither Add can fail.
    (void)Add("GET", path, handler, dispatch);
    (void)Add("HEAD", path, std::move(handler), dispatch);
}

std::size_t Router::HandlerCount() const {
    std::size_t n = 0;
    for (const auto& list : routes_) n += list.size();
    return n;
}

// The returned pointer refers into the method's route vector: a later Add for that method may
// reallocate the vector and leave the pointer dangling, so routes must be complete before lookups
// begin.
const Endpoint* Router::Find(std::string_view method, std::string_view rawPath) const {
    const auto index = MethodIndex(method);
    if (!index) return nullptr;
    const std::string path = NormalizePath(rawPath);
    for (const auto& route : routes_[*index]) {
        if (route.path == path) return &route.endpoint;
    }
    return nullptr;
}

std::string Router::Allow(std::string_view rawPath) const {
    const std::string path = NormalizePath(rawPath);
    std::string allow;
    for (std::size_t i = 0; i < kKnownMethods.size(); ++i) {
        for (const auto& route : routes_[i]) {
            if (route.path != path) continue;
            if (!allow.empty()) allow += ", ";
            allow += kKnownMethods[i];
            // One matching route is enough; going on would list the method twice when the path was
            // added twice.
            break;
        }
    }
    return allow;
}

namespace {

void Answer(Context& ctx, int status, std::string body) {
    ctx.Status(status);
    (void)ctx.Send(std::move(body));
}

// Asked answers through the application's hook; whatever it changed is undone when it declines.
bool Asked(const FrameworkAnswer& answer, Context& ctx, int status) {
    if (!answer) return false;
    // The copy is taken before the hook runs because the hook may change the response and then
    // decline or throw. It already holds the Allow header that Route set for a 405, so restoring
    // it keeps that header.
    Response before = ctx.response();
    bool answered = false;
    try {
        answered = answer(ctx, status);
    } catch (const std::exception& e) {
        platform::log::Error("framework answer failed", {{"path", ctx.Path()}, {"error", e.what()}});
    } catch (...) {
        platform::log::Error("framework answer failed", {{"path", ctx.Path()}, {"error", "unknown exception"}});
    }
    // An exception leaves answered false, so a half-written answer is undone here just as a
    // declined one is.
    if (!answered) ctx.response() = std::move(before);
    return answered;
}

}  // namespace

const Endpoint* Route(const Router& router, Context& ctx, const FrameworkAnswer& answer) {
    if (!MethodIndex(ctx.Method())) {
        Answer(ctx, 400, "Invalid http method");
        return nullptr;
    }
    if (const Endpoint* endpoint = router.Find(ctx.Method(), ctx.Path())) return endpoint;
    // Find has already missed for this method, so a non-empty list names other methods only. With
    // GET and HEAD registered on a path, a POST to it gets 405 and "GET, HEAD".
    if (std::string allow = router.Allow(ctx.Path()); !allow.empty()) {
        ctx.Set("Allow", allow);
        if (!Asked(answer, ctx, 405)) Answer(ctx, 405, "Method Not Allowed");
        return nullptr;
    }
    // The bare text echoes the request's path, hence the escaping; the method needs none, since by
    // now it is known to be one of kKnownMethods.
    if (!Asked(answer, ctx, 404))
        Answer(ctx, 404, "Cannot " + std::string(ctx.Method()) + " " + EscapeHTML(ctx.Path()));
    return nullptr;
}

// Both catch branches turn the exception into a failed status, so thrown and returned errors share
// the one path to the 500 below.
void RunHandler(const Handler& handler, Context& ctx) {
    platform::Status status;
    try {
        status = handler(ctx);
    } catch (const std::exception& e) {
        platform::log::Error("handler failed", {{"path", ctx.Path()}, {"error", e.what()}});
        status = platform::Fail(e.what());
    } catch (...) {
        platform::log::Error("handler failed", {{"path", ctx.Path()}, {"error", "unknown exception"}});
        status = platform::Fail("unknown exception");
    }
    if (status) return;
    // Headers, status and body set before the failure would otherwise go out with the error text,
    // for example a content type meant for another body.
    ctx.response() = Response{};
    Answer(ctx, 500, std::move(status.error().message));
}

}  // namespace platform::http::detail
