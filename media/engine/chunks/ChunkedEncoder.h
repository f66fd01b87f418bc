// One audio output encoded in parallel: the samples the run would hand its
// encoder are cut into chunks at the codec's frame boundaries, encoders of
// the same settings encode the chunks on worker threads, and the packets
// are joined in order into the one stream a single encoder would have made,
// frame for frame on the same time line:
//   - every chunk but the first starts earlier (pre-roll) and every chunk
//     but the last ends later (lead-out) than the part of it that is kept,
//     so the encoder's state and look-ahead at a seam come from real signal;
//   - the first chunk's start (the encoder delay) and the last chunk's end
//     (its padding) are the stream's own, so the container states the same
//     delay, padding and length as a single encoder's output;
//   - FLAC frames are renumbered and the stream's STREAMINFO made for the
//     whole (frame sizes, total samples, the MD5 of all the audio);
//   - MP3 seams fall where the second encoder's bit reservoir fits the
//     space the first left, and every frame's main data is laid out anew;
//     a chunk that fits nowhere near its seam is encoded again without the
//     reservoir (every frame then fits);
//   - Opus seams fall where the second encoder's frames, decoded after the
//     first's, come out nearest the first encoder's own frames (each frame
//     is predicted from the one before); the Ogg stream's one pre-skip and
//     its granule positions follow from the shared time line.
// A join that fails its checks throws from Take: the run fails, and the
// task manager runs the task again with its audio in one piece.
// Codecs whose join is not exact (Vorbis, WMA) or sounds worse at the seams
// than one encoder's output (AAC), and those that only copy samples
// (PCM), are not split (Joinable).
//
// Threads: Add, Finish and Take on the run's thread (the feeder); the
// chunks are encoded on the workers this object starts and joins. What the
// two share is under FLock (marked); the rest belongs to the feeder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/engine/chunks/Chunking.h"
#include "media/engine/chunks/Mp3Frames.h"
#include "media/runtime/CancelToken.h"
#include "media/runtime/LibHandles.h"

namespace quorvel {


class TChunkedEncoder {
public:
  // Whether the opened encoder's output can be joined from chunks exactly.
  static bool Joinable(const AVCodecContext& AEncoder);
  // A context of the same codec with AFrom's settings, not opened: taken
  // before the stream's encoder opens (opening may change them).
  static TCodecContextPtr CopySettings(const AVCodecContext& AFrom);

  // ASettings: a context of the stream's codec holding its settings, not
  // opened (each chunk's encoder is a copy of it); AStream: the stream's
  // opened encoder (frame size, delay, header), which itself encodes
  // nothing. AStop ends the workers' chunks early.
  TChunkedEncoder(TCodecContextPtr ASettings, const AVCodecContext& AStream, const TChunking& AChunking,
                  const TCancelToken& AStop);
  ~TChunkedEncoder();
  TChunkedEncoder(const TChunkedEncoder&) = delete;
  TChunkedEncoder& operator=(const TChunkedEncoder&) = delete;

