// The HTML escaper's pass over a parsed set. It walks each template from plain text, carrying the
// context through text, actions and branches; at each action it notes the escaping functions for
// the action's context, at each template call it notes the copy of the callee made for the
// caller's context, and for each text it notes the text without comments. Edits are noted first
// and applied at the end, because a range body is walked twice (once more as the loop comes
// round again) and a recursive template until its output context settles, and those extra walks
// must leave no trace.
#include "platform/tmpl/detail/escape.hpp"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/tmpl/detail/context.hpp"
#include "platform/tmpl/detail/escape_names.hpp"
#include "platform/tmpl/template.hpp"

namespace platform::tmpl {
namespace {

using esc::Context;
using esc::State;

// Collects the contexts at which a walk of one range body leaves it through break or continue,
// each with its node so that a mismatch can be located. It lives on the stack of EscapeBranch;
// outer restores the enclosing loop afterwards.
struct RangeContext {
    RangeContext* outer = nullptr;
    std::vector<std::pair<Context, const Node*>> breaks;
    std::vector<std::pair<Context, const Node*>> continues;
};

// EscapeTree is the entry: it returns a known result or hands the tree to ComputeOutCtx, which
// calls EscapeBody, and that walks the nodes in a child Escaper. The node methods return the
// context after their node and note edits in maps. A child's notes reach its parent through Absorb
// or vanish with the child, and Commit writes the root's notes into the trees.
class Escaper {
public:
    explicit Escaper(TemplateSet& set, Escaper* parent = nullptr) : set_(set), parent_(parent) {}

    std::pair<Context, std::string> EscapeTree(const Context& c, const Node* at, const std::string& name);
    Status Commit();

private:
    Context Escape(const Context& c, Node* n);
    Context EscapeList(Context c, ListNode* list);
    Context EscapeAction(Context c, ActionNode* n);
    Context EscapeBranch(const Context& c, BranchNode* n, std::string_view name);
    Context EscapeTemplateCall(const Context& c, TemplateNode* n);
    Context EscapeText(const Context& c, TextNode* n);
    Context JoinRange(Context c0, const RangeContext& rc);
    Context ComputeOutCtx(const Context& c, Tree* t);
    std::pair<Context, bool> EscapeBody(const Context& in, const Context& assumed_out, Tree* t);
    // Walks `list` with a child escaper whose findings are kept only when `keep` approves.
    template <class Keep>
    std::pair<Context, bool> EscapeListConditionally(const Context& c, ListNode* list, Keep keep);
    void Absorb(Escaper& child);

    Tree* FindTree(const std::string& name);
    Context Fail(const Node* at, const std::string& message) const;
    Context Locate(Context c, const Node* at) const;

