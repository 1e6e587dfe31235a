// Reading a compare address: ids in order, repeats dropped, the mode, "add", and the refusals.
#include <gtest/gtest.h>

#include "internal/handlers/compare.hpp"

namespace showdial::handlers {
namespace {

// Feeds raw query strings to ParseCompareQuery and failure values to DescribeFailure, and checks
// what they return without a server or a page. Both tests walk a table and stream the row's query
// or code into assertions, so a failing row can be recognised. Accepted queries are matched in
// full, refused ones by a piece of their message.
TEST(ParseCompareQuery, ReadsIdsInOrderAndRefusesWhatCannotBeCompared) {
    using showview::CompareBy;
    struct Case {
        std::string query;
        // Compared just for accepted rows; a refused row's list is not checked, so the five-id row
        // can leave it empty.
        std::vector<std::string> ttids;
        CompareBy by;
        std::string add;
        std::string error;  // a part of the message; empty: none
    };
    // What the rows pin down: TT0000002 comes back in lower case, by=other falls back to Position,
    // a repeated tt0000001 counts once, an empty ttid is skipped, and a single id is enough when
    // add is present.
    const Case cases[] = {
        {"ttid=tt0000002&ttid=tt0000001", {"tt0000002", "tt0000001"}, CompareBy::Position, "", ""},
        {"ttid=TT0000002&ttid=tt0000001&by=season", {"tt0000002", "tt0000001"}, CompareBy::Season, "", ""},
        {"by=other&ttid=tt0000001&ttid=tt0000001&ttid=tt12345678", {"tt0000001", "tt12345678"}, CompareBy::Position, "", ""},
        {"ttid=tt1&ttid=tt2&ttid=tt3&ttid=tt4", {"tt1", "tt2", "tt3", "tt4"}, CompareBy::Position, "", "not an IMDb title id"},
        {"ttid=tt0000001&ttid=tt0000002&ttid=tt0000003&ttid=tt0000004&ttid=tt0000005", {}, CompareBy::Position, "",
         "At most 4 shows"},
        {"ttid=tt0000001", {"tt0000001"}, CompareBy::Position, "", "two to four shows"},
        {"", {}, CompareBy::Position, "", "two to four shows"},
        {"ttid=tt0000001&add=breaking+bad", {"tt0000001"}, CompareBy::Position, "breaking bad", ""},
        {"ttid=tt0000001&ttid=%3Cscript%3E", {"tt0000001"}, CompareBy::Position, "", "“<script>” is not"},
        {"ttid=https%3A%2F%2Fwww.imdb.com%2Ftitle%2Ftt0000002%2F&ttid=tt0000001", {}, CompareBy::Position, "",
         "is not an IMDb title id"},
        {"ttid=&ttid=tt0000001&ttid=tt0000002&x=1", {"tt0000001", "tt0000002"}, CompareBy::Position, "", ""},
    };
    for (const Case& c : cases) {
        const CompareRequest r = ParseCompareQuery(c.query);
        if (c.error.empty()) {
            EXPECT_EQ(r.error, "") << c.query;
            EXPECT_EQ(r.ttids, c.ttids) << c.query;
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.query << ": " << r.error;
        }
        // The mode and add are checked for refused rows too, so a refusal must still leave them at
        // the expected values.
        EXPECT_EQ(r.by, c.by) << c.query;
        EXPECT_EQ(r.add, c.add) << c.query;
    }
}

TEST(DescribeFailure, EveryFailureHasACodeAndAReason) {
    struct Case {
        show::PageFailure failure;
        std::string code;
    };
    const Case cases[] = {{show::PageFailure::ShowNotFound, "not_found"},
                          {show::PageFailure::RemoteFailed, "unavailable"},
                          {show::PageFailure::StorageUnavailable, "storage_unavailable"},
                          {show::PageFailure::Busy, "busy"},
                          {show::PageFailure::Internal, "internal"}};
    for (const Case& c : cases) {
        const CompareFailure f = DescribeFailure(c.failure);
        EXPECT_EQ(f.code, c.code);
        EXPECT_FALSE(f.reason.empty()) << c.code;
    }
    // The loop asks just for a non-empty reason; this pins the wording of one.
    EXPECT_NE(DescribeFailure(show::PageFailure::ShowNotFound).reason.find("Not found"), std::string::npos);
}

}  // namespace
}  // namespace showdial::handlers
