// The player's control surface: creation, the libraries, Open and Stop, the
// controls and the state, seeking, the stream switch, the read and display
// options, the current frame. Everything here runs on the caller's thread
// (the application's, normally the main thread) and hands work to the
// playback's threads through the video state, their events and their
// wakes; each of those threads has its file: ReadThread.cpp (the read
// thread), AudioOutput.cpp (SDL's audio callback), VideoDecode.cpp (the
// video and subtitle threads), EventLoop.cpp and VideoDisplay.cpp (the
// event loop and its refresh thread), EventDelivery.cpp (the events
// thread). SetState and UpdatePosition are called from the playback's
// threads too; they only post.
#include <chrono>
#include <cmath>
#include <cstring>

#include "media/player/CustomPlayer.h"
#include "media/runtime/Exception.h"
#include "media/runtime/FFUtils.h"
#include "media/runtime/Format.h"
#include "media/runtime/MainThread.h"
#include "media/runtime/Stubs.h"
#include "media/runtime/UnicodeProtocol.h"

namespace quorvel {

namespace {

// What the flush packet's data points to: a marker, never media.
const uint8_t kFlushMarker[] = "FLUSH";

}  // namespace

// ---- creation ----

TCustomPlayer::TCustomPlayer(TObject* /*AOwner*/) : TFFBaseComponent("3.0"), FDecoder(std::make_unique<TFFDecoder>()) {
  FFlushPkt.data = const_cast<uint8_t*>(kFlushMarker);
}

TCustomPlayer::~TCustomPlayer() {
  SetOnPosition(nullptr);
  SetOnState(nullptr);
  SetOnAudioHook(nullptr);
  Stop(true);
  EndEventThread();
  RetireFormatContext();
  DeliverPostedLogLines();
}

// ---- libraries ----

bool TCustomPlayer::AVLibLoaded() const { return quorvel::AVLibLoaded(kLibraries); }

bool TCustomPlayer::LoadAVLib(const std::string& APath, bool AAutoLoadSDL) {
  std::string error;
  if (!quorvel::LoadAVLib(kLibraries, APath, error)) {
    SetLastErrMsg(error);
    return false;
  }
  return AAutoLoadSDL ? LoadSDLLib(APath, "libSDL-1.2.so.0") : true;
}

void TCustomPlayer::UnloadAVLib() { quorvel::UnloadAVLib(kLibraries); }

bool TCustomPlayer::LoadSDLLib(const std::string& APath, const std::string& AFile) {
  // The playback's threads call through the entry table and the library
  // until the event loop has shut SDL down: neither may change under them.
  if (FVideoState.load() || !FStopEvent.IsSet()) {
    SetLastErrMsg("SDL cannot be loaded while a file plays: stop the playback first.");
    return false;
  }
  if (FSDLLoader.Load(APath, AFile)) {
    FSDL = FSDLLoader.Entries();
    return true;
  }
  FSDL = TSDLStubs{};
  SetLastErrMsg(FSDLLoader.LastErrMsg());
  return false;
}

void TCustomPlayer::UnloadSDLLib() {
  Stop(true);
  FSDL = TSDLStubs{};
  FSDLLoader.Unload();
}

// ---- texts ----

std::string TCustomPlayer::LastErrMsg() const {
  std::lock_guard<std::mutex> lock(FErrLock);
  return FLastErrMsg;
}

void TCustomPlayer::SetLastErrMsg(const std::string& AMsg) {
  std::lock_guard<std::mutex> lock(FErrLock);
  FLastErrMsg = AMsg;
}

void TCustomPlayer::Report(const std::string& AMsg) {
  SetLastErrMsg(AMsg);
  FFLogger().Log(this, llError, AMsg);
}

void TCustomPlayer::Report(const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string text = FormatV(AFormat, args);
  va_end(args);
  Report(text);
}

void TCustomPlayer::LogLine(TLogLevel ALevel, const char* AFormat, ...) {
  va_list args;
  va_start(args, AFormat);
  std::string text = FormatV(AFormat, args);
  va_end(args);
  FFLogger().Log(this, ALevel, text);
}

// ---- waiting on the main thread ----

namespace {

// What the player's waits do between their slices: the main thread hands
// out the lines the player's real-time threads queued.
void DeliverQueuedLines() {
  if (IsMainThread()) DeliverPostedLogLines();
}

}  // namespace

// ---- state ----

bool TCustomPlayer::Paused() const {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  return !is || is->paused;
}

int64_t TCustomPlayer::Duration() const {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  return is ? is->Duration.load() : -1;
}

TAudioOutFormat TCustomPlayer::AudioOutFormat() const {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  return is && is->audio_st.load() ? is->audio_out : TAudioOutFormat{};
}

void TCustomPlayer::SetShowAudio(TShowAudio AValue) {
  FShowAudio = AValue;
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (is && is->audio_st.load() && !FDisableDisplay) is->show_audio = AValue;
}

void TCustomPlayer::SetOnFileOpen(TFileOpenEvent AValue) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnFileOpen = std::move(AValue);
}
void TCustomPlayer::SetOnPosition(TPositionEvent AValue) {
  std::lock_guard delivery(FDeliveryLock);
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FPositionWanted = static_cast<bool>(AValue);
  FOnPosition = std::move(AValue);
}
void TCustomPlayer::SetOnState(TPlayStateEvent AValue) {
  std::lock_guard delivery(FDeliveryLock);
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnState = std::move(AValue);
}
void TCustomPlayer::SetOnBeforeFindStreamInfo(TPlayerBeforeFindStreamInfoEvent AValue) {
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnBeforeFindStreamInfo = std::move(AValue);
}
void TCustomPlayer::SetOnAudioHook(TPlayerAudioHookEvent AValue) {
  std::lock_guard<std::mutex> call(FHookCallLock);
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnAudioHook = std::move(AValue);
}

