// Failure pages: the texts for each reason and the choice between page and bare answer.
#include "internal/handlers/failure_page.hpp"

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/handlers/handlers.hpp"
#include "internal/handlers/render.hpp"

namespace showdial::handlers {
namespace {

// Turns a failure reason into an answer: a page in the layout for clients whose Accept header
// names HTML, the bare status for the rest. Describe picks the texts, DrawFailure renders them and
// then fills the response, and SendFailure falls back to SendStatus when the page is not wanted or
// not drawn. FrameworkFailurePage draws the same way for 404 and 405, but reports false instead of
// sending a bare answer, because its caller already has one. Client text passes through Quote
// before it enters a sentence, and through Retry before it becomes a link.
constexpr std::string_view kExampleId = "tt0903747";
// Texts the client sent are quoted on the page only this long.
constexpr std::size_t kQuoteLimit = 80;

bool EqualFold(std::string_view a, std::string_view b) {
    // Equal lengths are also what keeps b[i] in range in the loop below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::tolower is undefined for negative values other than EOF, so bytes above 0x7F must
        // be widened as unsigned.
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (std::tolower(x) != std::tolower(y)) return false;
    }
    return true;
}

// Strips spaces and tabs only. The result is a view into the caller's text, and blank input gives
// an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Quote cuts client text for the page (the template escapes it), at a character boundary.
std::string Quote(std::string_view text) {
    if (text.size() <= kQuoteLimit) return std::string(text);
    // The text is longer than the limit here, so text[cut] exists. A three-byte character at bytes
    // 79 to 81 moves the cut from 80 to 79, and the character is dropped whole instead of being
    // split.
    std::size_t cut = kQuoteLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

// Retry is the address to load again: the request's own target, kept on this site (a target
// that would read as another host, "//host/...", becomes the front page).
std::string Retry(const platform::http::Context& c) {
    const std::string& target = c.request().target;
    // Browsers read a backslash after the first slash like a second slash, so both forms are
    // turned away. The size test lets a plain "/" through without reading past it.
    if (target.empty() || target[0] != '/' || (target.size() > 1 && (target[1] == '/' || target[1] == '\\')))
        return "/";
    return target;
}

// Describe fills this by position, so the order of the members matters; a reason that names
// neither flag gets no retry link and no search box.
struct Text {
    std::string title, heading, message, hint;
    bool retry = false;
    bool search = false;  // the page offers the search box
};

Text Describe(const platform::http::Context& c, FailureReason reason) {
    const std::string id = Quote(c.Query("ttid"));
    switch (reason) {
        case FailureReason::MissingId:
            return {"Which show?", "Which show?", "This address names no show.",
                    "Add the show's IMDb title id, for example /tvshow?ttid=" + std::string(kExampleId) +
                        " for Breaking Bad, or search from the front page."};
        // Retry stays false because the same address would fail again; the search box is offered
        // instead.
        case FailureReason::MalformedId:
            return {"Not a title id", "That is not an IMDb title id",
                    "“" + id + "” is not a title id: that is “tt” followed by 7 to 10 digits, for example " +
                        std::string(kExampleId) + " (Breaking Bad).",
                    "You find it in the address of the show's IMDb page: imdb.com/title/" + std::string(kExampleId) +
                        "/. Or look the show up by its name:",
                    false, true};
        case FailureReason::SeasonNotFound:
            return {"Season not found", "This show has no such season",
                    "The show stored under “" + id + "” has no season “" + Quote(c.Query("season")) + "”.",
                    "Its page lists every season it has: /tvshow?ttid=" + id + "."};
        case FailureReason::ShowNotFound:
            return {"Show not found", "Show not found on IMDb",
                    "IMDb lists no TV series with episodes under the id “" + id + "”.",
                    "Check the id in the address of the show's IMDb page; a film or a single episode has no "
                    "episode list."};
        case FailureReason::RemoteFailed:
            return {"IMDb unreachable", "IMDb can't be reached right now",
                    "IMDb did not answer, or is blocking requests from this server for the moment; nothing is "
                    "wrong with the show.",
                    "Try again in a few minutes. Shows that were read before still open at once; the server's "
                    "operator can also import IMDb's datasets, which need no access to its pages.",
                    true};
        case FailureReason::StorageUnavailable:
            return {"Database unavailable", "The database is unavailable",
                    "The store of ratings is not answering right now.", "Try again shortly.", true};
        case FailureReason::Internal:
            return {"Something went wrong", "Something went wrong",
                    "This page could not be built because of a fault on the server.",
                    "Try again; if it keeps failing, the server's log says why.", true};
        case FailureReason::UnknownPath:
            return {"Page not found", "Page not found", "There is no page at “" + Quote(c.Path()) + "”.",
                    "Look a show up from the front page."};
    }
    // The switch has no default, so a compiler can warn when a new reason lacks its text. This
    // line answers for a value outside the enumerators.
    return {"Something went wrong", "Something went wrong", "", "", true};
}

// DrawFailure draws the failure page into `c` with `status`; false when the page cannot be drawn
// (the response is then as it was, but for the status).
bool DrawFailure(platform::http::Context& c, const platform::view::Engine* views, int status, const Text& text) {
    nlohmann::json failure = nlohmann::json::object();
    failure["status"] = std::to_string(status);
    failure["heading"] = text.heading;
    failure["message"] = text.message;
    failure["hint"] = text.hint;
    // An empty string stands for no retry link; otherwise the template gets the address itself.
    failure["retry"] = text.retry ? Retry(c) : std::string();
    failure["search"] = text.search;
    const nlohmann::json data = {{"Title", text.title + " — Showdial"}, {"failure", std::move(failure)}};
    auto html = Render(views, "error", data, kLayout);
    // Rendering comes before the first write to the response, so a failed render leaves the bare
    // answer possible.
    if (!html) return false;
    c.Status(status);
    c.Set("Content-Type", "text/html; charset=utf-8");
    return c.Send(std::move(*html)).has_value();
}

}  // namespace

// Takes the header apart at commas, then each range at semicolons, and stops at the first HTML
// type that is not refused. Order and relative quality play no part: "application/json,
// text/html;q=0.1" counts as wanting HTML.
bool WantsHTML(std::string_view accept) {
    while (!accept.empty()) {
        const std::size_t comma = accept.find(',');
        std::string_view range = accept.substr(0, comma);
        // Without a further comma the rest becomes empty, which ends the loop after this range.
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        const std::size_t semi = range.find(';');
        const std::string_view type = Trim(range.substr(0, semi));
        if (!EqualFold(type, "text/html") && !EqualFold(type, "application/xhtml+xml")) continue;
        // A quality of 0 means "not this one".
        bool refused = false;
        std::string_view params = semi == std::string_view::npos ? std::string_view() : range.substr(semi + 1);
        while (!params.empty()) {
            const std::size_t next = params.find(';');
            const std::string_view param = Trim(params.substr(0, next));
            params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
            if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                const std::string_view q = Trim(param.substr(2));
                // Only zeros and dots mean zero: "0" and "0.000" refuse, "0.1" does not, and an
                // empty value is ignored. If q is repeated, the last one decides.
                refused = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
            }
        }
        // A refused range does not end the search, since a later one may still name HTML.
        if (!refused) return true;
    }
    return false;
}

platform::Status SendFailure(platform::http::Context& c, const platform::view::Engine* views, int status,
                             FailureReason reason) {
    // The Accept test comes first, so other clients cost no rendering.
    if (WantsHTML(c.Get("Accept")) && DrawFailure(c, views, status, Describe(c, reason))) return {};
    return c.SendStatus(status);
}

bool FrameworkFailurePage(platform::http::Context& c, const platform::view::Engine* views, int status) {
    if (!WantsHTML(c.Get("Accept"))) return false;
    Text text;
    if (status == 405) {
        text = {"Method not allowed", "This page can't be sent that way",
                "“" + Quote(c.Path()) + "” does not take " + Quote(c.Method()) + " requests.",
                "Open it with a plain visit, or go to the front page."};
    } else if (status == 404) {
        text = Describe(c, FailureReason::UnknownPath);
    } else {
        // Other statuses return before anything is drawn, leaving the answer as it was set.
        return false;
    }
    return DrawFailure(c, views, status, text);
}

}  // namespace showdial::handlers
