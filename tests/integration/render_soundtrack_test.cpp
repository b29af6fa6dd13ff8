// The music under a video with Debian's ffmpeg: loudness, the fade where a track is cut, and
// the plain mux's bytes whenever neither applies.
#include <gtest/gtest.h>

#include <cmath>

#include "core/text.h"
#include "media/file_arg.h"
#include "media/runner.h"
#include "render/soundtrack.h"
#include "support/jobs_batch_support.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace lm::testing;

class RenderSoundtrack : public ::testing::Test {
 protected:
  // A silent 160x120 video of the given length.
  std::string silent_video(double seconds) {
    const std::string path = root.file("v" + fixed(seconds, 1) + ".mp4");
    if (exists(path)) return path;
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " +
                            shq("testsrc2=s=160x120:r=10:d=" + fixed(seconds, 3)) +
                            " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + shq(path);
    if (sh(cmd) != 0) throw std::runtime_error("fixture ffmpeg failed");
    return path;
  }

  std::string mux(const std::string& audio, double seconds, SoundOptions options,
                  const std::string& name) {
    const std::string out = root.file(name);
    const Status made = mux_audio(settings, silent_video(seconds), audio, seconds, out, 0, options);
    if (!made) ADD_FAILURE() << name << ": " << made.error().text;
    return out;
  }

  TempDir root;
  RenderSettings settings = render_settings(root.path());
};

constexpr SoundOptions kBoth{.fade = true, .loudness = true};

// From a whisper to a blare, Vorbis, MP3 and AAC, cut, looped or whole, one peaky track that
// needs the limiter, and a track whose loud half the video never reaches (so only the part the
// video plays is measured): all reach -14 LUFS within 1 LU, true peak at most -1 dBTP.
TEST_F(RenderSoundtrack, LoudnessReachesThePlatformsLevelFromAnyLevel) {
  struct Case {
    std::string name;
    std::string audio;
    double video_seconds;
  };
  const std::string pad_and_clicks =
      "aevalsrc=0.12*sin(2*PI*220*t)+if(lt(mod(t\\,2)\\,0.002)\\,0.95*sin(2*PI*3000*t)\\,0)"
      ":s=48000:d=12";
  const std::string quiet_then_loud =
      "aevalsrc=(0.3*sin(2*PI*220*t)+0.3*sin(2*PI*330*t))*if(lt(t\\,8)\\,0.05\\,1):s=44100:d=16";
  const Case cases[] = {
      {"quiet ogg, cut", make_music(root.file("quiet.ogg"), 12, -27), 8},
      {"loud mp3, cut", make_music(root.file("loud.mp3"), 12, 8), 8},
      {"quiet mp3, looped", make_music(root.file("short.mp3"), 3, -20), 8},
      {"faint tone, whole", make_audio(root.file("tone.m4a"), "sine=f=1000:d=6,volume=-20dB"), 6},
      {"peaky, limited", make_audio(root.file("peaky.m4a"), pad_and_clicks), 8},
      {"quiet start of a loud track", make_audio(root.file("halves.ogg"), quiet_then_loud), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = mux(c.audio, c.video_seconds, kBoth, "out.mp4");
    EXPECT_TRUE(at_platform_level(out)) << "from " << measured_loudness(c.audio).integrated << " LUFS";
    // The rate and the channels stay the track's, through the limiter's resampling too.
    for (const char* entry : {"sample_rate", "channels"}) {
      EXPECT_EQ(audio_entry(out, entry), audio_entry(c.audio, entry)) << entry;
    }
  }
  EXPECT_TRUE(job_logged(settings.job, "，限幅"));  // the peaky track went through the limiter
}

// The last 1.5 s of a cut track fall steadily to silence; before them the track plays as it
// is. Looped music that the video ends part-way fades the same way.
TEST_F(RenderSoundtrack, ACutTrackFadesToSilence) {
  const std::string tone = make_audio(root.file("tone.wav"), "sine=f=440:d=20,volume=8dB");
  const std::string short_tone = make_audio(root.file("short.wav"), "sine=f=440:d=3,volume=8dB");
  for (const auto& [audio, name] : {std::pair{tone, "cut.mp4"}, std::pair{short_tone, "looped.mp4"}}) {
    SCOPED_TRACE(name);
    const auto levels = rms_per_100ms(mux(audio, 8, {.fade = true, .loudness = false}, name));
    ASSERT_GE(levels.size(), 79u);
    const std::size_t fade_start = 65;  // 6.5 s
    for (std::size_t i = 55; i < fade_start; ++i) EXPECT_NEAR(levels[i], levels[54], 0.5) << i;
    for (std::size_t i = fade_start + 1; i < 80 && i < levels.size(); ++i) {
      EXPECT_LT(levels[i], levels[i - 1]) << i;
    }
    EXPECT_LT(levels[79], -50.0);
  }
}

// Neither option, or a fade where the track ends by itself, or a track too quiet to level:
// the audio stream is the plain mux's, byte for byte.
TEST_F(RenderSoundtrack, OtherwiseTheSoundIsThePlainMuxs) {
  const std::string video = silent_video(6);
  // The mux as it has always been made, written out here so that it cannot drift.
  auto plain = [&](const std::string& audio, double seconds) {
    const std::string out = root.file("plain.mp4");
    const Status made = run_ffmpeg("ffmpeg",
                                   {"-y", "-i", file_arg(video), "-i", file_arg(audio), "-map", "0:v:0",
                                    "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-t",
                                    fixed(seconds, 3), "-movflags", "+faststart", file_arg(out)},
                                   0, {});
    EXPECT_TRUE(made);
    return audio_md5(out);
  };
  const std::string long_song = make_music(root.file("long.mp3"), 12, -10);
  const std::string whole_song = make_music(root.file("whole.ogg"), 6, -10);
  const std::string near_silence = make_audio(root.file("hiss.wav"), "anoisesrc=d=12:a=0.0005");
  struct Case {
    std::string name, audio;
    SoundOptions options;
  };
  const Case cases[] = {
      {"both off, cut", long_song, {}},
      {"fade, ends by itself", whole_song, {.fade = true, .loudness = false}},
      {"nearly silent, cut, no fade", near_silence, {.fade = false, .loudness = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(audio_md5(mux(c.audio, 6, c.options, "out.mp4")), plain(c.audio, 6));
  }
  EXPECT_TRUE(job_logged(settings.job, "[warn] hiss.wav：音乐几乎无声，保持原音量"));
}

}  // namespace
}  // namespace lm
