#pragma once
// The page --serve hands to the browser. Every user of the machine can read a command line,
// so the browser is never given the tokened address: it opens a private file instead, which
// forwards to that address.
#include <string>

#include "core/result.h"

namespace lm {

class BrowserPage {
 public:
  // Writes the forwarding file into the data folder (created private; refused when another
  // user could change it) under a new random name, mode 0600, never through an existing name.
  // The error is the system's text or the data folder's refusal.
  static Result<BrowserPage> write(const std::string& url);
  // Removes the file.
  ~BrowserPage();
  BrowserPage(BrowserPage&& other) noexcept;
  BrowserPage& operator=(BrowserPage&&) = delete;
  BrowserPage(const BrowserPage&) = delete;

  const std::string& path() const { return path_; }
  // "file://" + the percent-encoded path: what the browser is given.
  std::string address() const;

 private:
  explicit BrowserPage(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The forwarding document for url: it moves on at once and carries a plain link as well.
std::string forwarding_html(const std::string& url);

}  // namespace lm
