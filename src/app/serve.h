#pragma once
// The bridge modes: "--serve [--port N] [--no-browser]", and the window mode for as long as
// the native window is not built in (the page opens in the default browser instead).
#include <optional>
#include <string>
#include <vector>

namespace lm {

struct ServeOptions {
  int port = 0;               // 0: any free port
  bool open_browser = true;
};

// Reads "--port N" and "--no-browser"; an error text for a port that is not 0..65535.
std::optional<ServeOptions> read_serve_options(const std::vector<std::string>& args, std::string& error);

// Serves until SIGINT or SIGTERM (the running job is told to stop and given up to 5 s), or
// until a successful self-update ends the program. Prints exactly one line, the page address
// with its token, once the bridge listens. Answers the exit status.
int run_serve(const ServeOptions& options);

// The windowed start-up in its fixed order; the "window" is the page in the default browser.
int run_windowed();

}  // namespace lm
