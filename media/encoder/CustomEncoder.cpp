// The task queue: starting tasks on workers or on the calling thread,
// pausing, resuming and stopping them, handling their ends on the owner's
// side, and turning the jobs' callbacks into the encoder's events.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "media/encoder/CustomEncoder.h"
#include "media/runtime/Exception.h"
#include "media/runtime/FFLog.h"
#include "media/runtime/Format.h"
#include "media/runtime/MainThread.h"

namespace quorvel {

namespace {

TTerminateInfo EndInfo(int ATask, bool AFinished, bool AException, const std::string& AMessage) {
  TTerminateInfo info;
  info.TaskIndex = ATask;
  info.Finished = AFinished;
  info.Exception = AException;
  info.ExceptionMsg = AMessage;
  return info;
}

// The run's final event.
TTerminateInfo FinalInfo() { return EndInfo(-1, true, false, std::string()); }

}  // namespace

namespace {

// How deep the calling thread is inside events of an encoder. A wait for
// the run's end from inside one of them could wait for itself.
thread_local int tEventDepth = 0;

class TEventScope {
public:
  TEventScope() { ++tEventDepth; }
  ~TEventScope() { --tEventDepth; }
  TEventScope(const TEventScope&) = delete;
  TEventScope& operator=(const TEventScope&) = delete;
};

}  // namespace

TCustomEncoder::TCustomEncoder() : FDecoder(std::make_unique<TFFDecoder>(this)) {}

TCustomEncoder::~TCustomEncoder() {
  // Hooks and previews are not delivered any more; a run still going ends
  // and reports its end before the tasks go away. The handlers themselves
  // are not touched while workers may still test them: they go with this
  // object, after every worker has been joined.
  FEventsDetached = true;
  try {
    if (FWorking && !FTerminated) Stop(true);
    WaitForDeliveries();
    FTasks.Clear();
  } catch (const std::exception& e) {
    FFLogger().Log(this, llError, e.what());
  }
  // FEndThread, idle now, is joined as it goes.
}

// --- libraries ---

bool TCustomEncoder::AVLibLoaded() const { return quorvel::AVLibLoaded(kLibraries); }

bool TCustomEncoder::LoadAVLib(const TPathFileName& APath) {
  return quorvel::LoadAVLib(kLibraries, APath, FLastErrMsg);
}

void TCustomEncoder::UnloadAVLib() { quorvel::UnloadAVLib(kLibraries); }

// --- properties ---

void TCustomEncoder::SetPreview(bool AValue) {
  FPreview = AValue;
  std::lock_guard<std::mutex> lock(FPauseLock);
  FRunPreview = FPreview;
  FTasks.SetPreview(FPreview, FPreviewBitmap);
}

void TCustomEncoder::SetPreviewBitmap(bool AValue) {
  FPreviewBitmap = AValue;
  std::lock_guard<std::mutex> lock(FPauseLock);
  FRunPreviewBitmap = FPreviewBitmap;
  FTasks.SetPreview(FPreview, FPreviewBitmap);
}

// --- the list ---

void TCustomEncoder::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckNotWorking("Exchange");
  FTasks.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomEncoder::RemoveTask(int ATaskIndex) {
  CheckNotWorking("RemoveTask");
  if (FConfigured == &FTasks.Task(ATaskIndex)) FConfigured = nullptr;
  FTasks.Delete(ATaskIndex);
}

void TCustomEncoder::ClearTasks() {
  if (FWorking && !FTerminated) throw Exception("Cannot ClearTasks while working.");
  // The final event may still be on its way; the tasks outlive it.
  WaitForDeliveries();
  FConfigured = nullptr;
  FTasks.Clear();
  FLastErrMsg.clear();
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = -1;
    FPendingTasks = 0;
    FThreadMode = false;
    FInlineRunActive = false;
    FFinalDecided = false;
    FEndedJobs.clear();
  }
  FTerminated = false;
  FWorking = false;
  FPaused = false;
}

// --- the run ---

