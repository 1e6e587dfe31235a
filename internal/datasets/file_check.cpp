/*
 * Checks one data file while an import reads it, and decides whether the file may be used. Header
 * comes first, then Line for each row, with Bad called after Line for a damaged one, and Finish at
 * the end turns the two counts into a verdict. A failure comes back as a Status, while skipped
 * rows are only reported through Progress.
 */
#include "internal/datasets/file_check.hpp"

namespace showdial::datasets {

std::string Shown(std::string_view field) {
    std::string out;
    for (char c : field.substr(0, 40)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    if (field.size() > 40) out += "...";
    return out;
}

platform::Status FileCheck::Header(const std::string_view* line, std::string_view expected) const {
    if (!line) return platform::Fail(file_ + " is empty (not even a header): the import is not used");
    if (*line != expected) {
        return platform::Fail(file_ + " does not start with the expected header \"" + Shown(expected) +
                              "\" (found \"" + Shown(*line) + "\"): the import is not used");
    }
    return {};
}

void FileCheck::Bad(std::string_view why) {
    ++bad_;
    if (bad_ <= kLogged) {
        // The header is line 1, so the row just counted is line rows_ + 1.
        progress_.Say(file_ + " line " + std::to_string(rows_ + 1) + ": " + std::string(why) + "; row skipped");
    }
}

platform::Status FileCheck::Finish(bool allowEmpty) const {
    // Multiplying keeps this in whole numbers: 1 damaged row in 1000 passes, 1 in 999 fails, and 0
    // of 0 goes on to the check for rows below.
    if (bad_ * 1000 > rows_ * kPerMille) {
        return platform::Fail(file_ + ": " + std::to_string(bad_) + " of " + std::to_string(rows_) +
                              " rows are damaged (more than 0.1 %): the import is not used");
    }
    if (bad_ > kLogged) {
        progress_.Say(file_ + ": " + std::to_string(bad_) + " damaged rows skipped in all");
    }
    if (rows_ == 0 && !allowEmpty) {
        return platform::Fail(file_ + " holds no rows: the import is not used (--allow-shrink imports it anyway)");
    }
    return {};
}

}  // namespace showdial::datasets
