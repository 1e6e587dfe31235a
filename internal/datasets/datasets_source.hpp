// The imported daily files as an episode source: a show's title and episodes straight from
// imdb_series and imdb_episodes. The files carry no air dates and no plots, so every episode has
// no date, its year from startYear, an empty plot, and its own title id. A show the tables do not
// hold is NotFound; when nothing was ever imported the source has nothing to say (Skipped).
#pragma once

#include <memory>

#include "internal/sources/source.hpp"
#include "platform/pg/dbtx.hpp"

namespace showdial::datasets {

inline constexpr const char* kSourceName = "datasets";

class DatasetsSource final : public sources::Source {
public:
    // db is the pool (or any executor); statements are prepared once per connection by it.
    explicit DatasetsSource(std::shared_ptr<platform::pg::DBTX> db);

    std::string_view Name() const override { return kSourceName; }
    std::expected<sources::Show, sources::Failure> Fetch(std::string_view ttid) override;

private:
    std::shared_ptr<platform::pg::DBTX> db_;
};

}  // namespace showdial::datasets
