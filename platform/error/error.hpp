// The error value that crosses package boundaries. Errors are values, never exceptions: every
// fallible operation returns Result<T>. An error is its message text; a wrapping error embeds the
// cause's text in its own, so the whole chain reads as one line.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}

    const std::string& text() const { return message; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Status is the result of an operation that yields nothing but success or an error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// Wrap prefixes a cause with context: Wrap("failed to render: ", e) -> "failed to render: <e>".
inline Error Wrap(std::string_view prefix, const Error& cause) {
    std::string text;
    text.reserve(prefix.size() + cause.message.size());
    text.append(prefix).append(cause.message);
    return Error(std::move(text));
}

}  // namespace platform
