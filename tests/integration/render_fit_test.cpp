// Fit modes on real frames: a picture with a red border in frames of its own and of other shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "render/clip.h"
#include "render/fit.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace lm::testing;

constexpr int kBorder = 40;  // of the 600 or 800 pixels of a picture's side

// Fine teal stripes (a few output pixels apart after scaling, so sharp and blurred differ at
// once) inside a red border; no red anywhere else.
std::string bordered_picture(const std::string& path, int width, int height) {
  const std::string border = "lt(X," + std::to_string(kBorder) + ")+lt(Y," + std::to_string(kBorder) +
                             ")+gte(X,W-" + std::to_string(kBorder) + ")+gte(Y,H-" + std::to_string(kBorder) + ")";
  const std::string geq = "geq=r='if(" + border + ",255,30)':g='if(" + border + ",0,150+60*sin(X/1.3))':b='if(" +
                          border + ",0,150+60*sin(Y/1.3))'";
  EXPECT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i " +
               shq("color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) + ",format=gbrp," + geq) +
               " -frames:v 1 -update 1 " + shq(path)),
            0);
  return path;
}

struct Frame {
  int width = 0, height = 0;
  std::string rgb;
  Rgb at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
  double luma(int x, int y) const {
    const Rgb c = at(x, y);
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
  }
};

Frame first_frame(const std::string& video, int width, int height) {
  return {width, height,
          sh_output("ffmpeg -v error -nostdin -i " + shq(video) + " -frames:v 1 -f rawvideo -pix_fmt rgb24 -")};
}

bool red(const Rgb& c) { return c.r > 150 && c.g < 100 && c.b < 100; }

struct Box {
  int left, top, right, bottom;  // right and bottom exclusive
};

// Mean colour and mean step between neighbouring pixels' luma over a box.
struct Look {
  double r = 0, g = 0, b = 0, step = 0, brightest = 0;
};
Look look(const Frame& f, Box box) {
  Look l;
  double steps = 0;
  int n = 0, pairs = 0;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      const Rgb c = f.at(x, y);
      l.r += c.r, l.g += c.g, l.b += c.b, ++n;
      l.brightest = std::max<double>(l.brightest, std::max({c.r, c.g, c.b}));
      if (x + 1 < box.right) steps += std::abs(f.luma(x + 1, y) - f.luma(x, y)), ++pairs;
      if (y + 1 < box.bottom) steps += std::abs(f.luma(x, y + 1) - f.luma(x, y)), ++pairs;
    }
  }
  l.r /= n, l.g /= n, l.b /= n, l.step = steps / std::max(pairs, 1);
  return l;
}

struct Shape {
  const char* name;
  int pw, ph, fw, fh;
};

// Where the picture lands in the frame: whole and centred, or covering it and centred.
struct Placed {
  double left, top, right, bottom, scale;
};
Placed placed(const Shape& s, bool whole) {
  const double sx = static_cast<double>(s.fw) / s.pw, sy = static_cast<double>(s.fh) / s.ph;
  const double k = whole ? std::min(sx, sy) : std::max(sx, sy);
  const double w = s.pw * k, h = s.ph * k;
  return {(s.fw - w) / 2, (s.fh - h) / 2, (s.fw + w) / 2, (s.fh + h) / 2, k};
}

// Each side of the picture inside the frame shows its border; a side beyond the frame is cut,
// and the frame's edge there shows the picture's inside.
void expect_border(const Frame& f, const Shape& s, const Placed& p) {
  const int mx = s.fw / 2, my = s.fh / 2;
  const double in = kBorder * p.scale / 2;
  const struct {
    const char* side;
    bool inside;
    int x, y;
  } probes[] = {
      {"left", p.left > -0.5, p.left > -0.5 ? static_cast<int>(p.left + in) : 2, my},
      {"right", p.right < s.fw + 0.5, p.right < s.fw + 0.5 ? static_cast<int>(p.right - in) : s.fw - 3, my},
      {"top", p.top > -0.5, mx, p.top > -0.5 ? static_cast<int>(p.top + in) : 2},
      {"bottom", p.bottom < s.fh + 0.5, mx, p.bottom < s.fh + 0.5 ? static_cast<int>(p.bottom - in) : s.fh - 3},
  };
  for (const auto& probe : probes) {
    EXPECT_EQ(red(f.at(probe.x, probe.y)), probe.inside)
        << probe.side << " border at " << probe.x << "," << probe.y << (probe.inside ? " hidden" : " shown");
  }
}

