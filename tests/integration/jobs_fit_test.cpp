// The requested fit mode reaches the pictures of both video jobs.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/jobs_batch_support.h"
#include "support/render_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

// The mean red of the top rows of a video's first frame (90 pixels wide).
int top_red(const std::string& video) {
  const std::string rgb = sh_output("ffmpeg -v error -nostdin -i " + shq(video) +
                                    " -frames:v 1 -vf crop=90:20:0:0 -f rawvideo -pix_fmt rgb24 -");
  if (rgb.size() != 90 * 20 * 3) return -1;
  long sum = 0;
  for (std::size_t i = 0; i < rgb.size(); i += 3) sum += static_cast<unsigned char>(rgb[i]);
  return static_cast<int>(sum / (90 * 20));
}

// A red landscape picture in a vertical frame: filled under "cover", between black bands
// under "black"; the images-to-video job moves it, the per-folder job holds it still.
TEST(JobsFit, TheRequestedModeReachesBothJobs) {
  for (const Fit fit : {Fit::Cover, Fit::Black}) {
    SCOPED_TRACE(fit_name(fit));
    JobFolders f;
    make_solid_picture(f.pictures() + "/a.png", 160, 120, "red");
    SingleRequest single = tiny_single(f, "fixed");
    single.encode.width = 90;
    single.encode.height = 160;
    single.encode.fit = fit;
    const JobRun made = run_single(single);
    ASSERT_TRUE(made.result) << made.result.error().text;
    ASSERT_EQ(made.result->produced, 1u);

    const std::string source = f.file("folders");
    fs::create_directories(source + "/set");
    make_solid_picture(source + "/set/a.png", 160, 120, "red");
    MultiRequest multi = tiny_multi(source, f.file("multi-out"));
    multi.width = 90;
    multi.height = 160;
    multi.fit = fit;
    const JobRun held = run_multi(multi);
    ASSERT_TRUE(held.result) << held.result.error().text;

    for (const std::string& video : {f.output() + "/a_0.mp4", f.file("multi-out") + "/set.mp4"}) {
      const int red = top_red(video);
      if (fit == Fit::Cover) {
        EXPECT_GT(red, 200) << video;
      } else {
        EXPECT_LT(red, 30) << video;
      }
    }
  }
}

}  // namespace
}  // namespace lm
