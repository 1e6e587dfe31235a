// The stack of the tests of every HTML and failure answer: the default order of episode sources
// (pages, GraphQL, datasets) with the fake site playing the pages and the GraphQL endpoint, and a
// small set of daily files imported, so that every kind of page can be asked for.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/datasets/imported_files.hpp"
#include "tests/support/server/stack.hpp"

namespace httptest {

using sdtest::ImportedFiles;
using sdtest::kImportedShow;
using sdtest::kImportedTitle;
using showdial::testing::HttpResponse;
using showdial::testing::kAnyAccept;
using showdial::testing::kBrowserAccept;

// ChainStack is started on first use; one that cannot start, or whose import does not hold what
// the tests expect, ends the test process.
inline showdial::testing::Stack& ChainStack() {
    static const std::unique_ptr<showdial::testing::Stack> stack = [] {
        auto s = showdial::testing::StartOrAbort({.graphql = true, .imported = ImportedFiles()});
        if (s->ImportOutput().find("imported 2 series and 5 episodes") == std::string::npos) {
            ADD_FAILURE() << "the import did not hold the files:\n" << s->ImportOutput();
            std::abort();
        }
        return s;
    }();
    return *stack;
}

// Request sends one request on a new connection; a transport failure fails the test.
inline HttpResponse Request(const std::string& method, const std::string& target, const std::string& headers = "") {
    ChainStack();
    return showdial::testing::MustFetch(method, target, headers);
}

}  // namespace httptest
