#include "media/engine/chunks/ChunkedEncoder.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <stdexcept>

#include "media/engine/chunks/FlacFrames.h"
#include "media/runtime/CodecLock.h"
#include "media/runtime/Format.h"
#include "media/runtime/WorkerBudget.h"

namespace quorvel {

struct TChunkedEncoder::TChunk {
  int Index = 0;  // in the order dispatched
  int64_t Start = 0, End = 0;      // the part kept, in input samples (nominal)
  int64_t InStart = 0, InEnd = 0;  // what its encoder reads
  bool First = false, Last = false;
  // Its input, InStart on (written by the feeder until dispatched, then
  // only read); kept until the chunk is joined, for a second encoding.
  TFramePtr Samples;
  // Written by the worker that encodes it, read by the feeder once Done
  // (both under FLock).
  bool Done = false;
  std::string Error;
  std::vector<TPacketPtr> Packets;
  std::vector<TMp3Frame> Frames;  // MP3: each packet's frame with its own main data
};

namespace {

}  // namespace

TCodecContextPtr TChunkedEncoder::CopySettings(const AVCodecContext& AFrom) {
  TCodecContextPtr to(avcodec.avcodec_alloc_context3(AFrom.codec));
  if (!to) throw std::runtime_error("out of memory for a chunk's encoder");
  AVCodecContext* c = to.get();
  if (avutil.av_opt_copy(c, &AFrom) < 0) throw std::runtime_error("a chunk's encoder could not take the settings");
  if (c->priv_data && AFrom.priv_data && avutil.av_opt_copy(c->priv_data, AFrom.priv_data) < 0)
    throw std::runtime_error("a chunk's encoder could not take the codec's settings");
  // What the options do not carry.
  c->codec_type = AFrom.codec_type;
  c->codec_id = AFrom.codec_id;
  c->sample_fmt = AFrom.sample_fmt;
  c->sample_rate = AFrom.sample_rate;
  avutil.av_channel_layout_uninit(&c->ch_layout);
  if (avutil.av_channel_layout_copy(&c->ch_layout, &AFrom.ch_layout) < 0)
    throw std::runtime_error("out of memory for a chunk's encoder");
  c->time_base = AFrom.time_base;
  c->bit_rate = AFrom.bit_rate;
  c->bits_per_raw_sample = AFrom.bits_per_raw_sample;
  c->flags = AFrom.flags;
  c->global_quality = AFrom.global_quality;
  c->compression_level = AFrom.compression_level;
  return to;
}

namespace {

// What the encoder of a chunk after the first reads before what it keeps
// (besides the encoder's delay and the seam's room), what every chunk but
// the last reads after it, and how many frames either side of the nominal
// seam the seam may move.
struct TCodecJoin {
  int PreFrames = 0;
  int LeadFrames = 0;
  int SeamFrames = 0;
  int WarmFrames = 0;  // decoded before each candidate seam to judge it
};

// Frames decoded after a candidate seam to judge it.
constexpr int kJudgedFrames = 6;

TCodecJoin JoinOf(AVCodecID AId) {
  switch (AId) {
    // Seams move, up to 24 frames (0.6 s), to where the second encoder's
    // bit reservoir fits the room the first left.
    case AV_CODEC_ID_MP3: return {4, 3, 24};
    // Each frame is predicted from the one before, which at a seam is the
    // other encoder's. Three seconds of pre-roll bring the second encoder's
    // state near the first's (after one second, the real loop's output was
    // up to 1.3 dB worse than one piece's just after a seam), and the seam
    // moves, up to 12 frames (0.24 s), to where the second's frames decoded
    // after the first's come out nearest the first's own.
    case AV_CODEC_ID_OPUS: return {150, 2, 12, 8};
    default: return {};  // FLAC, ALAC: frames stand alone
  }
}

int64_t Ceil(int64_t A, int64_t B) { return (A + B - 1) / B; }

constexpr int64_t kNoSeam = INT64_MIN;

// The index of AChunk's packet of audio at APts, or -1.
template <typename TChunkT>
long PacketAt(const TChunkT& AChunk, int64_t APts) {
  for (size_t i = 0; i < AChunk.Packets.size(); ++i)
    if (AChunk.Packets[i]->size > 0 && AChunk.Packets[i]->pts == APts) return static_cast<long>(i);
  return -1;
}

// A packet of ABytes with AFrom's time stamps, flags and side data.
TPacketPtr Rewritten(const std::vector<uint8_t>& ABytes, const AVPacket& AFrom) {
  TPacketPtr out(avcodec.av_packet_alloc());
  if (!out || avcodec.av_new_packet(out.get(), static_cast<int>(ABytes.size())) < 0 ||
      avcodec.av_packet_copy_props(out.get(), &AFrom) < 0)
    throw std::runtime_error("out of memory joining the chunks");
  std::copy(ABytes.begin(), ABytes.end(), out->data);
  return out;
}

// About forty seconds: the pre-roll and lead-out of a chunk (1.5 s together
// for MP3, 3.7 s for Opus) are work done twice, and a run of an hour still
// has ninety chunks to share out.
int64_t DefaultChunk(int ARate) { return int64_t{40} * ARate; }

}  // namespace

bool TChunkedEncoder::Joinable(const AVCodecContext& AEncoder) {
  if (AEncoder.codec_type != AVMEDIA_TYPE_AUDIO || AEncoder.frame_size <= 1 || !AEncoder.codec) return false;
  if (AEncoder.codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) return false;
  switch (AEncoder.codec_id) {
    case AV_CODEC_ID_MP3:
      // LAME's frames, whose reservoir this knows; another MP3 encoder's
      // frames join as well, but are not split in the first place.
      return std::string(AEncoder.codec->name) == "libmp3lame";
    case AV_CODEC_ID_OPUS:
      return std::string(AEncoder.codec->name) == "libopus";
    // AAC chunks join into streams of the right length, but sound worse
    // than the one-piece output where they meet: the encoder's rate control
    // carries seconds of history.
    case AV_CODEC_ID_FLAC:
    case AV_CODEC_ID_ALAC:
      return true;
    default:
      return false;
  }
}

TChunkedEncoder::TChunkedEncoder(TCodecContextPtr ASettings, const AVCodecContext& AStream, const TChunking& AChunking,
                                 const TCancelToken& AStop)
    : FSettings(std::move(ASettings)),
      FCodec(AStream.codec_id),
      FFrame(AStream.frame_size),
      FRate(std::max(AStream.sample_rate, 1)),
      FDelay(std::max(AStream.initial_padding, 0)),
      FChunk(Ceil(std::max<int64_t>(AChunking.ChunkSamples > 0 ? AChunking.ChunkSamples
                                                                : DefaultChunk(AStream.sample_rate),
                                    1),
                  AStream.frame_size) *
             AStream.frame_size),
      FBitsPerSample(AStream.bits_per_raw_sample),
      FBreakFirstSeam(AChunking.BreakFirstSeam),
      FBudget(AChunking.Budget),
      FStop(AStop) {
  const TCodecJoin join = JoinOf(FCodec);
  const int64_t delayFrames = Ceil(FDelay, FFrame);
  FWindow = int64_t{join.SeamFrames} * FFrame;
  FWarm = int64_t{join.WarmFrames} * FFrame;
  FJudged = join.WarmFrames > 0 ? int64_t{kJudgedFrames} * FFrame : 0;
  if (join.WarmFrames > 0 && AStream.extradata && AStream.extradata_size > 0)
    FExtradata.assign(AStream.extradata, AStream.extradata + AStream.extradata_size);
  FPre = join.PreFrames > 0 ? (join.PreFrames + join.SeamFrames + delayFrames) * FFrame : 0;
  FLead = join.LeadFrames > 0 ? (join.LeadFrames + join.SeamFrames + delayFrames) * FFrame + FJudged : 0;
  if (FCodec == AV_CODEC_ID_MP3) FLayout = std::make_unique<TMp3Layout>();
  if (FCodec == AV_CODEC_ID_FLAC) {
    FMd5.reset(reinterpret_cast<uint8_t*>(avutil.av_md5_alloc()));
    if (!FMd5) throw std::runtime_error("out of memory for the MD5 of the audio");
    avutil.av_md5_init(reinterpret_cast<AVMD5*>(FMd5.get()));
  }
  FWake = std::make_unique<TCancelToken::TWakeup>(FStop, [this] {
    std::lock_guard<std::mutex> guard(FLock);
    FChanged.notify_all();
  });
  const int workers = std::max(AChunking.Workers, 1);
  try {
    for (int i = 0; i < workers; ++i) FWorkers.emplace_back([this, i] { Work(i == 0); });
  } catch (...) {
    Quit();  // the destructor does not run for an object never made
    throw;
  }
}

TChunkedEncoder::~TChunkedEncoder() { Quit(); }

void TChunkedEncoder::Quit() {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FQuit = true;
    FChanged.notify_all();
  }
  for (std::thread& t : FWorkers) t.join();
  FWorkers.clear();
  FWake.reset();
}

