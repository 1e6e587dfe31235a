// The per-request context that handlers see. It carries the request as parsed by the server
// (method, raw path, raw query, headers, body) and collects the response (status, headers, body).
// Nothing here knows about sockets or the HTTP parser, so handlers and the dispatch logic can be
// exercised without a server.
//
// A handler is `platform::Status(Context&)`: an expected failure is answered by the handler itself
// with a bare status (SendStatus); an error it returns becomes a 500 with the error's text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::http {

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextHTML = "text/html; charset=utf-8";

using Header = std::pair<std::string, std::string>;

// Request is what the server read from the connection.
struct Request {
    std::string method;  // exact text of the request line's method
    std::string target;  // raw request target: path plus optional "?query"
    std::vector<Header> headers;
    std::string body;
};

// SharedBytes is an answer body that is built once and sent as it is to many clients (a kept page
// and its gzip form): every connection sending it holds a reference, none a copy, and the bytes
// live until the last of them has written its answer.
using SharedBytes = std::shared_ptr<const std::string>;

// Response is what the handler and the server build together. `headers` holds only headers that
// were set explicitly; the server adds Date, Content-Length and the default Content-Type.
//
// The body is either `body`, owned by this answer, or `shared` when that is set (then `body` is
// not sent). Bytes() is the body either way; Context::Send sets one and clears the other.
struct Response {
    int status = 200;
    std::vector<Header> headers;
    std::string body;
    SharedBytes shared{};

    std::string_view Bytes() const { return shared ? std::string_view(*shared) : std::string_view(body); }
};

class Context {
public:
    explicit Context(Request request);
    // Path and RawQuery point into the request, so a context stays where it was made.
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Request side.
    std::string_view Method() const { return request_.method; }
    // Path is the raw path: the target up to '?', not percent-decoded.
    std::string_view Path() const { return path_; }
    // RawQuery is the target after '?', empty when there is none.
    std::string_view RawQuery() const { return rawQuery_; }
    // Query returns the first parameter named exactly `name`, decoded ("+" is a blank, "%XX" a
    // byte, a "%" without two hex digits stays itself); empty when absent.
    std::string Query(std::string_view name) const;
    // Get returns a request header's value (name compared ignoring ASCII case); empty when absent.
    std::string_view Get(std::string_view name) const;
    std::string_view Body() const { return request_.body; }

    // Response side.
    Context& Status(int code);
    // SendStatus sets the status and, when no body has been set, the status's reason phrase as
    // the body (with the default content type).
    platform::Status SendStatus(int code);
    // Set replaces a response header (name compared ignoring ASCII case).
    void Set(std::string_view name, std::string_view value);
    platform::Status Send(std::string body);
    // Send with shared bytes answers them by reference (see SharedBytes); null sends no body.
    platform::Status Send(SharedBytes body);
    platform::Status Send(const char* body) { return Send(std::string(body)); }
    platform::Status Send(std::string_view body) { return Send(std::string(body)); }

    // A handler registered with Dispatch::InlineFirst runs first on the I/O thread, where it must
    // not block: when it can answer from memory it does, and otherwise it returns HandOff(), after
    // which the server runs it again on a worker (OnWorker() true there), with the response reset.
    bool OnWorker() const { return onWorker_; }
    platform::Status HandOff() {
        handOff_ = true;
        return {};
    }

    const Response& response() const { return response_; }
    Response& response() { return response_; }
    const Request& request() const { return request_; }

private:
    Request request_;
    std::string_view path_;
    std::string_view rawQuery_;
    Response response_;
    bool onWorker_ = false;
    bool handOff_ = false;
    friend struct ContextAccess;
};

// ContextAccess is the server's side of the hand-off: handlers do not see it.
struct ContextAccess {
    static bool TakeHandOff(Context& c) { return std::exchange(c.handOff_, false); }
    static void MoveToWorker(Context& c) {
        c.onWorker_ = true;
        c.response_ = Response{};
    }
};

using Handler = std::function<platform::Status(Context&)>;

}  // namespace platform::http