  // The next samples of the output (pts: the position of its first sample
  // in the encoder's time base, as the single encoder would get it). Waits
  // while as many chunks as the workers can use are waiting already.
  void Add(const AVFrame& AFrame);
  // No more samples: the last chunk goes to the workers.
  void Finish();
  // The joined packets that are ready, in order, timed in the encoder's
  // time base; with AAll (after Finish), waits for every chunk. Throws
  // std::runtime_error when a chunk failed or the join fails its checks
  // (a gap or overlap in time, a frame it cannot rewrite, a length that
  // differs from the samples added).
  std::vector<TPacketPtr> Take(bool AAll);
  // Workers stop between frames while paused.
  void SetPaused(bool APaused);
  // The chunks made so far.
  int ChunkCount() const { return FCount; }
  // How far the joined packets handed out reach (seconds; the feeder's):
  // the run's progress, which the samples added run ahead of.
  double JoinedSeconds() const { return FEmitted ? static_cast<double>(FNextPts) / FRate : 0.0; }
  // MP3 chunks encoded a second time, without a bit reservoir, because
  // their frames did not fit behind the chunk before (Take's thread).
  int Reencoded() const { return FReencoded; }

private:
  struct TChunk;
  struct TEncoded {
    std::vector<TPacketPtr> Packets;
    std::vector<TMp3Frame> Frames;  // MP3: each packet's frame with its own main data
  };
  void Work(bool APrimary);
  // Ends and joins the workers.
  void Quit();
  // The packets a chunk keeps; ANoReservoir: MP3 without a bit reservoir.
  TEncoded Encode(const TChunk& AChunk, bool ANoReservoir) const;
  void Dispatch(std::shared_ptr<TChunk> AChunk);
  // Joins the chunks at the front of the order that are done (the feeder,
  // with ALock held on FLock, released meanwhile); whether there were any.
  bool JoinDone(std::unique_lock<std::mutex>& ALock);
  void Join(TChunk& AChunk);
  // The places a seam nominally at ANominal may move to, every frame
  // within FWindow, nearest first (ANominal once).
  std::vector<int64_t> SeamsNearestFirst(int64_t ANominal) const;
  int64_t ChooseSeam(const TChunk& AChunk) const;
  // Opus: the seam where the second chunk's first frames, decoded after
  // the first chunk's, come out nearest to what they give after their own.
  int64_t ClosestSeam(const TChunk& AChunk) const;
  // The last ATail samples (channels interleaved) a fresh decoder of the
  // stream gives for APackets.
  std::vector<float> DecodeTail(const std::vector<const AVPacket*>& APackets, int64_t ATail) const;
  void Emit(TPacketPtr APacket, TMp3Frame* AFrame);
  void Finalise();
  void UpdateMd5(const AVFrame& AFrame);

  TCodecContextPtr FSettings;  // read by every worker, written by none
  const AVCodecID FCodec;
  const int FFrame;        // samples per frame
  const int FRate;
  const int64_t FDelay;    // the encoder's delay (packets' pts run this far behind)
  const int64_t FChunk;    // samples per chunk
  int64_t FPre = 0, FLead = 0, FWindow = 0;  // pre-roll, lead-out, seam search, in samples
  int64_t FWarm = 0;  // frames kept before the seam search for its decoding, in samples
  int64_t FJudged = 0;  // and after it, in samples
  std::vector<uint8_t> FExtradata;  // the stream's header, for a decoder of its packets
  const int FBitsPerSample;
  const bool FBreakFirstSeam;
  std::shared_ptr<TWorkerBudget> FBudget;
  const TCancelToken& FStop;

  // The feeder's.
  int64_t FFed = 0;
  int64_t FNextStart = 0;
  int FCount = 0;
  int FReencoded = 0;
  std::deque<std::shared_ptr<TChunk>> FOpen;  // being filled
  std::deque<std::shared_ptr<TChunk>> FHeld;  // joined, awaiting the next chunk's seam (one)
  std::vector<TPacketPtr> FReady;
  int64_t FNextPts = 0;
  bool FEmitted = false;
  bool FFinalised = false;
  std::unique_ptr<TMp3Layout> FLayout;
  std::deque<TPacketPtr> FLaidOut;  // MP3 packets whose bytes the layout still holds
  uint32_t FMinFrame = UINT32_MAX, FMaxFrame = 0;
  TAVBufferPtr FMd5;  // FLAC: the MD5 of all samples added
  std::vector<uint8_t> FMd5Bytes;  // the samples as the MD5 takes them, grown only

  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::deque<std::shared_ptr<TChunk>> FQueue;    // FLock: waiting for a worker
  std::deque<std::shared_ptr<TChunk>> FInOrder;  // FLock: dispatched, not yet joined
  bool FNoMore = false;                          // FLock: Finish was called
  bool FPaused = false;                          // FLock
  bool FQuit = false;                            // FLock: the destructor
  std::vector<std::thread> FWorkers;
  // Wakes the feeder and the workers when the run is stopped (made first
  // and gone last: the token's lock comes before FLock).
  std::unique_ptr<TCancelToken::TWakeup> FWake;
};

}  // namespace quorvel
