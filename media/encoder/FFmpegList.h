// The tasks of an encoder task manager, in list order.
#pragma once

#include <memory>
#include <vector>

#include "media/encoder/EncoderTask.h"

namespace quorvel {

// The tasks of an encoder in list order, owning them. An index out of
// range raises "List index out of bounds (%d)".
class TFFmpegList {
public:
  int Add(std::unique_ptr<TEncoderTask> ATask);
  void Delete(int AIndex);
  void Clear();
  void Exchange(int AIndex1, int AIndex2);
  TEncoderTask& Task(int AIndex) const;
  // The task's job; null while the task waits.
  TFFmpeg* Items(int AIndex) const { return Task(AIndex).Job.get(); }
  int IndexOf(const TFFmpeg* AJob) const;
  int Count() const { return static_cast<int>(FItems.size()); }

  // Fan-outs to the jobs there are.
  void PauseAll();
  void ResumeAll();
  void SetPreview(bool APreview, bool APreviewBitmap);

private:
  void Check(int AIndex) const;
  std::vector<std::unique_ptr<TEncoderTask>> FItems;
};

}  // namespace quorvel
