// GetTVShow: the show page. The page's logic (ShowPages::Get) gives the page data or why there
// is none; here that becomes the answer: the page rendered with this request's show record, or
// the failure answer for the reason. The address may ask for one season's view ("season=N") and
// for the page's options ("scale", "sort", "good"); those pages are drawn for the request from the
// cached episodes, the plain page is the one kept.
#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

#include "internal/handlers/failure_page.hpp"
#include "internal/handlers/handlers.hpp"
#include "internal/handlers/title_id.hpp"
#include "internal/showview/page_data.hpp"
#include "platform/view/engine.hpp"

namespace showdial::handlers {
namespace {

// How long a client is asked to wait before trying again after a 503.
constexpr const char* kRetryAfterSeconds = "5";

using show::PageFailure;

platform::Status SendPageFailure(platform::http::Context& c, const platform::view::Engine* views, PageFailure failure) {
    switch (failure) {
        case PageFailure::ShowNotFound:
            return SendFailure(c, views, 404, FailureReason::ShowNotFound);
        case PageFailure::RemoteFailed:
            return SendFailure(c, views, 502, FailureReason::RemoteFailed);
        case PageFailure::StorageUnavailable:
        case PageFailure::Busy:
            c.Set("Retry-After", kRetryAfterSeconds);
            return SendFailure(c, views, 503, FailureReason::StorageUnavailable);
        case PageFailure::Internal:
            break;
    }
    return SendFailure(c, views, 500, FailureReason::Internal);
}

std::optional<std::int32_t> ReadSeason(std::string_view text) {
    std::int32_t season = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), season);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return season;
}

showview::ShowFigures FiguresOf(const show::PageData& data) {
    const auto& votes = data.data["total_vote_count"];
    return showview::ShowFigures{data.figures.avg, data.figures.median,
                                 votes.is_number() ? votes.get<std::int64_t>() : 0};
}

// A page drawn for this request alone: a season's view, or the show's page with other options.
platform::Status DrawOwn(platform::http::Context& c, const platform::view::Engine* views, const show::ShowPage& page,
                         const std::string& seasonText, const showview::ViewOptions& options) {
    const show::PageData& cached = *page.data;
    nlohmann::json data = nlohmann::json::object();
    std::string_view view = "tvshow";
    if (!seasonText.empty()) {
        const auto season = ReadSeason(seasonText);
        auto model = season ? showview::SeasonViewOf(page.show, cached.episodes, *season, options) : std::nullopt;
        if (!model) return SendFailure(c, views, 404, FailureReason::SeasonNotFound);
        // The layout's head names the show for the show page ("tvshow" set); a season's view is a
        // page of its own.
        data["Title"] =
            page.show.Name + " — " + (*model)["season_name"].get<std::string>() + " — episode ratings · Showdial";
        data["Description"] = (*model)["description"];
        data["view"] = std::move(*model);
        view = "season";
    } else {
        data = cached.data;
        data["tvshow"] = page.show;
        data["view"] = showview::ShowViewOf(page.show, cached.episodes, FiguresOf(cached), options);
    }
    auto html = Render(views, view, data, kLayout);
    if (!html) return std::unexpected(html.error());
    LastForm own;
    SendHTML(c, std::move(*html), own);
    return {};
}

}  // namespace

platform::Status Handlers::GetHeldTVShow(platform::http::Context& c) const {
    // Only the plain page is kept whole: a season's view or other options are drawn by a worker.
    const auto ttid = NormalTitleId(c.Query("ttid"));
    if (ttid && Plain(c)) {
        if (auto held = pages->HeldShow(*ttid); held && SendHeld(c, *held)) return {};
    }
    return c.HandOff();
}

bool Handlers::Plain(const platform::http::Context& c) {
    return c.Query("season").empty() &&
           showview::ReadViewOptions(c.Query("scale"), c.Query("sort"), c.Query("good")) == showview::ViewOptions{};
}

bool Handlers::SendHeld(platform::http::Context& c, const sqlc::TvShow& show) const {
    auto version = views ? views->Version() : platform::Result<std::shared_ptr<const void>>(nullptr);
    if (!version || !*version) return false;
    // Kept apart from the page data: a show too large for the page cache is answered here too.
    const std::shared_ptr<KeptPage> keptPage = kept->Find(show.TtImdb, show.ID, show.UpdatedAt);
    if (!keptPage) return false;
    const auto drawn = keptPage->Get();
    if (!drawn || drawn->version != *version || !drawn->page) return false;
    pages->Served(show);
    SendKept(c, *drawn->page, keptPage->encoded);
    if (onStoredShow) onStoredShow(show);
    return true;
}

