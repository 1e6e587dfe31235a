#include "basekit/app/migrate_source.hpp"

#include "platform/migrate/data_source.hpp"
#include "platform/pg/config.hpp"

namespace basekit::app {

namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

void AppendEncoded(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (Unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
}

}  // namespace

std::string MigrationDataSource(std::string_view dataSource) {
    // A text with a scheme is a URL (or another driver's), and the runner judges it.
    if (dataSource.empty() || platform::migrate::SchemeOf(dataSource)) return std::string(dataSource);
    auto params = platform::pg::ParseDataSource(dataSource);
    if (!params || params->empty()) return std::string(dataSource);
    // Without a dbname the path stays empty, so the runner asks the server for the name.
    std::string url = "postgres://";
    std::string query;
    for (const auto& [key, value] : *params) {
        if (key == "dbname") {
            url.push_back('/');
            AppendEncoded(url, value);
            continue;
        }
        query.push_back(query.empty() ? '?' : '&');
        AppendEncoded(query, key);
        query.push_back('=');
        AppendEncoded(query, value);
    }
    return url + query;
}

}  // namespace basekit::app
