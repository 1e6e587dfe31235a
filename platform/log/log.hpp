// The process's structured logger. Every record is one line on standard error:
//
//   2025/01/28 10:15:00 INFO server started port=8080 version=0.2.0
//
// local date and time without fraction or zone, the level word, the message, then " key=value" per
// attribute. A key or value is written bare unless it is empty or holds a blank, '=', '"', a
// control character, invalid UTF-8, a non-ASCII space or an unprintable character; then it is
// double-quoted with backslash escapes. A line is written whole (sink.hpp), so lines
// from different threads never interleave.
#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::log {

enum class Level : int { Info = 0, Warn = 4, Error = 8 };

// Value is one attribute value: text, integer, float, truth value, error (written as its message)
// or list of texts (written as [a b c]).
class Value {
public:
    using List = std::vector<std::string>;

    Value(std::string_view text) : v_(std::string(text)) {}
    Value(const char* text) : v_(std::string(text)) {}
    Value(std::string text) : v_(std::move(text)) {}
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    Value(I number) : v_(static_cast<std::int64_t>(number)) {}
    Value(double number) : v_(number) {}
    Value(float number) : v_(static_cast<double>(number)) {}
    Value(bool truth) : v_(truth) {}
    Value(const platform::Error& error) : v_(ErrorText{error.message}) {}
    Value(List list) : v_(std::move(list)) {}

    // AppendTo writes the value in its line form, quoted where the quoting rule asks for it.
    void AppendTo(std::string& out) const;

private:
    struct ErrorText {
        std::string text;
    };
    std::variant<std::string, std::int64_t, double, bool, ErrorText, List> v_;
};

struct Attr {
    std::string_view key;
    Value value;
};

// FormatLine builds one log line (with its trailing line feed) for the given local time.
std::string FormatLine(const std::tm& local, Level level, std::string_view message, std::initializer_list<Attr> attrs);
std::string FormatLine(const std::tm& local, Level level, std::string_view message, std::span<const Attr> attrs);

// AppendQuotedIfNeeded writes text bare or quoted by the quoting rule above.
void AppendQuotedIfNeeded(std::string& out, std::string_view text);

// NeedsQuoting reports whether text must be written in double quotes.
bool NeedsQuoting(std::string_view text);

// FormatFloat writes a float as its shortest round-trip decimal, in exponent form for exponents
// below -4 or from 21 on (1e+21, 1e-05).
std::string FormatFloat(double number);

void Log(Level level, std::string_view message, std::initializer_list<Attr> attrs = {});
// The same with attributes built at run time (repeats.hpp writes those it kept).
void Log(Level level, std::string_view message, std::span<const Attr> attrs);
inline void Info(std::string_view message, std::initializer_list<Attr> attrs = {}) {
    Log(Level::Info, message, attrs);
}
inline void Warn(std::string_view message, std::initializer_list<Attr> attrs = {}) {
    Log(Level::Warn, message, attrs);
}
inline void Error(std::string_view message, std::initializer_list<Attr> attrs = {}) {
    Log(Level::Error, message, attrs);
}

// Fatal ends a failed start-up stage: it logs message at ERROR with "error" = cause, then writes
// the cause's text and a stack trace to standard error and exits with status 2.
[[noreturn]] void Fatal(std::string_view message, const platform::Error& cause);

}  // namespace platform::log
