#include "basekit/app/env_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace basekit::app {
namespace {

// The reader's buffer: a line and its LF must fit in it.
constexpr size_t kMaxLineWithFeed = 65536;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool IsUnicodeSpace(unsigned code) {
    return code == 0x85 || code == 0xA0 || code == 0x1680 || (code >= 0x2000 && code <= 0x200A) || code == 0x2028 ||
           code == 0x2029 || code == 0x202F || code == 0x205F || code == 0x3000;
}

bool IsAsciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of a white-space character starting at text[i], or 0.
size_t SpaceAt(std::string_view text, size_t i) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    if (IsAsciiSpace(b(i))) return 1;
    if (b(i) == 0xC2 && i + 1 < text.size()) return IsUnicodeSpace(b(i + 1)) ? 2 : 0;  // U+0085, U+00A0
    if ((b(i) == 0xE1 || b(i) == 0xE2 || b(i) == 0xE3) && i + 2 < text.size()) {
        unsigned code = ((b(i) & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
        bool continuation = (b(i + 1) & 0xC0) == 0x80 && (b(i + 2) & 0xC0) == 0x80;
        return continuation && IsUnicodeSpace(code) ? 3 : 0;
    }
    return 0;
}

// Length of a white-space character ending just before text[end], or 0.
size_t SpaceBefore(std::string_view text, size_t end) {
    for (size_t len = 1; len <= 3 && len <= end; ++len) {
        if (SpaceAt(text, end - len) == len) return len;
    }
    return 0;
}

void ApplyLine(std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(detail::TrimSpace(line.substr(0, eq)));
    std::string value(detail::TrimSpace(line.substr(eq + 1)));
    // The environment cannot hold an empty name or a NUL byte; such lines are passed over.
    if (name.empty() || name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return;
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string SystemError(std::string_view op, std::string_view path, int err) {
    return std::string(op) + " " + std::string(path) + ": " + std::strerror(err);
}

}  // namespace

namespace detail {

std::string_view TrimSpace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t n = SpaceAt(text, begin);
        if (n == 0) break;
        begin += n;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t n = SpaceBefore(text, end);
        if (n == 0 || end - n < begin) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace detail

platform::Status loadEnvFile(std::string_view envDirectory) {
    std::string path(envDirectory);
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return platform::Fail(SystemError("open", path, errno));

    // Unread lines sit in buffer[begin, end). Lines are taken from the front without moving the
    // rest; only the partial line at the end is moved to the front before the next read, so each
    // byte is moved at most once per refill.
    std::string buffer(kMaxLineWithFeed, '\0');
    size_t begin = 0, end = 0, scanned = 0;
    size_t lineNumber = 0;
    bool atEnd = false;
    for (;;) {
        size_t feed = std::string_view(buffer.data() + scanned, end - scanned).find('\n');
        if (feed != std::string_view::npos) {
            feed += scanned;
            std::string_view line(buffer.data() + begin, feed - begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            ++lineNumber;
            ApplyLine(line);
            begin = scanned = feed + 1;
            continue;
        }
        scanned = end;
        if (atEnd) {
            std::string_view line(buffer.data() + begin, end - begin);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (!line.empty()) ApplyLine(line);
            return {};
        }
        if (end - begin >= kMaxLineWithFeed) {
            return platform::Fail("read " + path + ": line " + std::to_string(lineNumber + 1) +
                                  " is too long (more than 65535 bytes)");
        }
        if (begin > 0) {
            std::memmove(buffer.data(), buffer.data() + begin, end - begin);
            end -= begin;
            scanned = end;
            begin = 0;
        }
        ssize_t n = ::read(file.get(), buffer.data() + end, kMaxLineWithFeed - end);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            return platform::Fail(SystemError("read", path, err));
        }
        end += static_cast<size_t>(n);
        if (n == 0) atEnd = true;
    }
}

}  // namespace basekit::app
