// The template set: several texts in one set, redefinition, per-execution overrides, trusted
// HTML values, value lifetimes, the hooks the HTML escaper uses, and concurrent execution.
#include <gtest/gtest.h>

#include <thread>

#include "platform/tmpl/template.hpp"

namespace platform::tmpl {
namespace {

using nlohmann::json;

// Drives TemplateSet through parsing, finishing and execution, and compares exact output or exact
// error text. The tests run templates through this helper, which folds both outcomes into one
// string: the output on success, or "ERR " and the message on failure, so a single comparison
// covers either case. Each call writes to its own string and takes the set as const, which lets
// the concurrent test call it from several threads. Sets made with the constructor stay open for
// more texts until Finish, while ParseOne returns one that is already finished. A nullptr passed
// as data becomes JSON null.
std::string Exec(const TemplateSet& set, std::string_view name, const json& data, const FuncMap* overrides = nullptr) {
    std::string out;
    auto s = set.ExecuteTemplate(out, name, data, overrides);
    return s ? out : "ERR " + s.error().message;
}

TEST(Set, SeveralTextsShareDefinitions) {
    TemplateSet set(Mode::Text);
    // "body" is called here before any text defines it. Parsing accepts that, so a layout can be
    // parsed ahead of the views that fill it.
    ASSERT_TRUE(set.Parse("layouts/main", "<{{block \"title\" .}}default{{end}}>{{template \"body\" .}}"));
    ASSERT_TRUE(set.Parse("index", "{{define \"body\"}}body {{.N}}{{end}}{{define \"title\"}}T{{.N}}{{end}}"));
    EXPECT_EQ(set.MainName(), "layouts/main");
    EXPECT_TRUE(set.Has("index"));
    EXPECT_TRUE(set.Has("body"));
    EXPECT_FALSE(set.Has("nope"));
    // Names come out in the key order of the set's map, not in parse order. There are four and not
    // five because the block and the later define share the name "title".
    EXPECT_EQ(set.Names(), (std::vector<std::string>{"body", "index", "layouts/main", "title"}));
    // The later define replaces the block's default.
    EXPECT_EQ(Exec(set, "layouts/main", json::parse(R"({"N":1})")), "<T1>body 1");
}

TEST(Set, EmptyDefinitionNeverHidesARealOne) {
    TemplateSet set(Mode::Text);
    ASSERT_TRUE(set.Parse("a", "{{define \"x\"}}real{{end}}"));
    // A body of blanks and a newline counts as empty, so this definition is dropped and "real"
    // stays. The next text has a non-empty body and does replace it.
    ASSERT_TRUE(set.Parse("b", "{{define \"x\"}}  \n {{end}}"));
    EXPECT_EQ(Exec(set, "x", nullptr), "real");
    ASSERT_TRUE(set.Parse("c", "{{define \"x\"}}new{{end}}"));
    EXPECT_EQ(Exec(set, "x", nullptr), "new");
}

TEST(Set, AFailedParseLeavesTheSetAsItWas) {
    TemplateSet set(Mode::Text);
    ASSERT_TRUE(set.Parse("a", "{{define \"x\"}}old{{end}}A"));
    // The define of "x" is valid and comes before the broken {{if}}, so this would catch a Parse
    // that stored trees as it read them. Neither the new "x" nor the name "b" may be left behind.
    auto s = set.Parse("b", "{{define \"x\"}}new{{end}}{{if}}");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "template: b:1: missing value for if");
    EXPECT_FALSE(set.Has("b"));
    EXPECT_EQ(Exec(set, "x", nullptr), "old");
}

TEST(Set, MissingTemplateAndFinishedSet) {
    auto set = TemplateSet::ParseOne(Mode::Text, "email", "hi");
    ASSERT_TRUE(set);
    // The message names both the requested template and the set's main one, here the name given to
    // ParseOne.
    EXPECT_EQ(Exec(*set, "other", nullptr), "ERR template: no template \"other\" associated with template \"email\"");
    auto s = set->Parse("more", "x");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "template: more: cannot parse into a finished set");
}

TEST(Set, HtmlSetMustBeEscapedBeforeItRuns) {
    TemplateSet set(Mode::Html);
    ASSERT_TRUE(set.Parse("page", "<p>{{.}}</p>"));
    // The template exists and parsed well, yet the mode check comes before the lookup and refuses
    // to run it.
    EXPECT_EQ(Exec(set, "page", "x"), "ERR template: page: set is not finished (not escaped)");
}

