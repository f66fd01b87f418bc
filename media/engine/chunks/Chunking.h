// How one output may be encoded in parallel chunks (see ChunkedEncoder.h):
// what a task's options carry.
#pragma once

#include <cstdint>
#include <memory>

namespace quorvel {

class TWorkerBudget;

struct TChunking {
  // At most this many chunks encoded at once; below 2 the output is
  // encoded as one piece.
  int Workers = 0;
  // Each chunk's length in samples, rounded up to whole frames; 0: about
  // forty seconds.
  int64_t ChunkSamples = 0;
  // Slots shared with the run's other tasks: every worker but the first
  // encodes a chunk only while it holds one, and the output is split only
  // when help is likely (TWorkerBudget::HelpLikely). Null: all workers are
  // this output's.
  std::shared_ptr<TWorkerBudget> Budget;
  // For tests of what follows a failed join: the first seam fails its
  // checks.
  bool BreakFirstSeam = false;
};

}  // namespace quorvel
