#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render/clip.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace lm::testing;

constexpr int kWidth = 320, kHeight = 240, kFps = 10;
constexpr double kZoom = 1.5, kSeconds = 1.0;

// A fine pattern of waves along both axes (periods of a few output pixels after scaling), so
// that a shift or a scale of a fraction of a pixel changes every row and column.
std::string pattern_picture(const std::string& path) {
  const std::string lum = "128+30*sin(X/4.1)+25*sin(X/9.7+1)+20*sin(X/2.3)+30*sin(Y/4.3)+25*sin(Y/8.9)";
  EXPECT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i " + shq("color=c=gray:s=960x720,format=gray") +
               " -vf " + shq("geq=lum='" + lum + "'") + " -frames:v 1 -update 1 " + shq(path)),
            0);
  return path;
}

// The mean of each column (or row) of every decoded frame, the mean taken out: the pattern is a
// sum of a part along x and a part along y, so each profile follows the motion along its axis.
std::vector<std::vector<double>> profiles(const std::string& video, bool columns) {
  const std::string raw = sh_output("ffmpeg -v error -nostdin -i " + shq(video) + " -f rawvideo -pix_fmt gray -");
  const std::size_t frame = static_cast<std::size_t>(kWidth) * kHeight;
  std::vector<std::vector<double>> out;
  for (std::size_t at = 0; at + frame <= raw.size(); at += frame) {
    std::vector<double> p(columns ? kWidth : kHeight, 0.0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        p[static_cast<std::size_t>(columns ? x : y)] += static_cast<unsigned char>(raw[at + y * kWidth + x]);
      }
    }
    double mean = 0;
    for (double v : p) mean += v / static_cast<double>(p.size());
    for (double& v : p) v -= mean;
    out.push_back(std::move(p));
  }
  return out;
}

double sample(const std::vector<double>& p, double at) {
  const double clamped = std::clamp(at, 0.0, static_cast<double>(p.size() - 1) - 1e-9);
  const auto i = static_cast<std::size_t>(clamped);
  const double f = clamped - static_cast<double>(i);
  return p[i] * (1 - f) + p[i + 1] * f;
}

// Mismatch of b against a moved by `shift` and scaled by `scale` about the centre, over the middle
// of the profile (its ends hold content that enters or leaves the frame).
double misfit(const std::vector<double>& a, const std::vector<double>& b, double shift, double scale) {
  const double c = (static_cast<double>(a.size()) - 1) / 2;
  double sum = 0;
  for (std::size_t i = a.size() / 8; i < a.size() - a.size() / 8; ++i) {
    const double d = sample(a, c + (static_cast<double>(i) - c) / scale + shift) - b[i];
    sum += d * d;
  }
  return sum;
}

// The value of one parameter (shift, or the scale's displacement at the frame's edge) that best
// explains b from a: a search in steps of 1/100 pixel around the planned value.
double measured(const std::vector<double>& a, const std::vector<double>& b, double plan, bool zoom) {
  const double edge = static_cast<double>(a.size()) / 2;
  double best = plan, best_err = INFINITY;
  for (double v = plan - 2; v <= plan + 2; v += 0.01) {
    const double err = zoom ? misfit(a, b, 0, 1 + v / edge) : misfit(a, b, v, 1);
    if (err < best_err) best_err = err, best = v;
  }
  return best;
}

struct Effect {
  const char* id;
  bool columns;  // the axis that moves (columns: along x)
  bool zoom;
  int sign;      // +1 when content moves toward lower coordinates (or grows), -1 otherwise
};

class RenderMotionReal : public ::testing::TestWithParam<Effect> {
 protected:
  TempDir root;
  ScopedEnv appdata{"APPDATA", root.path()};
  RenderSettings settings = render_settings(root.path(), kFps, kZoom);
};

// Every step between consecutive frames goes the planned way, by the planned amount, to a small
// fraction of a pixel (whole-pixel placement missed by up to a pixel on this clip).
TEST_P(RenderMotionReal, ConsecutiveFramesFollowThePlannedPath) {
  const Effect e = GetParam();
  // The bitrate is only a ceiling: the quality that keeps sub-pixel steps measurable comes
  // from the encoder's own quality setting.
  settings.bitrate = "4M";
  settings.encoder.opts = {"-preset", "ultrafast", "-crf", "12"};
  const std::string clip = root.file("clip.mp4");
  ASSERT_TRUE(render_clip(settings, pattern_picture(root.file("p.png")), kWidth, kHeight, kSeconds, e.id, clip));
  const auto frames = profiles(clip, e.columns);
  const int n = static_cast<int>(kSeconds * kFps);
  ASSERT_EQ(static_cast<int>(frames.size()), n);
  const double side = e.columns ? kWidth : kHeight;
  for (int i = 1; i < n; ++i) {
    double plan = 0;
    if (e.zoom) {
      auto z = [&](int k) { return e.sign > 0 ? 1 + (kZoom - 1) * k / (n - 1) : kZoom - (kZoom - 1) * k / (n - 1); };
      plan = (z(i) / z(i - 1) - 1) * side / 2;  // displacement of the frame's edge
    } else {
      plan = e.sign * (kZoom - 1) * side / (n - 1);
    }
    const double got = measured(frames[static_cast<std::size_t>(i - 1)], frames[static_cast<std::size_t>(i)], plan, e.zoom);
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_GT(got * (plan > 0 ? 1 : -1), 0.0);
    EXPECT_NEAR(got, plan, 0.2);
  }
}

INSTANTIATE_TEST_SUITE_P(SixEffects, RenderMotionReal,
                         ::testing::Values(Effect{"zoom-in", true, true, 1}, Effect{"zoom-out", true, true, -1},
                                           Effect{"pan-left", true, false, 1}, Effect{"pan-right", true, false, -1},
                                           Effect{"pan-down", false, false, 1}, Effect{"pan-up", false, false, -1}),
                         [](const auto& info) {
                           std::string name = info.param.id;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

}  // namespace
}  // namespace lm
