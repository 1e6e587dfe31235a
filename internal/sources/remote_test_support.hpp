// What the sources' tests against the fake site share: settings read from a table of variables
// the way the program reads its environment, with the fake as the proxy.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "internal/app/settings.hpp"
#include "internal/sources/episode_test_support.hpp"
#include "platform/settings/lookup.hpp"
#include "tests/support/fakesite/fake_site.hpp"
#include "tests/support/fakesite/pages.hpp"

namespace showdial::sources::testing_support {

inline platform::settings::Lookup TableLookup(const std::map<std::string, std::string>& vars) {
    return [vars](std::string_view name) {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::string() : it->second;
    };
}

// TestVariables: the crawl variables of the fake site's markup and the fake as HTTP proxy.
inline std::map<std::string, std::string> TestVariables(const fakesite::FakeSite& site) {
    std::map<std::string, std::string> vars;
    for (const auto& [name, value] : fakesite::TestEnvironment()) vars[name] = value;
    vars["HTTP_PROXY"] = site.ProxyUrl();
    vars["GRAPHQL_URL"] = "http://api.graphql.imdb.com/";
    return vars;
}

}  // namespace showdial::sources::testing_support