// ---- Open ----

bool TCustomPlayer::Open(const std::string& AFileName, TScreenHost* AScreenHandle, bool APaused) {
  if (!AVLibLoaded()) {
    Report("libav not loaded.");
    return false;
  }
  if (!SDLLibLoaded()) {
    Report("sdl not loaded.");
    return false;
  }
  Stop(true);
  EndEventThread();
  RetireFormatContext();

  {
    std::lock_guard lock(FVideoStatsLock);
    FVideoStats = TVideoStats{};
  }
  if (!InitSDL(AScreenHandle)) {
    const unsigned long handle = AScreenHandle ? AScreenHandle->NativeWindowId() : 0;
    Report("Could not initialize SDL with ScreenHandle(%lu): %s", handle, FSDL.SDL_GetError());
    ShutdownSDL();
    return false;
  }
  if (FDisableDisplay) {
    FDisableVideo = true;
  } else {
    const SDL_VideoInfo* info = FSDL.SDL_GetVideoInfo();
    if (!info) {
      Report("SDL_GetVideoInfo() failed");
      ShutdownSDL();
      return false;
    }
    FFullScreenWidth = info->current_w;
    FFullScreenHeight = info->current_h;
  }
  FFlushPkt = AVPacket{};
  FFlushPkt.data = const_cast<uint8_t*>(kFlushMarker);
  FSDL.SDL_EventState(SDL_ACTIVEEVENT, SDL_IGNORE);
  FSDL.SDL_EventState(SDL_MOUSEMOTION, SDL_IGNORE);
  FSDL.SDL_EventState(SDL_SYSWMEVENT, SDL_IGNORE);
  FSDL.SDL_EventState(SDL_USEREVENT, SDL_IGNORE);

  if (!StreamOpen(AFileName, FForceFormat, APaused)) {
    FFLogger().Log(this, llError, LastErrMsg());
    ShutdownSDL();
    return false;
  }
  FFileName = AFileName;
  FScreenHandle = AScreenHandle;
  {
    std::lock_guard lock(FStateLock);
    TVideoState* is = FVideoState;
    if (is) FDecoder->SetFileHandle(is->ic);
  }
  // From here a Stop waits for the event loop that is about to start.
  FStopEvent.Reset();
  TriggerFileOpen();

  if (FEventThread.joinable() && FEventThread.get_id() == std::this_thread::get_id()) {
    // Opened from an OnState or OnPosition handler, on the event thread: it
    // cannot wait for its own end. It stays and delivers this playback's
    // events too, after the last playback's end still queued.
    FEventThreadReused = true;
  } else {
    FEventThreadTerminated = false;
    FEventThreadDone.Reset();
    FEventThread = std::thread([this] { EventThreadProc(); });
  }
  FPlayThread = std::thread([this] { PlayThreadProc(); });
  return true;
}

