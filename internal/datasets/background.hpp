// The server's own daily import: with DATASETS_EVERY set (a duration such as "24h"), a thread
// runs the import once at start and then at that interval. Across instances sharing a database
// only one import runs at a time (the import's advisory lock); an instance that finds it taken
// skips that round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "internal/datasets/importer.hpp"

namespace showdial::datasets {

class BackgroundImport {
public:
    using Lookup = std::function<std::string(std::string_view name)>;  // "" when unset

    // FromSettings reads DATASETS_EVERY, DATASETS_URL and the proxy variables through `lookup`
    // (the environment at start). It returns nullptr when DATASETS_EVERY is empty, and also
    // (with a WARN line) when it is not a positive duration.
    static std::unique_ptr<BackgroundImport> FromSettings(std::string dataSource, const Lookup& lookup);

    BackgroundImport(ImportOptions options, std::chrono::nanoseconds every);
    // Stops the thread; an import in progress runs to its end first.
    ~BackgroundImport();
    BackgroundImport(const BackgroundImport&) = delete;
    BackgroundImport& operator=(const BackgroundImport&) = delete;

    void Start();

private:
    void Run(std::stop_token stop);

    ImportOptions options_;
    std::chrono::nanoseconds every_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

// LogImport runs one import and logs its outcome; the command and the background thread share it.
void LogImport(const ImportOptions& options);

}  // namespace showdial::datasets
