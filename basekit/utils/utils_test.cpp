/*
 * Pins GetBool to the exact text "true", refusing other capitals, added spaces, shorter or longer
 * words and the empty string.
 */
#include "basekit/utils/utils.hpp"

#include <gtest/gtest.h>

namespace basekit::utils {
namespace {

TEST(GetBool, TrueOnlyForLowerCaseTrue) {
    EXPECT_TRUE(GetBool("true"));
    for (const char* other : {"", "TRUE", "True", " true", "true ", "1", "yes", "t", "truex"}) {
        EXPECT_FALSE(GetBool(other)) << '"' << other << '"';
    }
}

}  // namespace
}  // namespace basekit::utils