platform::Status Handlers::GetTVShow(platform::http::Context& c) const {
    const std::string raw = c.Query("ttid");
    if (raw.empty()) return SendFailure(c, views.get(), 400, FailureReason::MissingId);
    const auto ttid = NormalTitleId(raw);
    if (!ttid) return SendFailure(c, views.get(), 400, FailureReason::MalformedId);

    const bool plain = Plain(c);
    // A held show whose page is kept needs neither its data nor the database (when the I/O thread
    // handed it here all the same).
    if (plain) {
        if (auto held = pages->HeldShow(*ttid); held && SendHeld(c, *held)) return {};
    }
    // Taken before the data is read: a drop of the show heard meanwhile keeps nothing drawn from it.
    const std::uint64_t generation = kept->Generation(*ttid);
    auto page = pages->Get(*ttid);
    if (!page) return SendPageFailure(c, views.get(), page.error());

    const std::string seasonText = c.Query("season");
    const auto options = showview::ReadViewOptions(c.Query("scale"), c.Query("sort"), c.Query("good"));
    if (!plain) {
        const RenderBudget::Lease lease(*renders, 2 * page->data->bytes / (1 + page->data->maxSpares));
        platform::Status drawn;
        auto draw = [&] { drawn = DrawOwn(c, views.get(), *page, seasonText, options); };
        if (page->data->Large()) {
            largeRenders->Run(draw);
        } else {
            draw();
        }
        if (!drawn) return drawn;
        if (page->stored && onStoredShow) onStoredShow(page->show);
        return {};
    }

    // A page drawn before from this data with the same templates is sent again when it does not
    // depend on this request's part of the map (the show record, whose popularity moves).
    auto version = views ? views->Version() : platform::Result<std::shared_ptr<const void>>(nullptr);
    const std::shared_ptr<KeptPage> keptPage =
        kept->For(page->show.TtImdb, page->show.ID, page->show.UpdatedAt, generation);
    const auto drawn = keptPage->Get();
    const bool known = version && *version && drawn && drawn->version == *version;
    if (known && drawn->page) {
        // Sent by reference: the lease counts only what this request adds (its headers).
        SendKept(c, *drawn->page, keptPage->encoded);
        if (page->stored && onStoredShow) onStoredShow(page->show);
        return {};
    }

    // The cached map is shared: this request draws from its own copy, with the show record as
    // this request read it. The copy and the page bytes count against the render budget.
    const RenderBudget::Lease lease(
        *renders, page->data->bytes / (1 + page->data->maxSpares) + 2 * keptPage->encoded.PageBytes());
    platform::Status rendered;
    auto draw = [&] {
        show::PageData::Copy data(*page->data);
        (*data)["tvshow"] = page->show;
        auto html = Render(views.get(), "tvshow", *data, kLayout);
        if (!html) {
            rendered = std::unexpected(html.error());
            return;
        }
        if (version && *version && !known) {
            // First draw of this data with these templates: is the page the same whatever the
            // popularity? Two far-apart values stand in for every other request's. For a very
            // large show these two draws are paid once per `updated_at`: its page is then kept.
            bool same = true;
            for (const std::int32_t probe : {std::int32_t{0}, std::numeric_limits<std::int32_t>::max()}) {
                sqlc::TvShow other = page->show;
                other.Popularity = probe;
                (*data)["tvshow"] = other;
                auto again = Render(views.get(), "tvshow", *data, kLayout);
                same = same && again && *again == *html;
            }
            // Kept only when the templates did not change while drawing.
            if (auto after = views->Version(); after && *after == *version) {
                std::optional<KeptBytes> whole;
                if (same) whole = Keep(*html);
                kept->Put(page->show.TtImdb, keptPage, KeptPage::Drawn{*version, std::move(whole)});
            }
        }
        SendHTML(c, std::move(*html), keptPage->encoded);
    };
    if (page->data->Large()) {
        largeRenders->Run(draw);
    } else {
        draw();
    }
    if (!rendered) return rendered;
    if (page->stored && onStoredShow) onStoredShow(page->show);
    return {};
}

}  // namespace showdial::handlers
