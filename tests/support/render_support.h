#pragma once
// Helpers for the rendering tests: settings pointing at fresh folders, and what ffprobe and
// the file's atoms say about a produced video.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/loudness.h"
#include "render/settings.h"

namespace lm::testing {

// Real ffmpeg/ffprobe from PATH, libx264 at a low bitrate, cache and temp folders under root.
RenderSettings render_settings(const std::string& root, std::uint32_t fps = 10, double zoom = 1.5);

struct VideoInfo {
  std::string codec;
  std::string pix_fmt;
  int width = 0;
  int height = 0;
  double duration = 0;  // of the video stream
  bool has_audio = false;
  double audio_duration = 0;
};
VideoInfo video_info(const std::string& path);

// The video stream's colour tags as "range/matrix/transfer/primaries/" (ffprobe's order);
// "tv/bt709/bt709/bt709/" for everything the program writes.
std::string colour_tags(const std::string& video);

// True when the file's top-level "moov" atom comes before its "mdat" atom.
bool moov_before_mdat(const std::string& path);

// A picture of one flat colour ("0xRRGGBB" or an ffmpeg colour name).
std::string make_solid_picture(const std::string& path, int width, int height,
                               const std::string& color);

struct Rgb {
  int r = 0, g = 0, b = 0;
};
// The mean colour of every decoded frame of the video's first video stream, in order.
std::vector<Rgb> frame_colours(const std::string& path);
// The mean colour of the w x h area at (x, y) of the video's first frame; -1s when unreadable.
Rgb area_colour(const std::string& path, int x, int y, int w, int h);

// Audio from an ffmpeg lavfi source text (aevalsrc=…, sine=…), encoded as the file's
// extension says (.ogg: Vorbis, .mp3: LAME, .m4a: AAC, .wav: PCM).
std::string make_audio(const std::string& path, const std::string& source);
// Something like music: a chord over a decaying bass beat, stereo, 44.1 kHz, moved by
// gain_db from its own level of about -13 LUFS.
std::string make_music(const std::string& path, double seconds, double gain_db);
// What ffmpeg's ebur128 reads in the file's first audio stream.
Loudness measured_loudness(const std::string& path);
// Success when that is the platforms' level: -14 LUFS within 1 LU, true peak at most -1 dBTP.
::testing::AssertionResult at_platform_level(const std::string& path);
// The RMS level in dBFS of every 100 ms of the file's first audio stream, in order (-inf for
// digital silence; a short rest at the end is left out).
std::vector<double> rms_per_100ms(const std::string& path);
// The MD5 of the first audio stream's packets as stored.
std::string audio_md5(const std::string& path);

// Success when the video's first and last frames are black and its mean brightness rises
// frame by frame over its first `frames` frames and falls over its last.
::testing::AssertionResult fades_through_black(const std::string& video, std::size_t frames);

// True when any line collected in the job's log contains the text.
bool job_logged(const JobContext& job, const std::string& text);

}  // namespace lm::testing
