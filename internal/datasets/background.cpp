/*
 * Runs the datasets import on a thread of its own, once at start and again after each wait, and
 * logs how each run ended. FromSettings builds the object, Start launches the thread, and Run
 * alternates between LogImport and a wait that a stop request cuts short. A failed import is only
 * logged, so the next round still takes place.
 */
#include "internal/datasets/background.hpp"

#include "platform/log/log.hpp"

namespace showdial::datasets {
void LogImport(const ImportOptions& options) {
    auto result = RunImport(options);
    if (!result) {
        platform::log::Error("datasets import failed", {{"error", result.error()}});
        return;
    }
    switch (result->outcome) {
        case ImportOutcome::Busy:
            platform::log::Info("datasets import skipped: another import is running");
            break;
        case ImportOutcome::Unchanged:
            platform::log::Info("datasets unchanged: nothing imported");
            break;
        case ImportOutcome::Imported:
            platform::log::Info("datasets imported", {{"series", result->series},
                                                      {"episodes", result->episodes},
                                                      {"seconds", result->seconds},
                                                      {"stored_episodes_updated", result->stored.episodesUpdated},
                                                      {"stored_episodes_added", result->stored.episodesAdded},
                                                      {"ratings", result->ratings},
                                                      {"stored_shows_changed", result->stored.showsChanged},
                                                      {"stored_shows_facts_changed", result->stored.factsChanged}});
            break;
    }
}

std::unique_ptr<BackgroundImport> BackgroundImport::FromSettings(ImportOptions options,
                                                                 std::chrono::nanoseconds every) {
    if (every.count() <= 0) return nullptr;
    // This replaces any progress callback already in the options.
    options.progress = [](std::string_view line) { platform::log::Info("datasets import", {{"state", line}}); };
    options.progressEvery = std::chrono::seconds(30);
    return std::make_unique<BackgroundImport>(std::move(options), every);
}

BackgroundImport::BackgroundImport(ImportOptions options, std::chrono::nanoseconds every)
    : options_(std::move(options)), every_(every) {}

BackgroundImport::~BackgroundImport() {
    // The thread is not joinable if Start was never called, and then there is nothing to stop.
    if (thread_.joinable()) {
        thread_.request_stop();
        wake_.notify_all();
        thread_.join();
    }
}

void BackgroundImport::Start() {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void BackgroundImport::Run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        LogImport(options_);
        std::unique_lock lock(mu_);
        // The predicate is always false, so only the timeout or a stop request ends the wait, not
        // a stray wake-up. The interval counts from the end of an import: with 24 hours and a
        // ten-minute import, runs start 24 hours and ten minutes apart.
        wake_.wait_for(lock, stop, every_, [] { return false; });
    }
}

}  // namespace showdial::datasets
