#include "basekit/app/env_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unicode/unicode.hpp"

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

void ApplyLine(std::string_view line) {
    if (line.empty() || line.front() == '#') return;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return;
    std::string name(platform::unicode::TrimSpace(line.substr(0, eq)));
    std::string value(platform::unicode::TrimSpace(line.substr(eq + 1)));
    // The environment cannot hold an empty name or a NUL byte; such lines are passed over.
    if (name.empty() || name.find('\0') != std::string::npos || value.find('\0') != std::string::npos) return;
    ::setenv(name.c_str(), value.c_str(), 1);
}

std::string SystemError(std::string_view op, std::string_view path, int err) {
    return std::string(op) + " " + std::string(path) + ": " + std::strerror(err);
}

}  // namespace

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
