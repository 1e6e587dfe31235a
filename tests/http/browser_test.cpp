// The index page in a real browser: headless Chromium driven over its DevTools pipe. The page's
// script must reduce a pasted IMDb address to the title id before the form is sent.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/http/e2e_support.hpp"

namespace showdial::testing {
namespace {

// Browser is one headless Chromium speaking the DevTools protocol over fds 3 (in) and 4 (out),
// messages separated by NUL bytes.
class Browser {
public:
    Browser() {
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
                                      "--remote-debugging-pipe",
                                      profileArg,
                                      "about:blank"};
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
    ~Browser() {
        if (in_ >= 0) ::close(in_);
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ec;
        if (!profile_.empty()) std::filesystem::remove_all(profile_, ec);
    }
    bool ok() const { return pid_ > 0 && in_ >= 0; }

    // Call sends one command and returns its result, skipping events; throws on a protocol error.
    nlohmann::json Call(const std::string& method, nlohmann::json params, const std::string& session = {}) {
        nlohmann::json message{{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) message["sessionId"] = session;
        std::string text = message.dump();
        text.push_back('\0');
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("write to browser failed");
        }
        for (;;) {
            const nlohmann::json reply = nlohmann::json::parse(ReadMessage());
            if (!reply.contains("id") || reply["id"] != id_) continue;
            if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
            return reply["result"];
        }
    }

private:
    std::string ReadMessage() {
        for (;;) {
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

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int id_ = 0;
    std::string buffer_;
    std::filesystem::path profile_;
};

// The value of the ttid field as the form is sent, after typing `typed` and submitting. A submit
// listener added after the page's own sees the value the page's script left and stops navigation.
constexpr const char* kSubmitScript = R"JS(
(() => {
  const form = document.getElementById("ix-form");
  const input = document.getElementById("ttid");
  let sent = null;
  form.addEventListener("submit", (e) => { sent = input.value; e.preventDefault(); });
  input.value = TYPED;
  form.requestSubmit();
  return sent;
})()
)JS";

TEST(BrowserTest, PastedAddressIsReducedToTheTitleId) {
    auto server = MustStart();
    ASSERT_TRUE(server);
    Browser browser;
    ASSERT_TRUE(browser.ok());
    try {
        const auto target = browser.Call("Target.createTarget", {{"url", "http://127.0.0.1:8080/"}});
        const auto attached =
            browser.Call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
        const std::string session = attached["sessionId"];
        auto evaluate = [&](const std::string& expression) {
            return browser.Call("Runtime.evaluate", {{"expression", expression}, {"returnByValue", true}}, session);
        };
        bool loaded = false;
        for (int i = 0; i < 600 && !loaded; ++i) {
            const auto r = evaluate("document.readyState === 'complete' && !!document.getElementById('ix-form')");
            loaded = r["result"].value("value", false);
            if (!loaded) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(loaded) << "the index page did not load";
        EXPECT_EQ(evaluate("document.title")["result"]["value"], "Showdial");
        // The page's inline styles apply under its Content-Security-Policy (a blocked <style> has no
        // sheet); the script's cases below show the same for its inline script.
        EXPECT_EQ(evaluate("document.querySelectorAll('style').length > 0 && [...document.querySelectorAll('style')]"
                           ".every(s => s.sheet !== null && s.sheet.cssRules.length > 0)")["result"]["value"],
                  true);

        struct Case {
            std::string typed, sent;
        };
        const Case cases[] = {
            {"https://www.imdb.com/title/tt0903747/?ref_=nv_sr_srsg_0", "tt0903747"},
            {"  imdb.com/title/tt11280740/episodes/?season=2 ", "tt11280740"},
            {"https://m.imdb.com/title/tt0306414/", "tt0306414"},
            {"tt0944947", "tt0944947"},
            {"  tt0386676  ", "tt0386676"},
            {" not an id ", "not an id"},
        };
        for (const auto& c : cases) {
            std::string script = kSubmitScript;
            script.replace(script.find("TYPED"), 5, nlohmann::json(c.typed).dump());
            const auto r = evaluate(script);
            EXPECT_EQ(r["result"]["value"], c.sent) << c.typed << " -> " << r.dump();
        }
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

}  // namespace
}  // namespace showdial::testing
