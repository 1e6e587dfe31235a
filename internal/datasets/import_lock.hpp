// One import at a time per database: a session-level advisory lock on the import's control
// connection, which goes when that connection closes. Each import's sessions name their process
// (application_name "showdial-datasets pid=N host=H"), and the server checks every second that an
// import's client is still there (client_connection_check_interval), so a killed import's backend
// ends its statement and lets go. Should one still hold the lock, an import on the same host whose
// process is gone is recognised, its backend ended, and the lock waited for with a message; any
// other holder is waited for a few seconds (longer than the server's client check) before the
// import counts as busy, so a dead import is never taken for a running one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/datasets/progress.hpp"
#include "platform/error/error.hpp"
#include "platform/pg/conn.hpp"

namespace showdial::datasets {

// The advisory lock key that keeps imports one at a time across processes.
inline constexpr std::int64_t kImportLockKey = 0x73646461'74617365;  // "sddatase"

// SessionSettings is what every connection of an import sets first: its name and the check that
// its client is still connected.
std::string SessionSettings();

// TakeImportLock returns true with the lock held, false when a live import holds it.
platform::Result<bool> TakeImportLock(platform::pg::Conn& conn, const Progress& progress);

// ImportOwner reads an application_name of an import's session: its process id and host, when it
// is one.
struct ImportOwner {
    long pid = 0;
    std::string host;
};
std::optional<ImportOwner> ParseOwner(std::string_view applicationName);

}  // namespace showdial::datasets