bool TCustomPlayer::StreamOpen(const std::string& AFileName, const AVInputFormat* AFormat, bool APaused) {
  auto* is = new (std::nothrow) TVideoState();
  if (!is) {
    Report("av_mallocz() failed.");
    return false;
  }
  is->Owner = this;
  if (APaused) {
    is->paused = 1;
    is->open_paused = 1;
    FStep = false;
  }
  is->filename = AFileName;
  is->iformat = AFormat;
  is->av_sync_type = Fav_sync_type;
  FOpenCancel.Reset();
  try {
    is->parse_tid = std::thread([this, is] { ReadThreadProc(is); });
  } catch (const std::exception&) {
    Report("SDL_CreateThread() failed.");
    delete is;
    return false;
  }
  is->OpenDone.Wait(DeliverQueuedLines);
  if (is->Opened > 0) {
    if (!is->video_st.load() && !FDisableDisplay) is->show_audio = FShowAudio.load();
    bool cancelled;
    {
      // A Stop takes the state lock to find the playback; one that came
      // before it is published found none and cancelled the opening
      // instead (also after the reader's last look at the cancel, while
      // it opened the device and the decoders): the opening gives up.
      std::lock_guard lock(FStateLock);
      cancelled = FOpenCancel.Cancelled();
      if (!cancelled) FVideoState = is;
    }
    if (!cancelled) {
      is->refresh_tid = std::thread([this, is] { RefreshThreadProc(is); });
      return true;
    }
    is->abort_request = 1;
    is->continue_read.Set();
    is->StateChanged();
    is->parse_tid.join();
    // The reader keeps the context of a playback that opened; this one never
    // played.
    if (is->ic) CloseInputURL(&is->ic);
    SetLastErrMsg(ErrorText(AFileName, AVERROR_EXIT));
    delete is;
    return false;
  }
  is->parse_tid.join();
  delete is;
  return false;
}

void TCustomPlayer::TriggerFileOpen() {
  TFileOpenEvent handler;
  {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    handler = FOnFileOpen;
  }
  int64_t duration = -1;
  // The picture's size as the video stream gives it; -1 without pictures.
  int frameWidth = -1, frameHeight = -1;
  {
    std::lock_guard lock(FStateLock);
    TVideoState* is = FVideoState;
    if (!is) return;
    duration = is->IsImage2 ? 0 : is->Duration.load();
    const AVStream* video = is->video_st.load();
    if (video && video->codecpar->width > 0) {
      frameWidth = video->codecpar->width;
      frameHeight = video->codecpar->height;
    }
  }
  if (handler) {
    auto call = [&] {
      int width = FScreenWidth, height = FScreenHeight;
      handler(this, duration, frameWidth, frameHeight, width, height);
      FScreenWidth = width;
      FScreenHeight = height;
    };
    if (FTriggerEventInMainThread)
      CallInMainThread(call);
    else
      call();
  }
  if (FScreenHandle && (FScreenWidth == 0 || FScreenHeight == 0)) {
    int width = 0, height = 0;
    FScreenHandle->ClientSize(width, height);
    FScreenWidth = width;
    FScreenHeight = height;
  }
}

// ---- Stop ----

void TCustomPlayer::Stop(bool AWaitForStop) {
  bool playing = false;
  {
    std::lock_guard lock(FStateLock);
    TVideoState* is = FVideoState;
    if (is) {
      playing = true;
      if (is->paused) TogglePlaybackPause();
      FStep = false;
      is->StateChanged();
      PushQuitEvent(is);
    } else {
      // An Open may be waiting for its reader: make the opening give up,
      // whatever the deadline (also without one). Under the state lock, so
      // that the opening either sees the cancel before it publishes the
      // playback or is found here as playing. The record of an opening is
      // its reader's until then: the opening ends it (StreamOpen).
      FOpenCancel.Cancel();
    }
  }
  if (AWaitForStop) {
    if (playing) WaitForStop();
    JoinPlayThread();
    RetireFormatContext();
  }
}