void TCustomEncoder::Start(int AThreadCount) {
  CheckNotWorking("StartTask");
  WaitForDeliveries();  // a previous run's ends, long handled
  // Every task is built again when it starts; the one being configured
  // gives its files back now.
  ReleaseConfigured();
  const bool threadMode = AThreadCount > 0;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = FTasks.Count();
    FThreadMode = threadMode;
    FInlineRunActive = !threadMode;
    FFinalDecided = false;
    // Starters and the owner's side start the later tasks: they use this
    // run's copy, never the properties the owner may be changing meanwhile.
    FRunProgressInterval = FProgressInterval;
    FRunThreadPriority = ThreadPriority;
    FEndedJobs.clear();
    for (int i = 0; i < FTasks.Count(); ++i) {
      FTasks.Task(i).ChunksFailed.clear();
      FTasks.Task(i).RunAgainHere = false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(FPauseLock);
    FRunPreview = FPreview;
    FRunPreviewBitmap = FPreviewBitmap;
  }
  {
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    FRunEnded = false;
  }
  FEndsOnMainThread = IsMainThread();
  FTerminated = false;
  FRunStop.Reset();
  FWorking = true;
  FPaused = false;

  if (threadMode) {
    if (FTasks.Count() == 0) {
      // Nothing to run: the run has ended, and says so like any other, so
      // that nobody waits for a final event that never comes.
      {
        std::lock_guard<std::mutex> lock(FTerminateLock);
        FFinalDecided = true;
      }
      PostEnd(FinalInfo());
      return;
    }
    for (int started = 0; started < AThreadCount; ++started)
      if (!LaunchNextTask()) break;
    return;
  }

  while (RunNextTaskHere()) {
  }
  bool deliverFinal = false;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    FInlineRunActive = false;
    if (!FFinalDecided && FCompleteTasks >= FTasks.Count()) FFinalDecided = deliverFinal = true;
  }
  // The final event comes after the last job's run has returned, so that
  // the handler may clear the tasks.
  if (deliverFinal) DeliverFinal();
}

// The job of a task that starts now, built on the calling thread; null with
// ADeclined (it ends as one that never started) or AError (a failure).
std::unique_ptr<TFFmpeg> TCustomEncoder::BuildForRun(int AIndex, bool AAgain, bool& ADeclined, std::string& AError) {
  const TEncoderTask& task = FTasks.Task(AIndex);
  ADeclined = false;
  if (task.Outputs.empty()) {
    AError = "At least one output file must be specified";
    return nullptr;
  }
  if (task.Inputs.empty()) {
    AError = "At least one input file must be specified";
    return nullptr;
  }
  std::unique_ptr<TFFmpeg> job;
  try {
    if (OnTaskStarting && !AAgain) OnTaskStarting(this, AIndex);
    job = TJobBuilder(*this).BuildJob(task, AIndex, true, AError);
  } catch (const ETaskDeclined&) {
    ADeclined = true;
  } catch (const std::exception& e) {
    AError = e.what();
  }
  // Its opening gave up on the run's stop: it ends as a task that never
  // started, not as a failure.
  if (!job && FRunStop.Cancelled()) ADeclined = true;
  return job;
}

TFFmpeg* TCustomEncoder::BuildAndPublish(int AIndex, bool AAgain, int AProgressInterval) {
  bool declined = false;
  std::string error;
  std::unique_ptr<TFFmpeg> built = BuildForRun(AIndex, AAgain, declined, error);
  if (!built) {
    TaskEnded(EndInfo(AIndex, false, !declined, declined ? std::string() : error));
    return nullptr;
  }
  TFFmpeg* job = built.get();
  {
    // Stop and Pause reach the task's job from here on.
    std::lock_guard<std::mutex> lock(FPauseLock);
    FTasks.Task(AIndex).Job = std::move(built);
  }
  job->ApplyVerbose();
  job->ReportInterval = static_cast<int64_t>(AProgressInterval) * 1000;
  return job;
}

bool TCustomEncoder::RunNextTaskHere() {
  std::unique_lock<TStartLock> start(FStartLock);
  for (;;) {
    int index = 0;
    int interval = 0;
    {
      std::lock_guard<std::mutex> lock(FTerminateLock);
      if (FPendingTasks <= 0) return false;
      --FPendingTasks;
      index = FCurrentTask;
      ++FCurrentTask;
      interval = FRunProgressInterval;
    }
    ReapEndedJobs();
    TFFmpeg* job = BuildAndPublish(index, false, interval);
    // One that ended instead: the loop, not a nested call, goes on with the
    // next, so that a long run of such tasks costs no stack.
    if (!job) continue;
    do {
      // The run takes as long as the conversion: Stop must not wait for
      // this lock meanwhile, and deals with this job by FInlineJob instead.
      FInlineJob = job;
      start.unlock();
      job->StartConvert(false);
      start.lock();
      FInlineJob = nullptr;
    } while (DropJobToRunAgain(index) && (job = BuildAndPublish(index, true, interval)) != nullptr);
    return true;
  }
}

