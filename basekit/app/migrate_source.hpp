// The migration runner reads URL data sources only; DATASOURCE may also be in libpq's
// keyword/value form ("host=db port=5432 dbname=showdial"), which the README documents as well.
#pragma once

#include <string>
#include <string_view>

namespace basekit::app {

// MigrationDataSource gives a keyword/value data source as the URL that says the same
// ("postgres:///showdial?host=db&port=5432": every key but dbname as a query parameter, values
// percent-encoded), and any other text (a URL, or text that is neither form) as it is, for the
// runner to take or to refuse.
std::string MigrationDataSource(std::string_view dataSource);

}  // namespace basekit::app
