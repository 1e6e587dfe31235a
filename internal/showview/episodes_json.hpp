// The page's episode list as JSON text, in the one byte form that the page and other tools read:
// an array without whitespace, one object per episode with the keys id, tv_show_id, season,
// episode, released, name, plot, avg_rating, vote_count in that order. Strings escape < > & and
// U+2028 U+2029 as well, so the text can stand inside a page; invalid UTF-8 becomes U+FFFD.
// Ratings are the shortest decimal that reads back as the same 32-bit float.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "internal/sqlc/models.hpp"
#include "platform/error/error.hpp"

namespace showdial::showview {

// EncodeEpisodes fails only for a rating that is not a finite number.
platform::Result<std::string> EncodeEpisodes(std::span<const sqlc::Episode> episodes);

// AppendJSONString writes text as a quoted JSON string with the page-safe escapes above.
void AppendJSONString(std::string& out, std::string_view text);

// AppendFloat32 writes the shortest round-trip decimal of a finite float: plain form from 1e-6 up
// to below 1e21, exponent form (1e-7, 1e+21) outside. Fails for NaN and infinities.
platform::Status AppendFloat32(std::string& out, float value);

// AppendReleased writes a stored date as "YYYY-MM-DD", null, "infinity" or "-infinity".
void AppendReleased(std::string& out, const platform::pg::DbDate& date);

}  // namespace showdial::showview
