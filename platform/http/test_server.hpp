// The server of the in-process tests: on 127.0.0.1 at a free port, served from a thread of its own.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/http/server.hpp"
#include "tests/support/server/server_harness.hpp"

namespace platform::http {

using showdial::testing::RawClient;

// RunningServer serves on 127.0.0.1:<free port> from a thread of its own until destroyed.
class RunningServer {
public:
    explicit RunningServer(Config config, const std::function<void(Server&)>& routes) : server_(std::move(config)) {
        routes(server_);
        std::promise<unsigned short> bound;
        auto port = bound.get_future();
        thread_ = std::thread([this, &bound] {
            result_ = server_.Listen("127.0.0.1:0", [&bound](unsigned short p) { bound.set_value(p); });
        });
        port_ = port.get();
    }
    ~RunningServer() {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
    }
    unsigned short port() const { return port_; }
    Server& server() { return server_; }
    // Join waits for Listen to return and gives its result.
    platform::Status Join() {
        thread_.join();
        return result_;
    }

private:
    Server server_;
    std::thread thread_;
    platform::Status result_;
    unsigned short port_ = 0;
};

inline RawClient Connected(unsigned short port) {
    auto client = RawClient::Connect(port);
    EXPECT_TRUE(client) << client.error().message;
    return std::move(*client);
}

inline int StatusOf(RawClient& client, const std::string& path) {
    if (!client.Send("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n")) return -1;
    auto r = client.ReadResponse();
    return r ? r->status : -1;
}

}  // namespace platform::http
