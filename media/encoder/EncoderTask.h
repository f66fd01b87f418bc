// One queued task of the encoder task manager, and what the probe found of
// its inputs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/encoder/EncoderOptions.h"
#include "media/encoder/FFmpeg.h"

namespace quorvel {

// What the probe found of one input of a queued task: enough for the
// owner to plan with once the file is closed again.
struct TTaskInputInfo {
  std::string FileName;
  int64_t Duration = 0;  // µs; 0 when the container does not tell
  bool HasAudio = false;
  // The probe looked into the data for another codec and found none (PCM
  // in WAV): when the task starts, its first packet is enough to say so
  // again.
  bool CodecsSettled = false;
};

// One queued task: its inputs and outputs as they were given (names and
// copies of the records, replayed in the same order when the task starts),
// and the job while it is being configured, runs or has just ended. A task
// that waits holds no job, no open file and no library context.
class TEncoderTask {
public:
  struct TInput {
    std::string FileName;
    bool HasRecord = false;
    TInputOptions Options;
    TTaskInputInfo Info;
  };
  struct TOutput {
    std::string FileName;
    bool HasRecord = false;
    TOutputOptions Options;
  };
  TEncoderTask() = default;
  ~TEncoderTask() {
    if (Starter.joinable()) Starter.join();
  }
  TEncoderTask(const TEncoderTask&) = delete;
  TEncoderTask& operator=(const TEncoderTask&) = delete;

  std::vector<TInput> Inputs;
  std::vector<TOutput> Outputs;
  // The encoder's settings as the task's last operation found them.
  int MaxFiles = 20;  // CustomMaxFiles when the task was added
  int Verbose = 1;
  bool HaltOnInvalidOption = true;
  int ReadTimeout = 10000;
  // Why the task's audio, encoded in parallel chunks, could not be joined
  // in this run (set on the failed job's thread under the encoder's
  // FTerminateLock, before the task is started again, and cleared as a run
  // starts): the task then runs again with its audio in one piece.
  std::string ChunksFailed;
  // Start(0): the job that just returned is to run again (the run's thread).
  bool RunAgainHere = false;
  // The job's run has returned from its termination callback: what is left
  // of its thread is its exit, so the job may be destroyed from elsewhere.
  mutable std::atomic<bool> RunReturned{false};
  // The thread that builds and starts the task's job in a run on workers:
  // set by whoever starts the task (under the encoder's FTerminateLock) and
  // joined where the task's end is handled, or here at the latest.
  std::thread Starter;
  // Owner's thread while configuring; during a run set by the task's
  // starter and dropped by the owner, under the encoder's pause lock. Last,
  // so that it goes first: its worker (joined by its destructor) may still
  // be setting RunReturned.
  std::unique_ptr<TFFmpeg> Job;
};

}  // namespace quorvel
