// inotify watches for the view engine (see watch.hpp).
#include "platform/view/watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::view {
namespace {

constexpr std::uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// A linked file's own inode: its writes reach no watched directory when made through the target.
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// In the parent only the entry of the directory matters; its other entries are filtered by name.
// The parent itself going away or moving (a release folder renamed) also means a new directory.
constexpr std::uint32_t kParentMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

std::unexpected<Error> SysFail(std::string_view op, int err) {
    return Fail(std::string(op) + ": " + std::strerror(err));
}

}  // namespace

Result<Watcher> Watcher::Open(const std::filesystem::path& directory) {
    std::filesystem::path dir = directory.lexically_normal();
    if (dir.filename().empty()) dir = dir.parent_path();  // "views/" names "views"
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return SysFail("inotify_init1", errno);
    std::string name = dir.filename().string();
    Watcher w(fd, name);
    if (name.empty() || name == "." || name == "..") return w;  // no entry in a parent to watch
    w.parent_ = dir.parent_path();
    if (w.parent_.empty()) w.parent_ = ".";
    w.parent_wd_ = inotify_add_watch(fd, w.parent_.c_str(), kParentMask);
    if (w.parent_wd_ < 0) return SysFail("inotify_add_watch " + w.parent_.string(), errno);
    return w;
}

Watcher::Watcher(Watcher&&) noexcept = default;
Watcher& Watcher::operator=(Watcher&&) noexcept = default;
Watcher::~Watcher() = default;

bool Watcher::Pending() const {
    pollfd p{fd_.get(), POLLIN, 0};
    while (true) {
        int n = poll(&p, 1, 0);
        if (n >= 0) return n > 0;
        // Anything but an interruption is reported as pending: the caller then rescans, which is
        // always right.
        if (errno != EINTR) return true;
    }
}

Watcher::Drained Watcher::Drain() {
    Drained out;
    alignas(inotify_event) char buf[16384];
    while (true) {
        ssize_t n = read(fd_.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EAGAIN: the queue is empty. Anything else: rescan to be safe.
            if (errno != EAGAIN) out.changed = true;
            return out;
        }
        if (n == 0) return out;
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                out.overflow = out.changed = true;
                continue;
            }
            // A watch dropped by EndRound, or by the kernel after a removal (which comes with its
            // own delete event).
            if (ev->mask & IN_IGNORED) continue;
            if (ev->wd == parent_wd_ && !parent_in_tree_) {
                if (ev->len == 0 || std::strcmp(ev->name, name_.c_str()) == 0) out.changed = true;
                continue;
            }
            out.changed = true;
        }
    }
}

void Watcher::BeginRound() {
    seen_.clear();
    in_tree_.clear();
    complete_ = true;
    if (parent_.empty()) return;
    // Watched again by path: a parent replaced since the last round gets a watch of its own.
    int wd = inotify_add_watch(fd_.get(), parent_.c_str(), kParentMask | IN_MASK_ADD);
    if (wd < 0) {
        complete_ = false;
        return;
    }
    parent_wd_ = wd;
    seen_.insert(wd);
}

void Watcher::Add(const std::filesystem::path& path, bool directory) {
    // Masks only grow (IN_MASK_ADD): one inode may be reached as a directory, a linked file and
    // the parent, and must keep the widest mask.
    int wd = inotify_add_watch(fd_.get(), path.c_str(), (directory ? kDirMask : kFileMask) | IN_MASK_ADD);
    if (wd < 0) {
        complete_ = false;
        return;
    }
    seen_.insert(wd);
    in_tree_.insert(wd);
}

bool Watcher::EndRound() {
    for (int wd : watched_) {
        if (!seen_.contains(wd)) inotify_rm_watch(fd_.get(), wd);
    }
    // The parent reached inside the tree as well: all its events count then.
    parent_in_tree_ = parent_wd_ >= 0 && in_tree_.contains(parent_wd_);
    watched_.swap(seen_);
    return complete_;
}

}  // namespace platform::view
