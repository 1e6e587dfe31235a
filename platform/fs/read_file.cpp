/*
 * Reads a file to its end through an owned descriptor, which is closed on every return path.
 * System failures become an Error that carries the step, the path and the errno text.
 */
#include "platform/fs/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fs/fd.hpp"

namespace platform::fs {

namespace {

// Only ENOENT maps to not_found; other failures, such as denied permission, are internal.
std::unexpected<platform::Error> SysFail(const char* op, const std::string& path, int err) {
    return platform::Fail(err == ENOENT ? platform::Code::not_found : platform::Code::internal,
                          std::string(op) + " " + path + ": " + std::strerror(err));
}

}  // namespace

platform::Result<std::string> ReadFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return SysFail("open", path, errno);
    std::string data;
    // A regular file says its size: read it in one go (files that grow meanwhile are read on).
    struct stat st {};
    // The size only saves regrowth. If fstat fails or the size is zero, the loop still reads until
    // end of file.
    if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        data.reserve(static_cast<std::size_t>(st.st_size) + 1);
    }
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is retried.
            if (errno == EINTR) continue;
            return SysFail("read", path, errno);
        }
        if (n == 0) return data;
        data.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace platform::fs
