// The event loop: the thread ("player-loop") that owns the SDL surface and
// the overlays. It takes SDL's events — the refresh, the overlay
// allocation, the video mode, resizes and exposures, quit — and calls the
// drawing in VideoDisplay.cpp. Its timer is the refresh thread
// ("player-refresh"), also here: it posts a refresh when the next picture,
// audio display or position report is due, and sleeps until then or until
// it is woken. PushUserEvent and the wake calls are called from any thread;
// the rest of this file runs on these two threads.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "media/player/CustomPlayer.h"
#include "media/runtime/FFUtils.h"
#include "media/runtime/Stubs.h"

namespace quorvel {

// ---- the event loop ----

bool TCustomPlayer::PushUserEvent(int AType, void* AData) {
  if (!FSDL.SDL_PushEvent) return false;
  SDL_Event event{};
  event.type = static_cast<Uint8>(AType);
  event.user.type = static_cast<Uint8>(AType);
  event.user.data1 = AData;
  if (FSDL.SDL_PushEvent(&event) != 0) return false;
  {
    std::lock_guard lock(FPushedLock);
    ++FPushedEvents;
  }
  FPushedCond.notify_one();
  return true;
}

bool TCustomPlayer::WaitEvent(SDL_Event& AEvent) {
  if (!FWindowEvents) {
    for (;;) {
      bool counted = false;
      {
        std::unique_lock lock(FPushedLock);
        // Longer than the idle refresh, so that a playing file's next event
        // normally ends the wait.
        counted = FPushedCond.wait_for(lock, std::chrono::milliseconds(250), [this] { return FPushedEvents > 0; });
        if (counted) --FPushedEvents;
      }
      if (FSDL.SDL_PollEvent(&AEvent) > 0) return true;
      // Counted but not queued: SDL_WaitEvent below took an event that was
      // pushed while it waited, before the pusher counted it. The count ran
      // one ahead; taking it down here brings the loop back to sleeping
      // (else it would stay in SDL_WaitEvent's 10 ms polling for good).
      if (counted) continue;
      // Nothing pushed for a while (paused, or SDL queued an event itself):
      // SDL_WaitEvent returns the next event, or 0 if its queue stopped.
      return FSDL.SDL_WaitEvent(&AEvent) != 0;
    }
  }
  // A window posts events of its own. SDL_WaitEvent would look every 10 ms
  // and so show pictures up to 10 ms late: the player's own events are
  // taken at once, the window's within 5 ms.
  for (;;) {
    {
      std::unique_lock lock(FPushedLock);
      FPushedCond.wait_for(lock, std::chrono::milliseconds(5), [this] { return FPushedEvents > 0; });
      if (FPushedEvents > 0) --FPushedEvents;
    }
    const int got = FSDL.SDL_PollEvent(&AEvent);
    if (got > 0) return true;
    if (got < 0 || !FWindowEvents) return FSDL.SDL_WaitEvent(&AEvent) != 0;
  }
}

void TCustomPlayer::PushQuitEvent(TVideoState* is) { PushUserEvent(kQuitEvent, is); }

void TCustomPlayer::PlayThreadProc() {
  NameThisThread("player-loop");
  SetState(psPlay);
  try {
    for (;;) {
      SDL_Event event{};
      if (!WaitEvent(event)) {
        // SDL's queue is not running (SDL failed underneath): look at it
        // again shortly, and at once when the playback is closed
        // (CloseVideoState wakes this wait).
        std::unique_lock lock(FPushedLock);
        FPushedCond.wait_for(lock, std::chrono::milliseconds(10), [this] { return !FVideoState.load(); });
        event.type = SDL_NOEVENT;
      }
      std::unique_lock<std::timed_mutex> lock(FDataLock);
      TVideoState* is = FVideoState;
      if (!is) {
        ShutdownSDL();
        break;
      }
      bool quit = false;
      switch (event.type) {
        case SDL_QUIT:
        case kQuitEvent:
          CloseAll();
          quit = true;
          break;
        case kRefreshEvent:
          is->refreshes_handled.fetch_add(1, std::memory_order_relaxed);
          RefreshVideo(is, true);
          EndFrameStep(is);
          is->refresh = 0;
          WakeRefresh(is);
          break;
        case kClearEvent:
          ClearPictureArea(is);
          break;
        default:
          HandleVideoEvent(is, event);
          break;
      }
      if (quit) break;
    }
  } catch (const std::exception& e) {
    LogLine(llFatal, "PlayThread Exception: %s", e.what());
    std::lock_guard<std::timed_mutex> lock(FDataLock);
    CloseAll();
  }
  SetState(psStop);
  FStopEvent.Set();
}

bool TCustomPlayer::StepTaken(const TVideoState* is) const {
  return FStep && is->pictures_queued.load() > FStepFrom.load();
}

void TCustomPlayer::EndFrameStep(TVideoState* is) {
  if (!StepTaken(is) || is->paused) return;
  // The step's picture is queued (the video thread holds back the next
  // one): pause again. Under the state lock, so that a step asked
  // meanwhile either moved the mark (and this one is not ended) or comes
  // after the pause (and plays on from it).
  std::lock_guard lock(FStateLock);
  if (FVideoState == is && StepTaken(is) && !is->paused) TogglePlaybackPause();
}

void TCustomPlayer::UpdatePosition() {
  TVideoState* is = FVideoState;
  if (!is || is->IsImage2) return;
  int64_t t;
  const int64_t start = is->StartTime;
  const int64_t duration = is->Duration;
  if (is->video_st.load()) {
    t = std::llround(GetVideoClock(*is) * 1000000) - start;
  } else if (is->audio_st.load()) {
    t = std::llround(GetAudioClock(*is) * 1000000) - start;
    const int64_t audioDuration = is->AudioDuration;
    if (audioDuration > 0 && t >= audioDuration && duration > t) t = duration;
  } else {
    return;
  }
  FCurrentPTS = t;
  if (duration > 0 && t >= duration) {
    t = duration;
    if (FLastPTS != duration) FLastPTS = 0;
  }
  const int64_t last = FLastPTS;
  if (last == AV_NOPTS_VALUE || std::llabs(t - last) > kPositionGranularity) {
    FLastPTS = t;
    bool hasHandler;
    {
      std::lock_guard<std::mutex> lock(FHandlerLock);
      hasHandler = static_cast<bool>(FOnPosition);
    }
    if (hasHandler) FPlayEvent.Post({pekPosition, t});
  }
  if (!is->IsDevice && !is->EventEOF && is->ReachEOF) {
    if (is->video_st.load()) is->EventEOF = 1;
    SetState(psEnd);
  }
  const int64_t playTime = FPlayTime;
  if (playTime != AV_NOPTS_VALUE) {
    const int64_t startTime = Fstart_time;
    const int64_t end = (startTime != AV_NOPTS_VALUE ? startTime : 0) + playTime;
    if (t >= end) {
      switch (FRepeatType.load()) {
        case rtStop:
          Stop(false);
          break;
        case rtLoop:
          if (startTime != AV_NOPTS_VALUE)
            Seek(startTime, 0, false);
          else
            Seek(int64_t{0}, sfAny, false);
          break;
        case rtNone:
          break;
      }
    }
  }
}

// ---- the refresh thread ----

void TCustomPlayer::WakeRefresh(TVideoState* is) { is->refresh_wake.Set(); }

void TCustomPlayer::RefreshNow(TVideoState* is) {
  is->refresh_now = 1;
  is->refresh_wake.Set();
}

int64_t TCustomPlayer::NextRefreshUs(TVideoState* is) const {
  const int64_t last = is->refresh_pushed_us;
  int64_t due = last + int64_t{kIdleRefreshMs} * 1000;
  // The audio display draws every rdftspeed ms; positions are reported at
  // the same pace while somebody listens for them or a play window ends.
  const bool drawsAudio = is->audio_st.load() && is->show_audio != 0 && !FDummyVideo;
  const bool positions = FPositionWanted || FPlayTime != AV_NOPTS_VALUE;
  if (drawsAudio || positions) due = std::min(due, last + int64_t{Frdftspeed} * 1000);
  // A picture when it is due.
  if (is->video_st.load() && is->pictq_size > 0)
    due = std::min(due, static_cast<int64_t>(std::ceil(is->pictq[is->pictq_rindex].target_time * 1000000)));
  return is->refresh_now ? 0 : due;
}

void TCustomPlayer::RefreshThreadProc(TVideoState* is) {
  NameThisThread("player-refresh");
  SetRealTimeThread(true);
  while (!is->abort_request) {
    // Reset before the look at the flags: a wake set after the look is kept.
    is->refresh_wake.Reset();
    int waitMs = kIdleRefreshMs;
    if (is->refresh != 1) {
      const int64_t now = NowUs(*is);
      const int64_t due = NextRefreshUs(is);
      if (due <= now) {
        is->refresh = 1;
        is->refresh_now = 0;
        is->refresh_pushed_us = now;
        // Then the event loop wakes this thread once it has refreshed.
        if (PushUserEvent(kRefreshEvent, is)) continue;
        // Refused (SDL's queue full): nothing is pending, so it is tried
        // again shortly instead of stopping the pictures and positions.
        is->refresh = 0;
        is->refresh_now = 1;
        waitMs = kRefreshPeriodMs;
      } else {
        waitMs = static_cast<int>(std::min<int64_t>((due - now + 999) / 1000, kIdleRefreshMs));
      }
    }
    is->refresh_wake.WaitFor(waitMs);
  }
}

// ---- the handlers of the picture's events ----

void TCustomPlayer::HandleVideoEvent(TVideoState* is, const SDL_Event& AEvent) {
  switch (AEvent.type) {
    case kAllocEvent:
      if (AEvent.user.data1 != is) return;
      OpenVideoMode(is, false);
      AllocPicture(is);
      break;
    case kVideoModeEvent:
      if (!HasSomethingToDraw(is)) return;
      OpenVideoMode(is, true);
      DisplayVideo(is);
      break;
    case SDL_VIDEORESIZE: {
      SDL_Surface* screen =
          FSDL.SDL_SetVideoMode(AEvent.resize.w, AEvent.resize.h, FDummyVideo ? 32 : 0,
                                SDL_HWSURFACE | SDL_RESIZABLE | SDL_ASYNCBLIT | SDL_HWACCEL);
      if (!screen) {
        LogLine(llError, "SDL: could not set video mode.");
        return;
      }
      FScreenWidth = screen->w;
      FScreenHeight = screen->h;
      SetScreen(is, screen);
      if (is->paused) RefreshVideo(is, false);
      break;
    }
    case SDL_VIDEOEXPOSE:
      if (FScreen) RefreshVideo(is, false);
      break;
    default:
      break;
  }
}

}  // namespace quorvel
