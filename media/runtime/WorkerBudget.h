// The worker slots of one run, shared by its tasks and by the chunk
// encoders that help a long task with slots no task uses: a run never keeps
// more encoders busy than it was given workers ("Simultaneous conversions",
// --jobs), except that a task starting while helpers finish their current
// chunk may overdraw until they have (helpers take no new chunk then).
//
// Threads: any; every member takes the budget's lock.
#pragma once

#include <mutex>

namespace quorvel {

class TWorkerBudget {
public:
  explicit TWorkerBudget(int ASlots);
  TWorkerBudget(const TWorkerBudget&) = delete;
  TWorkerBudget& operator=(const TWorkerBudget&) = delete;

  int Slots() const { return FSlots; }
  // A task joins the queue; a queued task starts (takes a slot even when
  // helpers hold them all); a started task ends (gives its slot back).
  void TaskQueued();
  void TaskStarted();
  void TaskEnded();
  // A helper's slot for one chunk: false when every slot is in use.
  bool TryBorrow();
  void GiveBack();
  // Whether a long task starting now would get help: fewer tasks wait than
  // there are other slots, so a slot will be free before the task ends.
  bool HelpLikely() const;

private:
  const int FSlots;
  mutable std::mutex FLock;
  int FWaiting = 0;   // queued, not started (FLock)
  int FRunning = 0;   // started tasks (FLock)
  int FBorrowed = 0;  // helpers' slots (FLock)
};

}  // namespace quorvel
