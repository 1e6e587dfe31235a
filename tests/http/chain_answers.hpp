// The tests of every HTML and failure answer run against the whole chain of sources over imported
// daily files (sdtest::ImportedChainStack), so that every kind of page can be asked for.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/datasets/imported_files.hpp"
#include "tests/support/server/stack.hpp"

namespace httptest {

using sdtest::ImportedChainStack;
using sdtest::ImportedFiles;
using sdtest::kImportedShow;
using sdtest::kImportedTitle;
using showdial::testing::HttpResponse;
using showdial::testing::kAnyAccept;
using showdial::testing::kBrowserAccept;

// Request sends one request on a new connection; a transport failure fails the test.
inline HttpResponse Request(const std::string& method, const std::string& target, const std::string& headers = "") {
    ImportedChainStack();
    return showdial::testing::MustFetch(method, target, headers);
}

}  // namespace httptest
