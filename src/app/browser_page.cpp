#include "app/browser_page.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.h"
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

Status write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(platform::error_text(errno));
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::string forwarding_html(const std::string& url) {
  return "<!doctype html><meta charset=\"utf-8\"><meta name=\"referrer\" content=\"no-referrer\">"
         "<meta http-equiv=\"refresh\" content=\"0;url=" + url + "\"><title>Lumerra</title>"
         "<script>location.replace(\"" + url + "\")</script><a href=\"" + url + "\">Lumerra</a>";
}

Result<BrowserPage> BrowserPage::write(const std::string& url) {
  if (!plain_address(url)) return fail(platform::error_text(EINVAL));
  const std::string folder = data_dir();
  if (auto made = platform::make_private_dirs(folder); !made) return fail(made.error());
  const std::string path = join_path(folder, "open_" + random_token(16) + ".html");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(platform::error_text(errno));
  BrowserPage page(path);  // from here on the file goes when the page does
  const Status written = write_all(fd, forwarding_html(url));
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (!written) return fail(written.error());
  if (close_error != 0) return fail(platform::error_text(close_error));
  return page;
}

BrowserPage::BrowserPage(BrowserPage&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

BrowserPage::~BrowserPage() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::string BrowserPage::address() const { return file_uri(path_); }

}  // namespace lm
