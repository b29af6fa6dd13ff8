#pragma once
// The fonts this system offers for Chinese text, as files FreeType can open.
#include <string>
#include <vector>

namespace lm::platform {

struct FontFace {
  std::string file;  // UTF-8 path
  int index = 0;     // the face inside a collection (.ttc); 0 for a single font
};

// Best first: the first one draws simplified Chinese (a bold sans face where there is one);
// the others stand in for characters it lacks. Empty when the system has no font for Chinese.
// Linux: fontconfig's match for a sans face for zh-cn; Windows: the fonts every Chinese
// Windows carries in its fonts folder (Microsoft YaHei, SimHei, SimSun). Thread-safe.
std::vector<FontFace> chinese_fonts();

}  // namespace lm::platform
