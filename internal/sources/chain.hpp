// The chain of episode sources asked on a first sight: in the order EPISODE_SOURCES names them,
// the first that yields at least one episode wins. Every source that fails is logged at WARN
// "source failed" with ttid, source, reason and error; a skipped source (nothing to consult)
// counts for nothing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "internal/sources/source.hpp"

namespace showdial::sources {

class Chain final : public EpisodeFinder {
public:
    explicit Chain(std::vector<std::shared_ptr<Source>> sources);

    // Build picks from `available` by name, in `order`. A name that no available source has is
    // logged at WARN "unknown episode source" once, here, and left out; so is a repeated name.
    static std::shared_ptr<Chain> Build(const std::vector<std::string>& order,
                                        const std::vector<std::shared_ptr<Source>>& available);

    std::expected<Show, ChainFailure> Find(std::string_view ttid) override;

    // The names of the sources asked, in order.
    std::vector<std::string> Names() const;

private:
    std::vector<std::shared_ptr<Source>> sources_;
};

}  // namespace showdial::sources
