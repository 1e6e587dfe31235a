// Running showdial-datasets as a user does, for the command's tests: a migrated database, a
// working folder, the process with exactly the environment given, its exit status and output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pg/pg_harness.hpp"

namespace sd::datasets_command {

namespace fs = std::filesystem;
using Env = std::vector<std::string>;

inline sd::testing::TestDatabase MigratedDatabase() { return sd::testing::PgServer::Get().CreateMigratedDatabase(); }

inline fs::path TempDir(const std::string& name) {
    fs::path dir = fs::temp_directory_path() / ("sd-dscmd-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Spawn starts the command in cwd with exactly env (plus PATH), standard error to errFile.
inline pid_t Spawn(const fs::path& cwd, const Env& env, const std::vector<std::string>& args, const fs::path& errFile) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0) ::_exit(120);
        int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        ::dup2(fd, 1);
        std::vector<std::string> strings = env;
        strings.push_back("PATH=/usr/bin:/bin");
        std::vector<char*> envp, argv;
        for (auto& s : strings) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::string binary = SD_DATASETS_BINARY;
        argv.push_back(binary.data());
        std::vector<std::string> copy = args;
        for (auto& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(121);
    }
    return pid;
}

inline int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Outcome {
    int status;
    std::string output;
};

inline Outcome RunCommand(const fs::path& cwd, const Env& env, const std::vector<std::string>& args = {}) {
    const fs::path err = cwd / "output.txt";
    int status = Wait(Spawn(cwd, env, args, err));
    return {status, ReadFile(err)};
}

}  // namespace sd::datasets_command
