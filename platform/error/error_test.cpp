// The error value: a code set where the error is made, kept through wrapping, and the predicates
// callers decide on.
#include "platform/error/error.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Kept by hand: a Code added to the enum must be added here too, or the loops below do not cover
// it.
constexpr Code kAll[] = {Code::internal,    Code::not_found, Code::deadline, Code::canceled,
                         Code::unavailable, Code::invalid,   Code::conflict};

TEST(ErrorTest, AnErrorMadeFromTextAloneIsInternal) {
    EXPECT_EQ(Error("boom").code, Code::internal);
    EXPECT_EQ(Error().code, Code::internal);
    // Fail yields a std::unexpected, so error() reaches the Error without building a Result.
    EXPECT_EQ(Fail("boom").error().code, Code::internal);
    EXPECT_EQ(Fail("boom").error().message, "boom");
}

TEST(ErrorTest, WrapKeepsTheCauseCodeAndSqlstateAndPrefixesTheText) {
    for (Code code : kAll) {
        SCOPED_TRACE(CodeName(code));
        Error cause = Fail(code, "cause").error();
        // Set by hand because no Error constructor takes a SQLSTATE. The same value goes with
        // every code, since Wrap copies the two independently.
        cause.sqlstate = "23505";
        const Error once = Wrap("get show: ", cause);
        // The second wrap takes the first one's result as its cause, which shows that code and
        // SQLSTATE survive a chain and that the outermost prefix comes first.
        const Error twice = Wrap("page: ", once);
        EXPECT_EQ(once.message, "get show: cause");
        EXPECT_EQ(twice.message, "page: get show: cause");
        EXPECT_EQ(twice.code, code);
        EXPECT_EQ(twice.sqlstate, "23505");
    }
}

TEST(ErrorTest, RetextKeepsTheKindAndReplacesTheText) {
    Error cause(Code::deadline, "context deadline exceeded");
    cause.sqlstate = "57014";
    // Retext copies the whole cause before replacing the message, so the SQLSTATE stays along with
    // the code.
    const Error e = Retext(cause, "tx err: context deadline exceeded, rb err: closed");
    EXPECT_EQ(e.message, "tx err: context deadline exceeded, rb err: closed");
    EXPECT_EQ(e.code, Code::deadline);
    EXPECT_EQ(e.sqlstate, "57014");
}

TEST(ErrorTest, EachPredicateAnswersItsCodeOnly) {
    using Predicate = bool (*)(const Error&);
    // Code::internal has no predicate, so it appears only as the code asked about. Six predicates
    // against seven codes make 42 checks, of which six expect true.
    const struct {
        Code code;
        Predicate is;
    } cases[] = {
        {Code::not_found, IsNotFound},      {Code::deadline, IsDeadline}, {Code::canceled, IsCanceled},
        {Code::unavailable, IsUnavailable}, {Code::invalid, IsInvalid},   {Code::conflict, IsConflict},
    };
    for (const auto& c : cases) {
        for (Code other : kAll) {
            SCOPED_TRACE(std::string(CodeName(c.code)) + " asked of " + std::string(CodeName(other)));
            // The text never matters: an error whose text names another kind is still its code.
            EXPECT_EQ(c.is(Error(other, "no rows in result set: context deadline exceeded")), other == c.code);
        }
    }
}

TEST(ErrorTest, CodeNamesAreDistinctAndReadAsInCode) {
    EXPECT_EQ(CodeName(Code::not_found), "not_found");
    EXPECT_EQ(CodeName(Code::unavailable), "unavailable");
    // This also catches an enumerator without a case in CodeName: it would fall through to
    // "internal" and clash with Code::internal.
    for (Code a : kAll) {
        for (Code b : kAll) {
            if (a != b) {
                EXPECT_NE(CodeName(a), CodeName(b));
            }
        }
    }
}

TEST(ErrorTest, EqualityComparesTextCodeAndSqlstate) {
    EXPECT_EQ(Error(Code::conflict, "dup"), Error(Code::conflict, "dup"));
    EXPECT_NE(Error(Code::conflict, "dup"), Error(Code::invalid, "dup"));
    Error withState(Code::conflict, "dup");
    withState.sqlstate = "23505";
    // Text and code are equal here, so only the SQLSTATE can make the two differ.
    EXPECT_NE(withState, Error(Code::conflict, "dup"));
}

}  // namespace
}  // namespace platform
