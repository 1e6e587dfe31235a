// Which connections the server takes: at most a cap of them at once, and at most a cap per client
// address, so that one client holding idle connections cannot take every place. The cap follows
// the open-file limit (each connection is a descriptor), less a reserve for the database pool,
// crawls and files. At the cap, the server first closes the connection idle longest to make room
// (see Watchlist::EvictLongestIdle); a connection still refused is answered 503 and closed at
// once. While connections are refused, one WARN line a minute says how many.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace platform::http::detail {

// DescriptorCap is the number of connections that `openFiles` descriptors leave room for after a
// reserve of a tenth of them, at least 64 (never less than one connection).
std::size_t DescriptorCap(std::uint64_t openFiles);

// ClientKey is a client address as 16 bytes (an IPv4 address in its IPv6-mapped form).
using ClientKey = std::array<unsigned char, 16>;

struct ClientKeyHash {
    std::size_t operator()(const ClientKey& key) const;
};

// OncePerMinute lets one caller through at most once a minute (the first call always passes).
class OncePerMinute {
public:
    bool Due();

private:
    std::atomic<std::int64_t> last_{0};
    std::atomic<bool> passed_{false};
};

class Admission {
public:
    enum class Refusal { Cap, ClientCap };

    // perClient 0 turns the per-client cap off (for a deployment behind a proxy, where every
    // connection comes from the proxy's address). It is never more than a quarter of the cap, so
    // one address's connections leave room for others.
    Admission(std::size_t cap, std::size_t perClient);
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    // Slot is one admitted connection; its place is given back when it is destroyed.
    class Slot {
    public:
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&&) = delete;
        ~Slot();

    private:
        friend class Admission;
        Slot(Admission* owner, const ClientKey& client) : owner_(owner), client_(client) {}
        Admission* owner_;
        ClientKey client_;
    };

    // Admit takes a place for a connection from `client`, or says why there is none. A refusal is
    // counted for the WARN line.
    struct Result {
        std::optional<Slot> slot;
        Refusal refusal = Refusal::Cap;
    };
    Result Admit(const ClientKey& client);
    // AdmitOverCap takes a place beyond the cap for a connection that another one, closed to make
    // room, is about to give back (the per-client cap still holds).
    Result AdmitOverCap(const ClientKey& client);
    // ClientFull tells whether `client` has its per-client share of places already.
    bool ClientFull(const ClientKey& client);
    // CountRefusal counts a refusal that stands (Admit counts none: the caller may yet make room).
    void CountRefusal(Refusal refusal);
    // Refusals since start, by reason (the WARN line's counts start again after each line).
    std::uint64_t RefusedAtCap() const { return totalCap_.load(std::memory_order_relaxed); }
    std::uint64_t RefusedPerClient() const { return totalClient_.load(std::memory_order_relaxed); }
    // ReportRefusals writes the WARN line with every refusal counted since the last one, at most
    // once a minute; the sweep calls it, so refusals are reported also when none follow.
    void ReportRefusals();

    std::size_t Open() const { return open_.load(std::memory_order_relaxed); }
    std::size_t Cap() const { return cap_; }
    std::size_t PerClient() const { return perClient_; }

private:
    void Release(const ClientKey& client);
    Result Place(const ClientKey& client);

    const std::size_t cap_;
    const std::size_t perClient_;
    std::atomic<std::size_t> open_{0};
    std::mutex mutex_;  // guards perClientOpen_
    std::unordered_map<ClientKey, std::size_t, ClientKeyHash> perClientOpen_;

    // Refusals since the last WARN line.
    std::atomic<std::uint64_t> refusedCap_{0};
    std::atomic<std::uint64_t> refusedClient_{0};
    std::atomic<std::uint64_t> totalCap_{0};
    std::atomic<std::uint64_t> totalClient_{0};
    OncePerMinute warn_;
};

}  // namespace platform::http::detail
