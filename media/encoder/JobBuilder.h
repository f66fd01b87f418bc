// Turns a task's plan (its inputs and outputs, with copies of their option
// records) into a conversion job: the record-to-job rules. It knows nothing
// of the queue the job runs in: whoever owns the job wires its callbacks
// through TJobWiring.
//
// Threads: a builder keeps no state between calls, so any thread may build;
// the task and the wiring must not change meanwhile.
#pragma once

#include <memory>
#include <string>

#include "media/encoder/EncoderTask.h"
#include "media/encoder/FFmpeg.h"

namespace quorvel {

// What the owner of a job attaches to it while it is built.
class TJobWiring {
public:
  virtual ~TJobWiring() = default;
  // A job just made, before any of its files is opened. AForRun: the job is
  // to run (its outputs are created); otherwise it is being configured.
  virtual void WireJob(TFFmpeg& AJob, const TEncoderTask& ATask, bool AForRun) = 0;
  // An output's record asks for the decoded audio, or for the pictures
  // before (AInput) or after the video filters.
  virtual void WireAudioHook(TFFmpeg& AJob) = 0;
  virtual void WireVideoHook(TFFmpeg& AJob, bool AInput) = 0;
};

class TJobBuilder {
public:
  explicit TJobBuilder(TJobWiring& AWiring) : FWiring(AWiring) {}

  // A job for task AIndex with none of its files opened yet.
  std::unique_ptr<TFFmpeg> MakeJob(const TEncoderTask& ATask, int AIndex, bool AForRun);
  // Opens one more input of the job as AInput says; false with AError.
  bool OpenInput(TFFmpeg& AJob, const TEncoderTask& ATask, const TEncoderTask::TInput& AInput, std::string& AError);
  // Sets up one more output of the job (creating its file when the job is
  // to run); false with AError.
  bool ConfigureOutput(TFFmpeg& AJob, const TEncoderTask& ATask, const TEncoderTask::TOutput& AOutput,
                       std::string& AError);
  // The whole job of a task: every input opened, every output set up. Null
  // with AError.
  std::unique_ptr<TFFmpeg> BuildJob(const TEncoderTask& ATask, int AIndex, bool AForRun, std::string& AError);

  // What a task keeps of input AIndex of the job once the file is closed.
  static TTaskInputInfo ProbeInfo(const TFFmpeg& AJob, int AIndex, const std::string& AFileName);

private:
  TJobWiring& FWiring;
};

}  // namespace quorvel
