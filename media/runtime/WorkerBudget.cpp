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
  std::lock_guard<std::mutex> guard(FLock);
  return FRunning + FBorrowed < FSlots || FWaiting < FSlots - 1;
}

}  // namespace quorvel
