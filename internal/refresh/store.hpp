// The refresh's statements, over one connection of the refresher's own. The cross-process rule
// is a session-level advisory lock keyed by the show's title id, taken with a try (a refresh that
// finds it held leaves the show to whoever holds it) and let go when the refresh ends; a lost
// connection lets it go too. The replacement runs in one transaction: the show's row is locked,
// its episodes deleted and the new ones inserted in one statement, and updated_at raised;
// popularity and created_at are not touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "internal/sources/source.hpp"
#include "internal/sqlc/models.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/conn.hpp"

namespace showdial::refresh {

extern const std::string_view kTryLockShowForRefresh;
extern const std::string_view kUnlockShowForRefresh;
extern const std::string_view kShowIsStale;
extern const std::string_view kLockShowRow;
extern const std::string_view kDeleteShowEpisodes;
extern const std::string_view kInsertShowEpisodes;
extern const std::string_view kMarkShowRefreshed;
extern const std::string_view kDatabaseNow;

// TryLock takes the show's refresh lock when nobody holds it; false when somebody does.
platform::Result<bool> TryLock(platform::pg::Conn& conn, std::string_view ttid);
platform::Status Unlock(platform::pg::Conn& conn, std::string_view ttid);

// StillStale reads the stored row again: true when it exists and was last updated `after` ago or
// longer, as the database's clock tells.
platform::Result<bool> StillStale(platform::pg::Conn& conn, std::int32_t showId, std::chrono::nanoseconds after);

// ReplaceEpisodes stores `show`'s episodes in place of the stored ones, in one transaction.
platform::Status ReplaceEpisodes(platform::pg::Conn& conn, std::int32_t showId, const sources::Show& show);

// DatabaseNow is the database's local timestamp (what updated_at is written in), read as UTC.
platform::Result<platform::pg::DbTimestamp> DatabaseNow(platform::pg::DBTX& db);

}  // namespace showdial::refresh
