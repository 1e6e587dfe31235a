// Walking the tree: text, actions, if/with/range, template calls, and the variable stack.
// Expression evaluation is in exec_eval.cpp.
#include "platform/tmpl/detail/exec.hpp"

#include <array>
#include <exception>

#include "platform/tmpl/detail/exec_state.hpp"
#include "platform/unicode/unicode.hpp"

namespace platform::tmpl {

// Executes a parsed tree by walking its nodes and appending to one output string. ExecuteTree
// creates the state, Run binds $ and starts Walk, and Walk hands branches, ranges and template
// calls to their own methods, which call it again. Variables share one stack: a block takes a mark
// and pops back to it, and frame_ marks where the current template's variables begin. Errorf
// throws with the position from at_ and tree_, so both must follow the walk; ExecuteTree turns the
// exception into a failed status.
ExecState::ExecState(const TemplateSet& set, const FuncMap* overrides, std::string& out,
                     std::pmr::memory_resource* arena, ExecLimits limits)
    : set_(set),
      overrides_(overrides),
      out_(out),
      vars_(arena),
      arg_stack_(arena),
      limits_(limits),
      out_start_(out.size()) {
    // The arena is monotonic, so a vector that grows leaves its old block unused; room for 16
    // entries up front avoids this for small templates.
    vars_.reserve(16);
    arg_stack_.reserve(16);
}

// A limit of 0 means no limit. Output is counted from out_start_, so with 100 bytes already in out
// and a limit of 50, the error comes above 150.
void ExecState::CheckLimits() {
    if (limits_.max_steps != 0 && ++steps_ > limits_.max_steps) Errorf("execution step limit exceeded");
    if (limits_.max_output != 0 && out_.size() - out_start_ > limits_.max_output) Errorf("output limit exceeded");
}

ExecState::DepthGuard::DepthGuard(ExecState& state) : s(state) {
    if (++s.depth_ > kMaxExecDepth) {
        s.Errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    }
}

void ExecState::Errorf(const std::string& message) const {
    std::string text = "template: ";
    // With no node or tree to point at, the message can name only the template.
    if (at_ == nullptr || tree_ == nullptr) {
        text += tree_ ? tree_->name : set_.MainName();
        text += ": ";
        text += message;
        throw ExecError{std::move(text)};
    }
    std::string context = at_->String();
    if (context.size() > 20) {
        context.resize(20);
        context += "...";
    }
    text += tree_->parse_name;
    text += ':';
    text += std::to_string(at_->pos.line);
    text += ':';
    text += std::to_string(at_->pos.col);
    text += ": executing ";
    unicode::AppendQuoted(text, tree_->name);
    text += " at <";
    text += context;
    text += ">: ";
    text += message;
    throw ExecError{std::move(text)};
}

void ExecState::Run(const Tree& tree, const Value& dot) {
    tree_ = &tree;
    // $ sits at the bottom of the frame, so it still gives the starting dot after range or with
    // has changed dot.
    vars_.push_back(Var{"$", dot});
    Walk(dot, tree.root.get());
}

Flow ExecState::Walk(const Value& dot, const Node* node) {
    at_ = node;
    CheckLimits();
    switch (node->type) {
        case NodeType::Text:
            out_ += static_cast<const TextNode*>(node)->text;
            return Flow::Normal;
        case NodeType::List:
            for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
                // Break and Continue leave the rest of the list unrun and travel up through
                // enclosing lists and branches to the range that handles them.
                if (Flow f = Walk(dot, n.get()); f != Flow::Normal) return f;
            }
            return Flow::Normal;
        case NodeType::Action: {
            const auto* action = static_cast<const ActionNode*>(node);
            Value v = EvalPipeline(dot, action->pipe.get());
            // A pipeline that declares or assigns variables prints nothing.
            if (action->pipe->decl.empty()) Print(v);
            return Flow::Normal;
        }
        case NodeType::If:
        case NodeType::With:
            return WalkIfOrWith(dot, static_cast<const BranchNode*>(node));
        case NodeType::Range:
            return WalkRange(dot, static_cast<const BranchNode*>(node));
        case NodeType::Template:
            WalkTemplate(dot, static_cast<const TemplateNode*>(node));
            return Flow::Normal;
        case NodeType::Break:
            return Flow::Break;
        case NodeType::Continue:
            return Flow::Continue;
        default:
            Errorf("unknown node: " + node->String());
    }
}

void ExecState::Print(const Value& v) {
    if (v.IsHtml()) {
        out_ += v.Html();
    } else if (v.Json().is_null()) {
        // A missing key: visible in text, silent in HTML where it would otherwise leak into markup.
        if (set_.mode() == Mode::Text) out_ += "<no value>";
    } else if (v.Json().is_string()) {
        out_ += v.Json().get_ref<const std::string&>();
    } else {
        AppendPrint(out_, v.Json());
    }
}

Flow ExecState::WalkIfOrWith(const Value& dot, const BranchNode* node) {
    DepthGuard guard(*this);
    // Taken before the pipeline, so variables declared in the condition are dropped along with
    // those of the branch. The pop also happens when the branch ends in break or continue.
    size_t mark = vars_.size();
    Value val = EvalPipeline(dot, node->pipe.get());
    Flow f = Flow::Normal;
    if (Truth(val)) {
        f = Walk(node->type == NodeType::With ? val : dot, node->list.get());
    } else if (node->else_list) {
        f = Walk(dot, node->else_list.get());
    }
    PopVars(mark);
    return f;
}

