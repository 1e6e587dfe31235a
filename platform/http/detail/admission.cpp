// Connection admission: see admission.hpp.
#include "platform/http/detail/admission.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/log/log.hpp"

namespace platform::http::detail {
namespace {

// The minimum governs up to 649 descriptors, where the tenth is still 64: 256 leave 192, while
// 1024 set 102 aside and leave 922.
constexpr std::uint64_t kMinReserve = 64;
constexpr auto kWarnEvery = std::chrono::minutes(1);

std::int64_t NowTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

std::size_t DescriptorCap(std::uint64_t openFiles) {
    const std::uint64_t reserve = std::max(kMinReserve, openFiles / 10);
    // The unsigned subtraction below would wrap here, so a limit of 10 gives one connection
    // instead.
    if (openFiles <= reserve) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(openFiles - reserve, SIZE_MAX));
}

std::size_t ClientKeyHash::operator()(const ClientKey& key) const {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

bool OncePerMinute::Due() {
    const std::int64_t now = NowTicks();
    const std::int64_t every = std::chrono::duration_cast<std::chrono::nanoseconds>(kWarnEvery).count();
    std::int64_t last = last_.load(std::memory_order_relaxed);
    if (passed_.load(std::memory_order_acquire) && now - last < every) return false;
    if (!passed_.exchange(true, std::memory_order_acq_rel)) {
        last_.store(now, std::memory_order_relaxed);
        return true;
    }
    // Callers that loaded the same last_ compete in the swap: one stores now and passes, the
    // others find it changed and get false.
    return now - last >= every && last_.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

// cap_ is declared before perClient_, so it is set first and can be read here. A cap of 3 gives 3
// / 4 = 0, raised to 1 because 0 would turn the client cap off.
Admission::Admission(std::size_t cap, std::size_t perClient)
    : cap_(std::max<std::size_t>(cap, 1)),
      perClient_(perClient == 0 ? 0 : std::min(perClient, std::max<std::size_t>(cap_ / 4, 1))) {}

// The source loses its owner, so its destructor gives nothing back and the place is returned once.
Admission::Slot::Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), client_(other.client_) {}

Admission::Slot::~Slot() {
    if (owner_ != nullptr) owner_->Release(client_);
}

// Takes the place first and judges by the old count, so two threads cannot both get the last one.
// With a cap of 3, old counts 0 to 2 go on and 3 is undone; Open() may show the surplus for a
// moment.
Admission::Result Admission::Admit(const ClientKey& client) {
    if (open_.fetch_add(1, std::memory_order_relaxed) >= cap_) {
        open_.fetch_sub(1, std::memory_order_relaxed);
        return {std::nullopt, Refusal::Cap};
    }
    return Place(client);
}

Admission::Result Admission::AdmitOverCap(const ClientKey& client) {
    open_.fetch_add(1, std::memory_order_relaxed);
    return Place(client);
}

// Place counts the connection for its client, its place in the total already taken.
Admission::Result Admission::Place(const ClientKey& client) {
    if (perClient_ != 0) {
        const std::lock_guard lock(mutex_);
        std::size_t& count = perClientOpen_[client];
        if (count >= perClient_) {
            if (count == 0) perClientOpen_.erase(client);
            // Admit or AdmitOverCap has already counted this connection in the total.
            open_.fetch_sub(1, std::memory_order_relaxed);
            return {std::nullopt, Refusal::ClientCap};
        }
        ++count;
    }
    // With a slot present the refusal value means nothing.
    return {Slot(this, client), Refusal::Cap};
}

void Admission::Release(const ClientKey& client) {
    if (perClient_ != 0) {
        const std::lock_guard lock(mutex_);
        const auto it = perClientOpen_.find(client);
        // Dropping the entry at zero keeps the map to clients with open connections.
        if (it != perClientOpen_.end() && --it->second == 0) perClientOpen_.erase(it);
    }
    open_.fetch_sub(1, std::memory_order_relaxed);
}

bool Admission::ClientFull(const ClientKey& client) {
    if (perClient_ == 0) return false;
    const std::lock_guard lock(mutex_);
    // Unlike the index operator, find adds no entry for an unknown client.
    const auto it = perClientOpen_.find(client);
    return it != perClientOpen_.end() && it->second >= perClient_;
}

void Admission::CountRefusal(Refusal refusal) {
    (refusal == Refusal::Cap ? refusedCap_ : refusedClient_).fetch_add(1, std::memory_order_relaxed);
    (refusal == Refusal::Cap ? totalCap_ : totalClient_).fetch_add(1, std::memory_order_relaxed);
}

void Admission::ReportRefusals() {
    // Tested before Due, so a call with nothing to report does not use up the minute.
    if (refusedCap_.load(std::memory_order_relaxed) == 0 && refusedClient_.load(std::memory_order_relaxed) == 0) return;
    if (!warn_.Due()) return;
    // Reading and clearing in one step leaves a refusal counted meanwhile for the next line.
    const std::uint64_t overCap = refusedCap_.exchange(0, std::memory_order_relaxed);
    const std::uint64_t overClient = refusedClient_.exchange(0, std::memory_order_relaxed);
    platform::log::Warn("connections refused", {{"over_cap", overCap},
                                                {"over_client_cap", overClient},
                                                {"open", Open()},
                                                {"max_connections", cap_},
                                                {"max_per_client", perClient_}});
}

}  // namespace platform::http::detail
