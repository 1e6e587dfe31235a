// The show channel: how instances sharing a database keep what they hold in memory true. Every
// write of a show's rows (a first sight, a refresh, the datasets' update of stored shows) sends
// NOTIFY on kShowChannel in its own transaction, with the show's title id as the payload (or
// kAllShows for "any may have changed"); ShowChannel LISTENs on a connection of its own and has
// the page logic drop what it keeps for the show. While that connection is down the memory is not
// trusted (the database is asked first), and once it listens again everything kept is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/pg/config.hpp"
#include "platform/pg/listener.hpp"

namespace showdial::show {

inline constexpr std::string_view kShowChannel = "showdial_show";
inline constexpr std::string_view kAllShows = "*";

class ShowPages;

class ShowChannel {
public:
    // Starts listening at once; `pages` outlives this object.
    ShowChannel(ShowPages& pages, platform::pg::ConnParams params);
    ~ShowChannel();

    bool Listening() const;
    std::int64_t Notices() const { return notices_->load(std::memory_order_relaxed); }
    std::int64_t Drops() const { return drops_->load(std::memory_order_relaxed); }

private:
    std::shared_ptr<std::atomic<std::int64_t>> notices_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::shared_ptr<std::atomic<std::int64_t>> drops_ = std::make_shared<std::atomic<std::int64_t>>(0);
    std::unique_ptr<platform::pg::Listener> listener_;
};

}  // namespace showdial::show