Flow ExecState::WalkRange(const Value& dot, const BranchNode* node) {
    DepthGuard guard(*this);
    at_ = node;
    size_t mark = vars_.size();
    const PipeNode* pipe = node->pipe.get();
    Value val = EvalPipeline(dot, pipe);
    // Taken after the pipeline has pushed the loop variables, so popping to it drops what the body
    // declared and keeps them. With two, the key is at body_mark - 2 and the element at body_mark
    // - 1.
    size_t body_mark = vars_.size();
    bool two = pipe->decl.size() == 2;
    // Sets the loop variables and runs the body once; returns false when the loop must stop.
    auto one = [&](auto make_key, const Value& elem) {
        if (!pipe->decl.empty()) {
            if (pipe->is_assign) {
                // In an assignment the variables exist already, possibly further out, so they are
                // found by name.
                if (two) SetVar(pipe->decl[0]->ident[0], make_key());
                SetVar(pipe->decl.back()->ident[0], elem);
            } else {
                if (two) vars_[body_mark - 2].value = make_key();
                vars_[body_mark - 1].value = elem;
            }
        }
        Flow f = Walk(elem, node->list.get());
        PopVars(body_mark);
        return f != Flow::Break;
    };
    bool ran = false;
    const auto& j = val.Json();
    // Null is not refused: it matches no branch below and counts as empty, so the else list runs,
    // as it does for 0, a negative number or an empty array.
    if (val.IsHtml() || j.is_string() || j.is_boolean() || j.is_number_float()) {
        at_ = node;
        Errorf("range can't iterate over " + PrintText(val));
    }
    if (j.is_array()) {
        for (size_t i = 0; i < j.size(); ++i) {
            ran = true;
            if (!one([i] { return Value(nlohmann::json(static_cast<std::int64_t>(i))); }, val.Part(j[i]))) break;
        }
    } else if (j.is_object()) {
        // nlohmann's object is a std::map: its order is the sorted key order.
        for (auto it = j.begin(); it != j.end(); ++it) {
            ran = true;
            if (!one([&it] { return Value(nlohmann::json(it.key())); }, val.Part(it.value()))) break;
        }
    } else if (j.is_number_integer()) {
        // An unsigned value above INT64_MAX is capped, since a plain cast would turn it negative
        // and the loop would not run.
        std::int64_t n = j.is_number_unsigned()
                             ? static_cast<std::int64_t>(std::min<std::uint64_t>(j.get<std::uint64_t>(), INT64_MAX))
                             : j.get<std::int64_t>();
        for (std::int64_t i = 0; i < n; ++i) {
            ran = true;
            Value iv{nlohmann::json(i)};
            if (!one([&iv] { return iv; }, iv)) break;
        }
    }
    if (!ran && node->else_list) Walk(dot, node->else_list.get());
    PopVars(mark);
    return Flow::Normal;
}

void ExecState::WalkTemplate(const Value& dot, const TemplateNode* node) {
    at_ = node;
    // A finished set has the called tree stored in the node; before that the name is looked up on
    // each call.
    const Tree* tree = set_.finished() ? node->tree : set_.Lookup(node->name);
    if (tree == nullptr) {
        std::string msg = "template ";
        unicode::AppendQuoted(msg, node->name);
        Errorf(msg + " not defined");
    }
    // Evaluated while tree_ and frame_ still belong to the caller, so it sees the caller's
    // variables and its errors name the caller.
    Value new_dot = node->pipe ? EvalPipeline(dot, node->pipe.get()) : Value();
    DepthGuard guard(*this);
    const Tree* saved_tree = tree_;
    size_t saved_frame = frame_;
    tree_ = tree;
    // Lookups stop at frame_, so the called template sees its own $ and variables but none of the
    // caller's.
    frame_ = vars_.size();
    vars_.push_back(Var{"$", new_dot});
    Walk(new_dot, tree->root.get());
    PopVars(frame_);
    tree_ = saved_tree;
    frame_ = saved_frame;
}

const Value& ExecState::VarValue(std::string_view name) const {
    // Searching from the top finds the innermost declaration when a name is shadowed.
    for (size_t i = vars_.size(); i > frame_; --i) {
        if (vars_[i - 1].name == name) return vars_[i - 1].value;
    }
    Errorf("undefined variable: " + std::string(name));
}

void ExecState::SetVar(std::string_view name, const Value& value) {
    for (size_t i = vars_.size(); i > frame_; --i) {
        if (vars_[i - 1].name == name) {
            vars_[i - 1].value = value;
            return;
        }
    }
    Errorf("undefined variable: " + std::string(name));
}

void ExecState::PopVars(size_t mark) {
    while (vars_.size() > mark) vars_.pop_back();
}

platform::Status ExecuteTree(const TemplateSet& set, const Tree& tree, std::string& out, const nlohmann::json& data,
                             const FuncMap* overrides, ExecLimits limits) {
    size_t original = out.size();
    // The variable and argument stacks live in this buffer unless a template nests very deeply.
    std::array<std::byte, 4096> buffer;
    // Past the buffer's 4096 bytes the arena allocates from the default resource. It is declared
    // before state so that it outlives the stacks built on it.
    std::pmr::monotonic_buffer_resource arena(buffer.data(), buffer.size());
    try {
        ExecState state(set, overrides, out, &arena, limits);
        state.Run(tree, Value::Ref(data));
        return {};
    } catch (const ExecError& e) {
        // Cuts off partial output, so the caller keeps exactly the text it passed in.
        out.resize(original);
        return platform::Fail(e.message);
    } catch (const std::exception& e) {
        out.resize(original);
        return platform::Fail("template: " + tree.name + ": " + e.what());
    }
}

}  // namespace platform::tmpl