bool TCustomEncoder::DropJobToRunAgain(int AIndex) {
  TEncoderTask& task = FTasks.Task(AIndex);
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    if (!task.RunAgainHere) return false;
    task.RunAgainHere = false;
  }
  std::unique_ptr<TFFmpeg> failed;
  {
    std::lock_guard<std::mutex> lock(FPauseLock);
    failed = std::move(task.Job);
  }
  failed.reset();
  task.RunReturned = false;
  return true;
}

bool TCustomEncoder::LaunchNextTask() {
  std::lock_guard<std::mutex> lock(FTerminateLock);
  if (FPendingTasks <= 0) return false;
  --FPendingTasks;
  const int index = FCurrentTask++;
  // Opening the inputs and creating the outputs take their time (a slow
  // disk, a network share): never on the owner's side.
  FTasks.Task(index).Starter = std::thread([this, index] { StartTask(index); });
  return true;
}

void TCustomEncoder::StartTask(int AIndex, bool AAgain) {
  int interval = 0;
  TThreadPriority priority = TThreadPriority::tpNormal;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    interval = FRunProgressInterval;
    priority = FRunThreadPriority;
  }
  TFFmpeg* job = BuildAndPublish(AIndex, AAgain, interval);
  if (!job) return;
  // A job that cannot start has ended already (its end was handed over
  // here). One whose run's stop came meanwhile sees it at once: its stop is
  // a child of the run's.
  TConvertThread* worker = job->StartConvert(true, priority);
  if (!worker) return;
  {
    // A run started during a pause begins paused.
    std::lock_guard<std::mutex> lock(FPauseLock);
    if (FPaused) job->Pause();
  }
  worker->Resume();
}