TEST(Set, OverridesBindFunctionsPerExecution) {
    // The set knows "embed" so that templates parse; each execution binds its own.
    FuncMap funcs{
        {"embed", [](std::span<const Value>) -> platform::Result<Value> { return platform::Fail("unbound"); }}};
    TemplateSet set(Mode::Text, funcs);
    ASSERT_TRUE(set.Parse("layout", "[{{embed}}]"));
    ASSERT_TRUE(set.Parse("view", "view of {{.}}"));
    ASSERT_TRUE(set.Finish());
    // The column in "layout:1:3" counts from zero: "[{{" fills columns 0 to 2, so embed starts at
    // 3.
    EXPECT_EQ(Exec(set, "layout", "d"),
              "ERR template: layout:1:3: executing \"layout\" at <embed>: error calling embed: unbound");

    json data = "d";
    // The override runs the same set again from inside an execution, which works because
    // ExecuteTemplate is const. It writes to its own string, so the outer output is untouched
    // until the value is returned. The set and data are captured by reference and must outlive the
    // call that uses these overrides.
    FuncMap overrides{{"embed", [&](std::span<const Value>) -> platform::Result<Value> {
                           std::string inner;
                           if (auto s = set.ExecuteTemplate(inner, "view", data); !s) return std::unexpected(s.error());
                           return Value(TrustedHtml{inner});
                       }}};
    EXPECT_EQ(Exec(set, "layout", data, &overrides), "[view of d]");

    // Without a registered placeholder the name already fails in Parse, before an override could
    // supply it. This parse error carries a line but no column.
    TemplateSet strict(Mode::Text);
    auto s = strict.Parse("layout", "{{embed}}");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "template: layout:1: function \"embed\" not defined");
}

TEST(Set, RegisteredFunctionsRunBeforeAndAfterFinish) {
    // A text set may run unfinished (names looked up per call) or finished (names bound once);
    // a registered function shadows the built-in of the same name either way.
    FuncMap funcs{{"len", [](std::span<const Value>) -> platform::Result<Value> { return Value(json("mine")); }}};
    TemplateSet set(Mode::Text, funcs);
    ASSERT_TRUE(set.Parse("t", "{{len 1}} {{print 2}}"));
    EXPECT_EQ(Exec(set, "t", nullptr), "mine 2");
    ASSERT_TRUE(set.Finish());
    EXPECT_EQ(Exec(set, "t", nullptr), "mine 2");
    // print is a built-in that was never registered in this set, and the set is already finished.
    // The override still wins for this one call, while len keeps its registered function.
    FuncMap overrides{
        {"print", [](std::span<const Value>) -> platform::Result<Value> { return Value(json("bound")); }}};
    EXPECT_EQ(Exec(set, "t", nullptr, &overrides), "mine bound");
}

TEST(Set, TrustedHtmlValues) {
    FuncMap funcs{{"trusted",
                   [](std::span<const Value>) -> platform::Result<Value> { return Value(TrustedHtml{"<b>bold</b>"}); }},
                  {"blank", [](std::span<const Value>) -> platform::Result<Value> { return Value(TrustedHtml{}); }}};
    // Four parts, split by bars: the raw value; "t" alone, since empty trusted HTML is false; the
    // length of "<b>bold</b>", 3 + 4 + 4 = 11; and print, which joins the HTML and 1 without a
    // space.
    auto set = TemplateSet::ParseOne(
        Mode::Text, "t", "{{trusted}}|{{if trusted}}t{{end}}{{if blank}}b{{end}}|{{len trusted}}|{{print trusted 1}}",
        funcs);
    ASSERT_TRUE(set);
    EXPECT_EQ(Exec(*set, "t", nullptr), "<b>bold</b>|t|11|<b>bold</b>1");
}

TEST(Set, ValuesMadeDuringExecutionOutliveTheirVariables) {
    // $m owns an object made by a function; the range keeps iterating over its list after $m is
    // reassigned (the sanitizer build turns a dangling reference here into a failure).
    FuncMap funcs{{"mk", [](std::span<const Value>) -> platform::Result<Value> {
                       return Value(json::parse(R"({"L":["a","b","c"],"S":"long enough to live on the heap"})"));
                   }}};
    // The first pass of the range sets $m to 0, yet "b" and "c" must still follow "a". Afterwards
    // $m prints as 0 and $s still holds the string taken from the old object.
    auto set = TemplateSet::ParseOne(
        Mode::Text, "t", "{{$m := mk}}{{$s := $m.S}}{{range $m.L}}{{$m = 0}}{{.}}{{end}}{{$m}} {{$s}}", funcs);
    ASSERT_TRUE(set);
    EXPECT_EQ(Exec(*set, "t", nullptr), "abc0 long enough to live on the heap");
}

