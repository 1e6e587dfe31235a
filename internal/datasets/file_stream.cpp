// Local files, gunzip and line splitting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "internal/datasets/stream.hpp"

namespace showdial::datasets {
namespace {

// Turns a file on disk into lines through a chain of byte streams. OpenFile wraps a descriptor in
// a stream that counts the bytes it hands out, Gunzip takes ownership of a stream and inflates it
// on demand, and LineReader owns the stream it is given and cuts its bytes into lines. Data is
// pulled: Next reads from the stream below only when its own buffer holds no complete line. A Read
// of 0 bytes means the end of the data, and read errors pass up the chain unchanged.
class FileStream final : public ByteStream {
public:
    FileStream(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    ~FileStream() override { ::close(fd_); }
    platform::Result<std::size_t> Read(char* data, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(fd_, data, size);
            if (n >= 0) {
                consumed_ += static_cast<std::uint64_t>(n);
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) return platform::Fail(std::string("read: ") + std::strerror(errno));
        }
    }
    std::uint64_t Consumed() const override { return consumed_; }
    std::optional<std::uint64_t> Total() const override { return size_; }

private:
    int fd_;
    std::uint64_t size_;
    std::uint64_t consumed_ = 0;
};

class GunzipStream final : public ByteStream {
public:
    // Window bits of 15 + 32 ask zlib for the largest window and for detection of a gzip or zlib
    // header. A constructor cannot return an error, so a failed setup is kept in ok_ for Read to
    // report.
    explicit GunzipStream(std::unique_ptr<ByteStream> in) : in_(std::move(in)), input_(1 << 18) {
        ok_ = inflateInit2(&zs_, 15 + 32) == Z_OK;
    }
    ~GunzipStream() override { inflateEnd(&zs_); }

    platform::Result<std::size_t> Read(char* data, std::size_t size) override {
        if (!ok_) return platform::Fail("gunzip: cannot initialise zlib");
        zs_.next_out = reinterpret_cast<Bytef*>(data);
        zs_.avail_out = static_cast<uInt>(size);
        // Loops until at least one byte is produced, because 0 means the end to the caller, and
        // inflate may use up input, such as a header, without giving output.
        while (zs_.avail_out == size) {
            if (zs_.avail_in == 0) {
                if (inEof_) {
                    // Input may end only between members. If it stops inside one, the file was cut
                    // short; a file with no bytes at all gives an empty result instead.
                    if (!memberEnded_ && sawInput_) return platform::Fail("gunzip: unexpected end of file");
                    return 0;
                }
                auto n = in_->Read(input_.data(), input_.size());
                if (!n) return std::unexpected(n.error());
                if (*n == 0) {
                    inEof_ = true;
                    continue;
                }
                sawInput_ = true;
                zs_.next_in = reinterpret_cast<Bytef*>(input_.data());
                zs_.avail_in = static_cast<uInt>(*n);
            }
            if (memberEnded_) {
                // Another gzip member follows the one that ended.
                inflateReset(&zs_);
                memberEnded_ = false;
            }
            int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                memberEnded_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                return platform::Fail(std::string("gunzip: ") + (zs_.msg ? zs_.msg : "corrupt data"));
            }
        }
        std::size_t produced = size - zs_.avail_out;
        consumed_ += produced;
        return produced;
    }
    std::uint64_t Consumed() const override { return consumed_; }
    std::optional<std::uint64_t> Total() const override { return std::nullopt; }

private:
    std::unique_ptr<ByteStream> in_;
    std::vector<char> input_;
    z_stream zs_{};
    bool ok_ = false;
    bool inEof_ = false;
    bool sawInput_ = false;
    bool memberEnded_ = false;
    std::uint64_t consumed_ = 0;
};

}  // namespace

platform::Result<std::unique_ptr<ByteStream>> OpenFile(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return platform::Fail("open " + path.string() + ": " + std::strerror(errno));
    struct stat st {};
    ::fstat(fd, &st);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return std::make_unique<FileStream>(fd, static_cast<std::uint64_t>(st.st_size));
}

std::unique_ptr<ByteStream> Gunzip(std::unique_ptr<ByteStream> compressed) {
    return std::make_unique<GunzipStream>(std::move(compressed));
}

LineReader::LineReader(std::unique_ptr<ByteStream> text, std::size_t bufferSize, std::size_t maxLine)
    : text_(std::move(text)), buf_(bufferSize), maxLine_(maxLine) {}

// The view points into buf_, so it holds only until the next call, which may move or resize the
// buffer. For "ab\r\ncd" the first call finds len 3, drops the '\r' to give "ab" and sets begin_
// to 4; the second gives "cd" at the end of input and the third returns false.
platform::Result<bool> LineReader::Next(std::string_view& line) {
    for (;;) {
        const char* start = buf_.data() + begin_;
        const void* nl = std::memchr(start, '\n', end_ - begin_);
        if (nl) {
            const char* e = static_cast<const char*>(nl);
            std::size_t len = static_cast<std::size_t>(e - start);
            begin_ += len + 1;
            if (len > 0 && start[len - 1] == '\r') --len;
            line = std::string_view(start, len);
            return true;
        }
        if (eof_) {
            if (begin_ == end_) return false;
            line = std::string_view(start, end_ - begin_);
            begin_ = end_;
            return true;
        }
        // Keep the partial line at the front, growing the buffer only for a line longer than it.
        std::memmove(buf_.data(), start, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        // A full buffer here holds one line without its end. With a size of 4 and a maxLine_ of 8
        // it doubles once, and a line that fills those 8 bytes with no newline fails.
        if (end_ == buf_.size()) {
            if (buf_.size() >= maxLine_)
                return platform::Fail("a line longer than " + std::to_string(maxLine_) + " bytes");
            buf_.resize(buf_.size() * 2);
        }
        auto n = text_->Read(buf_.data() + end_, buf_.size() - end_);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) eof_ = true;
        end_ += *n;
    }
}

}  // namespace showdial::datasets