void TCustomPlayer::WaitForStop() {
  if (!FPlayThread.joinable()) {
    // Stopped before the event loop started (from OnFileOpen): nobody else
    // will close the playback.
    CloseAll();
    FStopEvent.Set();
    return;
  }
  int counter = 1;
  int ticks = 0;
  // The event loop closes the playback on the quit event and then signals
  // FStopEvent. Every 100 ms without that, the quit event is posted again;
  // a loop that does not end is relieved of the playback here after about
  // 1 s when the reader is blocked in a read, after about 2 s in any case.
  FStopEvent.Wait([&] {
    DeliverQueuedLines();
    if (++ticks % 5 != 0) return;
    if (!FVideoState.load()) return;
    if (!FDataLock.try_lock_for(std::chrono::milliseconds(100))) return;
    TVideoState* is = FVideoState;
    if (is) {
      ++counter;
      if ((counter > 10 && is->Reading) || counter > 20) {
        // The loop finds the playback gone at its next event and shuts SDL
        // down; FStopEvent follows.
        CloseVideoState();
        PushUserEvent(kQuitEvent, nullptr);
      } else {
        PushQuitEvent(is);
      }
    }
    FDataLock.unlock();
  });
}

void TCustomPlayer::JoinPlayThread() {
  if (!FPlayThread.joinable() || FPlayThread.get_id() == std::this_thread::get_id()) return;
  FStopEvent.Wait(DeliverQueuedLines);
  FPlayThread.join();
}

void TCustomPlayer::CloseVideoState() {
  TVideoState* is;
  {
    std::lock_guard lock(FStateLock);
    is = FVideoState;
    if (!is) return;
    FVideoState = nullptr;
  }
  {
    // An event loop waiting without SDL's queue sees the playback gone.
    std::lock_guard lock(FPushedLock);
  }
  FPushedCond.notify_all();
  is->abort_request = 1;
  is->continue_read.Set();
  is->StateChanged();
  WakeRefresh(is);
  if (is->parse_tid.joinable()) is->parse_tid.join();
  if (is->refresh_tid.joinable()) is->refresh_tid.join();
  // The overlays go before SDL does (the caller shuts it down next).
  FreePictures(is);
  {
    std::lock_guard lock(FStateLock);
    if (is->ic) {
      // Kept for Decoder, which still describes this file.
      if (FRetiredIC) CloseInputURL(&FRetiredIC);
      FRetiredIC = is->ic;
      is->ic = nullptr;
    }
  }
  delete is;
}

void TCustomPlayer::RetireFormatContext() {
  std::lock_guard lock(FStateLock);
  if (!FRetiredIC) return;
  if (FDecoder->FileHandle() == FRetiredIC) FDecoder->SetFileHandle(nullptr);
  CloseInputURL(&FRetiredIC);
}

void TCustomPlayer::CloseAll() {
  CloseVideoState();
  ShutdownSDL();
}

// ---- controls ----

void TCustomPlayer::SettlePendingSeek(bool APausing) {
  // Not under FStateLock: the main thread serves its queued calls meanwhile
  // (an OnState handler may stop the playback), and nobody waits for the
  // lock while a seek finishes.
  if (!FSeekEvent.WaitFor(250, TMainThreadWait::QueuedCalls)) FSeekEvent.Set();
  if (!APausing) return;
  bool video;
  {
    std::lock_guard lock(FStateLock);
    TVideoState* is = FVideoState;
    video = is && is->video_st.load() && !is->paused;
  }
  // Paused right after a seek, the new place's picture is still to come.
  if (video && !FPictEvent.WaitFor(250, TMainThreadWait::QueuedCalls)) FPictEvent.Set();
}

void TCustomPlayer::TogglePlaybackPause() {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (!is) return;
  const double now = NowUs(*is) / 1000000.0;
  if (is->paused) {
    is->frame_timer += now + is->video_current_pts_drift - is->video_current_pts;
    if (is->read_pause_return != AVERROR(ENOSYS)) is->video_current_pts = is->video_current_pts_drift + now;
    is->video_current_pts_drift = is->video_current_pts - now;
    is->paused = 0;
  } else {
    is->paused = 1;
  }
  is->continue_read.Set();
  is->StateChanged();
}

void TCustomPlayer::Pause() {
  SettlePendingSeek(true);
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (!is || is->paused) return;
  TogglePlaybackPause();
  FStep = false;
  is->StateChanged();
  SetState(psPause);
}

void TCustomPlayer::Resume() {
  SettlePendingSeek(false);
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (!is || !is->paused) return;
  TogglePlaybackPause();
  FStep = false;
  is->StateChanged();
  SetState(psResume);
}

void TCustomPlayer::TogglePause() {
  SettlePendingSeek(!Paused());
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (!is) return;
  TogglePlaybackPause();
  FStep = false;
  is->StateChanged();
  SetState(is->paused ? psPause : psResume);
}

