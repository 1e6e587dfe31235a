// What the runner reads from a data source URL before it connects: the scheme that picks the
// database driver, the database path, the form shown in messages (without the password) and the
// form handed to the client library (without the runner's own "x-" keys).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace platform::migrate {

// SchemeOf returns the text before the first ':'. An empty data source fails with "URL cannot be
// empty". A data source without ':', starting with it, or whose text before it is not a URL
// scheme (a letter, then letters, digits, '+', '-' or '.') fails with "no scheme": keyword/value
// data sources ("host=db password=a:b") hit this, and their text is never echoed.
Result<std::string> SchemeOf(std::string_view dataSource);

// DatabasePath is the URL's path as written, with its leading '/', or "" when there is none.
std::string DatabasePath(std::string_view url);

// Redacted leaves the password out of the URL: "user:secret@" becomes "user@", and a "password"
// query parameter is removed.
std::string Redacted(std::string_view url);

// ConnectionURL removes the query keys that are not for the server: "x-" keys (the runner's own
// settings) and "pool_" keys (the connection pool's settings, which libpq refuses).
std::string ConnectionURL(std::string_view url);

// LockId names the advisory lock: CRC-32 (IEEE) of schema, NUL, table, NUL, database name,
// multiplied by 1486364155 modulo 2^32.
std::uint32_t LockId(std::string_view schema, std::string_view table, std::string_view databaseName);

// Crc32 is the IEEE 802.3 CRC-32 (reflected polynomial 0xEDB88320).
std::uint32_t Crc32(std::string_view data);

}  // namespace platform::migrate
