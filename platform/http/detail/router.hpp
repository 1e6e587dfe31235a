// Routing: the known methods, the route table and the dispatch steps that run around a handler.
// A request with an unknown method is answered 400 "Invalid http method"; a path that matches a
// route of another method only is answered 405 with an Allow header; a path that matches nothing
// is answered 404 "Cannot METHOD <escaped path>"; a handler's error becomes a 500 with its text.
// The application may answer the 404 and the 405 itself (Config::frameworkAnswer). Matching is on
// the raw path, ASCII case-insensitive, trailing slashes ignored.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/context.hpp"
#include "platform/http/server.hpp"

namespace platform::http::detail {

inline constexpr std::array<std::string_view, 9> kKnownMethods{"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                               "CONNECT", "OPTIONS", "TRACE", "PATCH"};

// MethodIndex is the position of a method in kKnownMethods (exact upper case), or nothing.
std::optional<std::size_t> MethodIndex(std::string_view method);

// Endpoint is a registered handler with its dispatch.
struct Endpoint {
    Handler handler;
    Dispatch dispatch = Dispatch::Workers;
};

class Router {
public:
    // Add registers a handler for one known method and a path. Routes of a method are tried in
    // the order they were added. An unknown method is a programming error and is rejected.
    platform::Status Add(std::string_view method, std::string_view path, Handler handler,
                         Dispatch dispatch = Dispatch::Workers);
    // Get registers the handler for GET and for HEAD on the same path.
    void Get(std::string_view path, Handler handler, Dispatch dispatch = Dispatch::Workers);

    // HandlerCount counts registered (method, path) routes; Get counts two.
    std::size_t HandlerCount() const;

    // Find returns the first endpoint of the method whose path matches, or nullptr.
    const Endpoint* Find(std::string_view method, std::string_view rawPath) const;
    // Allow lists the methods with a route matching the path, in known-method order, joined by
    // ", "; empty when none matches.
    std::string Allow(std::string_view rawPath) const;

private:
    struct Route {
        std::string path;  // normalized
        Endpoint endpoint;
    };
    std::array<std::vector<Route>, kKnownMethods.size()> routes_;
};

// Route runs the dispatch steps that precede a handler. It returns the endpoint to run, or nullptr
// when it has already written the framework's answer (400, 404, 405) into the context. For a 404
// or a 405 (its Allow header set) `answer` is asked first; when it returns true, what it put in the
// context is the answer, else the bare one is written, as if it had not been asked. An exception
// from it counts as false.
const Endpoint* Route(const Router& router, Context& ctx, const FrameworkAnswer& answer = {});

// RunHandler runs a handler and turns a returned error (or an escaping exception, which a handler
// should never let out) into a 500 with the error's text. Whatever the handler had set is dropped.
void RunHandler(const Handler& handler, Context& ctx);

}  // namespace platform::http::detail
