/*
 * Tests what the command line selects: the mode the program runs in, and the port and browser
 * options for serving. Choosing a mode and reading the options are separate calls on the same
 * argument list, and options may stand before or after --serve. The version and the window title
 * that shows it are checked here too.
 */
#include <gtest/gtest.h>

#include "app/modes.h"
#include "app/serve.h"

namespace lm {
namespace {

TEST(Modes, ChoiceFollowsTheFixedPrecedence) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  };
  // From strongest to weakest: selftest, hwcheck, run, serve, and window when none is present.
  // Position does not matter, but the spelling must match exactly, case included.
  const Case cases[] = {
      {{}, Mode::Window},
      {{"lumerra"}, Mode::Window},
      {{"lumerra", "--SELFTEST"}, Mode::Window},
      {{"lumerra", "-hwcheck"}, Mode::Window},
      {{"lumerra", "--hwcheck", "--selftest"}, Mode::SelfTest},
      {{"--selftest"}, Mode::SelfTest},  // the program path counts too
      {{"lumerra", "--serve", "--hwcheck"}, Mode::HardwareCheck},
      {{"lumerra", "--serve", "--run", "single"}, Mode::Run},
      {{"lumerra", "--port", "8080", "--serve"}, Mode::Serve},
      {{"lumerra", "--serve=1"}, Mode::Window},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(choose_mode(c.args), c.mode);
  }
}

TEST(Modes, DisplayVersionAndTitle) {
  // Only a third part of zero is dropped, so 8.0.0 keeps its second zero.
  EXPECT_EQ(display_version("7.7.0"), "7.7");
  EXPECT_EQ(display_version("8.0.0"), "8.0");
  EXPECT_EQ(display_version("7.7.1"), "7.7.1");
  EXPECT_EQ(display_version("7.7"), "7.7");
  EXPECT_EQ(display_version(), "7.7");
  EXPECT_EQ(window_title(""), "Lumerra 7.7 · 使用有问题请联系客服或观看视频教程");
  EXPECT_EQ(window_title("  "), "Lumerra 7.7 · 使用有问题请联系客服或观看视频教程");
  EXPECT_EQ(window_title("诺凡软件 lumerra.example"),
            "Lumerra 7.7 · 诺凡软件 lumerra.example · 使用有问题请联系客服或观看视频教程");
  EXPECT_EQ(window_title(), window_title(LUMERRA_VENDOR_TAG));
}

TEST(Modes, ServeOptions) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    int port;
    bool browser;
  };
  // Port 0 is the result when none is given. The refused rows cover a missing value, one past the
  // top, a negative number and trailing letters; their port and browser columns are not compared.
  const Case cases[] = {
      {{"lumerra", "--serve"}, true, 0, true},
      {{"lumerra", "--serve", "--no-browser"}, true, 0, false},
      {{"lumerra", "--port", "8123", "--serve"}, true, 8123, true},
      {{"lumerra", "--serve", "--port", "65535", "--no-browser"}, true, 65535, false},
      {{"lumerra", "--serve", "--port"}, false, 0, true},
      {{"lumerra", "--serve", "--port", "65536"}, false, 0, true},
      {{"lumerra", "--serve", "--port", "-5"}, false, 0, true},
      {{"lumerra", "--serve", "--port", "80x"}, false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string error;
    const auto options = read_serve_options(c.args, error);
    ASSERT_EQ(options.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(options->port, c.port);
      EXPECT_EQ(options->open_browser, c.browser);
    } else {
      EXPECT_EQ(error, "--port 需要 0 到 65535 之间的端口号");
    }
  }
}

}  // namespace
}  // namespace lm
