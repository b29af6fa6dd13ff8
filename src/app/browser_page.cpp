#include "app/browser_page.h"

#include <cerrno>
#include <filesystem>

#include "core/paths.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "shell/desktop.h"

namespace lm {
namespace {

// The address holds only digits, letters and "/:?=." (the bridge makes it), so it needs no
// escaping inside an attribute or a script string; anything else is refused all the same.
bool plain_address(const std::string& url) {
  for (char c : url) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '/' || c == ':' || c == '?' || c == '=' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string forwarding_html(const std::string& url) {
  return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\"><title>Lumerra</title>"
         "<script>location.replace(\"" + url + "\")</script><a href=\"" + url + "\">Lumerra</a>";
}

Result<BrowserPage> BrowserPage::write(const std::string& url) {
  if (!plain_address(url)) return fail(platform::error_text(EINVAL));
  const std::string folder = local_dir();
  if (auto made = platform::make_private_dirs(folder); !made) return fail(made.error());
  const std::string path = join_path(folder, "open_" + random_token(16) + ".html");
  if (auto written = platform::write_private_file(path, forwarding_html(url)); !written)
    return fail(written.error());
  return BrowserPage(path);  // from here on the file goes when the page does
}

BrowserPage::BrowserPage(BrowserPage&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

BrowserPage::~BrowserPage() {
  if (!path_.empty()) (void)platform::remove_file(path_);
}

std::string BrowserPage::address() const {
  // A path with a drive ("C:\…", the data folder on Windows) becomes "file:///C:/…".
  if (path_.size() > 2 && path_[1] == ':') {
    std::string rest = path_.substr(2);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return "file:///" + path_.substr(0, 2) + platform::file_uri(rest).substr(std::string("file://").size());
  }
  return platform::file_uri(path_);
}

}  // namespace lm