// The two bands beside a whole picture of another shape, a few pixels clear of its edges.
std::vector<Box> bands(const Shape& s, const Placed& p) {
  if (p.top > 4) {
    return {{0, 0, s.fw, static_cast<int>(p.top) - 3}, {0, static_cast<int>(p.bottom) + 3, s.fw, s.fh}};
  }
  if (p.left > 4) {
    return {{0, 0, static_cast<int>(p.left) - 3, s.fh}, {static_cast<int>(p.right) + 3, 0, s.fw, s.fh}};
  }
  return {};
}

class RenderFitReal : public ::testing::Test {
 protected:
  TempDir root;
  ScopedEnv appdata{"APPDATA", root.path()};
  RenderSettings settings = render_settings(root.path(), 10, 1.5);
};

// The first frame of a moving clip (zoom-in starts at the whole work picture) and of a still.
TEST_F(RenderFitReal, EachModePlacesThePictureAndFillsTheRest) {
  const Shape shapes[] = {
      {"4:3 into 9:16", 800, 600, 270, 480},
      {"3:4 into 16:9", 600, 800, 480, 270},
      {"16:9 into 16:9", 800, 450, 480, 270},
  };
  for (const Shape& s : shapes) {
    const std::string picture =
        bordered_picture(root.file(std::to_string(s.pw) + "x" + std::to_string(s.ph) + ".png"), s.pw, s.ph);
    // The stripes inside the picture, for the sharpness the blurred copy must lack.
    const Placed own = placed(s, true);
    const int cx = s.fw / 2, cy = s.fh / 2, reach = static_cast<int>(std::min(own.right - own.left, own.bottom - own.top) / 4);
    const double sharp = look(first_frame(picture, s.pw, s.ph), {s.pw / 2 - 50, s.ph / 2 - 50, s.pw / 2 + 50, s.ph / 2 + 50}).step;
    ASSERT_GT(sharp, 8);
    for (const Fit fit : {Fit::Cover, Fit::Blur, Fit::Black, Fit::Auto}) {
      const Fit decided = fit_for_size(fit, s.pw, s.ph, s.fw, s.fh);
      settings.fit = fit;
      for (const std::string effect : {"zoom-in", ""}) {
        SCOPED_TRACE(std::string(s.name) + ", " + fit_name(fit) + ", effect '" + effect + "'");
        const std::string clip = root.file("clip.mp4");
        ASSERT_TRUE(render_clip(settings, picture, s.fw, s.fh, 0.3, effect, clip));
        const Frame f = first_frame(clip, s.fw, s.fh);
        ASSERT_EQ(f.rgb.size(), static_cast<std::size_t>(s.fw) * s.fh * 3);
        const Placed p = placed(s, decided != Fit::Cover);
        expect_border(f, s, p);
        EXPECT_GT(look(f, {cx - reach, cy - reach, cx + reach, cy + reach}).step, 4) << "the picture stays sharp";
        for (const Box& band : bands(s, p)) {
          const Look l = look(f, band);
          if (decided == Fit::Black) {
            EXPECT_LT(l.brightest, 40) << "black bands";
            continue;
          }
          // A smooth copy in the picture's own colours: mostly its teal inside, darkened.
          EXPECT_GT(std::min(l.g, l.b), 60) << l.r << "," << l.g << "," << l.b;
          EXPECT_LT(l.step, 1.0) << "blurred";
        }
      }
    }
  }
}

// Auto reads the picture's displayed size: a sideways-stored photo counts upright.
TEST_F(RenderFitReal, AutoDecidesPerPictureAtTheThreshold) {
  const struct {
    int width, height;
    bool sideways;
    Fit decided;
  } cases[] = {
      {700, 1000, false, Fit::Cover},  // covering a square keeps 70 %
      {698, 1000, false, Fit::Blur},
      {1000, 700, true, Fit::Cover},   // stored 1000x700, shown 700x1000
      {1000, 698, true, Fit::Blur},
  };
  settings.fit = Fit::Auto;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.sideways ? " sideways" : ""));
    const std::string picture = root.file("p.jpg");
    make_picture(picture, c.width, c.height);
    if (c.sideways) {
      ASSERT_EQ(sh("exiftool -q -overwrite_original -Orientation=6 -n " + shq(picture)), 0);
    }
    const auto fit = picture_fit(settings, picture, 320, 320);
    ASSERT_TRUE(fit) << fit.error().text;
    EXPECT_EQ(*fit, c.decided);
  }
  // Only auto reads the picture; a picture it cannot read is the clip's failure.
  const std::string text = root.file("text.jpg");
  write_file(text, "not a picture");
  const auto unread = picture_fit(settings, text, 320, 320);
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().kind, ErrorKind::Cancelled);
  settings.fit = Fit::Black;
  EXPECT_EQ(picture_fit(settings, text, 320, 320), Fit::Black);
}

}  // namespace
}  // namespace lm
