#pragma once
// How a file is named on an ffmpeg or ffprobe command line.
#include <string>

namespace lm {

// "file:" + absolute_path(path), one argument. Without the protocol a name such as
// "concat:x", "http:…" or "-y" would be read as another protocol or as an option; with it,
// the name is always this one file.
std::string file_arg(const std::string& path);

// The text with the "file:" of file_arg taken off every path in it (a "file:" at the start
// or after a blank, quote or bracket, before an absolute path), so that ffmpeg's messages name
// files as their user knows them.
std::string plain_file_names(std::string text);

}  // namespace lm
