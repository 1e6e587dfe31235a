#include "platform/pg/config.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <thread>

#include "platform/timefmt/duration.hpp"

namespace platform::pg {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded text is never echoed in the error: it may be the password.
platform::Result<std::string> PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        const int hi = i + 2 < s.size() ? HexValue(s[i + 1]) : -1;
        const int lo = i + 2 < s.size() ? HexValue(s[i + 2]) : -1;
        if (hi < 0 || lo < 0) return platform::Fail("invalid percent-encoded token in data source");
        if (hi == 0 && lo == 0) return platform::Fail("forbidden value %00 in percent-encoded data source");
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

platform::Result<ConnParams> ParseURL(std::string_view rest) {
    ConnParams out;
    const std::size_t authEnd = std::min(rest.find('/'), rest.find('?'));
    std::string_view authority = rest.substr(0, std::min(authEnd, rest.size()));
    std::string_view tail = authEnd == std::string_view::npos ? std::string_view() : rest.substr(authEnd);

    std::string hosts, ports;
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const auto colon = userinfo.find(':');
        auto user = PercentDecode(userinfo.substr(0, colon));
        if (!user) return std::unexpected(user.error());
        if (!user->empty()) out.emplace_back("user", *user);
        if (colon != std::string_view::npos) {
            auto pass = PercentDecode(userinfo.substr(colon + 1));
            if (!pass) return std::unexpected(pass.error());
            out.emplace_back("password", *pass);
        }
    }
    // host[:port] groups separated by commas; an IPv6 address is written in brackets.
    bool anyPort = false;
    for (std::size_t start = 0; start <= authority.size();) {
        std::size_t end = authority.find(',', start);
        if (end == std::string_view::npos) end = authority.size();
        std::string_view spec = authority.substr(start, end - start);
        std::string_view host = spec, port;
        if (!spec.empty() && spec.front() == '[') {
            const auto close = spec.find(']');
            if (close == std::string_view::npos) return platform::Fail("missing \"]\" in IPv6 host address in data source");
            host = spec.substr(1, close - 1);
            std::string_view after = spec.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return platform::Fail("unexpected character after IPv6 host address in data source");
                port = after.substr(1);
            }
        } else if (const auto colon = spec.rfind(':'); colon != std::string_view::npos) {
            host = spec.substr(0, colon);
            port = spec.substr(colon + 1);
        }
        auto h = PercentDecode(host);
        if (!h) return std::unexpected(h.error());
        if (start > 0) hosts += ',', ports += ',';
        hosts += *h;
        ports += port;
        anyPort = anyPort || !port.empty();
        start = end + 1;
        if (end == authority.size()) break;
    }
    if (!hosts.empty() && hosts.find_first_not_of(',') != std::string::npos) out.emplace_back("host", hosts);
    if (anyPort) out.emplace_back("port", ports);

    if (!tail.empty() && tail.front() == '/') {
        const auto q = tail.find('?');
        auto db = PercentDecode(tail.substr(1, q == std::string_view::npos ? std::string_view::npos : q - 1));
        if (!db) return std::unexpected(db.error());
        if (!db->empty()) out.emplace_back("dbname", *db);
        tail = q == std::string_view::npos ? std::string_view() : tail.substr(q);
    }
    if (!tail.empty() && tail.front() == '?') {
        std::string_view query = tail.substr(1);
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
            if (pair.empty()) continue;
            const auto eq = pair.find('=');
            if (eq == std::string_view::npos) return platform::Fail("missing key/value separator \"=\" in data source query");
            auto k = PercentDecode(pair.substr(0, eq));
            auto v = PercentDecode(pair.substr(eq + 1));
            if (!k) return std::unexpected(k.error());
            if (!v) return std::unexpected(v.error());
            out.emplace_back(*k, *v);
        }
    }
    return out;
}

platform::Result<ConnParams> ParseKeywords(std::string_view s) {
    ConnParams out;
    std::size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && IsSpace(s[i])) ++i;
    };
    for (;;) {
        skip();
        if (i >= s.size()) break;
        const std::size_t keyStart = i;
        while (i < s.size() && s[i] != '=' && !IsSpace(s[i])) ++i;
        std::string key(s.substr(keyStart, i - keyStart));
        skip();
        if (i >= s.size() || s[i] != '=') {
            return platform::Fail("missing \"=\" after a key at byte " + std::to_string(keyStart + 1) +
                                  " of the data source");
        }
        ++i;
        skip();
        std::string value;
        if (i < s.size() && s[i] == '\'') {
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == '\\' && i + 1 < s.size()) {
                    value += s[i + 1];
                    i += 2;
                } else if (s[i] == '\'') {
                    ++i;
                    closed = true;
                    break;
                } else {
                    value += s[i++];
                }
            }
            if (!closed) return platform::Fail("unterminated quoted string in data source");
        } else {
            while (i < s.size() && !IsSpace(s[i])) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i++];
            }
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// The keywords libpq itself knows; anything else is a server run-time setting.
const std::set<std::string>& LibpqKeywords() {
    static const std::set<std::string> keywords = [] {
        std::set<std::string> k;
        std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> opts(PQconndefaults(), &PQconninfoFree);
        for (const PQconninfoOption* o = opts.get(); o && o->keyword; ++o) k.insert(o->keyword);
        return k;
    }();
    return keywords;
}

