// The template language: text with actions between "{{" and "}}" (fields, variables, pipelines,
// if/range/with, define/template/block, built-in and registered functions), in the manner of the
// widely known Go text/template language.
//
// A TemplateSet holds named templates parsed in one mode with one function map. Build it with
// Parse (once per named text: each file of the view engine is one template named by its path;
// define and block add further names), then Finish. In Mode::Html, Finish runs the contextual
// escaper (EscapeSet, escape.hpp), which rewrites the trees so that every action's output is
// escaped for the place where it stands; a missing key then prints nothing (text mode prints
// "<no value>"). A finished set is immutable: many threads may execute it at once without a lock.
//
// Functions are resolved by name when parsing: a name that is neither built in nor in the set's
// FuncMap is a parse error. A caller may still bind a function per execution through `overrides`
// (the view engine binds `embed` this way); the name must be registered in the set, e.g. with a
// placeholder, so that the templates parse.
//
// Error texts: parse errors "template: NAME:LINE: message"; execution errors
// "template: NAME:LINE:COL: executing \"NAME\" at <node>: message".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/tmpl/detail/ast.hpp"
#include "platform/tmpl/func.hpp"
#include "platform/tmpl/value.hpp"

namespace platform::tmpl {

enum class Mode { Text, Html };

// Template calls, control structures and parenthesised pipelines nest at most this deep during
// one execution. The bound keeps the native stack of a worker thread safe (with room for the
// sanitizer build's larger frames); real templates nest a few levels.
inline constexpr int kMaxExecDepth = 1000;

class TemplateSet {
public:
    TemplateSet(Mode mode, FuncMap funcs = {});
    TemplateSet(TemplateSet&&) noexcept;
    TemplateSet& operator=(TemplateSet&&) noexcept;
    ~TemplateSet();

    // Parse reads `text` as the template `name` and adds it, and every template it defines, to
    // the set. The first name parsed is the set's main template. A name defined again replaces
    // the earlier definition, except that an empty one (only blanks) never replaces a non-empty.
    platform::Status Parse(std::string_view name, std::string_view text);

    // Finish ends parsing; in HTML mode it escapes the set. Then it binds each function name in
    // the trees to its registered function, so executions look nothing up by name. Executing an
    // HTML set needs a finished set.
    platform::Status Finish();

    // Execute runs the main template; ExecuteTemplate the template `name`. Output is appended to
    // `out`; on error `out` is restored to what it held before the call.
    platform::Status Execute(std::string& out, const nlohmann::json& data, const FuncMap* overrides = nullptr) const;
    platform::Status ExecuteTemplate(std::string& out, std::string_view name, const nlohmann::json& data,
                                     const FuncMap* overrides = nullptr) const;

    bool Has(std::string_view name) const;
    std::vector<std::string> Names() const;
    const std::string& MainName() const { return main_; }
    Mode mode() const { return mode_; }
    bool finished() const { return finished_; }

    // Access for the escaper (before Finish returns): look trees up, add copies, add functions.
    Tree* Lookup(std::string_view name);
    const Tree* Lookup(std::string_view name) const;
    // AddTree adds or replaces a tree under tree->name.
    void AddTree(std::unique_ptr<Tree> tree);
    FuncMap& Funcs() { return funcs_; }
    const FuncMap& Funcs() const { return funcs_; }

    // ParseOne parses one text as a finished set whose main template is `name` (the mailer's use).
    static platform::Result<TemplateSet> ParseOne(Mode mode, std::string_view name, std::string_view text,
                                                  FuncMap funcs = {});

private:
    void Resolve(Node* node);

    Mode mode_;
    FuncMap funcs_;
    std::map<std::string, std::unique_ptr<Tree>, std::less<>> trees_;
    std::string main_;
    bool finished_ = false;
};

}  // namespace platform::tmpl
