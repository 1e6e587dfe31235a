// The files of deploy/ checked by their own tools: HAProxy's configuration check, systemd's unit
// verifier, the compose file read as YAML, and the container image built where podman or docker
// can build (skipped, saying so, where neither can). Each check is also shown to fail on a broken
// copy, so a pass means something.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kDeploy = fs::path(SD_SOURCE_DIR) / "deploy";

struct Ran {
    int status = -1;
    std::string output;  // standard output and error together
};

// Sh runs a shell command (its words are ours, quoted where they hold paths) and keeps its output.
Ran Sh(const std::string& command) {
    Ran run;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p) return run;
    std::array<char, 4096> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) run.output.append(buf.data(), n);
    const int st = ::pclose(p);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return run;
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class DeployFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "showdial-deploy-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
        return dir_ / name;
    }
    fs::path dir_;
};

TEST_F(DeployFiles, HaproxyAcceptsItsConfigurationAndRefusesABrokenOne) {
    const std::string env = "SHOWDIAL_WEB1=127.0.0.1:18081 SHOWDIAL_WEB2=127.0.0.1:18082 SHOWDIAL_WEB3=127.0.0.1:18083 ";
    const Ran ok = Sh(env + "haproxy -c -f " + Quote((kDeploy / "haproxy.cfg").string()));
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_NE(ok.output.find("Configuration file is valid"), std::string::npos) << ok.output;

    const fs::path broken = Write("haproxy.cfg", Read(kDeploy / "haproxy.cfg") + "\nbackend showdial\n    balance nosuch\n");
    const Ran bad = Sh(env + "haproxy -c -f " + Quote(broken.string()));
    EXPECT_NE(bad.status, 0) << bad.output;
}

TEST_F(DeployFiles, SystemdVerifiesTheUnits) {
    // The units name the installed binaries; here they are the build's.
    const std::string binaries = fs::path(SD_SERVER_BINARY).parent_path().string() + "/";
    std::string units;
    for (const char* name : {"showdial.service", "showdial-datasets.service", "showdial-datasets.timer"}) {
        const std::string text = std::regex_replace(Read(kDeploy / name), std::regex("/usr/local/bin/"), binaries);
        units += " " + Quote(Write(name, text).string());
    }
    const Ran ok = Sh("systemd-analyze verify" + units);
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output, "") << "warnings from systemd-analyze";

    const std::string unit = Read(kDeploy / "showdial.service");
    for (const char* needed : {"LimitNOFILE=", "Restart=on-failure", "KillSignal=SIGTERM", "TimeoutStopSec="}) {
        EXPECT_NE(unit.find(needed), std::string::npos) << needed;
    }
    const fs::path broken = Write("broken.service", "[Service]\nExecStart=/nonexistent/showdial\nRestart=sometimes\n");
    const Ran bad = Sh("systemd-analyze verify " + Quote(broken.string()));
    EXPECT_FALSE(bad.status == 0 && bad.output.empty()) << bad.output;
}

TEST_F(DeployFiles, TheComposeFileHoldsTheWholeArrangement) {
    // Read as YAML (merge keys resolved) and checked for what the arrangement needs.
    const std::string script = R"PY(
import sys, yaml
doc = yaml.safe_load(open(sys.argv[1]))
s = doc["services"]
want = {"db-primary", "db-replica", "web1", "web2", "web3", "haproxy", "datasets"}
assert want <= set(s), sorted(s)
for w in ("web1", "web2", "web3"):
    env = s[w]["environment"]
    assert env["INSTANCE_NAME"] == w, env
    assert "@db-replica:" in env["DATASOURCE_REPLICA"] and "@db-primary:" in env["DATASOURCE"], env
    assert s[w]["build"]["dockerfile"] == "deploy/Containerfile"
assert "pg_basebackup" in open(sys.argv[2]).read()
assert "${POSTGRES_PASSWORD:?" in open(sys.argv[1]).read()
assert "healthcheck" in s["db-primary"]
print("ok")
)PY";
    const fs::path py = Write("check.py", script);
    const Ran ok = Sh("python3 " + Quote(py.string()) + " " + Quote((kDeploy / "compose.yaml").string()) + " " +
                      Quote((kDeploy / "postgres" / "replica-start.sh").string()));
    EXPECT_EQ(ok.status, 0) << ok.output;
    EXPECT_EQ(ok.output, "ok\n");

    const fs::path broken = Write("compose.yaml", "services:\n  web1: {environment: {INSTANCE_NAME: web9}}\n");
    const Ran bad = Sh("python3 " + Quote(py.string()) + " " + Quote(broken.string()) + " " +
                       Quote((kDeploy / "postgres" / "replica-start.sh").string()));
    EXPECT_NE(bad.status, 0) << bad.output;
}