std::string EscapeOption(std::string_view v) {
    std::string out;
    for (char c : v) {
        if (IsSpace(c) || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

platform::Result<std::int32_t> ParseInt32(const std::string& text) {
    std::int64_t v = 0;
    const char* first = text.data();
    if (!text.empty() && text[0] == '+') ++first;
    const auto [ptr, ec] = std::from_chars(first, text.data() + text.size(), v);
    if (text.empty() || ec == std::errc::invalid_argument || ptr != text.data() + text.size()) {
        return platform::Fail("parsing \"" + text + "\": invalid syntax");
    }
    if (ec == std::errc::result_out_of_range || v < INT32_MIN || v > INT32_MAX) {
        return platform::Fail("parsing \"" + text + "\": value out of range");
    }
    return static_cast<std::int32_t>(v);
}

}  // namespace

platform::Result<ConnParams> ParseDataSource(std::string_view dataSource) {
    for (std::string_view scheme : {"postgresql://", "postgres://"}) {
        if (dataSource.starts_with(scheme)) return ParseURL(dataSource.substr(scheme.size()));
    }
    return ParseKeywords(dataSource);
}

ConnParams ToLibpqParams(const ConnParams& params) {
    ConnParams out;
    std::string settings;
    for (const auto& [k, v] : params) {
        if (LibpqKeywords().contains(k)) {
            out.emplace_back(k, v);
        } else {
            if (!settings.empty()) settings += ' ';
            settings += "-c " + EscapeOption(k) + "=" + EscapeOption(v);
        }
    }
    if (!settings.empty()) {
        auto it = std::find_if(out.begin(), out.end(), [](const auto& p) { return p.first == "options"; });
        if (it == out.end()) {
            out.emplace_back("options", settings);
        } else {
            it->second += ' ' + settings;
        }
    }
    return out;
}

platform::Result<PoolConfig> ParsePoolConfig(std::string_view dataSource) {
    auto parsed = ParseDataSource(dataSource);
    if (!parsed) return std::unexpected(parsed.error());

    std::map<std::string, std::string> pool;
    ConnParams rest;
    for (auto& [k, v] : *parsed) {
        if (k.starts_with("pool_")) {
            pool[k] = v;
        } else {
            rest.emplace_back(std::move(k), std::move(v));
        }
    }

    PoolConfig c;
    c.MaxConns = std::max<std::int32_t>(4, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
    if (auto it = pool.find("pool_max_conns"); it != pool.end()) {
        auto n = ParseInt32(it->second);
        if (!n) return std::unexpected(platform::Wrap("cannot parse pool_max_conns: ", n.error()));
        if (*n < 1) return platform::Fail("pool_max_conns too small: " + std::to_string(*n));
        c.MaxConns = *n;
    }
    if (auto it = pool.find("pool_min_conns"); it != pool.end()) {
        auto n = ParseInt32(it->second);
        if (!n) return std::unexpected(platform::Wrap("cannot parse pool_min_conns: ", n.error()));
        c.MinConns = *n;
    }
    const struct {
        const char* key;
        std::chrono::nanoseconds* field;
    } durations[] = {
        {"pool_max_conn_lifetime", &c.MaxConnLifetime},
        {"pool_max_conn_lifetime_jitter", &c.MaxConnLifetimeJitter},
        {"pool_max_conn_idle_time", &c.MaxConnIdleTime},
        {"pool_health_check_period", &c.HealthCheckPeriod},
    };
    for (const auto& d : durations) {
        auto it = pool.find(d.key);
        if (it == pool.end()) continue;
        auto v = platform::timefmt::ParseDuration(it->second);
        if (!v) return std::unexpected(platform::Wrap(std::string("invalid ") + d.key + ": ", v.error()));
        *d.field = *v;
    }

    c.conn = ToLibpqParams(rest);
    const bool hasTimeout = std::any_of(c.conn.begin(), c.conn.end(), [](const auto& p) {
        return p.first == "connect_timeout" && !p.second.empty();
    });
    if (!hasTimeout) c.conn.emplace_back("connect_timeout", "120");
    return c;
}

}  // namespace platform::pg
