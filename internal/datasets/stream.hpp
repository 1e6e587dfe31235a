// Pull-based byte streams that the importer reads the daily files through: a local file, an HTTP
// download (libcurl's multi interface driven from the reading thread, so two downloads can be read
// side by side without threads), a gunzip filter over either, and a line reader over that. Each
// holds a bounded buffer: a file is never in memory whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace showdial::datasets {

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Read fills up to size bytes and returns how many; 0 means the end of the stream.
    virtual platform::Result<std::size_t> Read(char* data, std::size_t size) = 0;
    // Consumed is the number of bytes handed out so far; Total the whole size when known.
    virtual std::uint64_t Consumed() const = 0;
    virtual std::optional<std::uint64_t> Total() const = 0;
};

platform::Result<std::unique_ptr<ByteStream>> OpenFile(const std::filesystem::path& path);

// What a conditional request sends, and what a response carries for the next one.
struct Validators {
    std::string etag;
    std::string lastModified;
    bool operator==(const Validators&) const = default;
};

struct HttpOptions {
    std::string httpProxy, httpsProxy, noProxy;
    // Called at least every half second while the stream waits for the network, so progress can
    // be reported during a stall.
    std::function<void()> onWait;
};

class HttpStream;

// Download is one GET, opened until its status is known. A 304 answer to the validators is
// NotModified(); any status other than 200 and 304 is an error.
class Download {
public:
    static platform::Result<Download> Open(const std::string& url, const Validators& conditional,
                                           const HttpOptions& options);
    Download(Download&&) noexcept;
    Download& operator=(Download&&) noexcept;
    ~Download();

    bool NotModified() const;
    // The validators of this response (empty when it had none).
    const Validators& Received() const;
    // Body hands over the stream of the body; call once, on a 200.
    std::unique_ptr<ByteStream> Body();

private:
    explicit Download(std::unique_ptr<HttpStream> stream);
    std::unique_ptr<HttpStream> stream_;
};

// Gunzip inflates a gzip stream (several members one after the other, as gzip allows).
std::unique_ptr<ByteStream> Gunzip(std::unique_ptr<ByteStream> compressed);

// LineReader hands out one line at a time without its line end; the view lives until the next
// call. The last line may lack its line feed. A line longer than maxLine is an error, so a damaged
// file cannot grow the buffer without bound.
class LineReader {
public:
    explicit LineReader(std::unique_ptr<ByteStream> text, std::size_t bufferSize = 1 << 20,
                        std::size_t maxLine = 1 << 24);
    // Next returns false at the end.
    platform::Result<bool> Next(std::string_view& line);

private:
    std::unique_ptr<ByteStream> text_;
    std::vector<char> buf_;
    std::size_t maxLine_;
    std::size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

}  // namespace showdial::datasets
