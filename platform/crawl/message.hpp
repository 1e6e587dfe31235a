// The request and response records that crawl hooks see. Header names compare without regard
// to case; order is kept as set or received.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::crawl {

using Headers = std::vector<std::pair<std::string, std::string>>;

// FindHeader returns the first value of a header, or nullptr.
const std::string* FindHeader(const Headers& headers, std::string_view name);
// SetHeader replaces every value of a header by one value.
void SetHeader(Headers& headers, std::string_view name, std::string value);
// RemoveHeader drops every value of a header.
void RemoveHeader(Headers& headers, std::string_view name);

struct Request {
    std::string url;
    Headers headers;

    void SetHeader(std::string_view name, std::string value) { crawl::SetHeader(headers, name, std::move(value)); }
    const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
};

struct Response {
    int status = 0;
    std::string url;          // URL of the last request, after redirects
    Headers headers;          // headers of the last response
    std::string contentType;  // its Content-Type, empty when absent
    std::string body;         // decoded, cut at the body limit, converted to UTF-8
    bool truncated = false;   // the body limit cut the body

    const std::string* Header(std::string_view name) const { return FindHeader(headers, name); }
};

}  // namespace platform::crawl
