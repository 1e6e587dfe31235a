// The DevTools pipe client: see browser.hpp.
#include "tests/support/browser/browser.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace sdtest {

// Starts a headless Chromium on a pair of pipes and drives it with JSON commands, one at a time.
// Open, Evaluate and WaitFor all go through Call, which writes a command and then takes messages
// from ReadMessage until the one with its id turns up. The id counter and read buffer serve every
// tab without a lock, so one thread at a time may use an object. When a pipe cannot be made, pid_
// stays -1, so check ok() before the first Call.
Browser::Browser() {
    int toBrowser[2], fromBrowser[2];
    if (::pipe2(toBrowser, O_CLOEXEC) != 0 || ::pipe2(fromBrowser, O_CLOEXEC) != 0) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "showdial-chromium-XXXXXX").string();
    profile_ = ::mkdtemp(pattern.data());
    const std::string profileArg = "--user-data-dir=" + profile_.string();
    std::vector<std::string> args{"chromium",
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--no-first-run",
                                  "--no-proxy-server",
                                  "--remote-debugging-pipe",
                                  profileArg,
                                  "about:blank"};
    // The pointers lead into the strings of args, so args must not change from here to execvp,
    // which needs the closing null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::dup2(toBrowser[0], 3);
        ::dup2(fromBrowser[1], 4);
        ::execvp("chromium", argv.data());
        ::_exit(127);
    }
    ::close(toBrowser[0]);
    ::close(fromBrowser[1]);
    in_ = toBrowser[1];
    out_ = fromBrowser[0];
}

Browser::~Browser() {
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
    // The guard matters: pid_ is -1 when nothing was started, and kill(-1) would signal every
    // process this user may signal. Waiting after the kill reaps the child before its profile is
    // deleted.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
}

nlohmann::json Browser::Call(const std::string& method, nlohmann::json params, const std::string& session) {
    nlohmann::json message{{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    // The NUL ends the message. dump() escapes control characters inside strings, so no other NUL
    // can split it.
    text.push_back('\0');
    if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("write to browser failed");
    }
    for (;;) {
        const nlohmann::json reply = nlohmann::json::parse(ReadMessage());
        // Events carry no id and are dropped here, so a caller cannot read them later. The wait
        // has no time limit.
        if (!reply.contains("id") || reply["id"] != id_) continue;
        if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
        return reply["result"];
    }
}

std::string Browser::Open(const std::string& url) {
    const auto target = Call("Target.createTarget", {{"url", url}});
    // With flatten, the tab's messages share this pipe and are told apart by the sessionId that
    // Call adds.
    const auto attached = Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
    const std::string session = attached["sessionId"];
    // Every tab acts as the focused one: Chromium fires focus events only in the window that has
    // focus, and with several tabs open, or a loaded machine, that is not always the one a test reads.
    Call("Emulation.setFocusEmulationEnabled", {{"enabled", true}}, session);
    return session;
}

nlohmann::json Browser::Evaluate(const std::string& session, const std::string& expression) {
    const auto r = Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
    // A script that throws still gets a normal protocol reply, so Call does not raise it.
    if (r.contains("exceptionDetails")) throw std::runtime_error("script error: " + r["exceptionDetails"].dump());
    return r["result"].value("value", nlohmann::json());
}

bool Browser::WaitFor(const std::string& session, const std::string& expression, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        // A page being replaced by a navigation can fail an evaluation: try again.
        try {
            // The !! turns any truthy value, such as a found element, into true; the parentheses
            // keep an expression like a || b whole. A browser that has gone also throws here, and
            // so ends as false at the timeout.
            if (Evaluate(session, "!!(" + expression + ")") == true) return true;
        } catch (const std::runtime_error&) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string Browser::ReadMessage() {
    for (;;) {
        // One read may bring part of a message or several: from "A\0B" this returns A and keeps B
        // for the next call.
        if (const auto nul = buffer_.find('\0'); nul != std::string::npos) {
            std::string message = buffer_.substr(0, nul);
            buffer_.erase(0, nul + 1);
            return message;
        }
        char chunk[65536];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) throw std::runtime_error("browser closed its pipe");
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace sdtest
