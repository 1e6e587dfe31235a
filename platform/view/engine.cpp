// The view engine (see engine.hpp). The parsed set lives in a Snapshot together with the scan it
// was built from. A render scans the directory (a listing and a stat per file, no reads) and uses
// the current snapshot when the scan matches; otherwise it reads and parses the files itself and
// publishes the new snapshot. Nothing is locked while parsing or executing: two renders that both
// see a change both parse, and either result is right for the files they saw.
//
// File times have a coarse grain, so a file written twice within one tick at the same size scans
// the same. A snapshot whose newest file time is younger than kRacyWindow therefore also compares the
// file contents it was parsed from before it is trusted.
#include "platform/view/engine.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "platform/tmpl/template.hpp"
#include "platform/view/scan.hpp"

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
};

platform::Result<tmpl::Value> EmbedOutsideLayout(std::span<const tmpl::Value>) {
    return platform::Fail("embed is only available in a layout");
}

std::shared_ptr<const Snapshot> Build(std::vector<FileStamp> files) {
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
    tmpl::FuncMap funcs;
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

bool ContentsUnchanged(const Snapshot& snap) {
    if (snap.contents.size() != snap.files.size()) return false;
    for (std::size_t i = 0; i < snap.files.size(); ++i) {
        auto text = ReadFile(snap.files[i].path);
        if (!text || *text != snap.contents[i]) return false;
    }
    return true;
}

}  // namespace

struct Engine::State {
    std::filesystem::path directory;
    std::string extension;
    bool reload;
    std::atomic<std::shared_ptr<const Snapshot>> current;
    // The largest page and view seen so far: reserving that much up front spares a page of
    // hundreds of kilobytes the chain of copies that growing a string step by step costs.
    mutable std::atomic<std::size_t> page_hint{0};
    mutable std::atomic<std::size_t> view_hint{0};

    static void Raise(std::atomic<std::size_t>& hint, std::size_t size) {
        // Written only when a page grows, so the line stays shared while pages are alike.
        std::size_t seen = hint.load(std::memory_order_relaxed);
        while (size > seen && !hint.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
        }
    }

    // Current returns the snapshot that matches the files on disk, loading it when needed.
    Result<std::shared_ptr<const Snapshot>> Current() {
        std::shared_ptr<const Snapshot> snap = current.load(std::memory_order_acquire);
        if (snap && snap->set && !reload) return snap;
        auto files = Scan(directory, extension);
        if (!files) return std::unexpected(files.error());
        if (snap && snap->files == *files) {
            bool racy = NowNs() - snap->newest_ns < kRacyWindowNs;
            if (!racy || ContentsUnchanged(*snap)) return snap;
        }
        std::shared_ptr<const Snapshot> fresh = Build(std::move(*files));
        current.store(fresh, std::memory_order_release);
        return fresh;
    }
};

Engine::Engine(std::filesystem::path directory, std::string extension, bool reload)
    : state_(std::make_unique<State>()) {
    state_->directory = std::move(directory);
    state_->extension = std::move(extension);
    state_->reload = reload;
}

Engine::~Engine() = default;

platform::Status Engine::Load() {
    auto files = Scan(state_->directory, state_->extension);
    if (!files) return std::unexpected(files.error());
    std::shared_ptr<const Snapshot> snap = Build(std::move(*files));
    state_->current.store(snap, std::memory_order_release);
    if (!snap->set) return std::unexpected(snap->error);
    return {};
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
