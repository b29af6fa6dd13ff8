#pragma once
// How a file is named on an ffmpeg or ffprobe command line.
#include <string>

namespace lm {

// "file:" + absolute_path(path), one argument. Without the protocol a name such as
// "concat:x", "http:…" or "-y" would be read as another protocol or as an option; with it,
// the name is always this one file.
std::string file_arg(const std::string& path);

}  // namespace lm
