// The task list's operations: adding tasks, inputs and outputs (each probed
// or checked at once through a job the builder makes), and the task being
// configured.
#include <cinttypes>
#include <utility>

#include "media/encoder/CustomEncoder.h"
#include "media/encoder/JobBuilder.h"
#include "media/runtime/Exception.h"
#include "media/runtime/Format.h"

namespace quorvel {

namespace {

std::string StreamName(TStreamHandle AStream, const std::string& APrivateData) {
  return Format("stream:%" PRIdPTR ":%s", reinterpret_cast<intptr_t>(AStream), APrivateData.c_str());
}

}  // namespace

void TCustomEncoder::CheckNotWorking(const char* AOperation) const {
  if (FWorking) throw Exception(Format("Cannot %s while working.", AOperation));
}

void TCustomEncoder::ReleaseConfigured() {
  if (!FConfigured) return;
  FConfigured->Job.reset();
  FConfigured = nullptr;
}

TFFmpeg* TCustomEncoder::Configure(int AIndex) {
  TEncoderTask& task = FTasks.Task(AIndex);
  if (FConfigured != &task) {
    ReleaseConfigured();
    std::string error;
    // Built as it was when last configured, so it cannot fail but for a
    // file changed meanwhile; then the operation on it fails with that.
    task.Job = TJobBuilder(*this).BuildJob(task, AIndex, false, error);
    if (!task.Job) throw Exception(error);
    FConfigured = &task;
  }
  return task.Job.get();
}

namespace {

// One input or output of a task: its name and, when given, a copy of its
// option record (which takes the file's name when it names none).
template <class TEntry, class TOptions>
TEntry TaskEntry(const std::string& AFileName, TOptions* AOptions) {
  TEntry entry;
  entry.FileName = AFileName;
  if (AOptions) {
    if (AOptions->FileName.empty()) AOptions->FileName = AFileName;
    entry.HasRecord = true;
    entry.Options = *AOptions;
  }
  return entry;
}

}  // namespace

int TCustomEncoder::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  CheckNotWorking("AddTask");
  try {
    // The previous task's job goes first, so that the records that stay are
    // not made above the memory it frees.
    ReleaseConfigured();
    // The file is probed now, so that a bad one is refused at once; the
    // task then keeps only its names and records, and the probe's job goes
    // with the next task added.
    auto task = std::make_unique<TEncoderTask>();
    task->MaxFiles = CustomMaxFiles;
    task->Verbose = Verbose;
    task->HaltOnInvalidOption = HaltOnInvalidOption;
    task->ReadTimeout = ReadTimeout;
    auto input = TaskEntry<TEncoderTask::TInput>(AFileName, AOptions);
    TJobBuilder builder(*this);
    std::unique_ptr<TFFmpeg> job = builder.MakeJob(*task, FTasks.Count(), false);
    std::string error;
    if (!builder.OpenInput(*job, *task, input, error)) {
      FLastErrMsg = error;
      return -1;
    }
    input.Info = TJobBuilder::ProbeInfo(*job, 0, AFileName);
    task->Inputs.push_back(std::move(input));
    task->Job = std::move(job);
    FConfigured = task.get();
    return FTasks.Add(std::move(task));
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return -1;
  }
}

int TCustomEncoder::AddTask(const std::string& AFileName, const std::string& AExtOptions) {
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return AddTask(AFileName, &options);
}

int TCustomEncoder::AddTask(TStreamHandle AStream, const std::string& APrivateData, TInputOptions* AOptions) {
  return AddTask(StreamName(AStream, APrivateData), AOptions);
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const std::string& AFileName, TInputOptions* AOptions) {
  CheckNotWorking("AddInputFile");
  TEncoderTask& task = FTasks.Task(ATaskIndex);
  if (static_cast<int>(task.Inputs.size()) >= task.MaxFiles) {
    FLastErrMsg = Format("max input files %d reached", task.MaxFiles);
    return false;
  }
  try {
    TFFmpeg* job = Configure(ATaskIndex);
    task.HaltOnInvalidOption = HaltOnInvalidOption;
    task.ReadTimeout = ReadTimeout;
    auto input = TaskEntry<TEncoderTask::TInput>(AFileName, AOptions);
    std::string error;
    if (!TJobBuilder(*this).OpenInput(*job, task, input, error)) {
      FLastErrMsg = error;
      return false;
    }
    input.Info = TJobBuilder::ProbeInfo(*job, job->nb_input_files() - 1, AFileName);
    task.Inputs.push_back(std::move(input));
    return true;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return false;
  }
}

bool TCustomEncoder::AddInputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions) {
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return AddInputFile(ATaskIndex, AFileName, &options);
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const std::string& AFileName, TOutputOptions* AOptions) {
  CheckNotWorking("SetOutputFile");
  TEncoderTask& task = FTasks.Task(ATaskIndex);
  if (static_cast<int>(task.Outputs.size()) >= task.MaxFiles) {
    FLastErrMsg = Format("max output files %d reached", task.MaxFiles);
    return false;
  }
  try {
    TFFmpeg* job = Configure(ATaskIndex);
    task.HaltOnInvalidOption = HaltOnInvalidOption;
    task.ReadTimeout = ReadTimeout;
    auto output = TaskEntry<TEncoderTask::TOutput>(AFileName, AOptions);
    std::string error;
    if (!TJobBuilder(*this).ConfigureOutput(*job, task, output, error)) {
      FLastErrMsg = error;
      return false;
    }
    task.Outputs.push_back(std::move(output));
    return true;
  } catch (const std::exception& e) {
    FLastErrMsg = e.what();
    return false;
  }
}

bool TCustomEncoder::SetOutputFile(int ATaskIndex, const std::string& AFileName, const std::string& AExtOptions) {
  TOutputOptions options = OutputOptionsFromText(AExtOptions);
  return SetOutputFile(ATaskIndex, AFileName, &options);
}

bool TCustomEncoder::SetOutputStream(int ATaskIndex, TStreamHandle AStream, const std::string& APrivateData,
                                     TOutputOptions* AOptions) {
  return SetOutputFile(ATaskIndex, StreamName(AStream, APrivateData), AOptions);
}

}  // namespace quorvel
