// The migration set as the runner sees it: the files of one directory of an embedded tree, read by
// their names "<version>_<identifier>.<up|down>.<extension>". Only the names are parsed when the
// source is opened; the texts stay in the tree until a migration asks for them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/embed/embed.hpp"
#include "platform/error/error.hpp"

namespace platform::migrate {

enum class Direction { Up, Down };

struct FileName {
    std::uint64_t version = 0;
    std::string identifier;
    Direction direction = Direction::Up;
};

// ParseFileName reads a name with the pattern ^([0-9]+)_(.*)\.(down|up)\.(.*)$. A name that does
// not match, or whose version does not fit in 64 bits, is not a migration file.
std::optional<FileName> ParseFileName(std::string_view name);

class Source {
public:
    // Open lists the directory; sub-directories and names that are not migration files are
    // skipped. Two files with one version and direction fail with "duplicate migration file: "
    // and the name. The tree must outlive the source.
    static Result<Source> Open(const embed::Tree& tree, std::string_view directory);

    std::optional<std::uint64_t> First() const;
    std::optional<std::uint64_t> Next(std::uint64_t version) const;
    // Has tells whether the set holds a file of this version in either direction.
    bool Has(std::uint64_t version) const;
    // HasUp tells whether the version has an up file (a version may exist through its down file
    // only).
    bool HasUp(std::uint64_t version) const;

    // ReadUp/ReadDown give a file's text, or "read up|down for version <v> <directory>: file does
    // not exist".
    Result<std::string_view> ReadUp(std::uint64_t version) const;
    Result<std::string_view> ReadDown(std::uint64_t version) const;

    const std::string& directory() const { return directory_; }

private:
    struct Pair {
        std::optional<std::string> up;  // paths inside the tree
        std::optional<std::string> down;
    };
    Result<std::string_view> read(std::uint64_t version, Direction direction) const;

    const embed::Tree* tree_ = nullptr;
    std::string directory_;
    std::map<std::uint64_t, Pair> versions_;
};

}  // namespace platform::migrate
