// The template set: parsing named texts into one set, finishing (escaping in HTML mode) and
// executing.
#include "platform/tmpl/template.hpp"

#include "platform/tmpl/detail/builtins.hpp"
#include "platform/tmpl/detail/escape.hpp"
#include "platform/tmpl/detail/exec.hpp"
#include "platform/tmpl/detail/parse.hpp"
#include "platform/unicode/unicode.hpp"

namespace platform::tmpl {

// Keeps named trees in a map and takes them from parsing through finishing to execution. Parse
// adds the trees of each text; Finish escapes them in HTML mode, and Resolve then stores direct
// pointers to functions and called templates in the nodes. From then on finished_ makes Parse
// refuse further texts, and the const Execute calls pass the chosen tree to ExecuteTree. Because
// nodes point into trees_ and funcs_, changes through AddTree and Funcs belong before Finish.
TemplateSet::TemplateSet(Mode mode, FuncMap funcs) : mode_(mode), funcs_(std::move(funcs)) {}
TemplateSet::TemplateSet(TemplateSet&&) noexcept = default;
TemplateSet& TemplateSet::operator=(TemplateSet&&) noexcept = default;
TemplateSet::~TemplateSet() = default;

platform::Status TemplateSet::Parse(std::string_view name, std::string_view text) {
    if (finished_) return platform::Fail("template: " + std::string(name) + ": cannot parse into a finished set");
    // Only asks whether a name is known, so that an unknown function fails at parse time. Which
    // function runs is settled later.
    auto has_function = [this](std::string_view fn) {
        return funcs_.find(fn) != funcs_.end() || FindBuiltin(fn) != Builtin::None;
    };
    // The whole text is parsed before the set changes, so an error returns with trees_ and main_
    // untouched.
    auto trees = ParseTrees(name, text, has_function);
    if (!trees) return std::unexpected(trees.error());
    if (main_.empty()) main_ = std::string(name);
    for (auto& tree : *trees) {
        // A blank tree is skipped only when a non-empty one holds the name. If the name is new,
        // the blank tree is stored, so Has and Lookup find it.
        auto it = trees_.find(tree->name);
        // An empty definition (a block's default left blank, say) never hides a real one.
        if (it != trees_.end() && IsEmptyTree(tree->root.get()) && !IsEmptyTree(it->second->root.get())) continue;
        AddTree(std::move(tree));
    }
    return {};
}

platform::Status TemplateSet::Finish() {
    // A repeated call does nothing, so an HTML set is not escaped twice.
    if (finished_) return {};
    if (mode_ == Mode::Html) {
        // Escaping may add trees and functions, so it has to run before Resolve binds them. On
        // failure finished_ stays false, and an HTML set keeps refusing to execute.
        if (auto s = EscapeSet(*this); !s) return s;
    }
    for (auto& [name, tree] : trees_) Resolve(tree->root.get());
    finished_ = true;
    return {};
}

// Walks the tree depth first and fills in the pointers. Null is accepted, so callers can pass
// optional parts such as a missing else list without a check.
void TemplateSet::Resolve(Node* node) {
    if (node == nullptr) return;
    switch (node->type) {
        case NodeType::List:
            for (auto& n : static_cast<ListNode*>(node)->nodes) Resolve(n.get());
            break;
        case NodeType::Action:
            Resolve(static_cast<ActionNode*>(node)->pipe.get());
            break;
        case NodeType::Pipe:
            for (auto& c : static_cast<PipeNode*>(node)->cmds) Resolve(c.get());
            break;
        case NodeType::Command:
            for (auto& a : static_cast<CommandNode*>(node)->args) Resolve(a.get());
            break;
        case NodeType::Chain:
            // The base of a chain can hold a whole pipeline, as in (index .M "k").Z, and its
            // function names need binding too.
            Resolve(static_cast<ChainNode*>(node)->node.get());
            break;
        case NodeType::If:
        case NodeType::Range:
        case NodeType::With: {
            auto* b = static_cast<BranchNode*>(node);
            Resolve(b->pipe.get());
            Resolve(b->list.get());
            Resolve(b->else_list.get());
            break;
        }
        case NodeType::Template: {
            auto* t = static_cast<TemplateNode*>(node);
            // Set to null when the set has no template of that name; this does not make Finish
            // fail.
            t->tree = Lookup(t->name);
            Resolve(t->pipe.get());
            break;
        }
        case NodeType::Identifier: {
            auto* id = static_cast<IdentifierNode*>(node);
            auto it = funcs_.find(id->ident);
            // Stores the address of the map's own entry, so that entry must stay in place while
            // the trees are in use. Null means the name is not registered in the set, as with a
            // plain built-in.
            id->func = it == funcs_.end() ? nullptr : &it->second;
            break;
        }
        default:
            break;
    }
}

platform::Status TemplateSet::Execute(std::string& out, const nlohmann::json& data, const FuncMap* overrides) const {
    return ExecuteTemplate(out, main_, data, overrides);
}

platform::Status TemplateSet::ExecuteTemplate(std::string& out, std::string_view name, const nlohmann::json& data,
                                              const FuncMap* overrides) const {
    // Text needs no escaping, so a text set may run unfinished; HTML output must never skip it.
    if (mode_ == Mode::Html && !finished_) {
        return platform::Fail("template: " + std::string(name) + ": set is not finished (not escaped)");
    }
    const Tree* tree = Lookup(name);
    if (tree == nullptr) {
        std::string msg = "template: no template ";
        unicode::AppendQuoted(msg, name);
        msg += " associated with template ";
        unicode::AppendQuoted(msg, main_);
        return platform::Fail(std::move(msg));
    }
    return ExecuteTree(*this, *tree, out, data, overrides);
}

bool TemplateSet::Has(std::string_view name) const { return trees_.find(name) != trees_.end(); }

std::vector<std::string> TemplateSet::Names() const {
    std::vector<std::string> names;
    names.reserve(trees_.size());
    for (const auto& [name, tree] : trees_) names.push_back(name);
    return names;
}

// The set keeps ownership. The pointer is good until AddTree replaces the tree of that name.
Tree* TemplateSet::Lookup(std::string_view name) {
    auto it = trees_.find(name);
    return it == trees_.end() ? nullptr : it->second.get();
}

const Tree* TemplateSet::Lookup(std::string_view name) const {
    auto it = trees_.find(name);
    return it == trees_.end() ? nullptr : it->second.get();
}

void TemplateSet::AddTree(std::unique_ptr<Tree> tree) {
    std::string name = tree->name;
    // Replacing a name destroys the tree stored there before, along with its nodes.
    trees_.insert_or_assign(std::move(name), std::move(tree));
}

platform::Result<TemplateSet> TemplateSet::ParseOne(Mode mode, std::string_view name, std::string_view text,
                                                    FuncMap funcs) {
    TemplateSet set(mode, std::move(funcs));
    if (auto s = set.Parse(name, text); !s) return std::unexpected(s.error());
    if (auto s = set.Finish(); !s) return std::unexpected(s.error());
    // The finished set is moved into the result, so the pointers bound by Finish have to survive a
    // move. Trees do, since the map holds them through unique_ptr.
    return set;
}

}  // namespace platform::tmpl
