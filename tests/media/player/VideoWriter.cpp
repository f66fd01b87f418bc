#include "VideoFile.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <vector>

#include "media/engine/CustomFFmpeg.h"
#include "media/runtime/FFLoad.h"
#include "media/runtime/Format.h"
#include "support/SoxTone.h"

namespace quorvel::test {

void TDrawnPicture::Fill(int AX, int AY, int AW, int AH, uint8_t AY_, uint8_t AU, uint8_t AV) const {
  for (int y = std::max(AY, 0); y < std::min(AY + AH, Height); ++y)
    for (int x = std::max(AX, 0); x < std::min(AX + AW, Width); ++x) Y[y * Width + x] = AY_;
  for (int y = std::max(AY, 0) / 2; y < std::min((AY + AH + 1) / 2, ChromaHeight); ++y)
    for (int x = std::max(AX, 0) / 2; x < std::min((AX + AW + 1) / 2, ChromaWidth); ++x) {
      U[y * ChromaWidth + x] = AU;
      V[y * ChromaWidth + x] = AV;
    }
}

namespace {

std::string WriteY4M(const std::string& APath, const TVideoSpec& ASpec, const TDrawPicture& ADraw) {
  std::ofstream out(APath, std::ios::binary);
  out << "YUV4MPEG2 W" << ASpec.Width << " H" << ASpec.Height << " F25:1 Ip A" << ASpec.SampleAspect
      << " C420jpeg\n";
  const int cw = (ASpec.Width + 1) / 2, ch = (ASpec.Height + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(ASpec.Width) * ASpec.Height), u(static_cast<size_t>(cw) * ch),
      v(static_cast<size_t>(cw) * ch);
  for (int i = 0; i < ASpec.Frames; ++i) {
    std::fill(y.begin(), y.end(), 16);
    std::fill(u.begin(), u.end(), 128);
    std::fill(v.begin(), v.end(), 128);
    ADraw(TDrawnPicture{i, ASpec.Width, ASpec.Height, y.data(), u.data(), v.data(), cw, ch});
    out << "FRAME\n";
    out.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size()));
    out.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
  }
  return APath;
}

// The clip's tone: one second of each of ASpec.ToneHz one after another
// (each further second an effects chain of its own, sox's ":", after the
// first one's), or ASpec.ToneWave over ASeconds.
std::string WriteTone(const std::string& APath, const TVideoSpec& ASpec, double ASeconds) {
  TSoxTone tone = TSoxTone().Rate(ASpec.ToneRate).Dither(false);
  if (!ASpec.ToneWave.empty()) return MakeSoxTone(APath, tone.Seconds(ASeconds).Wave(ASpec.ToneWave).Effects(ASpec.ToneLevel));
  std::string more;
  for (size_t i = 1; i < ASpec.ToneHz.size(); ++i)
    more += " : synth 1 sine " + std::to_string(ASpec.ToneHz[i]) + " " + ASpec.ToneLevel;
  return MakeSoxTone(APath, tone.Wave("sine " + std::to_string(ASpec.ToneHz.front())).Effects(ASpec.ToneLevel + more));
}

}  // namespace

std::string WriteVideoFile(const std::string& APath, const TVideoSpec& ASpec, const TDrawPicture& ADraw,
                           std::string& AError) {
  AError.clear();
  if (!FFLoader().Load(kEncoderLibraries)) {
    AError = FFLoader().LastErrMsg();
    return "";
  }
  const std::string pictures = WriteY4M(APath + ".y4m", ASpec, ADraw);
  std::string tone;
  if (!ASpec.ToneHz.empty() || !ASpec.ToneWave.empty()) {
    try {
      tone = WriteTone(APath + ".tone.wav", ASpec, ASpec.Frames / 25.0);
    } catch (const std::exception& e) {
      AError = e.what();
      std::filesystem::remove(pictures);
      return "";
    }
  }
  const std::string output = APath + "." + ASpec.Container;
  TCustomFFmpeg job(2);
  bool ok = job.open_input_file(pictures) && (tone.empty() || job.open_input_file(tone));
  if (ok) {
    job.SetExtOption("vcodec", ASpec.Codec);
    job.SetExtOption("s", ASpec.OutputSize.empty() ? Format("%dx%d", ASpec.Width, ASpec.Height) : ASpec.OutputSize);
    job.SetExtOption("r", "25");
    if (ASpec.Codec == "libx264") {
      job.SetExtOption("b", ASpec.Bitrate);
      job.SetExtOption("g", std::to_string(ASpec.KeyInterval));
    }
    if (!tone.empty()) job.SetExtOption("acodec", ASpec.AudioCodec);
    // Without maps the output takes the pictures and the tone.
    ok = job.open_output_file(output, false) == 1;
  }
  if (ok) {
    job.StartConvert(false);
    ok = !job.FatalException();
  }
  if (!ok) AError = "making " + output + " failed: " + job.LastErrMsg() + " " + job.FatalMessage();
  std::filesystem::remove(pictures);
  if (!tone.empty()) std::filesystem::remove(tone);
  return ok ? output : "";
}

}  // namespace quorvel::test
