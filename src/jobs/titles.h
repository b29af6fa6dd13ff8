#pragma once
// The titles of a job's videos: the list a titles file holds, the order they are drawn in,
// the fonts, and the overlay each video is given. Checked at the start of a job so that a
// titled job never makes videos without their titles. Used on one thread at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/result.h"
#include "jobs/title_options.h"
#include "render/decor.h"
#include "render/overlay.h"
#include "render/title_font.h"

namespace lm {

// The titles of a text file: UTF-8 (a byte-order mark allowed), else GB18030; one per line,
// each trimmed, blank lines skipped. Errors (BadInput), naming the page's field:
// "「标题文件」读不到：" + path + "（" + the system's reason + "）",
// "「标题文件」不是 UTF-8 或 GB18030 文本：" + path, "「标题文件」里没有标题：" + path.
Result<std::vector<std::string>> read_title_list(const std::string& path);

// Draws from a list: in order, or at random without a repeat until every title was drawn;
// then the next round begins.
class TitleDeck {
 public:
  TitleDeck(std::vector<std::string> titles, bool random, Rng rng);
  const std::string& next();
  std::size_t size() const { return titles_.size(); }

 private:
  std::vector<std::string> titles_;
  bool random_ = false;
  Rng rng_;
  std::vector<std::size_t> left_;  // this round's indices not drawn yet, in drawing order
};

// The chosen font file first (when there is one), then the system's Chinese fonts, which
// stand in for what it lacks. Errors (BadInput): "「标题字体」无法读取：" + the file + why;
// "系统字体无法读取：" + the file + why; without a chosen font and without a system one,
// "系统里没有找到中文字体，请在「标题字体」里选一个字体文件".
Result<TitleFont> open_title_font(const std::string& chosen);

// A job's titles, ready to draw.
class JobTitles {
 public:
  // Nothing to do for source None. Errors: "请先选择标题文件", read_title_list's and
  // open_title_font's.
  static Result<std::optional<JobTitles>> prepare(const TitleOptions& options);

  // The text of the next video: drawn from the list, or the folder's name or the output's
  // stem as the source says.
  std::string next_text(const std::string& folder, const std::string& stem);
  // The title drawn for a frame size and rate. Errors: fit_title's texts.
  Result<Overlay> overlay(const std::string& text, std::uint32_t width, std::uint32_t height,
                          std::uint32_t fps);

 private:
  JobTitles(TitleOptions options, std::optional<TitleDeck> deck, TitleFont font);
  TitleOptions options_;
  std::optional<TitleDeck> deck_;
  TitleFont font_;
};

// Lays the video's title over its frames, after what its decor already holds (the sticker).
// Nothing to do without titles. Errors: fit_title's texts, for the video's row.
Status add_title(std::optional<JobTitles>& titles, FrameDecor& decor, const std::string& folder,
                 const std::string& stem, std::uint32_t width, std::uint32_t height,
                 std::uint32_t fps);

}  // namespace lm
