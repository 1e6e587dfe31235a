// A read-only file tree compiled into the executable. sd_embed_directory (embed.cmake) turns a
// source folder into a table of File entries; Tree indexes that table so that callers can list a
// directory and read a file by slash-separated path, as they would on disk. Directories are not
// stored: they exist because some file lies under them. Everything is immutable after
// construction, so one Tree may be shared by every thread.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"

namespace platform::embed {

// One embedded file: its path inside the tree ("database/migrations/001_x.up.sql") and its bytes.
struct File {
    std::string_view path;
    std::string_view data;
};

struct DirEntry {
    std::string name;  // the last path element
    bool isDir = false;
};

class Tree {
public:
    Tree() : Tree(std::span<const File>{}) {}
    // The table must outlive the tree; the generated tables are static, so they always do.
    explicit Tree(std::span<const File> files);

    // ReadDir lists a directory's entries sorted by name. "." or "" is the root. Fails with
    // "open <path>: file does not exist" for a missing directory and "open <path>: not a
    // directory" for a file.
    Result<std::vector<DirEntry>> ReadDir(std::string_view path) const;

    // ReadFile returns a file's bytes (a view into the static table). Fails with "open <path>:
    // file does not exist" or "read <path>: is a directory".
    Result<std::string_view> ReadFile(std::string_view path) const;

private:
    std::map<std::string, std::string_view, std::less<>> files_;
    // Directory path -> its children; the root is "".
    std::map<std::string, std::vector<DirEntry>, std::less<>> dirs_;
};

// CleanPath normalises a lookup path: "." and "" become the root "", repeated and trailing
// slashes collapse. A path with ".." or "." elements after the start, or an absolute path, is not
// valid and yields nothing.
std::optional<std::string> CleanPath(std::string_view path);

}  // namespace platform::embed
