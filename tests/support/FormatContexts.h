// Owners of the media libraries' format contexts for test code that reads
// or writes files with the libraries directly. The libraries must be loaded.
#pragma once

#include <memory>

#include "media/runtime/LibHandles.h"

namespace quorvel::test {

struct TInputCloser {
  void operator()(AVFormatContext* p) const { avformat.avformat_close_input(&p); }
};
using TInputPtr = std::unique_ptr<AVFormatContext, TInputCloser>;

// An output context with the file it opened, if any.
struct TOutputCloser {
  void operator()(AVFormatContext* p) const {
    avformat.avio_closep(&p->pb);
    avformat.avformat_free_context(p);
  }
};
using TOutputPtr = std::unique_ptr<AVFormatContext, TOutputCloser>;

}  // namespace quorvel::test
