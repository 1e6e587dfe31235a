// The server's own daily import: with DATASETS_EVERY set (a duration such as "24h"), a thread
// runs the import once at start and then at that interval. Across instances sharing a database
// only one import runs at a time (the import's advisory lock); an instance that finds it taken
// skips that round.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "internal/datasets/importer.hpp"

namespace showdial::datasets {

class BackgroundImport {
public:
    // FromSettings is the server's import of `options` (the database, DATASETS_URL and the
    // proxies), run at start and then every `every` (DATASETS_EVERY), its progress logged. It
    // returns nullptr when `every` is not positive: no import in the server.
    static std::unique_ptr<BackgroundImport> FromSettings(ImportOptions options, std::chrono::nanoseconds every);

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