TEST(Set, EscaperHooksRewriteCopiesWithoutTouchingOriginals) {
    TemplateSet set(Mode::Text);
    ASSERT_TRUE(set.Parse("t", "<!-- c -->A{{.}}B"));
    // The function is added after Parse, which is early enough because the identifier that names
    // it is put into the tree by hand below. It must be there before Finish, which binds names to
    // functions. The piped value arrives as the last argument, hence args.back().
    set.Funcs()["_html_wrap"] = [](std::span<const Value> args) -> platform::Result<Value> {
        return Value(json("(" + PrintText(args.back()) + ")"));
    };
    Tree* tree = set.Lookup("t");
    ASSERT_NE(tree, nullptr);
    // The clone is stored under its own name and has its own nodes, so the edits below leave "t"
    // alone. It keeps the parse_name of the source, as the last check shows.
    set.AddTree(tree->Clone("t$copy"));
    Tree* copy = set.Lookup("t$copy");
    ASSERT_NE(copy, nullptr);
    // The casts below rely on this order: text "<!-- c -->A", the action, then text "B".
    ASSERT_EQ(copy->root->nodes.size(), 3u);
    // Rewrite the text and append a function to the action's pipeline, as the escaper does.
    auto* text = static_cast<TextNode*>(copy->root->nodes[0].get());
    text->text = "A";
    auto* action = static_cast<ActionNode*>(copy->root->nodes[1].get());
    auto cmd = std::make_unique<CommandNode>(action->pos);
    cmd->args.push_back(std::make_unique<IdentifierNode>(action->pos, "_html_wrap"));
    action->pipe->cmds.push_back(std::move(cmd));
    // Finish has to follow the edits, since it visits the nodes present at that moment and would
    // miss an identifier added later. The action pointer stays valid, because the set still owns
    // the copy.
    ASSERT_TRUE(set.Finish());
    EXPECT_EQ(Exec(set, "t$copy", "x"), "A(x)B");
    EXPECT_EQ(Exec(set, "t", "x"), "<!-- c -->AxB");
    EXPECT_EQ(action->String(), "{{. | _html_wrap}}");
    EXPECT_EQ(copy->parse_name, "t");
}

TEST(Set, NodesPrintBackAsSource) {
    TemplateSet set(Mode::Text);
    const std::string text =
        "{{if $x := .A}}a{{else}}b{{end}}{{range $i, $e := .L}}{{$e.F | printf \"%d\" | print}}{{end}}"
        "{{with (index .M \"k\").Z}}{{.}}{{end}}{{template \"t2\" .}}{{`raw`}}{{nil | print}}{{1.5e3}}{{true}}";
    // The define is appended only for parsing. It becomes a tree of its own and leaves no node in
    // "t", so the root must print as exactly the text without it. Spellings such as `raw` and
    // 1.5e3 have to survive too.
    ASSERT_TRUE(set.Parse("t", text + "{{define \"t2\"}}{{end}}"));
    EXPECT_EQ(set.Lookup("t")->root->String(), text);
}

TEST(Set, ConcurrentExecutionsAgree) {
    // A page-like template over 300 episodes, executed from 8 threads at once.
    json eps = json::array();
    for (int i = 0; i < 300; ++i) {
        eps.push_back({{"season", i / 10 + 1},
                       {"episode", i % 10 + 1},
                       {"title", "Ep " + std::to_string(i)},
                       {"rating", 5.0 + (i % 50) / 10.0},
                       {"votes", 1000 + i}});
    }
    json data = {{"Title", "Show"}, {"Episodes", eps}};
    auto set =
        TemplateSet::ParseOne(Mode::Text, "page",
                              "{{define \"ep\"}}{{printf \"S%02dE%02d\" .season .episode}} {{.title}} "
                              "{{printf \"%.1f\" .rating}} ({{.votes}}){{end}}"
                              "{{.Title}}\n{{range $i, $e := .Episodes}}{{$i}}: {{template \"ep\" $e}}\n{{end}}");
    ASSERT_TRUE(set);
    // A single-threaded run gives the reference. The check after it matters because an error
    // string would also agree across all threads. For i = 299 the season is 299 / 10 + 1 = 30, the
    // episode 9 + 1 = 10, the rating 5.0 + 4.9 = 9.9 and the votes 1299.
    const std::string want = Exec(*set, "page", data);
    ASSERT_NE(want.find("299: S30E10 Ep 299 9.9 (1299)"), std::string::npos) << want.substr(0, 200);
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The index t is captured by value because the loop goes on changing it. Each thread
        // writes only its own slot of mismatches, which never changes size, so no lock is needed.
        // The slots are read only after the joins.
        threads.emplace_back([&, t] {
            for (int k = 0; k < 50; ++k) {
                if (Exec(*set, "page", data) != want) ++mismatches[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace platform::tmpl