void TCustomPlayer::StepToNextFrame() {
  SettlePendingSeek(false);
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (!is) return;
  // The step counts from the pictures queued so far and is in force before
  // the video thread may run again: a picture it queues meanwhile is the
  // step's own, not one more. A step asked while the last one is still
  // under way moves its mark on, so that one more picture comes.
  FStepFrom = is->pictures_queued.load();
  const bool wasStepping = FStep.exchange(true);
  if (is->paused) TogglePlaybackPause();
  is->StateChanged();  // the moved mark may release the video thread
  if (!wasStepping) SetState(psStep);
}

void TCustomPlayer::SetState(TPlayState AState) {
  FState = AState;
  bool hasHandler;
  {
    std::lock_guard<std::mutex> lock(FHandlerLock);
    hasHandler = static_cast<bool>(FOnState);
  }
  if (hasHandler)
    FPlayEvent.Post({pekState, AState});
  else if (AState == psStop)
    FPlayEvent.Post({pekEndThread, 0});
}

// ---- the events thread's end, the screen ----

void TCustomPlayer::EndEventThread() {
  if (!FEventThread.joinable() || FEventThread.get_id() == std::this_thread::get_id()) return;
  FEventThreadTerminated = true;
  FPlayEvent.Wake();
  FEventThreadDone.Wait(DeliverQueuedLines);
  FEventThread.join();
}

void TCustomPlayer::ScreenExposed() {
  TVideoState* is = FVideoState;
  if (is) PushUserEvent(SDL_VIDEOEXPOSE, nullptr);
}

// ---- streams ----

bool TCustomPlayer::SwitchStream(TVideoState* is, AVMediaType AType, int AStreamIndex) {
  int current = -1;
  switch (AType) {
    case AVMEDIA_TYPE_VIDEO: current = is->video_stream; break;
    case AVMEDIA_TYPE_AUDIO: current = is->audio_stream; break;
    case AVMEDIA_TYPE_SUBTITLE: current = is->subtitle_stream; break;
    default: break;
  }
  const bool subtitle = AType == AVMEDIA_TYPE_SUBTITLE;
  if (subtitle ? current < -1 : current < 0) {
    Report("the current stream is not valid.");
    return false;
  }
  if ((subtitle ? AStreamIndex < -1 : AStreamIndex < 0) || AStreamIndex >= static_cast<int>(is->ic->nb_streams)) {
    Report("the stream index is not valid.");
    return false;
  }
  if (AStreamIndex == current) return true;
  if (AStreamIndex >= 0) {
    const AVCodecParameters* par = is->ic->streams[AStreamIndex]->codecpar;
    if (AType != AVMEDIA_TYPE_VIDEO && AType != AVMEDIA_TYPE_AUDIO && AType != AVMEDIA_TYPE_SUBTITLE) {
      Report("the stream type is invalid.");
      return false;
    }
    if (par->codec_type != AType) {
      Report("the stream type is not matched.");
      return false;
    }
    if (AType == AVMEDIA_TYPE_AUDIO && (par->sample_rate == 0 || par->ch_layout.nb_channels == 0)) {
      Report("the audio stream is not invalid.");
      return false;
    }
  }
  if (AType != AVMEDIA_TYPE_AUDIO) {
    // The picture threads are bound to the event loop's overlays and
    // subtitle queue: they change with the next Open.
    Report("only the audio stream can be switched during playback.");
    return false;
  }
  // Under the stream lock the read thread routes no packet meanwhile.
  std::lock_guard<std::mutex> lock(is->stream_lock);
  CloseStreamComponent(is, current);
  OpenStreamComponent(is, AStreamIndex);
  return true;
}

int TCustomPlayer::StreamIndex(std::atomic<int> TVideoState::*AField) const {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  return is ? (is->*AField).load() : -1;
}

void TCustomPlayer::ChangeStream(std::atomic<int> TVideoState::*AField, AVMediaType AType, int AValue) {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (is && AValue != is->*AField) {
    SwitchStream(is, AType, AValue);
    is->continue_read.Set();
  }
}

int TCustomPlayer::AudioStreamIndex() const { return StreamIndex(&TVideoState::audio_stream); }

void TCustomPlayer::SetAudioStreamIndex(int AValue) {
  ChangeStream(&TVideoState::audio_stream, AVMEDIA_TYPE_AUDIO, AValue);
}

int TCustomPlayer::VideoStreamIndex() const { return StreamIndex(&TVideoState::video_stream); }