    TemplateSet& set_;
    Escaper* parent_;
    const Tree* tree_ = nullptr;  // the template being walked, for error locations
    RangeContext* range_ = nullptr;
    // Keyed by the mangled name, which combines template and starting context; during EscapeBody
    // it may hold a guess instead of a result.
    std::map<std::string, Context> output_;
    // Copies made for a caller's context, owned here until Commit hands them to the set. A
    // discarded child frees its copies together with the edits that point into them.
    std::map<std::string, std::unique_ptr<Tree>> derived_;
    std::set<std::string> called_;
    // The edit maps are keyed by node address, so no tree that has been walked may be restructured
    // or freed before Commit.
    std::map<ActionNode*, std::vector<std::string_view>> action_edits_;
    std::map<TemplateNode*, std::string> call_edits_;
    std::map<TextNode*, std::string> text_edits_;
};

// The "html/template:" prefix doubles as the mark of an error that already has a location; Locate
// and EscapeBranch test for it so as not to add a second one.
Context Escaper::Fail(const Node* at, const std::string& message) const {
    std::string where = "html/template:";
    if (tree_ != nullptr) where += tree_->parse_name;
    if (at != nullptr) {
        where.append(":").append(std::to_string(at->pos.line)).append(":").append(std::to_string(at->pos.col));
    }
    where.append(": ").append(message);
    return Context::Fail(std::move(where));
}

Context Escaper::Locate(Context c, const Node* at) const {
    if (c.state == State::Error && !c.error.starts_with("html/template:")) return Fail(at, c.error);
    return c;
}

// Searches from this escaper outwards because copies made during the walk are not in the set
// before Commit.
Tree* Escaper::FindTree(const std::string& name) {
    for (Escaper* e = this; e != nullptr; e = e->parent_) {
        if (auto it = e->derived_.find(name); it != e->derived_.end()) return it->second.get();
    }
    return set_.Lookup(name);
}

Context Escaper::Escape(const Context& c, Node* n) {
    switch (n->type) {
        case NodeType::Action:
            return EscapeAction(c, static_cast<ActionNode*>(n));
        case NodeType::If:
            return EscapeBranch(c, static_cast<BranchNode*>(n), "if");
        case NodeType::Range:
            return EscapeBranch(c, static_cast<BranchNode*>(n), "range");
        case NodeType::With:
            return EscapeBranch(c, static_cast<BranchNode*>(n), "with");
        case NodeType::List:
            return EscapeList(c, static_cast<ListNode*>(n));
        case NodeType::Template:
            return EscapeTemplateCall(c, static_cast<TemplateNode*>(n));
        case NodeType::Text:
            return EscapeText(c, static_cast<TextNode*>(n));
        case NodeType::Break:
        case NodeType::Continue: {
            if (range_ == nullptr) return Fail(n, "{{break}} or {{continue}} outside {{range}}");
            auto& list = n->type == NodeType::Break ? range_->breaks : range_->continues;
            list.emplace_back(c, n);
            // The context at the jump went into the range's lists, where JoinRange picks it up;
            // the list itself ends as Dead, since nothing flows on from here.
            Context dead;
            dead.state = State::Dead;
            return dead;
        }
        default:
            return Fail(n, "unexpected node " + n->String());
    }
}

Context Escaper::EscapeList(Context c, ListNode* list) {
    // A missing else yields the starting context, so an if without else is joined as though an
    // empty branch had run.
    if (list == nullptr) return c;
    for (auto& node : list->nodes) {
        c = Escape(c, node.get());
        // Nothing after a break or continue in the same list runs.
        if (c.state == State::Dead || c.state == State::Error) break;
    }
    return c;
}

Context Escaper::EscapeAction(Context c, ActionNode* n) {
    // {{$x := ...}} prints nothing.
    if (!n->pipe->decl.empty()) return c;
    c = esc::Nudge(c);
    std::vector<std::string_view> fns;
    switch (c.state) {
        case State::Error:
        case State::Dead:
            return c;
        case State::AttrName:
        case State::Tag:
            return Fail(n, n->String() + " appears in a tag or attribute name; compute attribute values only");
        case State::Url:
        case State::CssDqStr:
        case State::CssSqStr:
        case State::CssDqUrl:
        case State::CssSqUrl:
        case State::CssUrl:
            switch (c.url_part) {
                case esc::UrlPart::None:
                    // The start of a URL takes two functions: the filter here, then through the
                    // fallthrough the normalizer, or the CSS escaper inside a CSS string. In a
                    // double-quoted attribute the delimiter step adds a third, giving kUrlFilter,
                    // kUrlNormalizer, kAttrEscaper.
                    fns.push_back(esc::kUrlFilter);
                    [[fallthrough]];
                case esc::UrlPart::PreQuery:
                    fns.push_back(c.state == State::CssDqStr || c.state == State::CssSqStr ? esc::kCssEscaper
                                                                                           : esc::kUrlNormalizer);
                    break;
                case esc::UrlPart::QueryOrFrag:
                    fns.push_back(esc::kUrlEscaper);
                    break;
                case esc::UrlPart::Unknown:
                    return Fail(n, n->String() + " appears in an ambiguous context within a URL");
            }
            break;
        case State::Js:
            fns.push_back(esc::kJsValEscaper);
            // A '/' after a value divides.
            c.js_ctx = esc::JsCtx::DivOp;
            break;
        case State::JsDqStr:
        case State::JsSqStr:
            fns.push_back(esc::kJsStrEscaper);
            break;
        case State::JsTmplLit:
            fns.push_back(esc::kJsTmplLitEscaper);
            break;
        case State::JsRegexp:
            fns.push_back(esc::kJsRegexpEscaper);
            break;
        case State::Css:
            fns.push_back(esc::kCssValueFilter);
            break;
        case State::Text:
            fns.push_back(esc::kHtmlEscaper);
            break;
        case State::RcData:
            fns.push_back(esc::kRcdataEscaper);
            break;
        case State::Attr:
            break;  // the quoting below is all a plain value needs
        case State::Srcset:
            fns.push_back(esc::kSrcsetEscaper);
            break;
        case State::HtmlComment:
        case State::JsBlockCmt:
        case State::JsLineCmt:
        case State::CssBlockCmt:
        case State::CssLineCmt:
            fns.push_back(esc::kCommentEscaper);
            break;
        case State::AfterName:
        case State::BeforeValue:
            return Fail(n, "internal error: unexpected context " + c.String());
    }
    // The attribute's own quoting goes last so that it works on the output of the escapers chosen
    // above.
    switch (c.delim) {
        case esc::Delim::None:
            break;
        case esc::Delim::SpaceOrTagEnd:
            fns.push_back(esc::kNospaceEscaper);
            break;
        case esc::Delim::DoubleQuote:
        case esc::Delim::SingleQuote:
            fns.push_back(esc::kAttrEscaper);
            break;
    }
    action_edits_[n] = std::move(fns);
    return c;
}

Context Escaper::JoinRange(Context c0, const RangeContext& rc) {
    for (const auto& [c, node] : rc.breaks) {
        c0 = esc::Join(c0, c, "range");
        if (c0.state == State::Error) return Fail(node, "at range loop break: " + c0.error);
    }
    for (const auto& [c, node] : rc.continues) {
        c0 = esc::Join(c0, c, "range");
        if (c0.state == State::Error) return Fail(node, "at range loop continue: " + c0.error);
    }
    return c0;
}

Context Escaper::EscapeBranch(const Context& c, BranchNode* n, std::string_view name) {
    Context c0;
    if (n->type == NodeType::Range) {
        RangeContext rc;
        rc.outer = range_;
        range_ = &rc;
        c0 = EscapeList(c, n->list.get());
        // Restored before any return, because range_ would otherwise point at the local rc. From
        // here on a break, including one in the else list, belongs to the enclosing loop.
        range_ = rc.outer;
        if (c0.state == State::Error) return c0;
        c0 = JoinRange(c0, rc);
        if (c0.state == State::Error) return c0;
        // The body can run again after itself: it must end where it started. A body that ends
        // in the context it began in walks the same way again, so only a body that moved the
        // context is walked a second time (walking every body twice would make nested ranges
        // cost exponential time).
        if (!(c0 == c)) {
            RangeContext again;
            again.outer = range_;
            range_ = &again;
            // This walk checks agreement; its edits are thrown away, so those of the first walk
            // stand. The child shares range_ and would still add its breaks there, hence the fresh
            // RangeContext set above.
            auto [c1, kept] =
                EscapeListConditionally(c0, n->list.get(), [](Escaper&, const Context&) { return false; });
            (void)kept;
            range_ = again.outer;
            Context joined = esc::Join(c0, c1, name);
            if (joined.state == State::Error) {
                // An error from inside the body arrives with its location and is passed on as it
                // is; a bare one comes from Join and is placed at the range.
                if (joined.error.starts_with("html/template:")) return joined;
                return Fail(n, "on range loop re-entry: " + joined.error);
            }
            c0 = JoinRange(joined, again);
            if (c0.state == State::Error) return c0;
        }
    } else {
        c0 = EscapeList(c, n->list.get());
        if (c0.state == State::Error) return c0;
    }
    // Starts from c, not c0: the else list runs instead of the body, not after it.
    Context c1 = EscapeList(c, n->else_list.get());
    if (c1.state == State::Error) return c1;
    return Locate(esc::Join(c0, c1, name), n);
}

Context Escaper::EscapeTemplateCall(const Context& c, TemplateNode* n) {
    auto [out, dname] = EscapeTree(c, n, n->name);
    // Noted rather than written at once, because another walk of this node must still find the
    // original name to mangle.
    if (dname != n->name) call_edits_[n] = dname;
    return out;
}

Context Escaper::EscapeText(const Context& c, TextNode* n) {
    esc::Rewritten r = esc::RewriteText(c, n->text);
    if (r.context.state == State::Error) return Locate(r.context, n);
    if (r.changed) text_edits_[n] = std::move(r.text);
    return r.context;
}

template <class Keep>
std::pair<Context, bool> Escaper::EscapeListConditionally(const Context& c, ListNode* list, Keep keep) {
    // The child starts with the known outputs but an empty called_, so keep can tell what this
    // walk alone has called. keep runs before Absorb, while the findings are still separate.
    Escaper child(set_, this);
    child.range_ = range_;
    child.tree_ = tree_;
    child.output_ = output_;
    Context out = child.EscapeList(c, list);
    bool ok = keep(child, out);
    if (ok) Absorb(child);
    return {out, ok};
}

void Escaper::Absorb(Escaper& child) {
    for (auto& [k, v] : child.output_) output_[k] = v;
    for (auto& [k, v] : child.derived_) derived_[k] = std::move(v);
    called_.insert(child.called_.begin(), child.called_.end());
    for (auto& [k, v] : child.action_edits_) action_edits_[k] = std::move(v);
    for (auto& [k, v] : child.call_edits_) call_edits_[k] = std::move(v);
    for (auto& [k, v] : child.text_edits_) text_edits_[k] = std::move(v);
}

std::pair<Context, bool> Escaper::EscapeBody(const Context& in, const Context& assumed_out, Tree* t) {
    // A recursive call inside the body takes the assumed output instead of walking again.
    output_[t->name] = assumed_out;
    const Tree* saved = tree_;
    tree_ = t;
    // The walk counts if it did not call t, since the assumption was then not used, or if it ended
    // just as assumed.
    auto result = EscapeListConditionally(in, t->root.get(), [&](Escaper& child, const Context& out) {
        if (out.state == State::Error) return false;
        return !child.called_.contains(t->name) || out == assumed_out;
    });
    tree_ = saved;
    // A rejected guess must go, or EscapeTree would later return it as a finished result.
    if (!result.second) output_.erase(t->name);
    return result;
}

// At most two walks. The first assumes that t ends in c; if t calls itself and the walk ends in c1
// instead, the second assumes c1 and must end in c1 again. For a t that does not call itself, the
// first result is final.
Context Escaper::ComputeOutCtx(const Context& c, Tree* t) {
    auto [c1, ok] = EscapeBody(c, c, t);
    if (!ok && c1.state != State::Error) {
        // Recursion, and the guess that the template ends where it starts was wrong: try the
        // context the walk did end in.
        auto [c2, ok2] = EscapeBody(c, c1, t);
        if (ok2) return c2;
        if (c2.state == State::Error) return c2;
        return Fail(nullptr, "cannot compute output context for template " + t->name);
    }
    return c1;
}

std::pair<Context, std::string> Escaper::EscapeTree(const Context& c, const Node* at, const std::string& name) {
    std::string dname = c.Mangle(name);
    // Noted before the lookup below, because a recursive call is answered from output_ and would
    // otherwise leave no trace for EscapeBody to see.
    called_.insert(dname);
    for (Escaper* e = this; e != nullptr; e = e->parent_) {
        if (auto it = e->output_.find(dname); it != e->output_.end()) return {it->second, dname};
    }
    Tree* t = FindTree(name);
    if (t == nullptr) return {Fail(at, "no such template \"" + name + "\""), dname};
    if (dname != name) {
        Tree* dt = FindTree(dname);
        // Escapers are written into the nodes, so a template called in two contexts needs a tree
        // for each. The copy is taken from the unedited original, as edits wait for Commit.
        if (dt == nullptr) {
            auto copy = t->Clone(dname);
            dt = copy.get();
            derived_[dname] = std::move(copy);
        }
        t = dt;
    }
    Context out = ComputeOutCtx(c, t);
    if (out.state != State::Error) output_[dname] = out;
    return {out, dname};
}

Status Escaper::Commit() {
    for (auto& [node, names] : action_edits_) {
        auto& cmds = node->pipe->cmds;
        for (std::string_view fn : names) {
            // {{. | html}} already escapes as the context needs: do not escape twice.
            bool present = false;
            for (const auto& cmd : cmds) {
                if (!cmd->args.empty() && cmd->args[0]->type == NodeType::Identifier) {
                    const auto& ident = static_cast<const IdentifierNode&>(*cmd->args[0]).ident;
                    if (esc::EquivalentEscaper(ident) == esc::EquivalentEscaper(fn)) present = true;
                }
            }
            if (present) continue;
            auto cmd = std::make_unique<CommandNode>(node->pipe->pos);
            cmd->args.push_back(std::make_unique<IdentifierNode>(node->pipe->pos, std::string(fn)));
            // Appended at the end, so escapers run after the template's own commands and in the
            // order noted: {{.X}} with two names becomes .X piped through the first, then the
            // second.
            cmds.push_back(std::move(cmd));
        }
    }
    for (auto& [node, name] : call_edits_) node->name = name;
    for (auto& [node, text] : text_edits_) node->text = std::move(text);
    // Moving leaves null pointers in derived_, hence the clear. The text edits are moved out as
    // well, so Commit is good for one call.
    for (auto& [name, tree] : derived_) set_.AddTree(std::move(tree));
    derived_.clear();
    return {};
}

}  // namespace

// One Escaper serves all names, so a template already reached by a call from plain text is not
// walked again when its own turn comes. Each name must lead from plain text back to plain text,
// even one meant to be called inside an attribute. An error returns before Commit, leaving the
// trees unedited and no copies added; the escaper functions stay registered.
Status EscapeSet(TemplateSet& set) {
    esc::RegisterEscapers(set.Funcs());
    Escaper e(set);
    for (const std::string& name : set.Names()) {
        auto [out, dname] = e.EscapeTree(Context{}, nullptr, name);
        if (out.state == State::Error) return platform::Fail(out.error);
        if (out.state != State::Text) {
            return platform::Fail("html/template:" + name + ": ends in a non-text context: " + out.String());
        }
    }
    return e.Commit();
}

}  // namespace platform::tmpl