void TChunkedEncoder::SetPaused(bool APaused) {
  std::lock_guard<std::mutex> guard(FLock);
  FPaused = APaused;
  FChanged.notify_all();
}

// --- the feeder ---

void TChunkedEncoder::UpdateMd5(const AVFrame& AFrame) {
  // The MD5 a FLAC stream states is of the samples as little-endian
  // integers of the stream's depth, channels interleaved.
  AVMD5* md5 = reinterpret_cast<AVMD5*>(FMd5.get());
  const int channels = AFrame.ch_layout.nb_channels;
  const size_t count = static_cast<size_t>(AFrame.nb_samples) * static_cast<size_t>(channels);
  std::vector<uint8_t>& bytes = FMd5Bytes;
  if (AFrame.format == AV_SAMPLE_FMT_S16 && std::endian::native == std::endian::little) {
    avutil.av_md5_update(md5, AFrame.data[0], count * 2);  // as they are
    return;
  }
  if (AFrame.format == AV_SAMPLE_FMT_S16) {
    const int16_t* s = reinterpret_cast<const int16_t*>(AFrame.data[0]);
    bytes.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(s[i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>((s[i] >> 8) & 0xFF);
    }
  } else {
    // 32-bit samples hold 24 bits (or fewer) at their top.
    const int32_t* s = reinterpret_cast<const int32_t*>(AFrame.data[0]);
    const int bytesPer = (FBitsPerSample + 7) / 8;
    bytes.resize(count * static_cast<size_t>(bytesPer));
    uint8_t* out = bytes.data();
    for (size_t i = 0; i < count; ++i) {
      const int32_t v = s[i] >> (32 - FBitsPerSample);
      for (int b = 0; b < bytesPer; ++b) *out++ = static_cast<uint8_t>((v >> (8 * b)) & 0xFF);
    }
  }
  avutil.av_md5_update(md5, bytes.data(), bytes.size());
}

void TChunkedEncoder::Add(const AVFrame& AFrame) {
  const int64_t from = FFed, n = AFrame.nb_samples;
  if (n <= 0) return;
  // Chunks open as their input (pre-roll included) begins.
  while (FOpen.empty() || FNextStart - FPre < from + n) {
    auto chunk = std::make_shared<TChunk>();
    chunk->Start = FNextStart;
    chunk->End = FNextStart + FChunk;
    chunk->InStart = std::max<int64_t>(0, chunk->Start - FPre);
    chunk->InEnd = chunk->End + FLead;
    chunk->First = chunk->Start == 0;
    chunk->Samples.reset(avutil.av_frame_alloc());
    AVFrame* f = chunk->Samples.get();
    if (!f) throw std::runtime_error("out of memory for a chunk's samples");
    f->format = AFrame.format;
    f->sample_rate = AFrame.sample_rate;
    f->nb_samples = static_cast<int>(chunk->InEnd - chunk->InStart);
    if (avutil.av_channel_layout_copy(&f->ch_layout, &AFrame.ch_layout) < 0 || avutil.av_frame_get_buffer(f, 0) < 0)
      throw std::runtime_error("out of memory for a chunk's samples");
    FNextStart = chunk->End;
    FOpen.push_back(std::move(chunk));
  }
  for (const std::shared_ptr<TChunk>& chunk : FOpen) {
    const int64_t a = std::max(from, chunk->InStart), b = std::min(from + n, chunk->InEnd);
    if (a >= b) continue;
    AVFrame* f = chunk->Samples.get();
    avutil.av_samples_copy(f->extended_data, AFrame.extended_data, static_cast<int>(a - chunk->InStart),
                           static_cast<int>(a - from), static_cast<int>(b - a), f->ch_layout.nb_channels,
                           static_cast<AVSampleFormat>(f->format));
  }
  FFed += n;
  if (FMd5) UpdateMd5(AFrame);
  while (!FOpen.empty() && FOpen.front()->InEnd <= FFed) {
    Dispatch(FOpen.front());
    FOpen.pop_front();
  }
}

void TChunkedEncoder::Finish() {
  const int64_t total = FFed;
  // A chunk whose lead-out the input does not reach is the last: it ends
  // where the input ends, and what opened after it goes.
  while (!FOpen.empty()) {
    std::shared_ptr<TChunk> chunk = FOpen.front();
    FOpen.pop_front();
    if (chunk->Start >= total && !chunk->First) continue;
    if (chunk->InEnd > total) {
      chunk->Last = true;
      chunk->End = chunk->InEnd = total;
      Dispatch(chunk);
      FOpen.clear();
      break;
    }
    Dispatch(chunk);
  }
  std::lock_guard<std::mutex> guard(FLock);
  FNoMore = true;
  FChanged.notify_all();
}

void TChunkedEncoder::Dispatch(std::shared_ptr<TChunk> AChunk) {
  std::unique_lock<std::mutex> lock(FLock);
  // No more samples wait than the workers can take next.
  const size_t most = FWorkers.size() * 2 + 1;
  while (FInOrder.size() >= most && !FStop.Cancelled()) {
    // The feeder joins what is done meanwhile, so that the oldest chunk's
    // packets leave memory as soon as they can.
    const bool progressed = JoinDone(lock);
    if (!progressed && FInOrder.size() >= most) FChanged.wait(lock);
  }
  // Stopped: the chunk is not encoded (the output is unfinished anyway).
  if (FStop.Cancelled()) return;
  AChunk->Index = FCount++;
  FQueue.push_back(AChunk);
  FInOrder.push_back(std::move(AChunk));
  FChanged.notify_all();
}

// --- the workers ---

void TChunkedEncoder::Work(bool APrimary) {
  for (;;) {
    std::shared_ptr<TChunk> chunk;
    bool borrowed = false;
    {
      std::unique_lock<std::mutex> lock(FLock);
      for (;;) {
        if (FQuit || FStop.Cancelled()) return;
        if (FQueue.empty() && FNoMore) return;
        if (!FQueue.empty() && !FPaused) {
          if (APrimary || !FBudget) break;
          if (FBudget->TryBorrow()) {
            borrowed = true;
            break;
          }
          // Every slot is in use: look again a little later (the budget's
          // slots free up as other tasks end, which tell no one).
          FChanged.wait_for(lock, std::chrono::milliseconds(100));
          continue;
        }
        FChanged.wait(lock);
      }
      chunk = FQueue.front();
      FQueue.pop_front();
    }
    std::string error;
    TEncoded encoded;
    try {
      encoded = Encode(*chunk, false);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (borrowed) FBudget->GiveBack();
    std::lock_guard<std::mutex> guard(FLock);
    chunk->Packets = std::move(encoded.Packets);
    chunk->Frames = std::move(encoded.Frames);
    chunk->Error = std::move(error);
    chunk->Done = true;
    FChanged.notify_all();
  }
}

TChunkedEncoder::TEncoded TChunkedEncoder::Encode(const TChunk& AChunk, bool ANoReservoir) const {
  TCodecContextPtr ctx = CopySettings(*FSettings);
  // LAME without its bit reservoir: every frame's main data in the frame
  // itself, which any frame before it makes room for.
  if (ANoReservoir) avutil.av_opt_set_int(ctx->priv_data, "reservoir", 0, 0);
  int error = 0;
  {
    TCodecLock lock;
    error = avcodec.avcodec_open2(ctx.get(), FSettings->codec, nullptr);
  }
  if (error < 0) throw std::runtime_error("a chunk's encoder could not be opened");
  AVCodecContext* enc = ctx.get();
  if (enc->frame_size != FFrame) throw std::runtime_error("a chunk's encoder chose another frame size");
  TFramePtr frame(avutil.av_frame_alloc());
  TPacketPtr packet(avcodec.av_packet_alloc());
  if (!frame || !packet) throw std::runtime_error("out of memory in a chunk's encoder");
  frame->format = enc->sample_fmt;
  frame->sample_rate = enc->sample_rate;
  frame->nb_samples = FFrame;
  if (avutil.av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
      avutil.av_frame_get_buffer(frame.get(), 0) < 0)
    throw std::runtime_error("out of memory in a chunk's encoder");
  std::vector<TPacketPtr> packets;
  const auto receive = [&] {
    for (;;) {
      const int got = avcodec.avcodec_receive_packet(enc, packet.get());
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
      if (got < 0) throw std::runtime_error("Audio encoding failed");
      packets.emplace_back(avcodec.av_packet_clone(packet.get()));
      avcodec.av_packet_unref(packet.get());
      if (!packets.back()) throw std::runtime_error("out of memory in a chunk's encoder");
    }
  };
  const AVFrame& input = *AChunk.Samples;
  const int64_t length = AChunk.InEnd - AChunk.InStart;
  for (int64_t at = 0; at < length; at += FFrame) {
    {
      std::unique_lock<std::mutex> lock(FLock);
      FChanged.wait(lock, [this] { return !FPaused || FQuit || FStop.Cancelled(); });
      if (FQuit || FStop.Cancelled()) throw std::runtime_error("stopped");
    }
    frame->nb_samples = FFrame;
    if (avutil.av_frame_make_writable(frame.get()) < 0) throw std::runtime_error("out of memory in a chunk's encoder");
    const int n = static_cast<int>(std::min<int64_t>(length - at, FFrame));
    avutil.av_samples_copy(frame->extended_data, input.extended_data, 0, static_cast<int>(at), n,
                           input.ch_layout.nb_channels, static_cast<AVSampleFormat>(input.format));
    frame->nb_samples = n;
    frame->pts = AChunk.InStart + at;
    if (avcodec.avcodec_send_frame(enc, frame.get()) < 0) throw std::runtime_error("Audio encoding failed");
    receive();
  }
  if (avcodec.avcodec_send_frame(enc, nullptr) < 0) throw std::runtime_error("Audio encoding failed");
  receive();
  std::vector<TMp3Frame> frames;
  if (FCodec == AV_CODEC_ID_MP3) {
    std::vector<std::vector<uint8_t>> bytes;
    for (const TPacketPtr& p : packets) bytes.emplace_back(p->data, p->data + p->size);
    frames = SplitMp3Frames(bytes);
  }
  // What the chunk keeps: its own part of the time line, and for the seams
  // that may move, the frames either side of it.
  const int64_t keepFrom = AChunk.First ? INT64_MIN : AChunk.Start - FDelay - FWindow - FWarm;
  const int64_t keepTo = AChunk.Last ? INT64_MAX : AChunk.End - FDelay + FWindow + FJudged;
  TEncoded kept;
  for (size_t i = 0; i < packets.size(); ++i) {
    const int64_t pts = packets[i]->pts;
    // A side-data packet at the end (FLAC's final STREAMINFO) belongs to
    // the last chunk.
    const bool keep = packets[i]->size == 0 ? AChunk.Last : pts >= keepFrom && pts < keepTo;
    if (!keep) continue;
    kept.Packets.push_back(std::move(packets[i]));
    if (!frames.empty()) kept.Frames.push_back(std::move(frames[i]));
  }
  return kept;
}

// --- the join ---

std::vector<TPacketPtr> TChunkedEncoder::Take(bool AAll) {
  std::unique_lock<std::mutex> lock(FLock);
  for (;;) {
    JoinDone(lock);
    if (!AAll || (FInOrder.empty() && FNoMore)) break;
    if (FStop.Cancelled()) return {};
    FChanged.wait(lock);
  }
  lock.unlock();
  if (AAll && !FFinalised) Finalise();
  std::vector<TPacketPtr> out = std::move(FReady);
  FReady.clear();
  return out;
}

bool TChunkedEncoder::JoinDone(std::unique_lock<std::mutex>& ALock) {
  bool joined = false;
  while (!FInOrder.empty() && FInOrder.front()->Done) {
    std::shared_ptr<TChunk> done = FInOrder.front();
    FInOrder.pop_front();
    FChanged.notify_all();  // room for the feeder, when it waits in Dispatch
    ALock.unlock();
    Join(*done);
    ALock.lock();
    joined = true;
  }
  return joined;
}

std::vector<int64_t> TChunkedEncoder::SeamsNearestFirst(int64_t ANominal) const {
  std::vector<int64_t> seams{ANominal};
  for (int64_t step = FFrame; step <= FWindow; step += FFrame) {
    seams.push_back(ANominal - step);
    seams.push_back(ANominal + step);
  }
  return seams;
}

int64_t TChunkedEncoder::ChooseSeam(const TChunk& AChunk) const {
  const int64_t nominal = AChunk.Start - FDelay;
  if (FWarm > 0 && !FHeld.empty()) return ClosestSeam(AChunk);
  if (!FLayout || FHeld.empty()) return nominal;
  const TChunk& before = *FHeld.front();
  // Nearest the nominal seam first: where the second encoder's frames,
  // whose reservoir it filled in its pre-roll, fit behind the first's.
  for (const int64_t seam : SeamsNearestFirst(nominal)) {
    const long last = PacketAt(before, seam - FFrame), first = PacketAt(AChunk, seam);
    if (last < 0 || first < 0) continue;
    std::vector<const TMp3Frame*> frames;
    for (long i = 0; i <= last; ++i) frames.push_back(&before.Frames[static_cast<size_t>(i)]);
    const size_t own = frames.size();
    for (size_t i = static_cast<size_t>(first); i < AChunk.Frames.size(); ++i) frames.push_back(&AChunk.Frames[i]);
    if (FLayout->CanFollow(frames, own)) return seam;
  }
  return kNoSeam;
}

namespace {

// Sample AIndex of channel AChannel of AFrame, as a float of full scale 1.
float SampleAt(const AVFrame& AFrame, int64_t AIndex, int AChannel) {
  const size_t i = static_cast<size_t>(AIndex);
  const size_t interleaved = i * static_cast<size_t>(AFrame.ch_layout.nb_channels) + static_cast<size_t>(AChannel);
  switch (AFrame.format) {
    case AV_SAMPLE_FMT_S16:
      return reinterpret_cast<const int16_t*>(AFrame.data[0])[interleaved] / 32768.0f;
    case AV_SAMPLE_FMT_S16P:
      return reinterpret_cast<const int16_t*>(AFrame.extended_data[AChannel])[i] / 32768.0f;
    case AV_SAMPLE_FMT_FLT:
      return reinterpret_cast<const float*>(AFrame.data[0])[interleaved];
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(AFrame.extended_data[AChannel])[i];
    default:
      throw std::runtime_error("the seams cannot be judged on samples of this kind");
  }
}

}  // namespace

int64_t TChunkedEncoder::ClosestSeam(const TChunk& AChunk) const {
  const int64_t nominal = AChunk.Start - FDelay;
  const TChunk& before = *FHeld.front();
  const AVFrame& input = *AChunk.Samples;
  const int channels = input.ch_layout.nb_channels;
  const long warm = static_cast<long>(FWarm / FFrame);
  const int64_t judged = FJudged;
  // How much worse than the first encoder's own frames (which go on past
  // the seam, with the longer history), the second's frames after the seam
  // come out against the input when decoded after the first's: the ratio
  // of their errors.
  int64_t best = nominal;
  double bestRatio = -1;
  for (const int64_t seam : SeamsNearestFirst(nominal)) {
    const long last = PacketAt(before, seam - FFrame), first = PacketAt(AChunk, seam);
    if (last + 1 < warm || last + 1 + kJudgedFrames > static_cast<long>(before.Packets.size()) || first < 0 ||
        first + kJudgedFrames > static_cast<long>(AChunk.Packets.size()))
      continue;
    const int64_t from = seam - AChunk.InStart;  // the judged samples in the chunk's input
    if (from < 0 || from + judged > AChunk.InEnd - AChunk.InStart) continue;
    std::vector<const AVPacket*> joined, own;
    for (long i = last + 1 - warm; i <= last; ++i) joined.push_back(before.Packets[static_cast<size_t>(i)].get());
    own = joined;
    for (long i = 0; i < kJudgedFrames; ++i) {
      joined.push_back(AChunk.Packets[static_cast<size_t>(first + i)].get());
      own.push_back(before.Packets[static_cast<size_t>(last + 1 + i)].get());
    }
    const std::vector<float> a = DecodeTail(joined, judged), b = DecodeTail(own, judged);
    if (a.size() != b.size() || a.size() != static_cast<size_t>(judged * channels)) continue;
    double joinedError = 0, ownError = 0;
    for (int64_t n = 0; n < judged; ++n)
      for (int c = 0; c < channels; ++c) {
        const size_t k = static_cast<size_t>(n * channels + c);
        const double x = SampleAt(input, from + n, c);
        joinedError += (a[k] - x) * (a[k] - x);
        ownError += (b[k] - x) * (b[k] - x);
      }
    const double ratio = (joinedError + 1e-12) / (ownError + 1e-12);
    if (bestRatio < 0 || ratio < bestRatio) {
      bestRatio = ratio;
      best = seam;
    }
  }
  return best;
}

std::vector<float> TChunkedEncoder::DecodeTail(const std::vector<const AVPacket*>& APackets, int64_t ATail) const {
  const AVCodec* codec = avcodec.avcodec_find_decoder(FCodec);
  if (!codec) throw std::runtime_error("no decoder to judge the seams with");
  TCodecContextPtr dec(avcodec.avcodec_alloc_context3(codec));
  if (!dec) throw std::runtime_error("out of memory judging the seams");
  dec->sample_rate = FRate;
  if (avutil.av_channel_layout_copy(&dec->ch_layout, &FSettings->ch_layout) < 0)
    throw std::runtime_error("out of memory judging the seams");
  if (!FExtradata.empty()) {
    dec->extradata = static_cast<uint8_t*>(avutil.av_mallocz(FExtradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!dec->extradata) throw std::runtime_error("out of memory judging the seams");
    std::copy(FExtradata.begin(), FExtradata.end(), dec->extradata);
    dec->extradata_size = static_cast<int>(FExtradata.size());
  }
  int error = 0;
  {
    TCodecLock lock;
    error = avcodec.avcodec_open2(dec.get(), codec, nullptr);
  }
  if (error < 0) throw std::runtime_error("the decoder to judge the seams with could not be opened");
  TFramePtr frame(avutil.av_frame_alloc());
  if (!frame) throw std::runtime_error("out of memory judging the seams");
  std::vector<float> out;
  for (const AVPacket* p : APackets) {
    if (avcodec.avcodec_send_packet(dec.get(), p) < 0) throw std::runtime_error("a chunk's packet does not decode");
    while (avcodec.avcodec_receive_frame(dec.get(), frame.get()) >= 0) {
      const int channels = frame->ch_layout.nb_channels;
      for (int i = 0; i < frame->nb_samples; ++i)
        for (int c = 0; c < channels; ++c) {
          if (frame->format == AV_SAMPLE_FMT_FLTP)
            out.push_back(reinterpret_cast<const float*>(frame->extended_data[c])[i]);
          else if (frame->format == AV_SAMPLE_FMT_FLT)
            out.push_back(reinterpret_cast<const float*>(frame->data[0])[i * channels + c]);
          else
            throw std::runtime_error("the seams' decoder gave samples of an unexpected kind");
        }
      avutil.av_frame_unref(frame.get());
    }
  }
  const size_t tail = static_cast<size_t>(ATail) * static_cast<size_t>(FSettings->ch_layout.nb_channels);
  if (out.size() > tail) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(tail));
  return out;
}

void TChunkedEncoder::Join(TChunk& AChunk) {
  if (FStop.Cancelled()) return;  // nothing more is written
  if (!AChunk.Error.empty()) throw std::runtime_error(AChunk.Error);
  const bool mp3 = FCodec == AV_CODEC_ID_MP3;
  if (mp3 && AChunk.Frames.size() != AChunk.Packets.size()) throw std::runtime_error("MP3 frames and packets differ");
  if (!FHeld.empty()) {
    if (FBreakFirstSeam) throw std::runtime_error("the first seam was set to fail");
    int64_t seam = ChooseSeam(AChunk);
    if (seam == kNoSeam) {
      // The first kept frames reach further back into the reservoir than
      // the chunk before leaves room for anywhere near the seam: encoded
      // again without a reservoir, each of its frames fits.
      TEncoded again = Encode(AChunk, true);
      AChunk.Packets = std::move(again.Packets);
      AChunk.Frames = std::move(again.Frames);
      ++FReencoded;
      seam = ChooseSeam(AChunk);
      if (seam == kNoSeam) throw std::runtime_error("MP3 frames do not fit where the chunks meet");
    }
    TChunk& before = *FHeld.front();
    for (size_t i = 0; i < before.Packets.size(); ++i) {
      if (before.Packets[i]->pts >= seam) continue;
      Emit(std::move(before.Packets[i]), mp3 ? &before.Frames[i] : nullptr);
    }
    FHeld.clear();
    std::vector<TPacketPtr> packets;
    std::vector<TMp3Frame> frames;
    for (size_t i = 0; i < AChunk.Packets.size(); ++i) {
      if (AChunk.Packets[i]->size > 0 && AChunk.Packets[i]->pts < seam) continue;
      packets.push_back(std::move(AChunk.Packets[i]));
      if (mp3) frames.push_back(std::move(AChunk.Frames[i]));
    }
    AChunk.Packets = std::move(packets);
    AChunk.Frames = std::move(frames);
  }
  if (AChunk.Last) {
    for (size_t i = 0; i < AChunk.Packets.size(); ++i)
      Emit(std::move(AChunk.Packets[i]), mp3 ? &AChunk.Frames[i] : nullptr);
    return;
  }
  // What no seam can move goes out now; the rest waits for the next chunk.
  const int64_t settled = AChunk.End - FDelay - FWindow - FWarm;
  auto held = std::make_shared<TChunk>();
  held->Start = AChunk.Start;
  held->End = AChunk.End;
  for (size_t i = 0; i < AChunk.Packets.size(); ++i) {
    if (AChunk.Packets[i]->pts < settled) {
      Emit(std::move(AChunk.Packets[i]), mp3 ? &AChunk.Frames[i] : nullptr);
    } else {
      held->Packets.push_back(std::move(AChunk.Packets[i]));
      if (mp3) held->Frames.push_back(std::move(AChunk.Frames[i]));
    }
  }
  FHeld.push_back(std::move(held));
}

void TChunkedEncoder::Emit(TPacketPtr APacket, TMp3Frame* AFrame) {
  if (APacket->size > 0) {
    if (FEmitted && APacket->pts != FNextPts)
      throw std::runtime_error(Format("the chunks do not meet: a packet at %lld follows one that ends at %lld",
                                      static_cast<long long>(APacket->pts), static_cast<long long>(FNextPts)));
    FEmitted = true;
    FNextPts = APacket->pts + APacket->duration;
  }
  if (FCodec == AV_CODEC_ID_FLAC && APacket->size > 0) {
    std::vector<uint8_t> bytes(APacket->data, APacket->data + APacket->size);
    const bool variable = FlacFrameIsVariable(bytes);
    if (!RenumberFlacFrame(bytes, static_cast<uint64_t>(variable ? APacket->pts : APacket->pts / FFrame)))
      throw std::runtime_error("a FLAC frame could not be renumbered");
    TPacketPtr out = Rewritten(bytes, *APacket);
    FMinFrame = std::min(FMinFrame, static_cast<uint32_t>(bytes.size()));
    FMaxFrame = std::max(FMaxFrame, static_cast<uint32_t>(bytes.size()));
    FReady.push_back(std::move(out));
    return;
  }
  if (AFrame) {
    if (!FLayout->Put(std::move(*AFrame)))
      throw std::runtime_error("an MP3 frame's main data does not fit where the chunks meet");
    FLaidOut.push_back(std::move(APacket));
    for (const std::vector<uint8_t>& bytes : FLayout->Take()) {
      FReady.push_back(Rewritten(bytes, *FLaidOut.front()));
      FLaidOut.pop_front();
    }
    return;
  }
  FReady.push_back(std::move(APacket));
}

void TChunkedEncoder::Finalise() {
  FFinalised = true;
  if (FLayout) {
    for (const std::vector<uint8_t>& bytes : FLayout->Flush()) {
      if (FLaidOut.empty()) throw std::runtime_error("MP3 frames and packets differ");
      FReady.push_back(Rewritten(bytes, *FLaidOut.front()));
      FLaidOut.pop_front();
    }
  }
  if (FMd5) {
    uint8_t digest[16];
    avutil.av_md5_final(reinterpret_cast<AVMD5*>(FMd5.get()), digest);
    bool patched = false;
    for (TPacketPtr& p : FReady) {
      size_t size = 0;
      uint8_t* info = avcodec.av_packet_get_side_data(p.get(), AV_PKT_DATA_NEW_EXTRADATA, &size);
      if (info && PatchFlacStreamInfo(info, size, FMinFrame == UINT32_MAX ? 0 : FMinFrame, FMaxFrame,
                                      static_cast<uint64_t>(FFed), digest))
        patched = true;
    }
    if (!patched && FFed > 0) throw std::runtime_error("the last chunk gave no FLAC stream header to complete");
  }
}

}  // namespace quorvel
