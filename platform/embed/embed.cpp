/*
 * Normalises slash-separated paths and builds an in-memory index over a table of embedded files.
 * The constructor passes each file path through CleanPath and fills two maps, one from path to
 * bytes and one from directory to children. ReadDir and ReadFile clean their argument the same
 * way, so a lookup key always has the form of the stored keys. Each then consults the other map
 * only to choose the error.
 */
#include "platform/embed/embed.hpp"

#include <algorithm>
#include <optional>

namespace platform::embed {

std::optional<std::string> CleanPath(std::string_view path) {
    if (path == "." || path.empty()) return std::string();
    if (path.front() == '/') return std::nullopt;
    std::string out;
    size_t start = 0;
    // The bound is inclusive so that a trailing slash gives one last empty element, which is
    // skipped: "a//b/" becomes "a/b". The last element sets start to size + 1, which ends the
    // loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        std::string_view element = path.substr(start, end - start);
        if (element == "." || element == "..") return std::nullopt;
        if (!element.empty()) {
            if (!out.empty()) out.push_back('/');
            out.append(element);
        }
        start = end + 1;
    }
    return out;
}

Tree::Tree(std::span<const File> files) {
    // The root exists even for an empty table, so listing it gives an empty list instead of
    // not_found.
    dirs_.try_emplace("");
    for (const File& file : files) {
        std::optional<std::string> clean = CleanPath(file.path);
        if (!clean || clean->empty()) continue;
        // When two entries clean to the same path, the later one's bytes win.
        files_.insert_or_assign(*clean, file.data);
        // Register the file and each ancestor directory with its parent.
        std::string child = *clean;
        bool isDir = false;
        while (true) {
            size_t slash = child.rfind('/');
            std::string parent = slash == std::string::npos ? std::string() : child.substr(0, slash);
            std::string name = slash == std::string::npos ? child : child.substr(slash + 1);
            auto [it, created] = dirs_.try_emplace(parent);
            auto& entries = it->second;
            bool known = std::any_of(entries.begin(), entries.end(), [&](const DirEntry& e) { return e.name == name; });
            if (!known) entries.push_back({name, isDir});
            // A directory that already existed was linked to its ancestors when it was created, so
            // the climb can stop. After "a/b/c", adding "a/b/d" touches only "a/b".
            if (parent.empty() || !created) break;
            child = parent;
            isDir = true;
        }
    }
    for (auto& [dir, entries] : dirs_) {
        std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    }
}

Result<std::vector<DirEntry>> Tree::ReadDir(std::string_view path) const {
    std::optional<std::string> clean = CleanPath(path);
    if (!clean) return Fail(Code::invalid, "open " + std::string(path) + ": invalid argument");
    if (auto it = dirs_.find(*clean); it != dirs_.end()) return it->second;
    if (files_.contains(*clean)) return Fail("open " + std::string(path) + ": not a directory");
    return Fail(Code::not_found, "open " + std::string(path) + ": file does not exist");
}

Result<std::string_view> Tree::ReadFile(std::string_view path) const {
    std::optional<std::string> clean = CleanPath(path);
    if (!clean) return Fail(Code::invalid, "open " + std::string(path) + ": invalid argument");
    if (auto it = files_.find(*clean); it != files_.end()) return it->second;
    if (dirs_.contains(*clean)) return Fail("read " + std::string(path) + ": is a directory");
    return Fail(Code::not_found, "open " + std::string(path) + ": file does not exist");
}

}  // namespace platform::embed
