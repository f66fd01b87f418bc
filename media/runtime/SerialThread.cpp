#include "media/runtime/SerialThread.h"

#include <utility>

namespace quorvel {

TSerialThread::~TSerialThread() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FClosing = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TSerialThread::Post(std::function<void()> ACall) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.push_back(std::move(ACall));
    if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
  }
  FChanged.notify_all();
}

bool TSerialThread::IsCurrent() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FThread.get_id() == std::this_thread::get_id();
}

void TSerialThread::Execute() {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    FChanged.wait(lock, [this] { return FClosing || !FQueue.empty(); });
    if (FQueue.empty()) return;  // closing, and nothing left to run
    std::function<void()> call = std::move(FQueue.front());
    FQueue.pop_front();
    lock.unlock();
    try {
      call();
    } catch (...) {
      // Nobody above this thread could take it.
    }
    call = nullptr;  // what it captured goes before the next call runs
    lock.lock();
  }
}

}  // namespace quorvel
