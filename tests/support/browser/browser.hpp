// One headless Chromium for a test, speaking the DevTools protocol over fds 3 (commands in) and 4
// (replies and events out), messages separated by NUL bytes. It runs with a throwaway profile
// and no proxy, so a page can load only from the local server. Killed and its profile removed on
// destruction.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace sdtest {

class Browser {
public:
    Browser();
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    bool ok() const { return pid_ > 0 && in_ >= 0; }

    // Call sends one command and returns its result, skipping events; throws std::runtime_error
    // on a protocol error or when the browser has gone.
    nlohmann::json Call(const std::string& method, nlohmann::json params, const std::string& session = {});

    // Open makes a new tab at url, attaches to it and returns the session id.
    std::string Open(const std::string& url);
    // Evaluate runs an expression in the session's page and returns its value (null when none).
    nlohmann::json Evaluate(const std::string& session, const std::string& expression);
    // WaitFor evaluates expression until it is true; false when `timeout` passes first.
    bool WaitFor(const std::string& session, const std::string& expression,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::string ReadMessage();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int id_ = 0;
    std::string buffer_;
    std::filesystem::path profile_;
};

}  // namespace sdtest
