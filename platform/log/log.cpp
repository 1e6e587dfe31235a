/*
 * Turns a level, a message and attributes into one line of text and hands it to a single sink on
 * standard error. Log takes the local time, FormatLine builds the complete line in memory, and
 * only then does the sink see it, so formatting needs no lock here. Each attribute value writes
 * itself through a visitor, and text passes the quoting check on the way. Fatal uses the same path
 * for its first line, then writes to the descriptor directly and ends the process.
 */
#include "platform/log/log.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/log/sink.hpp"
#include "platform/unicode/unicode.hpp"

namespace platform::log {
namespace {

// The process's one standard error: every line of every thread goes through it.
Sink& StandardError() {
    // Built on the first call, which C++ makes safe when several threads arrive together.
    static Sink sink(STDERR_FILENO);
    return sink;
}

// LocalNow is the local time of this second. localtime_r takes glibc's time-zone lock on every
// call, which the I/O threads contended for with a line per request; each thread keeps the
// second it last converted.
std::tm LocalNow() {
    struct Converted {
        std::time_t second = -1;
        std::tm local{};
    };
    // One copy per thread, so reading and updating it needs no lock.
    thread_local Converted last;
    const std::time_t now = std::time(nullptr);
    if (now != last.second) {
        localtime_r(&now, &last.local);
        last.second = now;
    }
    return last.local;
}

// Keeps the last two digits and pads with zero: 7 gives "07", 28 gives "28".
void AppendTwoDigits(std::string& out, int n) {
    out.push_back(static_cast<char>('0' + n / 10 % 10));
    out.push_back(static_cast<char>('0' + n % 10));
}

std::string_view LevelWord(Level level) {
    switch (level) {
        case Level::Info:
            return "INFO";
        case Level::Warn:
            return "WARN";
        case Level::Error:
            return "ERROR";
    }
    // Reached only by a number cast to Level that matches no enumerator.
    return "INFO";
}

}  // namespace

// The scientific form is made first because it shows the exponent, which decides the final form:
// 0.0001 has -4 and is written fixed, 0.00001 has -5 and stays "1e-05".
std::string FormatFloat(double number) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
    std::string_view sci(buf, ec == std::errc() ? static_cast<size_t>(end - buf) : 0);
    auto e = sci.find('e');
    if (e == std::string_view::npos) return std::string(sci);  // inf, nan
    int exponent = 0;
    // from_chars does not accept a leading '+', so it is stepped over; a '-' is parsed as part of
    // the number.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), exponent);
    // to_chars already writes the exponent's sign and at least two digits: "1e-05", "1e+21".
    if (exponent < -4 || exponent >= 21) return std::string(sci);
    auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed);
    return std::string(buf, fec == std::errc() ? fend : buf);
}

void Value::AppendTo(std::string& out) const {
    struct Visitor {
        std::string& out;
        void operator()(const std::string& text) const { AppendQuotedIfNeeded(out, text); }
        void operator()(std::int64_t n) const { out += std::to_string(n); }
        void operator()(double d) const { out += FormatFloat(d); }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(const ErrorText& e) const { AppendQuotedIfNeeded(out, e.text); }
        void operator()(const List& list) const {
            // The list is quoted as a whole, not per element: a and b give "[a b]" in quotes
            // because of the blank, while a single a gives [a] bare.
            std::string joined = "[";
            for (size_t i = 0; i < list.size(); ++i) {
                if (i) joined += ' ';
                joined += list[i];
            }
            joined += ']';
            AppendQuotedIfNeeded(out, joined);
        }
    };
    std::visit(Visitor{out}, v_);
}

bool NeedsQuoting(std::string_view text) {
    // Quoted, an empty value shows as "" instead of leaving nothing after the '='.
    if (text.empty()) return true;
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
            ++i;
            continue;
        }
        // Bytes from 0x80 on are decoded as UTF-8, and i moves by the size of the whole sequence.
        // A negative code marks invalid input.
        unicode::Rune r = unicode::DecodeRune(text, i);
        if (r.code < 0 || !unicode::IsPrintable(r.code)) return true;
        i += r.size;
    }
    return false;
}

void AppendQuotedIfNeeded(std::string& out, std::string_view text) {
    if (NeedsQuoting(text)) {
        unicode::AppendQuoted(out, text);
    } else {
        out.append(text);
    }
}

std::string FormatLine(const std::tm& local, Level level, std::string_view message, std::initializer_list<Attr> attrs) {
    return FormatLine(local, level, message, std::span<const Attr>(attrs.begin(), attrs.size()));
}

std::string FormatLine(const std::tm& local, Level level, std::string_view message, std::span<const Attr> attrs) {
    std::string line;
    line.reserve(64 + message.size() + attrs.size() * 24);
    // tm counts years from 1900 and months from 0, hence the two corrections.
    line += std::to_string(local.tm_year + 1900);
    line += '/';
    AppendTwoDigits(line, local.tm_mon + 1);
    line += '/';
    AppendTwoDigits(line, local.tm_mday);
    line += ' ';
    AppendTwoDigits(line, local.tm_hour);
    line += ':';
    AppendTwoDigits(line, local.tm_min);
    line += ':';
    AppendTwoDigits(line, local.tm_sec);
    line += ' ';
    line += LevelWord(level);
    line += ' ';
    // The message is copied as it stands; the quoting rule covers keys and values only.
    line += message;
    for (const Attr& attr : attrs) {
        line += ' ';
        AppendQuotedIfNeeded(line, attr.key);
        line += '=';
        attr.value.AppendTo(line);
    }
    line += '\n';
    return line;
}

void Log(Level level, std::string_view message, std::initializer_list<Attr> attrs) {
    Log(level, message, std::span<const Attr>(attrs.begin(), attrs.size()));
}

void Log(Level level, std::string_view message, std::span<const Attr> attrs) {
    StandardError().Write(FormatLine(LocalNow(), level, message, attrs));
}

void Fatal(std::string_view message, const platform::Error& cause) {
    Log(Level::Error, message, {{"error", cause}});
    // _Exit flushes no buffers, so pending standard output must be written here or it is lost.
    std::cout.flush();
    std::fflush(stdout);
    // The cause and the trace go out within one Exclusive call. backtrace_symbols_fd writes
    // straight to the descriptor without calling malloc, which matters if the heap is damaged.
    StandardError().Exclusive([&cause](int fd) {
        WriteAll(fd, cause.message);
        WriteAll(fd, "\n\n");
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
    });
    // Other threads may still be running; skip static destructors rather than race them.
    std::_Exit(2);
}

}  // namespace platform::log
