// A thread of its own that runs posted calls one after another, in the
// order they were posted: an owner's thread for components whose owner has
// no event loop to hand their results to (a command-line program, a test).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace quorvel {

class TSerialThread {
public:
  TSerialThread() = default;
  // Runs what is still queued, then joins the thread.
  ~TSerialThread();
  TSerialThread(const TSerialThread&) = delete;
  TSerialThread& operator=(const TSerialThread&) = delete;

  // Any thread. The thread is started by the first call. An exception ACall
  // throws is dropped: a call handles its own.
  void Post(std::function<void()> ACall);
  // True on the thread that runs the calls.
  bool IsCurrent() const;

private:
  void Execute();

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::function<void()>> FQueue;  // FLock
  bool FClosing = false;                      // FLock
  std::thread FThread;                        // started under FLock
};

}  // namespace quorvel
