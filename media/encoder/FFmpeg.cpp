#include "media/encoder/FFmpeg.h"

#include <utility>


namespace quorvel {

TFFmpeg::TFFmpeg(int AMaxFiles)
    : TCustomFFmpeg(AMaxFiles),
      FInputOptions(static_cast<size_t>(AMaxFiles)),
      FOutputOptions(static_cast<size_t>(AMaxFiles)),
      FDecoders(static_cast<size_t>(AMaxFiles)) {}

TFFmpeg::~TFFmpeg() {
  // The base destructor would stop and join too, but only after this
  // object's callbacks are gone; a worker still inside one of them would
  // then run a destroyed function object.
  Stop(true);
  FThread.reset();
  if (FTermThread.joinable()) FTermThread.join();
  OnAudioHook = nullptr;
  OnProgress = nullptr;
  OnInputVideoHook = nullptr;
  OnOutputVideoHook = nullptr;
  OnPreviewBitmap = nullptr;
  OnTerminate = nullptr;
  OnBeforeFindStreamInfo = nullptr;
}

TFFDecoder* TFFmpeg::InputDecoder(int AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int>(FDecoders.size())) return nullptr;
  return FDecoders[static_cast<size_t>(AIndex)].get();
}

void TFFmpeg::AttachDecoder(int AIndex) {
  auto decoder = std::make_unique<TFFDecoder>(this);
  decoder->SetFileHandle(InputFile(AIndex));
  FDecoders.at(static_cast<size_t>(AIndex)) = std::move(decoder);
}

void TFFmpeg::DetachDecoders() {
  for (auto& decoder : FDecoders)
    if (decoder) decoder->SetFileHandle(nullptr);
}

void TFFmpeg::SetVerbose(int AValue) {
  FVerbose = AValue;
  Fverbose = AValue;
}

void TFFmpeg::SetPreviewFlags(bool APreview, bool APreviewBitmap) {
  set_post_hooks((APreview ? phPreview : 0u) | (APreviewBitmap ? phBitmap : 0u));
}

}  // namespace quorvel
