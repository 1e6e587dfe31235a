// Directory scan and file reading for the view engine (see scan.hpp).
#include "platform/view/scan.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/fs/read_file.hpp"

namespace platform::view {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

std::unexpected<Error> SysFail(std::string_view op, const std::filesystem::path& path, int err) {
    return Fail(std::string(op) + " " + path.string() + ": " + std::strerror(err));
}

std::int64_t Ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec; }

bool IsLink(const std::filesystem::path& path, unsigned char type) {
    if (type != DT_UNKNOWN) return type == DT_LNK;
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Walks one directory level; `prefix` is the template-name prefix of the directory ("" or "a/b/").
Status Walk(const std::filesystem::path& dir, const std::string& prefix, std::string_view ext,
            const BeforeEntry& before, std::vector<FileStamp>& out, int depth) {
    // A symbolic link loop must end the walk, not the process.
    if (depth > 64) return Fail("walk " + dir.string() + ": too many levels of directories");
    if (before) before(dir, true);
    DirHandle d(opendir(dir.c_str()));
    if (!d) return SysFail("open", dir, errno);
    while (true) {
        errno = 0;
        dirent* entry = readdir(d.get());
        if (entry == nullptr) {
            if (errno != 0) return SysFail("read", dir, errno);
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path path = dir / name;
        if (before && IsLink(path, entry->d_type)) before(path, false);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) {
            // A dangling link is no template; a file that vanished since the listing neither.
            if (errno == ENOENT) continue;
            return SysFail("stat", path, errno);
        }
        if (S_ISDIR(st.st_mode)) {
            if (Status s = Walk(path, prefix + std::string(name) + "/", ext, before, out, depth + 1); !s) return s;
            continue;
        }
        if (name.size() <= ext.size() || !name.ends_with(ext)) continue;
        // Only regular files hold templates: reading a FIFO would wait for a writer forever.
        if (!S_ISREG(st.st_mode)) continue;
        FileStamp f;
        f.name = prefix + std::string(name.substr(0, name.size() - ext.size()));
        f.path = std::move(path);
        f.mtime_ns = Ns(st.st_mtim);
        f.ctime_ns = Ns(st.st_ctim);
        f.size = static_cast<std::uint64_t>(st.st_size);
        f.inode = static_cast<std::uint64_t>(st.st_ino);
        out.push_back(std::move(f));
    }
    return {};
}

}  // namespace

Result<std::vector<FileStamp>> Scan(const std::filesystem::path& directory, std::string_view extension,
                                    const BeforeEntry& before) {
    std::vector<FileStamp> files;
    if (Status s = Walk(directory, "", extension, before, files, 0); !s) return std::unexpected(s.error());
    std::sort(files.begin(), files.end(), [](const FileStamp& a, const FileStamp& b) { return a.name < b.name; });
    return files;
}

Result<std::string> ReadFile(const std::filesystem::path& path) { return platform::fs::ReadFile(path.string()); }

std::int64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return Ns(t);
}

}  // namespace platform::view
