// The show page's settings, read from the environment once at start (a change needs a restart):
//   DB_REQUEST_TIMEOUT  deadline of each request's database work, a duration ("5s", "1500ms"); 5s
//   FIRST_SIGHT_LIMIT   crawls of unknown shows at once; 16
//   PAGE_CACHE_BYTES    bytes of derived page data kept in memory; 67108864 (64 MiB), 0 = none
// An unreadable value is a WARN line and the default.
#pragma once

#include "internal/show/show_page.hpp"

namespace showdial {

show::PageSettings ReadPageSettings();

}  // namespace showdial
