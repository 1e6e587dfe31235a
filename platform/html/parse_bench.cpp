// Figures for the parse and the selections of a season page: a page of about 1 MiB made of 60
// copies of the real episode card inside a skeleton with the bulk of a real page (navigation
// markup, a style sheet and a large JSON script), parsed, then queried with the card selectors.
#include <benchmark/benchmark.h>
#include <myhtml/myhtml.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/html/document.hpp"
#include "platform/html/selector.hpp"

namespace {

using platform::html::Document;
using platform::html::Element;
using platform::html::Selector;

std::string readCard() {
    std::ifstream in(SD_FIXTURES_DIR "/imdb/episode-card.html", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

std::string buildPage() {
    const std::string card = readCard();
    std::string page =
        "<!DOCTYPE html><html lang=\"en-US\"><head><meta charset=\"utf-8\"><title>Season 1</title><style>";
    for (int i = 0; i < 1500; ++i) page += ".sc-" + std::to_string(i) + "{display:flex;margin:0 auto;color:#333}";
    page += "</style></head><body><nav class=\"nav\"><ul>";
    for (int i = 0; i < 800; ++i) {
        page += "<li class=\"ipc-list__item\"><a class=\"ipc-link\" href=\"/chart/" + std::to_string(i) +
                "/?ref_=nv\"><span class=\"ipc-list-item__text\">Menu entry " + std::to_string(i) + "</span></a></li>";
    }
    page += "</ul></nav><main><section class=\"sc-episodes\">";
    for (int i = 0; i < 60; ++i) page += "<article class=\"sc-1e7f96be-1 episode-item-wrapper\">" + card + "</article>";
    page += "</section></main><footer>";
    for (int i = 0; i < 400; ++i) page += "<div class=\"footer-item\"><a href=\"/x\">Footer link &amp; more</a></div>";
    page += "</footer><script id=\"__NEXT_DATA__\" type=\"application/json\">{";
    while (page.size() < (1u << 20) - 64) page += "\"key\":\"value with some text\",\"n\":12345,";
    page += "\"end\":1}</script></body></html>";
    return page;
}

const std::string& page() {
    static const std::string built = buildPage();
    return built;
}

constexpr const char* kCardSelector = "article.episode-item-wrapper";
constexpr const char* kFieldSelectors[] = {
    R"(h4[data-testid="slate-list-card-title"])",
    R"(h4[data-testid="slate-list-card-title"] + span)",
    "div.ipc-html-content-inner-div",
    "span.ipc-rating-star--rating",
    "span.ipc-rating-star--voteCount",
};

void BM_Parse(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = Document::Parse(page());
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page().size()));
    state.counters["page_bytes"] = static_cast<double>(page().size());
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// myhtml alone, without our element index: the difference to BM_Parse is the index's cost.
void BM_ParseTreeOnly(benchmark::State& state) {
    for (auto _ : state) {
        myhtml_t* parser = myhtml_create();
        myhtml_init(parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
        myhtml_tree_t* tree = myhtml_tree_create();
        myhtml_tree_init(tree, parser);
        myhtml_parse(tree, MyENCODING_UTF_8, page().data(), page().size());
        benchmark::DoNotOptimize(tree);
        myhtml_tree_destroy(tree);
        myhtml_destroy(parser);
    }
}
BENCHMARK(BM_ParseTreeOnly)->Unit(benchmark::kMillisecond);

void BM_SelectCards(benchmark::State& state) {
    const Document doc = Document::Parse(page()).value();
    for (auto _ : state) {
        auto cards = doc.Select(kCardSelector);
        if (cards.size() != 60) state.SkipWithError("expected 60 cards");
        benchmark::DoNotOptimize(cards);
    }
}
BENCHMARK(BM_SelectCards)->Unit(benchmark::kMicrosecond);

// One field selector run inside each of the 60 cards, texts joined per card.
void BM_SelectField(benchmark::State& state) {
    const char* selector = kFieldSelectors[state.range(0)];
    state.SetLabel(selector);
    const Document doc = Document::Parse(page()).value();
    const auto cards = doc.Select(kCardSelector);
    for (auto _ : state) {
        for (const Element& card : cards) {
            std::string text;
            for (const Element& e : card.Select(selector)) e.AppendText(text);
            if (text.empty()) state.SkipWithError("field selector found nothing");
            benchmark::DoNotOptimize(text);
        }
    }
}
BENCHMARK(BM_SelectField)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Everything a season page costs after the parse: the cards and all five fields of each, with
// the selectors parsed from text on every use as the extraction does.
void BM_SelectAllFields(benchmark::State& state) {
    const Document doc = Document::Parse(page()).value();
    for (auto _ : state) {
        for (const Element& card : doc.Select(kCardSelector)) {
            for (const char* selector : kFieldSelectors) {
                std::string text;
                for (const Element& e : card.Select(selector)) e.AppendText(text);
                benchmark::DoNotOptimize(text);
            }
        }
    }
}
BENCHMARK(BM_SelectAllFields)->Unit(benchmark::kMicrosecond);

// A page of nested <div> (argument: levels, a million fit in a 10 MiB page), parsed with our
// document (the open-element depth capped) and, side by side, with myhtml as it comes, whose
// tree building is quadratic in the depth; then every div and the innermost element selected.
std::string deepPage(std::int64_t levels) {
    std::string page = "<!DOCTYPE html><html><body>";
    for (std::int64_t i = 0; i < levels; ++i) page += "<div>";
    return page + "<p id=leaf>x</p>";
}

void BM_DeepNestingDocument(benchmark::State& state) {
    const std::string deep = deepPage(state.range(0));
    for (auto _ : state) {
        // The element cap is lifted: this is about the depth alone.
        const Document doc = Document::Parse(deep, {.maxElements = 10'000'000}).value();
        if (doc.Select("div").size() != static_cast<std::size_t>(state.range(0)) || doc.Select("#leaf").size() != 1) {
            state.SkipWithError("wrong selection");
        }
    }
}
BENCHMARK(BM_DeepNestingDocument)->Arg(25000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DeepNestingMyhtmlUncapped(benchmark::State& state) {
    const std::string deep = deepPage(state.range(0));
    for (auto _ : state) {
        myhtml_t* parser = myhtml_create();
        myhtml_init(parser, MyHTML_OPTIONS_PARSE_MODE_SINGLE, 1, 0);
        myhtml_tree_t* tree = myhtml_tree_create();
        myhtml_tree_init(tree, parser);
        myhtml_parse(tree, MyENCODING_UTF_8, deep.data(), deep.size());
        benchmark::DoNotOptimize(tree);
        myhtml_tree_destroy(tree);
        myhtml_destroy(parser);
    }
}
BENCHMARK(BM_DeepNestingMyhtmlUncapped)->Arg(25000)->Unit(benchmark::kMillisecond);

void BM_ParseSelector(benchmark::State& state) {
    for (auto _ : state) {
        auto s =
            Selector::Parse(R"(h4[data-testid="slate-list-card-title"] + span, div.card:not(.x) > a:nth-child(2n+1))");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ParseSelector)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
