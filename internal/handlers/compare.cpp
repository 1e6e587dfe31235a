// The compare handlers: see compare.hpp.
#include "internal/handlers/compare.hpp"

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "internal/handlers/handlers.hpp"
#include "internal/handlers/render.hpp"
#include "internal/search/query.hpp"
#include "platform/log/log.hpp"

namespace showdial::handlers {

// One show of the set as the page logic gave it.
struct Compare::Read {
    std::string ttid;
    std::expected<show::ShowPage, show::PageFailure> page;
};

namespace {

std::vector<showview::CompareEntry> Entries(const auto& reads) {
    std::vector<showview::CompareEntry> out;
    for (const auto& r : reads) {
        showview::CompareEntry e;
        e.ttid = r.ttid;
        if (r.page) {
            e.show = &r.page->show;
            e.episodes = r.page->data->episodes;
            e.avg = r.page->data->figures.avg;
            e.median = r.page->data->figures.median;
            e.seasons = r.page->data->figures.seasons;
        } else {
            const CompareFailure f = DescribeFailure(r.page.error());
            e.failure = f.code;
            e.reason = f.reason;
        }
        out.push_back(std::move(e));
    }
    return out;
}

// Status is the answer's status: 200 when a show could be read; else the first failure's.
int StatusOf(const auto& reads) {
    for (const auto& r : reads) {
        if (r.page) return 200;
    }
    if (reads.empty()) return 200;
    switch (reads.front().page.error()) {
        case show::PageFailure::ShowNotFound:
            return 404;
        case show::PageFailure::RemoteFailed:
            return 502;
        case show::PageFailure::StorageUnavailable:
        case show::PageFailure::Busy:
            return 503;
        case show::PageFailure::Internal:
            break;
    }
    return 500;
}

// Preview is what a link to the page shows: the card of the shows that could be read (a compare's
// of two or more, else the one show's own), at the address of the set asked for.
nlohmann::json Preview(const auto& reads, const CompareRequest& req, const std::string& title) {
    std::vector<std::string> ids;
    std::string names;
    for (std::size_t i = 0, n = 0; i < reads.size(); ++i) {
        if (!reads[i].page) continue;
        ids.push_back(reads[i].ttid);
        std::size_t left = 0;
        for (std::size_t j = i + 1; j < reads.size(); ++j) left += reads[j].page ? 1 : 0;
        names += (n++ == 0 ? "" : left == 0 ? " and " : ", ") + reads[i].page->show.Name;
    }
    if (ids.empty()) return nullptr;
    const std::string image = ids.size() == 1
                                  ? "/tvshow/card.png?ttid=" + ids.front()
                                  : "/compare/card.png" + showview::CompareURL(ids, showview::CompareBy::Position)
                                                              .substr(std::string_view("/compare").size());
    return {{"title", title + " compared"},
            {"path", showview::CompareURL(req.ttids, req.by)},
            {"image", image},
            {"alt", "The IMDb ratings of " + names + ", season by season"}};
}

platform::Status SendJSON(platform::http::Context& c, int status, const nlohmann::json& body) {
    c.Status(status);
    c.Set("Content-Type", "application/json; charset=utf-8");
    c.Set("X-Content-Type-Options", "nosniff");
    return c.Send(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace

std::shared_ptr<const Compare> NewCompare(std::shared_ptr<show::ShowPages> pages,
                                          std::shared_ptr<search::Searcher> searcher,
                                          std::shared_ptr<const platform::view::Engine> views,
                                          std::function<void(const sqlc::TvShow&)> onStoredShow) {
    return std::make_shared<const Compare>(
        Compare{std::move(pages), std::move(searcher), std::move(views), std::move(onStoredShow)});
}

std::vector<Compare::Read> Compare::ReadAll(const std::vector<std::string>& ttids) const {
    // The shows are read at once: a first sight of one does not hold up the others. The page
    // logic bounds first sights itself (a show beyond its limit is answered Busy). With more than
    // one show none waits for room for its page data: this request holds the others' data, and
    // requests like it waiting with theirs could fill the budget and hold each other up; a show
    // without room is shown as busy.
    const show::DataWait wait = ttids.size() > 1 ? show::DataWait::No : show::DataWait::UntilDeadline;
    std::vector<std::future<std::expected<show::ShowPage, show::PageFailure>>> running;
    for (std::size_t i = 1; i < ttids.size(); ++i) {
        running.push_back(
            std::async(std::launch::async, [this, &ttid = ttids[i], wait] { return pages->Get(ttid, wait); }));
    }
    std::vector<Read> out;
    if (!ttids.empty()) out.push_back(Read{ttids[0], pages->Get(ttids[0], wait)});
    for (std::size_t i = 1; i < ttids.size(); ++i) out.push_back(Read{ttids[i], running[i - 1].get()});
    return out;
}

std::expected<std::string, std::string> Compare::Resolve(const std::string& add) const {
    const search::Query q = search::ParseQuery(add);
    if (q.kind == search::QueryKind::TitleId) return search::AsciiLower(q.ttid);
    if (q.kind != search::QueryKind::Words || !searcher) {
        return std::unexpected("Type at least 2 characters of the show's name, or its IMDb id.");
    }
    auto hits = searcher->Find(q);
    if (!hits) {
        pages->repeats().Error("search failed", hits.error(), {{"q", search::LoggedQuery(q.text)}});
        return std::unexpected("Search cannot answer right now: enter the show's IMDb id instead.");
    }
    if (hits->refused) return std::unexpected("Search is busy right now: try again in a moment, or enter the show's IMDb id.");
    if (hits->series.empty()) {
        return std::unexpected("No series or mini-series is called anything like “" +
                               std::string(search::LoggedQuery(q.text)) + "”.");
    }
    return search::AsciiLower(hits->series.front().ttid);
}

platform::Status Compare::GetCompare(platform::http::Context& c) const {
    CompareRequest req = ParseCompareQuery(c.RawQuery());
    int status = 400;
    // A set that could be read as it is, though what was asked on top of it (an add) failed: the
    // page still compares it, under the message.
    bool compareAnyway = false;
    if (req.error.empty() && !req.add.empty()) {
        auto added = Resolve(req.add);
        if (!added) {
            req.error = added.error();
            status = 404;
            compareAnyway = req.ttids.size() >= showview::kCompareMin;
        } else {
            std::vector<std::string> ids = req.ttids;
            if (std::find(ids.begin(), ids.end(), *added) == ids.end()) ids.push_back(*added);
            if (ids.size() > showview::kCompareMax) {
                req.error = "At most 4 shows can be compared at once: remove one before adding another.";
                compareAnyway = true;
            } else if (ids.size() >= showview::kCompareMin) {
                c.Set("Location", showview::CompareURL(ids, req.by));
                return c.SendStatus(303);
            } else {
                req.ttids = ids;
                req.error = "A compare needs two to four shows: add one more by its name or IMDb id.";
            }
        }
    }

    nlohmann::json data{{"Title", "Compare shows · Showdial"}};
    std::vector<Read> reads;
    if (!req.error.empty() && !compareAnyway) {
        // The page still offers the form, with the ids that were readable.
        data["view"] = {{"error", req.error},
                        {"by", req.by == showview::CompareBy::Season ? "season" : "position"},
                        {"ttids", req.ttids},
                        {"can_add", req.ttids.size() < showview::kCompareMax},
                        {"shows", nlohmann::json::array()}};
    } else {
        reads = ReadAll(req.ttids);
        const auto entries = Entries(reads);
        nlohmann::json view = showview::BuildCompareView(entries, req.by);
        data["Title"] = view["title"].get<std::string>() + " compared · Showdial";
        data["Description"] = "Episode ratings of " + view["title"].get<std::string>() + ", side by side.";
        data["Preview"] = Preview(reads, req, view["title"].get<std::string>());
        if (!req.error.empty()) view["error"] = req.error;
        data["view"] = std::move(view);
        if (req.error.empty()) status = StatusOf(reads);
    }
    auto html = Render(views.get(), "compare", data, kLayout);
    if (!html) return std::unexpected(html.error());
    if (status == 200) {
        LastForm form;  // a compare page is drawn for its request alone
        SendHTML(c, std::move(*html), form);
    } else {
        c.Set("Content-Type", platform::http::kTextHTML);
        c.Status(status);
        if (auto st = c.Send(std::move(*html)); !st) return st;
    }
    if (onStoredShow) {
        for (const auto& r : reads) {
            if (r.page && r.page->stored) onStoredShow(r.page->show);
        }
    }
    return {};
}

platform::Status Compare::GetApiCompare(platform::http::Context& c) const {
    const CompareRequest req = ParseCompareQuery(c.RawQuery());
    if (!req.error.empty()) return SendJSON(c, 400, {{"error", req.error}});
    const auto reads = ReadAll(req.ttids);
    const auto entries = Entries(reads);
    auto st = SendJSON(c, StatusOf(reads), showview::CompareJson(entries, req.by));
    if (onStoredShow) {
        for (const auto& r : reads) {
            if (r.page && r.page->stored) onStoredShow(r.page->show);
        }
    }
    return st;
}

}  // namespace showdial::handlers
