// DataBudget bounds the bytes of page data alive at once: the entries of the page cache and the
// data that requests read and hold while their pages are drawn and sent. Without it, stored shows
// read round-robin beyond what the cache holds make each request read and build its own data (tens
// of megabytes for a show of thousands of episodes), and a few hundred connections waiting for
// their renders hold a few hundred of them: gigabytes.
//
// A read of page data first takes a ticket, which reserves the size of the data counted of late
// (its largest, slowly forgotten: an estimate of the next; an eighth of the budget before any
// was counted) and waits while the reservation does not fit; the data built under it is
// counted by its real size until its last holder lets it go. While no more is alive than the
// cache may hold, a ticket is always given, however large the data: a show larger than the whole
// budget is still served, one at a time.
//
// A waiter holds no room while it waits, so waiters cannot hold each other up; a caller that
// already holds counted data (a page of several shows) must not wait for more, or callers each
// holding part of what they need could fill the budget and wait for each other until their
// deadlines: it asks with a deadline already passed, and is refused at once when nothing fits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "internal/show/page_cache.hpp"

namespace showdial::show {

class DataBudget {
    struct State;

public:
    // `bytes` is the whole budget; `cached` what the page cache may hold of it. At most
    // `maxWaiting` callers wait for room at once; beyond them a caller is refused at once, so
    // waits for room never take every worker thread from the other pages.
    DataBudget(std::size_t bytes, std::size_t cached, std::size_t maxWaiting = 64);

    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

        // Count hands back the data, counted as alive until its last holder lets it go; the
        // ticket's reservation ends.
        std::shared_ptr<const PageData> Count(std::shared_ptr<PageData> data);

    private:
        friend class DataBudget;
        Ticket(std::shared_ptr<State> state, std::size_t reserved) : state_(std::move(state)), reserved_(reserved) {}
        void Release();
        std::shared_ptr<State> state_;
        std::size_t reserved_ = 0;
    };

    // Admit gives a ticket, waiting until `deadline` at most for room; nothing when the deadline
    // passed first, or at once when as many callers as allowed wait already.
    std::optional<Ticket> Admit(std::chrono::steady_clock::time_point deadline);

    // Alive is the bytes counted and reserved now; Waiting the callers waiting for room (tests,
    // metrics).
    std::size_t Alive() const;
    std::size_t Waiting() const;

private:
    struct State {
        std::mutex mu;
        std::condition_variable room;
        std::size_t capacity = 0;
        std::size_t cached = 0;
        std::size_t alive = 0;     // counted data and reservations
        std::size_t estimate = 0;  // the data counted of late (its largest, slowly forgotten); 0: none yet
        std::size_t waiting = 0;
        std::size_t maxWaiting = 0;
        void Free(std::size_t bytes);
        std::size_t Reservation() const;  // what the next ticket reserves (under mu)
    };
    std::shared_ptr<State> state_;
};

}  // namespace showdial::show
