// The view engine (see engine.hpp). The parsed set lives in a Snapshot together with the scan it
// was built from. Whether the files changed is learnt in one of two ways:
//
// Watching (inotify, see watch.hpp): a render polls the inotify descriptor. Nothing queued means
// nothing changed since the last drain, and the current snapshot is used with no other system
// call. Something queued sends the render to Reload, which under a mutex drains the queue, scans
// the directory (adding the watches as it goes), compares and parses when needed, and publishes.
//
// Walking, when inotify is off or cannot cover the tree (limits, an unsupported file system, the
// directory missing): a render scans the directory (a listing and a stat per file, no reads) and
// uses the current snapshot when the scan matches; otherwise it parses the files itself. Nothing is
// locked while parsing or executing in this mode.
//
// File times have a coarse grain, so a file written twice within one tick at the same size scans
// the same. A snapshot whose newest file time is younger than kRacyWindow therefore also compares
// the file contents it was parsed from before it is trusted. Watching still needs this: an event
// only says that something was written, and the scan that follows may match the old snapshot.
#include "platform/view/engine.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/tmpl/template.hpp"
#include "platform/view/scan.hpp"
#include "platform/view/watch.hpp"

namespace platform::view {
namespace {

constexpr std::int64_t kRacyWindowNs = 2'000'000'000;
constexpr std::string_view kEmbed = "embed";

struct Snapshot {
    std::vector<FileStamp> files;
    std::vector<std::string> contents;             // as parsed, for the racy check
    std::int64_t newest_ns = 0;                    // the latest file time among the files
    std::shared_ptr<const tmpl::TemplateSet> set;  // null when loading failed
    Error error;
    bool scanned = true;  // false when the scan itself failed: then no later scan matches it
};

platform::Result<tmpl::Value> EmbedOutsideLayout(std::span<const tmpl::Value>) {
    return platform::Fail("embed is only available in a layout");
}

std::shared_ptr<const Snapshot> Build(std::vector<FileStamp> files, const tmpl::FuncMap& extra) {
    auto snap = std::make_shared<Snapshot>();
    // The change time counts too: a file rewritten and then given an old modification time
    // (tar, rsync -t) is new all the same.
    for (const FileStamp& f : files) {
        snap->newest_ns = std::max({snap->newest_ns, f.mtime_ns, f.ctime_ns});
    }
    snap->files = std::move(files);
    for (const FileStamp& f : snap->files) {
        auto text = ReadFile(f.path);
        if (!text) {
            snap->error = text.error();
            return snap;
        }
        snap->contents.push_back(std::move(*text));
    }
    tmpl::FuncMap funcs = extra;
    // Bound for real per render; registered so that templates calling it parse.
    funcs.emplace(std::string(kEmbed), EmbedOutsideLayout);
    auto set = std::make_shared<tmpl::TemplateSet>(tmpl::Mode::Html, std::move(funcs));
    for (std::size_t i = 0; i < snap->files.size(); ++i) {
        if (Status s = set->Parse(snap->files[i].name, snap->contents[i]); !s) {
            snap->error = s.error();
            return snap;
        }
    }
    if (Status s = set->Finish(); !s) {
        snap->error = s.error();
        return snap;
    }
    snap->set = std::move(set);
    return snap;
}

std::shared_ptr<const Snapshot> ScanFailed(Error error) {
    auto snap = std::make_shared<Snapshot>();
    snap->error = std::move(error);
    snap->scanned = false;
    return snap;
}

bool ContentsUnchanged(const Snapshot& snap) {
    if (snap.contents.size() != snap.files.size()) return false;
    for (std::size_t i = 0; i < snap.files.size(); ++i) {
        auto text = ReadFile(snap.files[i].path);
        if (!text || *text != snap.contents[i]) return false;
    }
    return true;
}

// Matches tells whether `snap` still stands for the scanned files.
bool Matches(const Snapshot& snap, const std::vector<FileStamp>& files) {
    if (!snap.scanned || snap.files != files) return false;
    bool racy = NowNs() - snap.newest_ns < kRacyWindowNs;
    return !racy || ContentsUnchanged(snap);
}

}  // namespace

struct Engine::State {
    std::filesystem::path directory;
    std::string extension;
    bool reload = false;
    tmpl::FuncMap funcs;  // the embedder's functions, the same for every set
    std::atomic<std::shared_ptr<const Snapshot>> current;
    // The largest page and view seen so far: reserving that much up front spares a page of
    // hundreds of kilobytes the chain of copies that growing a string step by step costs.
    mutable std::atomic<std::size_t> page_hint{0};
    mutable std::atomic<std::size_t> view_hint{0};

