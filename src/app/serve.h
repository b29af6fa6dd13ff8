#pragma once
// The bridge mode: "--serve [--port N] [--no-browser]".
#include <optional>
#include <string>
#include <vector>

namespace lm {

struct ServeOptions {
  int port = 0;               // 0: any free port
  bool open_browser = true;
  // The window mode where the program has no window toolkit of its own: the page opens in an
  // app window (never printed), and the program ends once no page has been connected for a
  // few seconds after the first one came, as closing a window ends it.
  bool page_is_the_window = false;
};

// Reads "--port N" and "--no-browser"; an error text for a port that is not 0..65535.
std::optional<ServeOptions> read_serve_options(const std::vector<std::string>& args, std::string& error);

// Serves until SIGINT or SIGTERM (or, for page_is_the_window, until the page is gone) (the running job is told to stop and given up to 5 s), or
// until a successful self-update ends the program. Prints exactly one line, the page address
// with its token, once the bridge listens; the browser, when opened, is given only the address
// of a private file that forwards there (BrowserPage). Answers the exit status.
int run_serve(const ServeOptions& options);

}  // namespace lm
