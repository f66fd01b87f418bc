#include "media/runtime/WorkerBudget.h"

#include <algorithm>

namespace quorvel {

TWorkerBudget::TWorkerBudget(int ASlots) : FSlots(std::max(ASlots, 1)) {}

void TWorkerBudget::TaskQueued() {
  std::lock_guard<std::mutex> guard(FLock);
  ++FWaiting;
}

void TWorkerBudget::TaskStarted() {
  std::lock_guard<std::mutex> guard(FLock);
  FWaiting = std::max(FWaiting - 1, 0);
  ++FRunning;
}

void TWorkerBudget::TaskEnded() {
  std::lock_guard<std::mutex> guard(FLock);
  FRunning = std::max(FRunning - 1, 0);
}

bool TWorkerBudget::TryBorrow() {
  std::lock_guard<std::mutex> guard(FLock);
  if (FRunning + FBorrowed >= FSlots) return false;
  ++FBorrowed;
  return true;
}

void TWorkerBudget::GiveBack() {
  std::lock_guard<std::mutex> guard(FLock);
  FBorrowed = std::max(FBorrowed - 1, 0);
}

bool TWorkerBudget::HelpLikely() const {
  // Not "a slot is free now": at a batch's start the first task finds the
  // others' slots free for the moment it takes them to start.
  std::lock_guard<std::mutex> guard(FLock);
  return FWaiting < FSlots - 1;
}

}  // namespace quorvel
