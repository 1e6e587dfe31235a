/*
 * Keeps one thread listening on a channel and hands each notification's payload to a callback. Run
 * connects; Serve issues LISTEN and then waits on the socket in slices until the connection fails
 * or a stop is requested. After a failure Run reports it, pauses and connects again. Callbacks run
 * on that thread one after another, so a slow one holds up the next notification.
 */
#include "platform/pg/listener.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/pg/detail/wait.hpp"

namespace platform::pg {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstPause = 100ms;
constexpr auto kLongestPause = 2s;
// How long one wait on the socket lasts, so that a stop is seen soon.
constexpr auto kPollSlice = 250ms;
constexpr auto kConnectTimeout = 5s;

// The channel becomes part of the LISTEN statement's text, so only ASCII letters, digits and
// underscores pass: "show_1" does, "a-b" and the empty name do not.
bool PlainIdentifier(std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

struct Listener::Impl {
    ConnParams params;
    std::string channel;
    ListenerCallbacks callbacks;
    std::atomic<bool> listening{false};
    std::mutex mu;
    std::condition_variable_any cv;
    std::jthread thread;

    void Lost(const platform::Error& why) {
        listening.store(false, std::memory_order_release);
        if (callbacks.onLost) callbacks.onLost(why);
    }

    // Serve listens on one connection until it fails or a stop is asked.
    platform::Status Serve(std::stop_token stop, Conn& conn) {
        // Bounds LISTEN only; the loop below makes a new context for each slice.
        Context ctx = Context::WithTimeout(kConnectTimeout);
        ctx.stop = stop;
        if (auto r = conn.ExecSimple(ctx, "LISTEN " + channel); !r) return std::unexpected(r.error());
        listening.store(true, std::memory_order_release);
        if (callbacks.onListening) callbacks.onListening();
        PGconn* pg = conn.native();
        while (!stop.stop_requested()) {
            Context slice;
            slice.stop = stop;
            // A quiet slice returns Deadline, which is no error here and goes on to
            // PQconsumeInput. Notifications libpq took in along with the LISTEN reply are thus
            // handed on after one slice at most.
            const auto waited = detail::WaitSocket(PQsocket(pg), false, slice, std::chrono::steady_clock::now() + kPollSlice);
            if (waited == detail::Waited::Stopped) return {};
            if (waited == detail::Waited::Failed) return std::unexpected(detail::WaitError(waited));
            if (PQconsumeInput(pg) == 0 || PQstatus(pg) != CONNECTION_OK) {
                return std::unexpected(platform::Error(platform::Code::unavailable,
                                                       std::string("listening connection lost: ") + PQerrorMessage(pg)));
            }
            while (PGnotify* n = PQnotifies(pg)) {
                // Copied first, as PQfreemem frees the text together with n.
                const std::string payload = n->extra ? n->extra : "";
                PQfreemem(n);
                if (callbacks.onNotify) callbacks.onNotify(payload);
            }
        }
        return {};
    }

    void Run(std::stop_token stop) {
        auto pause = std::chrono::milliseconds(kFirstPause);
        while (!stop.stop_requested()) {
            Context ctx = Context::WithTimeout(kConnectTimeout);
            ctx.stop = stop;
            auto conn = Conn::Connect(ctx, params);
            platform::Error why(platform::Code::unavailable, "listening connection lost");
            if (conn) {
                auto served = Serve(stop, **conn);
                // A requested stop is not a loss, so onLost is not called for it.
                if (stop.stop_requested()) break;
                if (!served) why = served.error();
                // A connection that got as far as listening starts the pauses afresh.
                if (listening.load(std::memory_order_acquire)) pause = kFirstPause;
            } else {
                why = conn.error();
            }
            if (stop.stop_requested()) break;
            // Clears listening, so it must come after the test above that resets the pause. Failed
            // connects are reported here too, not only lost connections.
            Lost(why);
            std::unique_lock lock(mu);
            cv.wait_for(lock, stop, pause, [] { return false; });
            // While connecting keeps failing, the pauses run 100, 200, 400, 800, 1600 and then
            // 2000 ms.
            pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestPause));
        }
        listening.store(false, std::memory_order_release);
    }
};

Listener::Listener(ConnParams params, std::string channel, ListenerCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
    impl_->params = std::move(params);
    impl_->channel = PlainIdentifier(channel) ? std::move(channel) : std::string("invalid_channel");
    impl_->callbacks = std::move(callbacks);
    // Started last, since Run reads the fields set above without a lock.
    impl_->thread = std::jthread([impl = impl_.get()](std::stop_token stop) { impl->Run(stop); });
}

Listener::~Listener() {
    // Must precede the join: Run loops until a stop is requested, and the request also cuts its
    // pause short.
    impl_->thread.request_stop();
    impl_->cv.notify_all();
    if (impl_->thread.joinable()) impl_->thread.join();
}

bool Listener::Listening() const { return impl_->listening.load(std::memory_order_acquire); }

}  // namespace platform::pg