TEST_F(DeployFiles, TheContainerfileBuildsWhereABuilderRuns) {
    const std::string file = Read(kDeploy / "Containerfile");
    for (const char* needed : {R"(^USER showdial$)", R"(^HEALTHCHECK )", R"(/healthz)", R"(^COPY .*views )",
                               R"(^FROM debian:12 AS build$)", R"(showdial-datasets)"}) {
        const std::regex re(needed, std::regex::ECMAScript | std::regex::multiline);
        EXPECT_TRUE(std::regex_search(file, re)) << "missing in Containerfile: " << needed;
    }
    // What the build needs beyond the engine, each missing one a skip that says what to do.
    std::string builder;
    for (const char* tool : {"podman", "docker"}) {
        if (Sh(std::string(tool) + " info >/dev/null").status == 0) {
            builder = tool;
            break;
        }
    }
    if (builder.empty()) GTEST_SKIP() << "neither podman nor docker can build here (no running engine)";
    // Both stages start from Debian 12 images; with no registry to pull them from they must be in
    // the engine's store already (scripts/container-base makes them from the Debian mirror).
    for (const char* base : {"debian:12", "debian:12-slim"}) {
        if (Sh(builder + " image inspect " + base + " >/dev/null").status != 0) {
            GTEST_SKIP() << "no " << base << " image in " << builder
                         << "'s store and no registry to pull one from: scripts/container-base makes both";
        }
    }
    // Both stages install Debian packages, so the build needs the mirror: a network namespace with
    // loopback alone (as the test suite runs in) cannot reach it.
    // /proc/self/net/dev lists this process's namespace's interfaces (/sys/class/net would list those
    // of the namespace sysfs was mounted in).
    bool network = false;
    std::istringstream devices(Read("/proc/self/net/dev"));
    for (std::string line; std::getline(devices, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;  // the two heading lines
        const auto first = line.find_first_not_of(' ');
        network = network || line.substr(first, colon - first) != "lo";
    }
    if (!network) GTEST_SKIP() << "no network but loopback here: the image's build installs Debian packages";
    // A host whose cgroups are in the hybrid layout cannot give a build step a container of its
    // own; podman then runs each step chrooted (the same files, the host's network).
    std::string flags;
    if (builder == "podman") {
        flags = " --pull=never";
        if (Sh("podman run --rm --pull=never debian:12 true").status != 0) flags += " --isolation=chroot";
    }
    const Ran built = Sh(builder + " build -q" + flags +
                         " --build-arg CMAKE_BUILD_PARALLEL_LEVEL=6 -f " + Quote((kDeploy / "Containerfile").string()) +
                         " -t showdial:test " + Quote(SD_SOURCE_DIR));
    ASSERT_EQ(built.status, 0) << built.output;
    // The image runs the server as the unprivileged user, with the views where it reads them.
    const Ran config = Sh(builder + " image inspect --format '{{.Config.User}} {{.Config.WorkingDir}}' showdial:test");
    EXPECT_EQ(config.output, "showdial /srv/showdial\n") << config.output;
}

}  // namespace
