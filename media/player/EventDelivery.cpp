// The events thread ("player-events"): delivers the playback's position
// and state events to the application's handlers, on the main thread when
// TriggerEventInMainThread asks so, else on this thread. The playback's
// real-time threads only post into the event ring (FPlayEvent); waiting for
// the main thread is this thread's alone.
#include <type_traits>

#include "media/player/CustomPlayer.h"
#include "media/runtime/FFUtils.h"
#include "media/runtime/MainThread.h"

namespace quorvel {

void TCustomPlayer::EventThreadProc() {
  NameThisThread("player-events");
  // Calls the handler in AHandler (as it is when the call runs) with
  // AValue, on the main thread when asked to.
  const auto deliver = [this](auto TCustomPlayer::*AHandler, auto AValue) {
    const auto call = [this, AHandler, AValue] {
      std::lock_guard delivery(FDeliveryLock);
      std::remove_reference_t<decltype(this->*AHandler)> handler;
      {
        std::lock_guard<std::mutex> lock(FHandlerLock);
        handler = this->*AHandler;
      }
      if (handler) handler(this, AValue);
    };
    try {
      if (FTriggerEventInMainThread)
        CallInMainThread(call);
      else
        call();
    } catch (const std::exception& e) {
      LogLine(llError, "%s", e.what());
    }
  };
  for (;;) {
    DeliverPostedLogLines();
    const TPlayEventItem item = FPlayEvent.Take();
    if (item.Kind == pekPosition) {
      deliver(&TCustomPlayer::FOnPosition, item.Value);
    } else if (item.Kind == pekState) {
      const auto state = static_cast<TPlayState>(item.Value);
      deliver(&TCustomPlayer::FOnState, state);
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
