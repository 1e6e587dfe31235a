#include "basekit/app/migrate_source.hpp"

#include <gtest/gtest.h>

namespace basekit::app {
namespace {

TEST(MigrationDataSource, KeywordValueBecomesAURLOtherTextStaysAsItIs) {
    struct Case {
        std::string given;
        std::string want;
    };
    const Case cases[] = {
        {"host=db port=5432 dbname=showdial", "postgres:///showdial?host=db&port=5432"},
        {"host=/run/postgresql user=app password='p@ss w:rd/?' dbname='my db' pool_max_conns=8",
         "postgres:///my%20db?host=%2Frun%2Fpostgresql&user=app&password=p%40ss%20w%3Ard%2F%3F&pool_max_conns=8"},
        {"host=db user=app", "postgres://?host=db&user=app"},
        // A URL is the runner's to read; so is text of neither form, which it refuses.
        {"postgres://u:p@h:5432/db?sslmode=disable", "postgres://u:p@h:5432/db?sslmode=disable"},
        {"mysql://root@h/x", "mysql://root@h/x"},
        {"host=db password=a:b stray", "host=db password=a:b stray"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MigrationDataSource(c.given), c.want) << c.given;
}

}  // namespace
}  // namespace basekit::app
