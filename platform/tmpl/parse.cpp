// A recursive-descent parser over the lexer's items: texts, definitions and control structures
// (pipelines are in parse_pipeline.cpp). Errors are thrown as ParseError inside the parser and
// returned as values from ParseTrees; each names the template and the line of the item last read. Nesting is bounded
// (kMaxParseDepth) and every loop consumes an item, so malformed input ends in an error, never a crash or a hang.
#include "platform/tmpl/detail/parse.hpp"

#include "platform/tmpl/detail/parser.hpp"

namespace platform::tmpl {
namespace detail {

// Builds one tree for the template's own text and one for each define or block found in it. Run
// walks the top-level items; below it, TextOrAction, Action, Control and ItemList call each other
// for nested structures. A list ends at an end or else, which is passed up as a Stop value for the
// caller to accept or refuse. The methods share the read position i_, the visible variables vars_,
// the count of enclosing ranges range_depth_ and the finished trees_.
std::vector<std::unique_ptr<Tree>> Parser::Run() {
    auto main = std::make_unique<Tree>();
    main->name = std::string(name_);
    main->parse_name = std::string(name_);
    main->root = std::make_unique<ListNode>(Pos{});
    vars_ = {"$"};
    while (Peek().type != ItemType::Eof) {
        if (Peek().type == ItemType::LeftDelim) {
            // Spotting a definition takes two items, so the position is saved and restored for
            // TextOrAction to read the delimiter again. Define is handled only here; within a body
            // it reaches Pipeline, which rejects it as unexpected.
            size_t mark = i_;
            Next();
            if (NextNonSpace().type == ItemType::Define) {
                ParseDefinition();
                continue;
            }
            i_ = mark;
        }
        Parsed p = TextOrAction();
        // No structure is open at the top level, so there is nothing for an end or else to close.
        if (p.term != Stop::None) Fail(p.term == Stop::End ? "unexpected {{end}}" : "unexpected {{else}}");
        if (p.node) main->root->nodes.push_back(std::move(p.node));
    }
    AddTree(std::move(main), true);
    return std::move(trees_);
}

// Keeps one tree per name. An empty tree gives way to the other, in the slot of the first, and two
// trees with content are an error: a blank "a" followed by an "a" holding text keeps the text. The
// main tree is added last but goes to the front, unless a definition already uses its name.
void Parser::AddTree(std::unique_ptr<Tree> tree, bool is_main) {
    for (auto& t : trees_) {
        if (t->name != tree->name) continue;
        if (IsEmptyTree(t->root.get())) {
            t = std::move(tree);
        } else if (!IsEmptyTree(tree->root.get())) {
            Fail("template: multiple definition of template " + Quote(tree->name));
        }
        return;
    }
    if (is_main) {
        trees_.insert(trees_.begin(), std::move(tree));
    } else {
        trees_.push_back(std::move(tree));
    }
}

std::string Parser::TemplateName(const Item& token, std::string_view context) {
    if (token.type != ItemType::String && token.type != ItemType::RawString) Unexpected(token, context);
    auto s = UnquoteString(token.val);
    if (!s) Fail(s.error().message);
    return *s;
}

// Parses the body of a define or block as a template of its own, up to its end, and stores it. A
// thrown error skips the restoring of vars_ and range_depth_, which does no harm because
// ParseTrees drops the parser with it.
void Parser::ParseBody(std::string name, std::string_view context) {
    auto saved_vars = std::move(vars_);
    int saved_range = range_depth_;
    vars_ = {"$"};
    // The body does not belong to a surrounding range, so a break directly in a block inside a
    // range is refused.
    range_depth_ = 0;
    auto tree = std::make_unique<Tree>();
    tree->name = std::move(name);
    tree->parse_name = std::string(name_);
    auto [list, term] = ItemList();
    if (term != Stop::End) Fail("unexpected {{else}} in " + std::string(context));
    tree->root = std::move(list);
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    AddTree(std::move(tree), false);
}

void Parser::ParseDefinition() {
    constexpr std::string_view context = "define clause";
    std::string name = TemplateName(NextNonSpace(), context);
    Expect(ItemType::RightDelim, context);
    ParseBody(std::move(name), context);
}

// Collects nodes until an end or else and returns which of the two it was. Running out of input
// first means a structure was left open.
std::pair<std::unique_ptr<ListNode>, Stop> Parser::ItemList() {
    auto list = std::make_unique<ListNode>(PeekNonSpace().pos);
    while (PeekNonSpace().type != ItemType::Eof) {
        Parsed p = TextOrAction();
        if (p.term != Stop::None) return {std::move(list), p.term};
        if (p.node) list->nodes.push_back(std::move(p.node));
    }
    Fail("unexpected EOF");
}

Parsed Parser::TextOrAction() {
    const Item& token = NextNonSpace();
    switch (token.type) {
        case ItemType::Text:
            return {std::make_unique<TextNode>(token.pos, std::string(token.val))};
        case ItemType::Comment:
            // A comment yields neither a node nor a stop, and callers skip the null node.
            return {};
        case ItemType::LeftDelim: {
            // Nested control structures come back through here, so this guard counts each level of
            // them.
            DepthGuard guard(*this);
            return Action();
        }
        default:
            Unexpected(token, "input");
    }
}

Parsed Parser::Action() {
    const Item& token = NextNonSpace();
    switch (token.type) {
        case ItemType::Block:
            return {BlockControl()};
        case ItemType::Break:
            return {LoopControl(NodeType::Break, token.pos)};
        case ItemType::Continue:
            return {LoopControl(NodeType::Continue, token.pos)};
        case ItemType::Else:
            return ElseControl();
        case ItemType::End:
            Expect(ItemType::RightDelim, "end");
            return {nullptr, Stop::End};
        case ItemType::If:
            return {Control(NodeType::If, token.pos)};
        case ItemType::Range:
            return {Control(NodeType::Range, token.pos)};
        case ItemType::With:
            return {Control(NodeType::With, token.pos)};
        case ItemType::Template:
            return {TemplateControl()};
        default:
            break;
    }
    // The item is not a keyword but the start of a pipeline, so Pipeline has to see it again.
    Backup();
    Pos pos = token.pos;
    return {std::make_unique<ActionNode>(pos, Pipeline("command", ItemType::RightDelim))};
}

// Reports Stop::Else for a plain else and for a chained one. Control tells them apart by looking
// at the next item.
Parsed Parser::ElseControl() {
    const Item& peek = PeekNonSpace();
    // "else if" and "else with" continue a chain: the keyword stays for Control to read.
    if (peek.type == ItemType::If || peek.type == ItemType::With) return {nullptr, Stop::Else};
    Expect(ItemType::RightDelim, "else");
    return {nullptr, Stop::Else};
}

NodePtr Parser::LoopControl(NodeType type, Pos pos) {
    std::string_view word = type == NodeType::Break ? "{{break}}" : "{{continue}}";
    const Item& it = NextNonSpace();
    if (it.type != ItemType::RightDelim) Unexpected(it, word);
    // Control has already lowered the count when it reads a range's else list, so a break there
    // needs another range outside it.
    if (range_depth_ == 0) Fail(std::string(word) + " outside {{range}}");
    return std::make_unique<LoopControlNode>(type, pos);
}

// The text is more than a label for errors: Pipeline allows two variables only when the context is
// "range".
std::string_view Parser::ContextOf(NodeType type) {
    return type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
}

// Parses an if, range or with after its keyword. Variables of the pipeline stay visible in both
// lists, those of the first list only there: in {{if $x := .A}}{{$y := 1}}{{else}}, the else part
// sees $x but not $y.
NodePtr Parser::Control(NodeType type, Pos pos) {
    std::string_view context = ContextOf(type);
    size_t vars_mark = vars_.size();
    auto node = std::make_unique<BranchNode>(type, pos);
    node->pipe = Pipeline(context, ItemType::RightDelim);
    if (type == NodeType::Range) ++range_depth_;
    size_t body_mark = vars_.size();
    auto [list, term] = ItemList();
    if (type == NodeType::Range) --range_depth_;
    vars_.resize(body_mark);
    node->list = std::move(list);
    if (term == Stop::Else) {
        const Item& peek = Peek();
        // The keyword must match the open structure. An "else with" inside an if goes to ItemList,
        // which rejects the keyword.
        bool chain = (type == NodeType::If && peek.type == ItemType::If) ||
                     (type == NodeType::With && peek.type == ItemType::With);
        if (chain) {
            // The chained structure becomes the only node of the else list and consumes the one
            // {{end}} that closes the whole chain, so no end is expected here.
            const Item& kw = Next();
            node->else_list = std::make_unique<ListNode>(kw.pos);
            // A chain recurses without passing through TextOrAction, so a long run of "else if"
            // needs its own count.
            DepthGuard guard(*this);
            node->else_list->nodes.push_back(Control(type, kw.pos));
        } else {
            auto [else_list, else_term] = ItemList();
            if (else_term != Stop::End) Fail("expected end; found {{else}}");
            node->else_list = std::move(else_list);
        }
    }
    vars_.resize(vars_mark);
    return node;
}

NodePtr Parser::TemplateControl() {
    constexpr std::string_view context = "template clause";
    const Item& token = NextNonSpace();
    Pos pos = token.pos;
    auto node = std::make_unique<TemplateNode>(pos, TemplateName(token, context));
    // The argument is optional; without one, pipe stays unset.
    if (NextNonSpace().type != ItemType::RightDelim) {
        Backup();
        node->pipe = Pipeline(context, ItemType::RightDelim);
    }
    return node;
}

// Both defines and calls a template: the body goes to trees_ through ParseBody, and the returned
// node calls it by name at this spot. Unlike a template clause, it must have a pipeline, which is
// parsed with the surrounding variables.
NodePtr Parser::BlockControl() {
    constexpr std::string_view context = "block clause";
    const Item& token = NextNonSpace();
    Pos pos = token.pos;
    auto node = std::make_unique<TemplateNode>(pos, TemplateName(token, context));
    node->pipe = Pipeline(context, ItemType::RightDelim);
    ParseBody(node->name, context);
    return node;
}

}  // namespace detail

// Decides whether AddTree may replace a tree. Lists are empty when all their nodes are, and text
// when it is only whitespace. Other nodes count as content, even an action that prints nothing.
bool IsEmptyTree(const Node* node) {
    if (node == nullptr) return true;
    if (node->type == NodeType::List) {
        for (const auto& n : static_cast<const ListNode*>(node)->nodes) {
            if (!IsEmptyTree(n.get())) return false;
        }
        return true;
    }
    if (node->type == NodeType::Text) {
        for (char c : static_cast<const TextNode*>(node)->text) {
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
        }
        return true;
    }
    return false;
}

platform::Result<std::vector<std::unique_ptr<Tree>>> ParseTrees(
    std::string_view name, std::string_view text, const std::function<bool(std::string_view)>& has_function) {
    try {
        // The parser lives only for this call, so trees finished before an error are freed with
        // it.
        detail::Parser parser(name, text, has_function);
        return parser.Run();
    } catch (const detail::ParseError& e) {
        return platform::Fail(e.message);
    }
}

}  // namespace platform::tmpl
