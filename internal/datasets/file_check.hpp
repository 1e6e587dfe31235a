// What an import trusts of one file: its header is exactly the expected columns, and a damaged row
// (a wrong column count, an id that is not "tt" and digits, a rating that is not a finite number
// from 0 to 10, a vote count that is not a whole number from 0) is counted, the first few logged
// with their line numbers. A file with more than one damaged row in a thousand, or with no header,
// is not used; one with a header and no row only when the caller allows a shrink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/datasets/progress.hpp"
#include "platform/error/error.hpp"

namespace showdial::datasets {

class FileCheck {
public:
    static constexpr int kLogged = 5;           // damaged rows named in the output
    static constexpr std::uint64_t kPerMille = 1;  // damaged rows allowed per thousand

    FileCheck(std::string_view file, const Progress& progress) : file_(file), progress_(progress) {}

    // Header checks the file's first line (nullptr: the file had none).
    platform::Status Header(const std::string_view* line, std::string_view expected) const;
    // Line is called for every row after the header; Bad for each damaged one, with why.
    void Line() { ++rows_; }
    void Bad(std::string_view why);
    // Finish fails when too many rows were damaged, or when there was none at all and a shrink is
    // not allowed.
    platform::Status Finish(bool allowEmpty) const;

    std::uint64_t Rows() const { return rows_; }
    std::uint64_t Damaged() const { return bad_; }

private:
    std::string file_;
    const Progress& progress_;
    std::uint64_t rows_ = 0;
    std::uint64_t bad_ = 0;
};

// Shown is a field as it may appear in a message: at most 40 bytes, control bytes as '?'.
std::string Shown(std::string_view field);

}  // namespace showdial::datasets
