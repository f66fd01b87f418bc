// The events thread ("player-events"): delivers the playback's position
// and state events to the application's handlers, on the main thread when
// TriggerEventInMainThread asks so, else on this thread. The playback's
// real-time threads only post into the event ring (FPlayEvent); waiting for
// the main thread is this thread's alone.
#include "media/player/CustomPlayer.h"
#include "media/runtime/FFUtils.h"
#include "media/runtime/MainThread.h"

namespace quorvel {

void TCustomPlayer::EventThreadProc() {
  NameThisThread("player-events");
  const auto deliver = [this](const std::function<void()>& ACall) {
    try {
      if (FTriggerEventInMainThread)
        CallInMainThread(ACall);
      else
        ACall();
    } catch (const std::exception& e) {
      LogLine(llError, "%s", e.what());
    }
  };
  for (;;) {
    DeliverPostedLogLines();
    const TPlayEventItem item = FPlayEvent.Take();
    if (item.Kind == pekPosition) {
      const int64_t pts = item.Value;
      deliver([this, pts] {
        std::lock_guard delivery(FDeliveryLock);
        TPositionEvent handler;
        {
          std::lock_guard<std::mutex> lock(FHandlerLock);
          handler = FOnPosition;
        }
        if (handler) handler(this, pts);
      });
    } else if (item.Kind == pekState) {
      const auto state = static_cast<TPlayState>(item.Value);
      deliver([this, state] {
        std::lock_guard delivery(FDeliveryLock);
        TPlayStateEvent handler;
        {
          std::lock_guard<std::mutex> lock(FHandlerLock);
          handler = FOnState;
        }
        if (handler) handler(this, state);
      });
      // The end of the playback ends the thread, unless a handler opened
      // the next one on it.
      if (state == psStop && !FEventThreadReused.exchange(false)) break;
    } else if (item.Kind == pekEndThread) {
      if (!FEventThreadReused.exchange(false)) break;
    } else {
      // Terminated: what was queued has been delivered.
      if (FEventThreadTerminated) break;
      FPlayEvent.WaitFor(100);
    }
  }
  DeliverPostedLogLines();
  FEventThreadDone.Set();
}

}  // namespace quorvel
