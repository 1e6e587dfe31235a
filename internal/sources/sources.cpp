// The words of failure kinds and the chain's verdict.
#include <algorithm>

#include "internal/sources/source.hpp"

namespace showdial::sources {

std::string_view ReasonWord(FailureKind kind) {
    switch (kind) {
        case FailureKind::Blocked:
            return "blocked";
        case FailureKind::NotFound:
            return "not_found";
        case FailureKind::Unavailable:
            return "unavailable";
        case FailureKind::Skipped:
            return "skipped";
    }
    // Reached only by a value outside the four enumerators, which a cast can produce.
    return "unavailable";
}

bool ChainFailure::AllNotFound() const {
    // Stays false for an empty or wholly skipped list, which therefore gives false. NotFound with
    // Skipped gives true; NotFound with Blocked gives false.
    bool asked = false;
    for (const Attempt& a : attempts) {
        if (a.failure.kind == FailureKind::Skipped) continue;
        if (a.failure.kind != FailureKind::NotFound) return false;
        asked = true;
    }
    return asked;
}

}  // namespace showdial::sources
