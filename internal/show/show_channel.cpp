#include "internal/show/show_channel.hpp"

#include <string>

#include "internal/show/show_page.hpp"
#include "platform/log/log.hpp"

namespace showdial::show {
namespace {

namespace log = platform::log;

// A notice's payload: one title id, several separated by commas, or kAllShows.
void Apply(ShowPages& pages, std::string_view payload) {
    if (payload == kAllShows || payload.empty()) {
        pages.ForgetAll();
        return;
    }
    while (!payload.empty()) {
        const std::size_t comma = payload.find(',');
        const std::string_view id = payload.substr(0, comma);
        if (id == kAllShows) return pages.ForgetAll();
        if (!id.empty()) pages.Forget(id);
        if (comma == std::string_view::npos) break;
        payload.remove_prefix(comma + 1);
    }
}

}  // namespace

ShowChannel::ShowChannel(ShowPages& pages, platform::pg::ConnParams params) {
    platform::pg::ListenerCallbacks callbacks;
    callbacks.onListening = [&pages, drops = drops_] {
        // Whatever changed while nobody listened was not heard: start from nothing.
        pages.ForgetAll();
        pages.memory().SetTrusted(true);
        drops->fetch_add(1, std::memory_order_relaxed);
        log::Info("listening for show changes", {{"channel", std::string(kShowChannel)}});
    };
    callbacks.onNotify = [&pages, notices = notices_](std::string_view payload) {
        notices->fetch_add(1, std::memory_order_relaxed);
        Apply(pages, payload);
    };
    callbacks.onLost = [&pages](const platform::Error& why) {
        // One line per drop, not one per failed try to listen again.
        if (pages.memory().Trusted()) log::Warn("show changes not heard, memory not trusted", {{"error", why}});
        pages.memory().SetTrusted(false);
    };
    listener_ = std::make_unique<platform::pg::Listener>(std::move(params), std::string(kShowChannel),
                                                         std::move(callbacks));
}

ShowChannel::~ShowChannel() = default;

bool ShowChannel::Listening() const { return listener_->Listening(); }

}  // namespace showdial::show
