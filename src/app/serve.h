#pragma once
// The bridge mode: "--serve [--port N] [--no-browser]".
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
// with its token, once the bridge listens; the browser, when opened, is given only the address
// of a private file that forwards there (BrowserPage). Answers the exit status.
int run_serve(const ServeOptions& options);

}  // namespace lm
