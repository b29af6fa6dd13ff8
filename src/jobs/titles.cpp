/*
 * Gives videos their titles, from a text file, the picture folder's name or the output's stem.
 * JobTitles::prepare does the work that depends on the user's files, reading the list and opening
 * the font, so a bad choice shows before a video is made. After that add_title takes the next text
 * for a video, draws it with the opened font and appends it to that video's overlays. The position
 * in the list lives in the deck, so the order of calls decides which video gets which title.
 */
#include "jobs/titles.h"

#include <fstream>
#include <iterator>

#include "core/text.h"
#include "platform/files.h"
#include "platform/fonts.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

// 16777216 bytes; a file of exactly this size is still accepted.
constexpr std::uint64_t kLargestList = 16u << 20;
const std::string kListField = "「标题文件」";

Result<std::string> list_bytes(const std::string& path) {
  const auto unreadable = [&](const std::string& why) {
    return fail(ErrorKind::BadInput, kListField + "读不到：" + path + "（" + why + "）");
  };
  const auto facts = platform::file_facts(path);
  if (!facts) return unreadable(platform::error_text(facts.error()));
  if (facts->type != platform::FileType::Regular) return unreadable("不是文件");
  // A list of titles is small; anything this large was chosen by mistake.
  if (facts->size > kLargestList) return unreadable("文件太大，不像是标题列表");
  std::ifstream in(platform::native_path(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return unreadable("读取失败");
  return bytes;
}

}  // namespace

Result<std::vector<std::string>> read_title_list(const std::string& path) {
  auto bytes = list_bytes(path);
  if (!bytes) return fail(bytes.error());
  std::string text = std::move(*bytes);
  // The byte order mark is itself valid UTF-8, so it would pass the next test and stay in front of
  // the first title.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  // UTF-8 is tried first because its bytes can often be read as GB18030 too, giving wrong
  // characters without an error.
  if (!is_valid_utf8(text)) {
    auto decoded = platform::decode_gb18030(text);
    if (!decoded) return fail(ErrorKind::BadInput, kListField + "不是 UTF-8 或 GB18030 文本：" + path);
    text = std::move(*decoded);
  }
  std::vector<std::string> titles;
  for (const std::string& line : split(text, '\n')) {
    std::string title = trim(line);
    if (!title.empty()) titles.push_back(std::move(title));
  }
  // An empty list must not reach TitleDeck, whose next() needs at least one title to return.
  if (titles.empty()) return fail(ErrorKind::BadInput, kListField + "里没有标题：" + path);
  return titles;
}

TitleDeck::TitleDeck(std::vector<std::string> titles, bool random, Rng rng)
    : titles_(std::move(titles)), random_(random), rng_(rng) {}

// left_ holds the indexes not yet used in this round. Three titles fill it with 2, 1, 0, so taking
// from the back gives 0, 1, 2, and the fourth call starts a new round. In random mode the erased
// position is drawn instead, which rules out repeats within a round. The reference points into
// titles_ and must not outlive it.
const std::string& TitleDeck::next() {
  if (left_.empty()) {
    for (std::size_t i = titles_.size(); i > 0; --i) left_.push_back(i - 1);  // popped from the back
  }
  std::size_t pick = left_.size() - 1;
  if (random_) pick = rng_.below(left_.size());
  const std::size_t index = left_[pick];
  left_.erase(left_.begin() + static_cast<std::ptrdiff_t>(pick));
  return titles_[index];
}

Result<TitleFont> open_title_font(const std::string& chosen) {
  std::vector<platform::FontFace> faces;
  if (!trim(chosen).empty()) {
    faces.push_back({chosen, 0});
    // Opened alone only to test it, so the error names the chosen font and not the system ones.
    if (auto alone = TitleFont::open(faces); !alone) {
      return fail(ErrorKind::BadInput, "「标题字体」无法读取：" + alone.error().text);
    }
  }
  const auto system = platform::chinese_fonts();
  if (faces.empty() && system.empty()) {
    return fail(ErrorKind::BadInput, "系统里没有找到中文字体，请在「标题字体」里选一个字体文件");
  }
  // The chosen font stays ahead of the system fonts. With one chosen, an empty system list is no
  // error.
  faces.insert(faces.end(), system.begin(), system.end());
  auto font = TitleFont::open(faces);
  if (!font) return fail(ErrorKind::BadInput, "系统字体无法读取：" + font.error().text);
  return font;
}

JobTitles::JobTitles(TitleOptions options, std::optional<TitleDeck> deck, TitleFont font)
    : options_(std::move(options)), deck_(std::move(deck)), font_(std::move(font)) {}

// A good result can still hold nothing, when no title is wanted. A deck is made for the File
// source alone.
Result<std::optional<JobTitles>> JobTitles::prepare(const TitleOptions& options) {
  if (options.source == TitleSource::None) return std::nullopt;
  std::optional<TitleDeck> deck;
  if (options.source == TitleSource::File) {
    if (trim(options.file).empty()) return fail(ErrorKind::BadInput, "请先选择标题文件");
    auto list = read_title_list(options.file);
    if (!list) return fail(list.error());
    deck.emplace(std::move(*list), options.random, Rng::seeded());
  }
  auto font = open_title_font(options.font);
  if (!font) return fail(font.error());
  return JobTitles(options, std::move(deck), std::move(*font));
}

// With the File source each call uses up a title, so it should be called once per video.
std::string JobTitles::next_text(const std::string& folder, const std::string& stem) {
  switch (options_.source) {
    case TitleSource::File: return deck_ ? deck_->next() : std::string();
    case TitleSource::Folder: return folder;
    case TitleSource::Stem: return stem;
    case TitleSource::None: break;
  }
  return {};
}

Result<Overlay> JobTitles::overlay(const std::string& text, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t fps) {
  return title_overlay(font_, text, options_.style, width, height, fps);
}

// The text is taken before it is drawn: if drawing fails, that title is spent and the next video
// gets the one after it. Without a title option this succeeds and leaves decor unchanged.
Status add_title(std::optional<JobTitles>& titles, FrameDecor& decor, const std::string& folder,
                 const std::string& stem, std::uint32_t width, std::uint32_t height,
                 std::uint32_t fps) {
  if (!titles) return {};
  auto overlay = titles->overlay(titles->next_text(folder, stem), width, height, fps);
  if (!overlay) return fail(overlay.error());
  decor.overlays.push_back(std::move(*overlay));
  return {};
}

}  // namespace lm