void TCustomPlayer::SetVideoStreamIndex(int AValue) {
  ChangeStream(&TVideoState::video_stream, AVMEDIA_TYPE_VIDEO, AValue);
}

int TCustomPlayer::SubtitleStreamIndex() const { return StreamIndex(&TVideoState::subtitle_stream); }

void TCustomPlayer::SetSubtitleStreamIndex(int AValue) {
  ChangeStream(&TVideoState::subtitle_stream, AVMEDIA_TYPE_SUBTITLE, AValue);
}

// ---- seeking ----

bool TCustomPlayer::RequestSeek(TVideoState* is, int64_t APos, int64_t ARel, TSeekFlags AFlags, bool /*AWait*/) {
  if (is->seek_req || is->read_ended) return false;
  FSeeking = true;
  is->seek_paused = is->paused.load();
  is->seek_pos = APos;
  is->seek_rel = ARel;
  is->seek_flags = AFlags & (AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE | AVSEEK_FLAG_ANY | AVSEEK_FLAG_FRAME);
  FSeekEvent.Reset();
  is->seek_req = 1;
  is->continue_read.Set();
  is->StateChanged();  // seek_paused lets a held video thread make the new place's picture
  return true;
}

bool TCustomPlayer::PostSeek(bool AWaitForSeekEnd, const std::function<bool(TVideoState*)>& ARequest) {
  bool posted = false;
  bool video = false;
  {
    std::lock_guard lock(FStateLock);
    TVideoState* is = FVideoState;
    if (!is) return false;
    // A stream whose pictures cannot be made has none to wait for.
    video = is->video_st.load() != nullptr;
    posted = ARequest(is);
  }
  if (posted && AWaitForSeekEnd) {
    FSeekEvent.Wait();
    if (video) FPictEvent.Wait();
  }
  return posted;
}

bool TCustomPlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  return PostSeek(AWaitForSeekEnd, [&](TVideoState* is) {
    if (ASeekFlags & sfByte) return RequestSeek(is, APTS, 0, ASeekFlags, AWaitForSeekEnd);
    int64_t target = APTS;
    const int64_t duration = is->Duration;
    if (duration >= 0 && target > duration) target = duration;
    if (is->ic->start_time != AV_NOPTS_VALUE) target += is->ic->start_time;
    return RequestSeek(is, target, APTS <= 0 ? 1 : 0, ASeekFlags, AWaitForSeekEnd);
  });
}

bool TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  return PostSeek(AWaitForSeekEnd, [&](TVideoState* is) {
    if (ASeekFlags & sfByte) {
      const int64_t pos = is->ic->pb ? avformat.avio_seek(is->ic->pb, 0, SEEK_CUR) : 0;
      const double increment = ADelta * (is->ic->bit_rate ? is->ic->bit_rate / 8.0 : 180000.0);
      return RequestSeek(is, std::llround(pos + increment), std::llround(increment), ASeekFlags, AWaitForSeekEnd);
    }
    const double pos = GetMasterClock(*is);
    return RequestSeek(is, std::llround((pos + ADelta) * 1000000), std::llround(ADelta * 1000000), ASeekFlags,
                       AWaitForSeekEnd);
  });
}

// ---- the read options ----

std::string TCustomPlayer::ForceFormat() const { return FForceFormat ? FForceFormat->name : ""; }

void TCustomPlayer::SetForceFormat(const std::string& AValue) {
  if (!AVLibLoaded()) {
    Report("libav not loaded.");
    return;
  }
  if (AValue.empty()) {
    FForceFormat = nullptr;
    return;
  }
  const AVInputFormat* format = avformat.av_find_input_format(AValue.c_str());
  if (!format) throw Exception(Format("Unknown input format: %s", AValue.c_str()));
  FForceFormat = format;
}

std::string TCustomPlayer::ForceFrameRate() const {
  std::lock_guard lock(FTextOptionsLock);
  return FForceFrameRate;
}

void TCustomPlayer::SetForceFrameRate(const std::string& AValue) {
  if (AValue == ForceFrameRate()) return;
  if (!AValue.empty()) {
    AVRational rate{0, 0};
    if (!AVLibLoaded() || avutil.av_parse_video_rate(&rate, AValue.c_str()) < 0)
      throw Exception("Incorrect frame rate");
  }
  std::lock_guard lock(FTextOptionsLock);
  FForceFrameRate = AValue;
}

