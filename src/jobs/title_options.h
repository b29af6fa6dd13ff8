#pragma once
// The title option of the video jobs as a request carries it (member "title"; absent: none).
#include <string>

#include "render/title.h"

namespace lm {

enum class TitleSource {
  None,    // no title
  File,    // the lines of a text file, one per video
  Folder,  // the name of the folder the video's pictures come from
  Stem,    // the stem of the output's name
};

struct TitleOptions {
  TitleSource source = TitleSource::None;
  std::string file;     // the titles file (source File), normalised and absolute
  bool random = false;  // from the file at random without repeats, else in order
  TitleStyle style;
  std::string font;     // a font file the user chose; empty: the system's Chinese font
};

}  // namespace lm
