/*
 * Paints a piece's frames on demand: each next() call has the painter draw every side into its own
 * reused buffer, adds the decor, and hands out one span. A body's span is its painted frame
 * itself, a seam's a stacked copy. encode_feed wires next() into ffmpeg's input hook; the first
 * failure is kept, so later calls stay empty and the cause outlives the run.
 */
#include "render/frame_feed.h"

#include <algorithm>
#include <cstring>

#include "media/runner.h"

namespace lm {

FrameFeed FrameFeed::body(const FeedSide& side, std::uint32_t width, std::uint32_t height,
                          std::int64_t count, const VideoPlace& place) {
  return FrameFeed({side}, width, height, count, place, false);
}

FrameFeed FrameFeed::seam(const FeedSide& left, const FeedSide& right, std::uint32_t width,
                          std::uint32_t height, std::int64_t count, const VideoPlace& place) {
  // Decided once for the whole seam, since pixel_format() and bands() must describe all its frames
  // alike.
  const bool layer = place.decor && place.decor->overlays_show(place.first_frame, count);
  return FrameFeed({left, right}, width, height, count, place, layer);
}

// Members initialise in declaration order, so painted_ takes its size from sides_, which by then
// holds the list moved out of the parameter.
FrameFeed::FrameFeed(std::vector<FeedSide> sides, std::uint32_t width, std::uint32_t height,
                     std::int64_t count, const VideoPlace& place, bool layer)
    : sides_(std::move(sides)),
      width_(width),
      height_(height),
      count_(count),
      place_(place),
      layer_(layer),
      painter_(width, height),
      painted_(sides_.size(), Frame(width, height)) {
  if (layer_) layer_colours_ = Frame(width, height);
}

std::span<const std::uint8_t> FrameFeed::next() {
  if (failure_ || done_ >= count_) return {};
  // The decor counts in the video's frames, the path in its picture's own: with first_frame 100,
  // side.first 20 and done_ 5, the decor gets 105 and the path 25.
  const std::int64_t frame = place_.first_frame + done_;
  for (std::size_t i = 0; i < sides_.size(); ++i) {
    const FeedSide& side = sides_[i];
    if (auto painted = painter_.paint(*side.source, side.path.at(side.first + done_), painted_[i]); !painted) {
      failure_ = painted.error();
      return {};
    }
    if (!place_.decor) continue;
    // A seam's overlays are laid on after ffmpeg's blend; only the fades belong to each side.
    if (sides_.size() == 1) {
      place_.decor->apply(painted_[i], frame);
    } else {
      place_.decor->fade(painted_[i], frame);
    }
  }
  ++done_;
  if (sides_.size() == 1) return painted_.front().bytes();
  if (layer_) {
    std::fill_n(layer_colours_.y(), std::size_t{width_} * height_, std::uint8_t{16});
    // U and V lie next to each other, so width x height / 2 bytes from u() reset both.
    std::fill_n(layer_colours_.u(), std::size_t{width_} * height_ / 2, std::uint8_t{128});
    place_.decor->layer(frame, layer_colours_, layer_alpha_);
  }
  stack();
  return stacked_;
}

// The bands one above the other, plane by plane: every band's plane is a run of whole rows,
// so stacking them is putting the runs one after another.
void FrameFeed::stack() {
  std::vector<const Frame*> bands;
  for (const Frame& f : painted_) bands.push_back(&f);
  if (layer_) bands.push_back(&layer_colours_);
  const std::size_t luma = std::size_t{width_} * height_, chroma = luma / 4;
  // With the layer, each band also has an alpha plane: three 4x2 bands take (8 + 2 x 2 + 8) x 3 =
  // 60 bytes.
  stacked_.resize((luma + 2 * chroma + (layer_ ? luma : 0)) * bands.size());
  std::uint8_t* to = stacked_.data();
  for (const Frame* f : bands) to = std::copy_n(f->y(), luma, to);
  for (const Frame* f : bands) to = std::copy_n(f->u(), chroma, to);
  for (const Frame* f : bands) to = std::copy_n(f->v(), chroma, to);
  if (!layer_) return;
  // The pictures' own bands are opaque; only the layer's alpha is read.
  to = std::fill_n(to, luma * sides_.size(), std::uint8_t{255});
  std::copy_n(layer_alpha_.data(), luma, to);
}

Status encode_feed(const RenderSettings& settings, FrameFeed& feed, const std::vector<std::string>& args,
                   double seconds, long long row, const std::function<void(double)>& progress) {
  RunHooks hooks = job_hooks(settings.job, row);
  if (progress) hooks.on_progress = progress;
  hooks.input = [&feed] { return feed.next(); };
  Status ran = run_ffmpeg(settings.ffmpeg, args, seconds, hooks);
  // Checked even when ffmpeg succeeded, as input that ended early can still give a finished but
  // shorter file. A cancelled run stays Cancelled.
  if (feed.failure() && (ran || ran.error().kind != ErrorKind::Cancelled)) return fail(*feed.failure());
  return ran;
}

}  // namespace lm