void TCustomEncoder::ReapEndedJobs() {
  std::vector<TEncoderTask*> done;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    for (auto it = FEndedJobs.begin(); it != FEndedJobs.end();) {
      if ((*it)->RunReturned) {
        done.push_back(*it);
        it = FEndedJobs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (TEncoderTask* task : done) {
    std::unique_ptr<TFFmpeg> job;
    {
      std::lock_guard<std::mutex> lock(FPauseLock);
      job = std::move(task->Job);
    }
    // Joins a thread that has only its exit left.
    job.reset();
  }
}

void TCustomEncoder::Pause() {
  std::lock_guard<std::mutex> lock(FPauseLock);
  if (!FWorking || FPaused) return;
  FTasks.PauseAll();
  FPaused = true;
}

void TCustomEncoder::Resume() {
  std::lock_guard<std::mutex> lock(FPauseLock);
  if (!FWorking || !FPaused) return;
  FTasks.ResumeAll();
  FPaused = false;
}

void TCustomEncoder::TStartLock::unlock() {
  FMutex.unlock();
  {
    // Under the waiter's lock: a LockServing between its try and its sleep
    // cannot miss this.
    std::lock_guard<std::mutex> lock(FFreedLock);
  }
  FFreed.notify_all();
}

void TCustomEncoder::TStartLock::LockServing() {
  std::unique_lock<std::mutex> lock(FFreedLock);
  WaitServing(lock, FFreed, [this] { return FMutex.try_lock(); }, TMainThreadWait::QueuedCalls);
}

void TCustomEncoder::Stop(bool AWaitForStop) {
  const bool wait = AWaitForStop && tEventDepth == 0;
  int started = 0, count = 0;  // tasks [started, count) never started
  {
    // From here on no task starts; each one is either running (told to
    // stop), being started (its opening gives up, or its job sees the run's
    // stop as soon as it runs), never started (its end is reported below)
    // or ended already. The run's stop comes first: an opening under way
    // gives up instead of running into its read limit. Start(0) builds a
    // task's job under the start lock, and the lines that logs wait for the
    // main thread: the main thread serves those calls (no window event)
    // until it has the lock.
    if (FWorking) FRunStop.Cancel();
    std::unique_lock<TStartLock> start(FStartLock, std::defer_lock);
    if (!IsMainThread()) {
      start.lock();
    } else {
      FStartLock.LockServing();
      start = std::unique_lock<TStartLock>(FStartLock, std::adopt_lock);
    }
    {
      std::lock_guard<std::mutex> lock(FTerminateLock);
      FPendingTasks = 0;
      if (FWorking) {
        started = std::max(FCurrentTask, 0);
        count = FTasks.Count();
        FCurrentTask = count;
      }
    }
    if (!FWorking) return;
    std::lock_guard<std::mutex> lock(FPauseLock);
    for (int i = 0; i < started; ++i) {
      TFFmpeg* job = FTasks.Items(i);
      if (job && job->Converting()) job->Stop(false);
    }
  }
  // Tasks that never started end without a job, in list order.
  for (int i = started; i < count; ++i) TaskEnded(EndInfo(i, false, false, std::string()));
  if (wait) WaitForRunEnd();
}

// --- the end of tasks and of the run ---

void TCustomEncoder::DoTerminate(TFFmpeg* AJob) {
  AJob->DetachDecoders();
  if (RunAgainInOnePiece(*AJob)) return;
  std::string chunksFailed;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    TEncoderTask& task = FTasks.Task(AJob->TaskIndex());
    FEndedJobs.push_back(&task);
    chunksFailed = task.ChunksFailed;
  }
  TaskEnded(TTerminateInfo{AJob->TaskIndex(), AJob->Finished(), AJob->FatalException(), AJob->FatalMessage(),
                           AJob->MeasuredLoudness(), AJob->LimitedFrames(), AJob->DeepestCutDb(),
                           AJob->OutputWriteError(), AJob->EncodedChunks(), chunksFailed});
}

bool TCustomEncoder::RunAgainInOnePiece(TFFmpeg& AJob) {
  const std::string& why = AJob.ChunksFailed();
  if (why.empty()) return false;
  const int index = AJob.TaskIndex();
  TEncoderTask& task = FTasks.Task(index);
  bool threadMode = false;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    // Once: a task that fails in one piece as well ends with that failure.
    // A run being stopped starts nothing.
    if (!task.ChunksFailed.empty() || FRunStop.Cancelled()) return false;
    task.ChunksFailed = why;
    threadMode = FThreadMode;
    if (!threadMode) task.RunAgainHere = true;
  }
  // The new job writes the output anew, over what the failed one wrote.
  FFLogger().Log(this, llWarning,
                 Format("%s: the audio encoded in parallel chunks could not be joined (%s); the output is "
                        "encoded again in one piece",
                        task.Outputs.empty() ? "?" : task.Outputs.front().FileName.c_str(), why.c_str()));
  if (!threadMode) return true;  // RunNextTaskHere runs it again
  std::lock_guard<std::mutex> lock(FTerminateLock);
  // The task's starter started this job and has only its exit left; the
  // new one joins it, and is joined itself where the task's end is handled.
  task.Starter = std::thread([this, index, previous = std::move(task.Starter)]() mutable {
    if (previous.joinable()) previous.join();
    RestartTask(index);
  });
  return true;
}

void TCustomEncoder::RestartTask(int AIndex) {
  TEncoderTask& task = FTasks.Task(AIndex);
  // The failed job is still inside its run, which returns right after this
  // end was decided; then only its thread's exit is left.
  while (!task.RunReturned) std::this_thread::yield();
  std::unique_ptr<TFFmpeg> failed;
  {
    std::lock_guard<std::mutex> lock(FPauseLock);
    failed = std::move(task.Job);
  }
  failed.reset();  // joins its thread
  task.RunReturned = false;
  StartTask(AIndex, true);
}

void TCustomEncoder::TaskEnded(const TTerminateInfo& AInfo) {
  if (OnTaskEnding) OnTaskEnding(this, AInfo);
  bool threadMode = false, finalHere = false;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    threadMode = FThreadMode;
    if (!threadMode) {
      ++FCompleteTasks;
      // Start(0) has returned already: a task stopped from elsewhere was
      // the last to end.
      if (FPendingTasks <= 0 && FCompleteTasks >= FTasks.Count() && !FFinalDecided && !FInlineRunActive)
        FFinalDecided = finalHere = true;
    }
  }
  if (threadMode) {
    PostEnd(AInfo);
    return;
  }
  CallTerminate(AInfo);
  if (finalHere) DeliverFinal();
}

