// Finding the template files of a view directory and noticing when they change. A scan lists every
// file under the directory whose name ends in the extension (and is longer than it), with the
// facts that change when a file is written or replaced: size, modification time, inode. Comparing
// two scans is how the engine knows, without reading a file, that nothing changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::view {

struct FileStamp {
    std::string name;  // template name: relative path with "/", without the extension
    std::filesystem::path path;
    std::int64_t mtime_ns = 0;
    std::int64_t ctime_ns = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileStamp&) const = default;
};

// BeforeEntry is called with each directory before it is listed (directory = true) and with each
// symbolically linked entry (directory = false), so that a watch on it is in place before the scan
// reads what it would report.
using BeforeEntry = std::function<void(const std::filesystem::path& path, bool directory)>;

// Scan lists the template files under `directory`, sorted by name.
platform::Result<std::vector<FileStamp>> Scan(const std::filesystem::path& directory, std::string_view extension,
                                              const BeforeEntry& before = {});

// ReadFile reads a whole file.
platform::Result<std::string> ReadFile(const std::filesystem::path& path);

// NowNs is the wall clock in the unit and epoch of file times.
std::int64_t NowNs();

}  // namespace platform::view
