// The view engine: every file under a directory whose name ends in the extension (and is longer
// than it) is one template, named by its path relative to the directory with "/" between parts
// and without the extension (views/layouts/main.html -> "layouts/main"). A page is a view rendered
// inside a layout: the layout runs, and its call of embed runs the view with the same data.
//
// With reload on, every render reflects the files on disk: the engine notices a change (through
// inotify, or by walking the directory where that is not available) and parses the set again only
// then. The parsed set is immutable and shared through an atomic pointer, so renders run in
// parallel without holding a lock.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error/error.hpp"
#include "platform/tmpl/func.hpp"

namespace platform::view {

// How a reloading engine notices changes. Watch uses inotify and falls back to Walk by itself
// when inotify cannot cover the directory; Walk (a listing and a stat per file before every
// render) is selectable so that tests can run the same cases through it.
enum class ChangeCheck { Watch, Walk };

class Engine {
public:
    // `funcs` are functions the templates may call besides the built-in ones and embed (the
    // program's own, fixed at start: e.g. the versioned address of a static file).
    Engine(std::filesystem::path directory, std::string extension, bool reload,
           ChangeCheck check = ChangeCheck::Watch, platform::tmpl::FuncMap funcs = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Load parses the template set now. The server calls it once at start and reports a failure
    // as "failed to load views: <error>".
    platform::Status Load();

    // Render executes `view` inside `layout` with `data` and returns the page. Errors:
    // "render: template <view> does not exist", "render: LayoutName <layout> does not exist", or a
    // load, parse or execution error. Nothing partial is returned on failure. An empty layout
    // renders the view alone. Renders may run on many threads at once.
    platform::Result<std::string> Render(std::string_view view, const nlohmann::json& data,
                                         std::string_view layout) const;

    // Version names the template set a render would use now (noticing changes as Render does):
    // two equal versions are the same set, so the same data renders to the same page. The value
    // keeps that set alive, so a version held by a caller is never reused for another set.
    platform::Result<std::shared_ptr<const void>> Version() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::view