void TCustomEncoder::PostEnd(const TTerminateInfo& AInfo) {
  {
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    ++FPostedEnds;
  }
  auto handle = [this, AInfo] { HandleEnd(AInfo); };
  if (FEndsOnMainThread && PostToMainThread(handle)) return;
  FEndThread.Post(handle);
}

void TCustomEncoder::HandleEnd(const TTerminateInfo& AInfo) {
  {
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    FEndQueue.push_back(AInfo);
    if (FHandlingEnd) return;
    FHandlingEnd = true;
  }
  for (;;) {
    TTerminateInfo info;
    {
      std::lock_guard<std::mutex> lock(FDeliveryLock);
      if (FEndQueue.empty()) {
        FHandlingEnd = false;
        return;
      }
      info = std::move(FEndQueue.front());
      FEndQueue.pop_front();
    }
    HandleOneEnd(info);
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    ++FHandledEnds;
    FDeliveryChanged.notify_all();
  }
}

void TCustomEncoder::HandleOneEnd(const TTerminateInfo& AInfo) {
  if (AInfo.TaskIndex < 0) {
    DeliverFinal();
    return;
  }
  std::thread starter;
  bool startNext = false, final = false;
  {
    std::lock_guard<std::mutex> lock(FTerminateLock);
    starter = std::move(FTasks.Task(AInfo.TaskIndex).Starter);
    ++FCompleteTasks;
    if (FPendingTasks > 0)
      startNext = true;
    else if (FCompleteTasks >= FTasks.Count() && !FFinalDecided)
      FFinalDecided = final = true;
  }
  // The starter handed this end over or started the job that did: it has
  // only its exit left.
  if (starter.joinable()) starter.join();
  ReapEndedJobs();
  // The next task starts before this end is delivered: a handler that
  // waits (a message box) holds up no conversion.
  if (startNext) LaunchNextTask();
  CallTerminate(AInfo);
  if (final) DeliverFinal();
}

void TCustomEncoder::DeliverFinal() {
  // Terminated before the final event: its receiver may clear the tasks at
  // once.
  FTerminated = true;
  CallTerminate(FinalInfo());
  MarkRunEnded();
}

void TCustomEncoder::MarkRunEnded() {
  std::lock_guard<std::mutex> lock(FDeliveryLock);
  FRunEnded = true;
  FDeliveryChanged.notify_all();
}

void TCustomEncoder::CallTerminate(const TTerminateInfo& AInfo) {
  if (!OnTerminate) return;
  TEventScope scope;
  try {
    OnTerminate(this, AInfo);
  } catch (const std::exception& e) {
    // Nobody above the owner's side could take it.
    FFLogger().Log(this, llError, Format("Error occurs Terminate event: %s", e.what()));
  }
}

void TCustomEncoder::WaitForDeliveries() {
  // Inside an event the handling under way is this very call's caller.
  if (tEventDepth > 0 || FEndThread.IsCurrent()) return;
  std::unique_lock<std::mutex> lock(FDeliveryLock);
  WaitServing(lock, FDeliveryChanged, [this] { return FHandledEnds == FPostedEnds; },
              TMainThreadWait::QueuedCallsAndEvents);
}

void TCustomEncoder::WaitForRunEnd() {
  // Nothing to repeat: a job that was just being built when Stop came was
  // made under the run's stop (FRunStop), raised before Stop looked at the
  // jobs, so its run sees the request however late it starts.
  std::unique_lock<std::mutex> lock(FDeliveryLock);
  WaitServing(lock, FDeliveryChanged, [this] { return FRunEnded; }, TMainThreadWait::QueuedCallsAndEvents);
}

// --- wiring the jobs ---

void TCustomEncoder::WireJob(TFFmpeg& AJob, const TEncoderTask& ATask, bool AForRun) {
  TFFmpeg* job = &AJob;
  if (AForRun) {
    // A starter builds while the owner may change the flags.
    std::lock_guard<std::mutex> lock(FPauseLock);
    job->SetPreviewFlags(FRunPreview, FRunPreviewBitmap);
  } else {
    job->SetPreviewFlags(FPreview, FPreviewBitmap);
  }
  job->OnBeforeFindStreamInfo = [this](TObject*, AVFormatContext* AContext) {
    if (OnBeforeFindStreamInfo) OnBeforeFindStreamInfo(this, AContext);
  };
  if (!AForRun) return;
  job->SetStopParent(&FRunStop);
  job->PreviewerFactory = PreviewerFactory;
  // A running task keeps its place: the list is not changed while working.
  TFFmpeg* raw = job;
  job->OnPreviewBitmap = [this, raw](TObject*, TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
    DoPreviewBitmap(raw, ABitmap, AFrameNumber, APTS);
  };
  job->OnProgress = [this, raw](TObject*, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
    DoProgress(raw, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize, ACurrentDuration,
               ATotalDuration);
  };
  const TEncoderTask* task = &ATask;
  job->OnTerminate = [this, raw, task](TObject*) {
    DoTerminate(raw);
    task->RunReturned = true;
  };
}