    // Set once at construction and never replaced: renders poll its descriptor without a lock.
    std::optional<Watcher> watcher;
    std::mutex reload_mu;              // one Reload at a time; held across its scan and parse
    std::atomic<bool> reloading{false};  // a Reload is between its drain and its publication
    // The last Reload watched the whole tree, so an empty queue means an unchanged tree.
    std::atomic<bool> armed{false};

    static void Raise(std::atomic<std::size_t>& hint, std::size_t size) {
        // Written only when a page grows, so the line stays shared while pages are alike.
        std::size_t seen = hint.load(std::memory_order_relaxed);
        while (size > seen && !hint.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }

    // Current returns the snapshot that matches the files on disk, loading it when needed.
    //
    // Why a render R that starts after an edit E returned cannot get a set older than E, while
    // watching. The kernel queues E's event inside E's system call, under the queue's lock, which
    // R's poll and every drain also take. So when R polls, either
    //  (a) the event is still queued: R takes the mutex and runs Reload. Its drain either reads the
    //      event (then its scan starts after E) or finds it gone: then an earlier Reload read it,
    //      scanned after that, and published before releasing the mutex R now holds; or
    //  (b) the event was already drained by a Reload D. D set `reloading` before draining, and R
    //      reads the flag after its poll found the queue empty, which the queue's lock orders after
    //      D's read; so R sees D's "true" or a later value. "true": R waits on the mutex, which D
    //      holds until it has published. "false": that is D's (or a later Reload's) clearing,
    //      stored after publishing, so R's load of `current` sees D's snapshot or a newer one.
    // Both flag accesses are sequentially consistent and fenced: the flag's store must not sink
    // below the drain's read of the queue, nor the flag's load rise above the poll, which
    // acquire/release alone would allow. `armed` is read after the flag for the same reason: a
    // Reload that could not watch the whole tree stores "false" before it clears the flag, so R
    // never trusts an empty queue that stopped covering the tree before E.
    Result<std::shared_ptr<const Snapshot>> Current() {
        if (!reload) {
            std::shared_ptr<const Snapshot> snap = current.load(std::memory_order_acquire);
            if (snap && snap->set) return snap;
            return Walked();
        }
        if (!watcher) return Walked();
        if (watcher->Pending()) {
            std::lock_guard lock(reload_mu);
            Reload(false);
            return current.load(std::memory_order_acquire);
        }
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (reloading.load(std::memory_order_seq_cst)) {
            std::lock_guard lock(reload_mu);  // wait for the Reload under way
            if (!armed.load(std::memory_order_seq_cst)) Reload(false);
            return current.load(std::memory_order_acquire);
        }
        if (armed.load(std::memory_order_seq_cst)) return current.load(std::memory_order_acquire);
        // Not covered by watches: one render at a time tries to set them up (and scans), the
        // others walk meanwhile.
        std::unique_lock lock(reload_mu, std::try_to_lock);
        if (!lock.owns_lock()) return Walked();
        Reload(false);
        return current.load(std::memory_order_acquire);
    }

    // Walked scans without watches. With a watcher it only serves this render and publishes
    // nothing: the Reload holding the mutex publishes, and a set published here could be older than
    // its scan and then be trusted once the watches are in place.
    Result<std::shared_ptr<const Snapshot>> Walked() {
        std::shared_ptr<const Snapshot> snap = current.load(std::memory_order_acquire);
        auto files = Scan(directory, extension);
        if (!files) return std::unexpected(files.error());
        if (snap && Matches(*snap, *files)) return snap;
        std::shared_ptr<const Snapshot> fresh = Build(std::move(*files), funcs);
        if (!watcher) current.store(fresh, std::memory_order_release);
        return fresh;
    }

    // Reload runs with reload_mu held. `rebuild` parses even when the scan matches.
    void Reload(bool rebuild) {
        struct Flag {
            std::atomic<bool>& f;
            explicit Flag(std::atomic<bool>& flag) : f(flag) {
                f.store(true, std::memory_order_seq_cst);
                std::atomic_thread_fence(std::memory_order_seq_cst);
            }
            ~Flag() { f.store(false, std::memory_order_seq_cst); }
        } flag(reloading);
        // An overflow lost events, but the scan below starts after the drain, so it sees every
        // change the lost events were about: it is handled as any other change.
        Watcher::Drained drained = watcher->Drain();
        bool was_armed = armed.load(std::memory_order_seq_cst);
        if (was_armed && !drained.changed && !rebuild) return;  // only about siblings, or already read
        watcher->BeginRound();
        auto files = Scan(directory, extension,
                          [this](const std::filesystem::path& path, bool dir) { watcher->Add(path, dir); });
        bool complete = watcher->EndRound();
        std::shared_ptr<const Snapshot> snap = current.load(std::memory_order_acquire);
        if (!files) {
            current.store(ScanFailed(files.error()), std::memory_order_release);
        } else if (rebuild || !snap || !Matches(*snap, *files)) {
            current.store(Build(std::move(*files), funcs), std::memory_order_release);
        }
        armed.store(files.has_value() && complete, std::memory_order_seq_cst);
    }
};

Engine::Engine(std::filesystem::path directory, std::string extension, bool reload, ChangeCheck check,
               tmpl::FuncMap funcs)
    : state_(std::make_unique<State>()) {
    state_->funcs = std::move(funcs);
    state_->directory = std::move(directory);
    state_->extension = std::move(extension);
    state_->reload = reload;
    if (reload && check == ChangeCheck::Watch) {
        // Without inotify the engine walks before every render, which is slower but as right.
        if (auto w = Watcher::Open(state_->directory)) state_->watcher.emplace(std::move(*w));
    }
}

Engine::~Engine() = default;

platform::Status Engine::Load() {
    State& state = *state_;
    std::shared_ptr<const Snapshot> snap;
    if (state.watcher) {
        std::lock_guard lock(state.reload_mu);
        state.Reload(true);
        snap = state.current.load(std::memory_order_acquire);
    } else {
        auto files = Scan(state.directory, state.extension);
        if (!files) return std::unexpected(files.error());
        snap = Build(std::move(*files), state.funcs);
        state.current.store(snap, std::memory_order_release);
    }
    if (!snap->set) return std::unexpected(snap->error);
    return {};
}

platform::Result<std::shared_ptr<const void>> Engine::Version() const {
    auto snap = state_->Current();
    if (!snap) return std::unexpected(snap.error());
    if (!(*snap)->set) return std::unexpected((*snap)->error);
    return std::shared_ptr<const void>((*snap)->set);
}

platform::Result<std::string> Engine::Render(std::string_view view, const nlohmann::json& data,
                                             std::string_view layout) const {
    auto snap = state_->Current();
    if (!snap) return std::unexpected(snap.error());
    if (!(*snap)->set) return std::unexpected((*snap)->error);
    const tmpl::TemplateSet& set = *(*snap)->set;
    if (!set.Has(view)) return platform::Fail("render: template " + std::string(view) + " does not exist");

    State& state = *state_;
    std::string out;
    out.reserve(state.page_hint.load(std::memory_order_relaxed));
    if (layout.empty()) {
        if (Status s = set.ExecuteTemplate(out, view, data); !s) return std::unexpected(s.error());
        State::Raise(state.page_hint, out.size());
        return out;
    }
    if (!set.Has(layout)) return platform::Fail("render: LayoutName " + std::string(layout) + " does not exist");
    tmpl::FuncMap overrides;
    overrides.emplace(std::string(kEmbed), [&](std::span<const tmpl::Value>) -> platform::Result<tmpl::Value> {
        std::string body;
        body.reserve(state.view_hint.load(std::memory_order_relaxed));
        // The view runs with the placeholder embed: a view that calls embed gets an error, not
        // itself again.
        if (Status s = set.ExecuteTemplate(body, view, data); !s) return std::unexpected(s.error());
        State::Raise(state.view_hint, body.size());
        return tmpl::Value(tmpl::TrustedHtml{std::move(body)});
    });
    if (Status s = set.ExecuteTemplate(out, layout, data, &overrides); !s) return std::unexpected(s.error());
    State::Raise(state.page_hint, out.size());
    return out;
}

}  // namespace platform::view
