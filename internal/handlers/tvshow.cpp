// GetTVShow: the show page. The page's logic (ShowPages::Get) gives the page data or why there
// is none; here that becomes the answer: the page rendered with this request's show record, or
// the failure answer for the reason.
#include <limits>
#include <nlohmann/json.hpp>

#include "internal/handlers/failure_page.hpp"
#include "internal/handlers/handlers.hpp"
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

}  // namespace

platform::Status Handlers::GetHeldTVShow(platform::http::Context& c) const {
    const std::string ttid = c.Query("ttid");
    if (!ttid.empty()) {
        if (auto held = pages->Held(ttid); held && SendHeld(c, *held)) return {};
    }
    return c.HandOff();
}

bool Handlers::SendHeld(platform::http::Context& c, const show::ShowPage& page) const {
    if (page.data->Large()) return false;
    auto version = views ? views->Version() : platform::Result<std::shared_ptr<const void>>(nullptr);
    if (!version || !*version) return false;
    const std::shared_ptr<KeptPage> keptPage = kept->For(page.show.ID, page.show.UpdatedAt, page.data);
    const auto drawn = keptPage->Get();
    if (!drawn || drawn->version != *version || !drawn->page) return false;
    pages->Served(page);
    SendKept(c, *drawn->page, keptPage->encoded);
    if (onStoredShow) onStoredShow(page.show);
    return true;
}

platform::Status Handlers::GetTVShow(platform::http::Context& c) const {
    const std::string ttid = c.Query("ttid");
    if (ttid.empty()) return SendFailure(c, views.get(), 400, FailureReason::MissingId);

    auto page = pages->Get(ttid);
    if (!page) return SendPageFailure(c, views.get(), page.error());

    // A page drawn before from this data with the same templates is sent again when it does not
    // depend on this request's part of the map (the show record, whose popularity moves).
    auto version = views ? views->Version() : platform::Result<std::shared_ptr<const void>>(nullptr);
    const std::shared_ptr<KeptPage> keptPage = kept->For(page->show.ID, page->show.UpdatedAt, page->data);
    const auto drawn = keptPage->Get();
    const bool known = version && *version && drawn && drawn->version == *version;
    // A very large show's page is still drawn on its own threads: those bound how many copies of
    // it are in flight at once.
    if (known && drawn->page && !page->data->Large()) {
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
        if (version && *version && !known && !page->data->Large()) {
            // First draw of this data with these templates: is the page the same whatever the
            // popularity? Two far-apart values stand in for every other request's.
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
                std::optional<KeptBytes> kept;
                if (same) kept = Keep(*html);
                keptPage->Put(KeptPage::Drawn{*version, std::move(kept)});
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