void TCustomEncoder::WireVideoHook(TFFmpeg& AJob, bool AInput) {
  TFFmpeg* raw = &AJob;
  if (AInput)
    AJob.OnInputVideoHook = [this, raw](TObject*, TBitmap& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                                        bool& AStopHook) {
      DoVideoInputHook(raw, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
    };
  else
    AJob.OnOutputVideoHook = [this, raw](TObject*, TBitmap& ABitmap, int AFrameNumber, int64_t APTS, bool& AUpdate,
                                         bool& AStopHook) {
      DoVideoOutputHook(raw, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
    };
}

void TCustomEncoder::WireAudioHook(TFFmpeg& AJob) {
  TFFmpeg* raw = &AJob;
  AJob.OnAudioHook = [this, raw](TObject*, int64_t APTS, uint8_t* ASample, int ASize, int ASampleRate, int AChannels,
                                 AVSampleFormat ASampleFormat) {
    if (FEventsDetached || !OnAudioHook) return;
    std::lock_guard<std::mutex> lock(FAudioHookLock);
    OnAudioHook(this, raw->TaskIndex(), APTS, ASample, ASize, ASampleRate, AChannels, ASampleFormat);
  };
}

// --- the jobs' callbacks ---

void TCustomEncoder::DoProgress(TFFmpeg* AJob, int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                int64_t ATotalDuration) {
  if (!OnProgress) return;
  std::lock_guard<std::mutex> lock(FProgressLock);
  FProgressInfo = TProgressInfo{AJob->TaskIndex(), AFileIndex,    AFrameNumber,     AFPS,          AQuality,
                                ABitRate,           ACurrentSize, ACurrentDuration, ATotalDuration};
  auto call = [this] {
    TEventScope scope;
    OnProgress(this, &FProgressInfo);
  };
  if (TriggerEventInMainThread)
    CallInMainThread(call);
  else
    call();
}

void TCustomEncoder::DoPreviewBitmap(TFFmpeg* AJob, TBitmap& ABitmap, int AFrameNumber, int64_t APTS) {
  if (FEventsDetached || !OnPreviewBitmap) return;
  std::lock_guard<std::mutex> lock(FPreviewLock);
  FPreviewInfo = TPreviewInfo{AJob->TaskIndex(), &ABitmap, AFrameNumber, APTS};
  auto call = [this] {
    TEventScope scope;
    OnPreviewBitmap(this, FPreviewInfo);
  };
  if (TriggerEventInMainThread)
    CallInMainThread(call);
  else
    call();
}

void TCustomEncoder::DoVideoInputHook(TFFmpeg* AJob, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                      bool& AUpdate, bool& AStopHook) {
  CallVideoHook(OnVideoInputHook, AJob, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::DoVideoOutputHook(TFFmpeg* AJob, TBitmap& ABitmap, int AFrameNumber, int64_t APTS,
                                       bool& AUpdate, bool& AStopHook) {
  CallVideoHook(OnVideoOutputHook, AJob, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
}

void TCustomEncoder::CallVideoHook(const TEncoderVideoHookEvent& AHook, TFFmpeg* AJob, TBitmap& ABitmap,
                                   int AFrameNumber, int64_t APTS, bool& AUpdate, bool& AStopHook) {
  if (FEventsDetached || !AHook) return;
  std::lock_guard<std::mutex> lock(FVideoHookLock);
  FVideoHookInfo = THookInfo{AJob->TaskIndex(), &ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
  TEventScope scope;
  AHook(this, &FVideoHookInfo);
  AUpdate = FVideoHookInfo.Update;
  AStopHook = FVideoHookInfo.StopHook;
}

}  // namespace quorvel
