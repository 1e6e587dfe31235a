// Change notification for a view directory through inotify. A Watcher owns one inotify descriptor
// with a watch on the directory, on every directory below it, on every symbolically linked file
// in it, and on the directory's parent (for the directory itself being replaced or re-linked).
// The engine polls the descriptor before a render: nothing to read means nothing in the tree
// changed since the last drain. Watches are added by the scan itself, on each directory before it
// is listed, so a change is either seen by the listing or queued as an event.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

#include "platform/error/error.hpp"
#include "platform/fs/fd.hpp"

namespace platform::view {

class Watcher {
public:
    // Open makes the descriptor (non-blocking, close-on-exec) and watches the parent of
    // `directory`. It fails when inotify is not available (limits, no support).
    static platform::Result<Watcher> Open(const std::filesystem::path& directory);

    Watcher(Watcher&& other) noexcept;
    Watcher& operator=(Watcher&& other) noexcept;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher();

    // Pending tells, without reading, whether an event is queued (a poll with time-out 0).
    bool Pending() const;

    struct Drained {
        bool changed = false;   // an event about the tree (not about siblings of the directory)
        bool overflow = false;  // the kernel dropped events
    };
    // Drain reads every queued event.
    Drained Drain();

    // BeginRound starts a scan; Add watches one directory or linked file found by it; EndRound
    // drops the watches the scan did not find again and tells whether every Add succeeded.
    void BeginRound();
    void Add(const std::filesystem::path& path, bool directory);
    bool EndRound();

private:
    Watcher(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    platform::fs::Fd fd_;
    int parent_wd_ = -1;
    std::filesystem::path parent_;  // empty when the directory has no named entry in a parent
    std::string name_;  // the directory's last path part, as its parent's events name it
    std::unordered_set<int> watched_, seen_;
    std::unordered_set<int> in_tree_;  // this round's watches on the tree itself (not the parent)
    bool complete_ = true;
    bool parent_in_tree_ = false;  // the parent is also reached inside the tree (a link to it)
};

}  // namespace platform::view