std::string TCustomPlayer::VideoFilters() const {
  std::lock_guard lock(FTextOptionsLock);
  return FVideoFilters;
}

void TCustomPlayer::SetVideoFilters(const std::string& AValue) {
  std::lock_guard lock(FTextOptionsLock);
  FVideoFilters = AValue;
}

// ---- the display ----

void TCustomPlayer::SetAspectRatio(float AValue) {
  if (AValue == FAspectRatio) return;
  FAspectRatio = AValue;
  std::lock_guard lock(FStateLock);
  if (FVideoState.load()) PushUserEvent(kVideoModeEvent, nullptr);
}

void TCustomPlayer::ToggleAudioDisplay() {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  if (!is) return;
  is->show_audio = (is->show_audio + 1) % 3;
  // The surface is the event loop's: it clears the area on its next event.
  PushUserEvent(kClearEvent, is);
}

TShowAudio TCustomPlayer::AudioDisplay() const {
  std::lock_guard lock(FStateLock);
  TVideoState* is = FVideoState;
  return is ? static_cast<TShowAudio>(is->show_audio.load()) : saNone;
}

const TBitmap& TCustomPlayer::CurrentFrame(int64_t& APTS) {
  std::lock_guard<std::mutex> frame(FCurrentFrameLock);
  std::lock_guard state(FStateLock);
  TVideoState* is = FVideoState;
  TBitmap& bitmap = FRGBConverter.Bitmap();
  AVStream* st = is ? is->video_st.load() : nullptr;
  if (!st) {
    bitmap.Resize(0, 0);
    APTS = -1;
    return bitmap;
  }
  // The picture at the head of the queue, or the one shown last while the
  // queue is empty; its overlay cannot be freed or rewritten meanwhile.
  std::lock_guard overlay(is->overlay_lock);
  int index = is->pictq_size > 0 ? is->pictq_rindex.load() : is->pictq_shown;
  if (index < 0) index = is->pictq_rindex;
  TQueuedPicture* vp = &is->pictq[index];
  APTS = std::llround(vp->pts * 1000000) - is->StartTime;
  if (!vp->bmp) {
    bitmap.Resize(st->codecpar->width, st->codecpar->height);
    std::memset(bitmap.Bits(), 0, bitmap.SizeBytes());
    return bitmap;
  }
  // The picture as it is shown: with the subtitle of its time (the head
  // picture is read before the refresh draws it).
  BlendPictureSubtitle(is, vp);
  FSDL.SDL_LockYUVOverlay(vp->bmp);
  TPicture picture;
  picture.data[0] = vp->bmp->pixels[0];
  picture.data[1] = vp->bmp->pixels[2];
  picture.data[2] = vp->bmp->pixels[1];
  picture.linesize[0] = vp->bmp->pitches[0];
  picture.linesize[1] = vp->bmp->pitches[2];
  picture.linesize[2] = vp->bmp->pitches[1];
  if (!FRGBConverter.PictureToRGB(picture, AV_PIX_FMT_YUV420P, true, vp->height, vp->width)) bitmap.Resize(0, 0);
  FSDL.SDL_UnlockYUVOverlay(vp->bmp);
  return bitmap;
}

const TBitmap& TCustomPlayer::CurrentFrame() {
  int64_t pts = 0;
  return CurrentFrame(pts);
}

// ---- the video hook ----

int TCustomPlayer::VideoHookBitsPixel() const {
  std::lock_guard<std::mutex> call(FVideoHookCallLock);
  std::lock_guard<std::mutex> frame(FCurrentFrameLock);
  if (FHookConverter.BitsPixel() != FRGBConverter.BitsPixel())
    throw Exception("the hook's and the current frame's bit depths differ");
  return FHookConverter.BitsPixel();
}

void TCustomPlayer::SetVideoHookBitsPixel(int AValue) {
  std::lock_guard<std::mutex> call(FVideoHookCallLock);
  std::lock_guard<std::mutex> frame(FCurrentFrameLock);
  FHookConverter.SetBitsPixel(AValue);
  FRGBConverter.SetBitsPixel(AValue);
}

void TCustomPlayer::SetOnVideoHook(TPlayerVideoHookEvent AValue) {
  std::lock_guard<std::mutex> call(FVideoHookCallLock);
  std::lock_guard<std::mutex> lock(FHandlerLock);
  FOnVideoHook = std::move(AValue);
}

}  // namespace quorvel
