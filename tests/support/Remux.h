// The first audio stream of a file copied packet for packet into another
// container, read and written with the media libraries directly (no
// component under test takes part). The libraries must be loaded.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvel::test {

struct TRemux {
  std::string Format;  // the muxer: "matroska", "mpegts"
  std::vector<std::pair<std::string, std::string>> Metadata;  // the container's
  std::vector<std::pair<std::string, std::string>> Options;   // the muxer's ("live" "1")
};

// Copies ASource's first audio stream into APath as ARemux says. Empty
// when it did, else the step that failed with the library's code.
std::string RemuxAudio(const std::string& ASource, const std::string& APath, const TRemux& ARemux);

}  // namespace quorvel::test
