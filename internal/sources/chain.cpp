/*
 * Picks the configured episode sources and asks them one after another for a show. Build turns the
 * list of names into an ordered chain, and Find walks it, cleaning each result before judging it.
 * The first show with an episode left is returned at once; until then each failure is collected,
 * and the caller gets the whole collection if no source delivers.
 */
#include "internal/sources/chain.hpp"

#include <algorithm>

#include "internal/sources/clean.hpp"
#include "platform/log/log.hpp"

namespace showdial::sources {

namespace log = platform::log;

// Names and Find dereference each entry, so none may be null; Build's lookup skips null sources.
Chain::Chain(std::vector<std::shared_ptr<Source>> sources) : sources_(std::move(sources)) {}

std::shared_ptr<Chain> Chain::Build(const std::vector<std::string>& order,
                                    const std::vector<std::shared_ptr<Source>>& available) {
    std::vector<std::shared_ptr<Source>> picked;
    std::vector<std::string> seen;
    for (const std::string& name : order) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
        // Marked as seen before the lookup, so an unknown name listed twice is logged only once.
        seen.push_back(name);
        auto it = std::find_if(available.begin(), available.end(),
                               [&](const std::shared_ptr<Source>& s) { return s && s->Name() == name; });
        if (it == available.end()) {
            log::Warn("unknown episode source", {{"source", name}});
            continue;
        }
        picked.push_back(*it);
    }
    if (picked.empty()) log::Warn("no episode source: every first sight will fail");
    return std::make_shared<Chain>(std::move(picked));
}

std::vector<std::string> Chain::Names() const {
    std::vector<std::string> names;
    for (const auto& s : sources_) names.emplace_back(s->Name());
    return names;
}

std::expected<Show, ChainFailure> Chain::Find(std::string_view ttid) {
    ChainFailure failure;
    for (const auto& source : sources_) {
        auto found = source->Fetch(ttid);
        if (found) CleanShow(*found, ttid);
        if (found && found->episodes.empty()) {
            // A show without episodes is turned into a failure, which lets the next source have
            // its try.
            found = std::unexpected(Failure{FailureKind::NotFound, "no episode"});
        }
        if (found) {
            found->source = std::string(source->Name());
            log::Info("episodes found",
                      {{"ttid", std::string(ttid)}, {"source", found->source}, {"length", found->episodes.size()}});
            return std::move(*found);
        }
        Failure& f = found.error();
        if (f.kind != FailureKind::Skipped) {
            log::Warn("source failed", {{"ttid", std::string(ttid)},
                                        {"source", std::string(source->Name())},
                                        {"reason", std::string(ReasonWord(f.kind))},
                                        {"error", f.error}});
        }
        // Skipped sources are recorded here too, though not logged. The move comes last because
        // the log line above still reads the error text.
        failure.attempts.push_back(ChainFailure::Attempt{std::string(source->Name()), std::move(f)});
    }
    return std::unexpected(std::move(failure));
}

}  // namespace showdial::sources
