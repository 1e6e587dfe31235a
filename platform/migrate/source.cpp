#include "platform/migrate/source.hpp"

#include <re2/re2.h>

#include <charconv>

namespace platform::migrate {

std::optional<FileName> ParseFileName(std::string_view name) {
    static const RE2 pattern(R"(^([0-9]+)_(.*)\.(down|up)\.(.*)$)");
    std::string version;
    std::string identifier;
    std::string direction;
    if (!RE2::FullMatch(name, pattern, &version, &identifier, &direction)) return std::nullopt;
    FileName out;
    auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), out.version);
    if (ec != std::errc() || end != version.data() + version.size()) return std::nullopt;
    out.identifier = std::move(identifier);
    out.direction = direction == "up" ? Direction::Up : Direction::Down;
    return out;
}

Result<Source> Source::Open(const embed::Tree& tree, std::string_view directory) {
    auto entries = tree.ReadDir(directory);
    if (!entries) return std::unexpected(entries.error());
    Source source;
    source.tree_ = &tree;
    source.directory_ = std::string(directory);
    for (const embed::DirEntry& entry : *entries) {
        if (entry.isDir) continue;
        std::optional<FileName> parsed = ParseFileName(entry.name);
        if (!parsed) continue;
        Pair& pair = source.versions_[parsed->version];
        std::optional<std::string>& slot = parsed->direction == Direction::Up ? pair.up : pair.down;
        if (slot) return Fail("duplicate migration file: " + entry.name);
        slot = source.directory_ + "/" + entry.name;
    }
    return source;
}

std::optional<std::uint64_t> Source::First() const {
    if (versions_.empty()) return std::nullopt;
    return versions_.begin()->first;
}

std::optional<std::uint64_t> Source::Next(std::uint64_t version) const {
    auto it = versions_.upper_bound(version);
    if (it == versions_.end()) return std::nullopt;
    return it->first;
}

bool Source::Has(std::uint64_t version) const { return versions_.contains(version); }

bool Source::HasUp(std::uint64_t version) const {
    auto it = versions_.find(version);
    return it != versions_.end() && it->second.up.has_value();
}

Result<std::string_view> Source::ReadUp(std::uint64_t version) const { return read(version, Direction::Up); }

Result<std::string_view> Source::ReadDown(std::uint64_t version) const { return read(version, Direction::Down); }

Result<std::string_view> Source::read(std::uint64_t version, Direction direction) const {
    auto it = versions_.find(version);
    const std::optional<std::string>* path = nullptr;
    if (it != versions_.end()) path = direction == Direction::Up ? &it->second.up : &it->second.down;
    if (path == nullptr || !path->has_value()) {
        return Fail(std::string(direction == Direction::Up ? "read up" : "read down") + " for version " +
                    std::to_string(version) + " " + directory_ + ": file does not exist");
    }
    return tree_->ReadFile(**path);
}

}  // namespace platform::migrate
