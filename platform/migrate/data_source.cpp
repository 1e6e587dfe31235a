/*
 * Takes data source URLs apart and puts them back together without the parts a given reader must
 * not get. Split cuts the text into views, FilterQuery drops query parameters by key, and Assemble
 * joins the pieces again; Redacted and ConnectionURL differ only in what they leave out. The views
 * point into the caller's string, so that string must outlive them, and the public functions
 * return copies. LockId stands apart: it hashes names with Crc32 into a lock number.
 */
#include "platform/migrate/data_source.hpp"

#include <array>
#include <cctype>
#include <functional>

namespace platform::migrate {
namespace {

struct Parts {
    std::string_view head;      // scheme and ':' (and "//authority" when present)
    std::string_view userinfo;  // before the last '@' of the authority, without it
    std::string_view hostport;  // rest of the authority
    bool hasAuthority = false;
    std::string_view path;
    std::string_view query;  // without '?'
    bool hasQuery = false;
    std::string_view fragment;  // with '#'
};

Parts Split(std::string_view url) {
    Parts p;
    size_t colon = url.find(':');
    size_t at = colon == std::string_view::npos ? 0 : colon + 1;
    p.head = url.substr(0, at);
    std::string_view rest = url.substr(at);
    // The fragment goes first, then the query, so a '?' after '#' stays in the fragment and a '/'
    // or '@' in the query cannot shift the authority.
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
        p.fragment = rest.substr(hash);
        rest = rest.substr(0, hash);
    }
    if (size_t q = rest.find('?'); q != std::string_view::npos) {
        p.query = rest.substr(q + 1);
        p.hasQuery = true;
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        p.hasAuthority = true;
        size_t slash = rest.find('/', 2);
        std::string_view authority = rest.substr(2, slash == std::string_view::npos ? rest.size() : slash - 2);
        p.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        // Splitting at the last '@' keeps one inside a password in the userinfo: "u:p@ss@db" gives
        // "u:p@ss" and "db".
        if (size_t last = authority.rfind('@'); last != std::string_view::npos) {
            p.userinfo = authority.substr(0, last);
            p.hostport = authority.substr(last + 1);
        } else {
            p.hostport = authority;
        }
    } else if (rest.starts_with("/")) {
        p.path = rest;
    }
    return p;
}

// FilterQuery keeps the parameters for which keep(key) holds, in their order.
std::string FilterQuery(std::string_view query, const std::function<bool(std::string_view)>& keep) {
    std::string out;
    size_t start = 0;
    // The last pair sets start to size + 1, which ends the loop. An empty query or a trailing '&'
    // gives an empty pair, which is skipped, so "a=1&&b=2&" comes out as "a=1&b=2".
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view pair = query.substr(start, end - start);
        std::string_view key = pair.substr(0, pair.find('='));
        if (!pair.empty() && keep(key)) {
            if (!out.empty()) out.push_back('&');
            out.append(pair);
        }
        start = end + 1;
    }
    return out;
}

// An empty userinfo drops its '@' and an empty query its '?', so a URL whose parameters were all
// filtered out ends cleanly at the path or fragment.
std::string Assemble(const Parts& p, std::string_view userinfo, std::string_view query) {
    std::string out(p.head);
    if (p.hasAuthority) {
        out += "//";
        if (!userinfo.empty()) out.append(userinfo).push_back('@');
        out.append(p.hostport);
    }
    out.append(p.path);
    if (!query.empty()) out.append("?").append(query);
    out.append(p.fragment);
    return out;
}

}  // namespace

Result<std::string> SchemeOf(std::string_view dataSource) {
    if (dataSource.empty()) return Fail(Code::invalid, "URL cannot be empty");
    size_t colon = dataSource.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail(Code::invalid, "no scheme");
    std::string_view scheme = dataSource.substr(0, colon);
    // The cast is needed because isalpha is undefined for negative char values. The check for a
    // colon at 0 above guarantees that scheme[0] exists.
    if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return Fail(Code::invalid, "no scheme");
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return Fail(Code::invalid, "no scheme");
    }
    return std::string(scheme);
}

std::string DatabasePath(std::string_view url) { return std::string(Split(url).path); }

std::string Redacted(std::string_view url) {
    Parts p = Split(url);
    std::string_view user = p.userinfo.substr(0, p.userinfo.find(':'));
    return Assemble(p, user, FilterQuery(p.query, [](std::string_view key) { return key != "password"; }));
}

std::string ConnectionURL(std::string_view url) {
    Parts p = Split(url);
    auto keep = [](std::string_view key) { return !key.starts_with("x-") && !key.starts_with("pool_"); };
    return Assemble(p, p.userinfo, FilterQuery(p.query, keep));
}

std::uint32_t Crc32(std::string_view data) {
    // Built at compile time: entry i is the remainder of byte i after its eight bit steps, so the
    // loop below takes a whole byte at once.
    static constexpr std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones makes leading zero bytes count. Empty input gives 0, as the final
    // inversion undoes the start value.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// The NULs keep the names apart: "ab" with "c" and "a" with "bc" give different keys. Runners
// exclude each other only while they compute the same number, so the order and the multiplier must
// not change.
std::uint32_t LockId(std::string_view schema, std::string_view table, std::string_view databaseName) {
    std::string key;
    key.append(schema).push_back('\0');
    key.append(table).push_back('\0');
    key.append(databaseName);
    // The cast keeps the low 32 bits of the 64-bit product: a CRC of 3 would give 4459092465 -
    // 4294967296 = 164125169.
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(Crc32(key)) * 1486364155u);
}

}  // namespace platform::migrate
