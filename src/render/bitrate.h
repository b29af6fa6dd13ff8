#pragma once
// The video bitrate as the user writes it ("6M", "5.5M", "800k", "800000") and as the encoders
// and the clip cache need it: a whole number of bits per second.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lm {

// Bits per second of a bitrate text: digits with an optional fraction, then "k" (thousand) or
// "M" (million) in either case; without a unit the text must be a whole number of bits.
// Surrounding blanks are ignored. Nothing for any other text, for zero, and for values beyond
// 10^18. Fractions below one bit are dropped.
std::optional<std::uint64_t> parse_bitrate(std::string_view text);

// The ffmpeg form of a bitrate text: its bits in decimal, or, for a text parse_bitrate does
// not read, the trimmed text unchanged (ffmpeg then reports it).
std::string bitrate_arg(std::string_view text);

}  // namespace lm
