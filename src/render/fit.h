#pragma once
// How a picture sits in a frame of another shape: cut to fill it ("cover"), whole over a
// blurred, darkened copy of itself that fills the frame ("blur"), whole with black around it
// ("black"), or the first two chosen per picture by how much a cut would lose ("auto"). The
// composition is drawn once per picture, where its work picture (or its still) is made; the
// motion then moves the composed picture as a whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lm {

struct RenderSettings;

enum class Fit { Cover, Blur, Black, Auto };

// The request's names "cover", "blur", "black", "auto", and back.
std::optional<Fit> fit_from_name(std::string_view name);
std::string fit_name(Fit fit);

// The share of a picture's area that covering the frame keeps: 1 when the shapes agree.
// Sizes of 0 count as the frame's own shape.
double cover_kept(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t frame_width,
                  std::uint32_t frame_height);
// The mode a picture of that displayed size takes in that frame: Auto becomes Cover when
// covering keeps at least 70 % of the picture's area, else Blur; the other modes stay.
Fit fit_for_size(Fit fit, std::uint32_t picture_width, std::uint32_t picture_height,
                 std::uint32_t frame_width, std::uint32_t frame_height);
// Whether a picture of that size is shown whole under the (decided) mode: a cover that
// keeps 99 % or more counts as whole, its cut being a few pixels at most.
bool shown_whole(Fit decided, std::uint32_t picture_width, std::uint32_t picture_height,
                 std::uint32_t frame_width, std::uint32_t frame_height);

// The filter text that turns a decoded picture into a frame of width x height (even sides)
// in yuv420p BT.709, composed by a decided mode (Auto is drawn as Cover). The blur's copy is
// blurred with a radius of about a twentieth of the frame's short side.
std::string fit_filter(Fit fit, std::uint32_t width, std::uint32_t height);

// The decided mode of a picture in frames of the given output size under the job's mode:
// only Auto reads the picture's displayed size (one ffprobe run). Errors: the probe's
// (a Cancelled error when stopped).
Result<Fit> picture_fit(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                        std::uint32_t height);

}  // namespace lm
