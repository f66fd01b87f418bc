// One long output encoded in parallel chunks and joined, against the same
// output encoded in one piece: the same number of samples, the same stated
// length, a file its format's own checker passes, and at every seam an
// error against the source no more than 1 dB worse than the one-piece
// output's at the same place (lossless: the very same samples). Through the
// batch, as both programs run it: chunk counts of one to five with a chunk
// length that does not divide the file, 24-bit FLAC, a changed volume, the
// check of lossless outputs, loudness normalisation, a trimmed row, a joined
// batch, a pause in the middle and a stop (which leaves nothing behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/batch/Batch.h"
#include "media/encoder/CustomEncoder.h"
#include "media/runtime/FFLoad.h"
#include "media/runtime/MainThread.h"
#include "support/DecodeBack.h"
#include "support/SoxTone.h"
#include "support/TestPaths.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// What happens to the run at its first progress report (a tenth of a
// second in, of a run that takes several).
enum class TMidwayAction { None, Pause, Stop };

struct TRunResult {
  TBatchOutcome Outcome;
  std::vector<TBatchItem> Items;
  std::string Error;
  bool PauseHeld = false;  // the run was paused in the middle
};

// Runs the rows as one batch with AJobs workers and waits for its end.
TRunResult RunBatch(const TBatchSettings& ASettings, const std::vector<TBatchRow>& ARows, int AJobs,
                    TMidwayAction AMidway = TMidwayAction::None) {
  TRunResult result;
  TBatch batch(ASettings, ARows);
  TFFEncoder encoder;
  encoder.TriggerEventInMainThread = false;
  encoder.SetProgressInterval(100);
  std::mutex lock;
  std::condition_variable changed;
  bool runEnded = false, midwayTaken = false, paused = false;
  // On the job's own thread, in the middle of its run: a stop or a pause
  // asked for there lands while the output is being written, however fast
  // the run.
  encoder.OnProgress = [&](TObject*, const TProgressInfo* AInfo) {
    if (AMidway == TMidwayAction::None || AInfo->FileIndex < 0) return;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (midwayTaken) return;
      midwayTaken = true;
    }
    if (AMidway == TMidwayAction::Stop) {
      encoder.Stop(false);
      return;
    }
    encoder.Pause();
    std::lock_guard<std::mutex> guard(lock);
    paused = true;
    changed.notify_all();
  };
  encoder.OnTerminate = [&](TObject*, const TTerminateInfo& AInfo) {
    if (AInfo.TaskIndex < 0) {
      std::lock_guard<std::mutex> guard(lock);
      runEnded = true;
      changed.notify_all();
      return;
    }
    const std::string error = batch.TaskEnded(AInfo);
    std::lock_guard<std::mutex> guard(lock);
    if (!error.empty()) result.Error = error;
    if (AInfo.Exception) result.Error = AInfo.ExceptionMsg;
  };
  const bool queued = batch.Queue(
      encoder, [&](const TQueueFailure& AFailure) { result.Error = AFailure.Message; return false; },
      [](const std::string&) {});
  if (!queued) return result;
  encoder.Start(AJobs);
  if (AMidway == TMidwayAction::Pause) {
    {
      std::unique_lock<std::mutex> guard(lock);
      changed.wait(guard, [&] { return paused || runEnded; });
    }
    // Resumed once the run holds still (its reading waits at the pause).
    while (paused && encoder.Tasks(0) && !encoder.Tasks(0)->Paused()) std::this_thread::yield();
    result.PauseHeld = paused;
    encoder.Resume();
  }
  {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [&] { return runEnded; });
  }
  encoder.ClearTasks();
  result.Outcome = batch.Finish();
  result.Items = batch.Items();
  return result;
}

// The error against the source, in dB of full scale, over ASeconds either
// side of ACentre (seconds).
double ErrorDb(const test::TDecodedAudio& AOutput, const test::TDecodedAudio& ASource, double ACentre,
               double ASeconds) {
  const int channels = ASource.Channels;
  const int outBytes = static_cast<int>(AOutput.Raw.size() / static_cast<size_t>(AOutput.Samples * channels));
  const int srcBytes = static_cast<int>(ASource.Raw.size() / static_cast<size_t>(ASource.Samples * channels));
  const int64_t from = std::max<int64_t>(0, std::llround((ACentre - ASeconds) * ASource.SampleRate));
  const int64_t to = std::min<int64_t>(ASource.Samples, std::llround((ACentre + ASeconds) * ASource.SampleRate));
  double sum = 0;
  for (int64_t i = from; i < to; ++i)
    for (int c = 0; c < channels; ++c) {
      const size_t at = static_cast<size_t>(i * channels + c);
      const double d = test::SampleValue(&AOutput.Raw[at * static_cast<size_t>(outBytes)], AOutput.SampleFormat) -
                       test::SampleValue(&ASource.Raw[at * static_cast<size_t>(srcBytes)], ASource.SampleFormat);
      sum += d * d;
    }
  const double rms = std::sqrt(sum / std::max<double>(1, static_cast<double>((to - from) * channels)));
  return rms > 0 ? 20 * std::log10(rms) : -200;
}

// The first line of AProgram's output on AFile that names a problem;
// empty when there is none.
std::string CheckerComplaint(const std::string& ACommand, const std::string& AFile,
                             const std::vector<std::string>& AProblems) {
  FILE* pipe = ::popen((ACommand + " " + test::ShellQuoted(AFile) + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot run " + ACommand;
  std::string output;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  if (status != 0) return ACommand + " failed: " + output;
  for (const std::string& problem : AProblems)
    if (const size_t at = output.find(problem); at != std::string::npos)
      return output.substr(output.rfind('\n', at) == std::string::npos ? 0 : output.rfind('\n', at) + 1, 200);
  return {};
}

struct TCodecCase {
  const char* Name;
  TBatchFormat Format;
  bool Lossless;
  // The format's own checker: command, and what in its output is a problem.
  const char* Checker;
  std::vector<std::string> Problems;
};

const TCodecCase kMp3{"Mp3", {".mp3", "libmp3lame", 2, 44100, 128000, {}}, false, "mp3val", {"WARNING", "ERROR"}};
const TCodecCase kAac{"Aac", {".m4a", "aac", 2, 44100, 128000, {}}, false, nullptr, {}};
const TCodecCase kOpus{"Opus", {".opus", "libopus", 2, 48000, 96000, {}}, false, "opusinfo", {"WARNING", "ERROR"}};
const TCodecCase kFlac{"Flac", {".flac", "flac", 0, 0, 0, {}}, true, "flac -t -s", {}};
const TCodecCase kAlac{"Alac", {".m4a", "alac", 0, 0, 0, {}}, true, nullptr, {}};

TBatchSettings Settings(const std::string& AFolder, bool AChunks, int64_t AChunkSamples) {
  TBatchSettings s;
  s.Folder = AFolder;
  s.Chunks.Auto = AChunks;
  s.Chunks.Workers = 2;
  s.Chunks.MinLength = 0;
  s.Chunks.ChunkSamples = AChunkSamples;
  return s;
}

TBatchRow Row(const std::string& ASource, const std::string& ATitle, const TBatchFormat& AFormat) {
  TBatchRow row;
  row.Source = ASource;
  row.Title = ATitle;
  row.Format = AFormat;
  return row;
}

// Compares a chunked output with the one-piece output of the same rows and
// the source they were made of (decoded already, at the outputs' rate).
// Every codec's case, also those that stay whole: the outputs are equal
// then, and the one-piece checks hold all the same.
void ExpectSameAsOnePiece(const TCodecCase& ACodec, const std::string& AChunked, const std::string& AOnePiece,
                          const test::TDecodedAudio& ASource, const std::vector<double>& ASeams) {
  const test::TDecodedAudio chunked = test::DecodeAudio(AChunked, true);
  const test::TDecodedAudio whole = test::DecodeAudio(AOnePiece, true);
  ASSERT_TRUE(chunked.Ok) << chunked.Error;
  ASSERT_TRUE(whole.Ok) << whole.Error;
  EXPECT_EQ(chunked.Samples, whole.Samples);
  // AAC in MP4 states its priming but not its end's padding: its one-piece
  // output is that much longer than the source.
  EXPECT_TRUE(chunked.Samples == ASource.Samples || ACodec.Format.Codec == "aac") << "the source's length";
  EXPECT_EQ(chunked.SampleRate, whole.SampleRate);
  EXPECT_EQ(chunked.Channels, whole.Channels);
  EXPECT_NEAR(chunked.StatedSeconds, whole.StatedSeconds, 0.0005) << "the container states the same length";
  if (ACodec.Checker) {
    EXPECT_EQ(CheckerComplaint(ACodec.Checker, AChunked, ACodec.Problems), "");
  }
  if (ACodec.Lossless) {
    EXPECT_TRUE(chunked.Raw == whole.Raw) << "lossless: the very same samples";
    return;
  }
  if (chunked.Samples < ASource.Samples || whole.Samples < ASource.Samples) return;
  // Each seam may move a few frames (MP3), so every window near it counts.
  for (const double seam : ASeams)
    for (double centre = seam - 0.25; centre <= seam + 0.25; centre += 0.025) {
      if (centre < 0.05 || centre > ASource.Seconds - 0.05) continue;
      const double joined = ErrorDb(chunked, ASource, centre, 0.05);
      const double single = ErrorDb(whole, ASource, centre, 0.05);
      EXPECT_LE(joined, single + 1.0) << "at " << centre << " s, near the seam at " << seam << " s";
    }
}

// --- ten minutes of music-like sound, every joined codec ---

struct TLongCase {
  TCodecCase Codec;
  bool RealLoop;  // a real recording looped, or pink noise with tones
};

class ChunkedLongOutput : public ::testing::TestWithParam<TLongCase> {};

TEST_P(ChunkedLongOutput, IsTheOnePieceOutputsLengthAndStructureAndAsGoodAtEverySeam) {
  const TLongCase& c = GetParam();
  ASSERT_TRUE(FFLoader().Load(kEncoderLibraries)) << FFLoader().LastErrMsg();
  InstallMainThread(nullptr);
  const std::string dir = test::ScratchDir();
  const int rate = c.Codec.Format.SampleRate > 0 ? c.Codec.Format.SampleRate : 44100;
  const std::string source = dir + "/source.wav";
  if (c.RealLoop) {
    // 56 plays of a 10.7 s tabla loop.
    test::RunSox(test::ShellQuoted(test::SharedMedia("sonic-pi-samples__loop_tabla.flac")) + " -r " +
                 std::to_string(rate) + " " + test::ShellQuoted(source) + " repeat 55");
  } else {
    test::MakeSoxTone(source, test::TSoxTone().Rate(rate).Seconds(600).Wave(
                                  "pinknoise sine 220-3520 pinknoise square 330").Effects("gain -12"));
  }
  const test::TDecodedAudio sourceAudio = test::DecodeAudio(source, true);
  ASSERT_TRUE(sourceAudio.Ok);
  ASSERT_GT(sourceAudio.Seconds, 590);
  fs::create_directories(dir + "/whole");
  fs::create_directories(dir + "/chunks");
  const std::vector<TBatchRow> rows{Row(source, "long", c.Codec.Format)};
  const TRunResult whole = RunBatch(Settings(dir + "/whole", false, 0), rows, 2);
  ASSERT_EQ(whole.Outcome.Done, 1) << whole.Error;
  EXPECT_EQ(whole.Items[0].Chunks, 0);
  const TRunResult chunked = RunBatch(Settings(dir + "/chunks", true, 0), rows, 2);
  ASSERT_EQ(chunked.Outcome.Done, 1) << chunked.Error;
  const double chunkSeconds = 40;  // the encoder's choice
  EXPECT_EQ(chunked.Items[0].Chunks, static_cast<int>(std::ceil(sourceAudio.Seconds / chunkSeconds - 0.01)));
  std::vector<double> seams;
  for (double t = chunkSeconds; t < sourceAudio.Seconds; t += chunkSeconds) seams.push_back(t);
  ExpectSameAsOnePiece(c.Codec, chunked.Items[0].Output, whole.Items[0].Output, sourceAudio, seams);
}

INSTANTIATE_TEST_SUITE_P(Codecs, ChunkedLongOutput,
                         ::testing::Values(TLongCase{kMp3, false}, TLongCase{kMp3, true}, TLongCase{kOpus, false},
                                           TLongCase{kOpus, true}, TLongCase{kFlac, false},
                                           TLongCase{kFlac, true}, TLongCase{kAlac, false}, TLongCase{kAlac, true}),
                         [](const ::testing::TestParamInfo<TLongCase>& AInfo) {
                           return std::string(AInfo.param.Codec.Name) + (AInfo.param.RealLoop ? "RealLoop" : "Noise");
                         });

// --- the ways a batch runs: counts, trims, joins, pause, stop ---

struct TWayCase {
  const char* Name;
  TCodecCase Codec;
  double ChunkSeconds;  // does not divide the 31.7 s input
  int Chunks;           // expected
  int64_t Start = kNoTime, End = kNoTime;  // the row's trim (µs)
  int JoinedRows = 1;   // rows joined into one file
  TMidwayAction Action = TMidwayAction::None;
  double Seconds = 31.7;  // of the input
  const char* Encoding = "-b 16";
  // What the batch does besides: the volume, the check of lossless
  // outputs, loudness normalisation.
  int Volume = 100;
  bool Verify = false;
  bool Normalise = false;
  // The first seam fails its checks: the output is encoded again in one
  // piece, and is then the one-piece output.
  bool BreakSeam = false;
  int Jobs = 2;  // 0: every task on the thread that starts the run
};

class ChunkedBatch : public ::testing::TestWithParam<TWayCase> {};

TEST_P(ChunkedBatch, GivesTheOnePieceOutputOrNothing) {
  const TWayCase& c = GetParam();
  ASSERT_TRUE(FFLoader().Load(kEncoderLibraries)) << FFLoader().LastErrMsg();
  InstallMainThread(nullptr);
  const std::string dir = test::ScratchDir();
  std::vector<TBatchRow> rows;
  std::vector<std::string> parts;
  const int rate = c.Codec.Format.SampleRate > 0 ? c.Codec.Format.SampleRate : 44100;
  for (int i = 0; i < c.JoinedRows; ++i) {
    const std::string source = dir + "/source" + std::to_string(i) + ".wav";
    test::MakeSoxTone(source, test::TSoxTone().Rate(rate).Encoding(c.Encoding).Seconds(c.Seconds / c.JoinedRows).Wave(
                                  "pinknoise sine " + std::to_string(200 + 150 * i) + "-2000").Effects("gain -10"));
    rows.push_back(Row(source, "out" + std::to_string(i), c.Codec.Format));
    rows.back().TimeStart = c.Start;
    rows.back().TimeEnd = c.End;
    parts.push_back(source);
  }
  // What the output should hold, made by sox: the joined sources, trimmed.
  std::string expected = dir + "/expected.wav";
  std::string trim;
  if (c.Start != kNoTime || c.End != kNoTime) {
    const double start = c.Start != kNoTime ? c.Start / 1e6 : 0;
    char text[64];
    std::snprintf(text, sizeof(text), "trim %.6f", start);
    trim = text;
    if (c.End != kNoTime) {
      std::snprintf(text, sizeof(text), " %.6f", (c.End - (c.Start != kNoTime ? c.Start : 0)) / 1e6);
      trim += text;
    }
  }
  test::SoxJoin(parts, expected, "", trim);
  const test::TDecodedAudio sourceAudio = test::DecodeAudio(expected, true);
  ASSERT_TRUE(sourceAudio.Ok);

  fs::create_directories(dir + "/whole");
  fs::create_directories(dir + "/chunks");
  const int64_t chunkSamples = std::llround(c.ChunkSeconds * rate);
  TBatchSettings one = Settings(dir + "/whole", false, 0), split = Settings(dir + "/chunks", true, chunkSamples);
  one.Merge = split.Merge = c.JoinedRows > 1;
  one.VolumePercent = split.VolumePercent = c.Volume;
  one.VerifyLossless = split.VerifyLossless = c.Verify;
  if (c.Normalise) one.Loudness.Action = split.Loudness.Action = TLoudnessAction::Normalise;
  split.Chunks.BreakFirstSeam = c.BreakSeam;
  const TRunResult whole = RunBatch(one, rows, c.Jobs);
  ASSERT_EQ(whole.Outcome.Done, 1) << whole.Error;
  const TRunResult chunked = RunBatch(split, rows, c.Jobs, c.Action);
  EXPECT_EQ(chunked.PauseHeld, c.Action == TMidwayAction::Pause);
  if (c.Action == TMidwayAction::Stop) {
    EXPECT_EQ(chunked.Outcome.Done, 0);
    EXPECT_EQ(chunked.Outcome.Stopped, 1) << chunked.Error;
    for (const fs::directory_entry& e : fs::directory_iterator(dir + "/chunks"))
      ADD_FAILURE() << "left behind: " << e.path();
    return;
  }
  ASSERT_EQ(chunked.Outcome.Done, 1) << chunked.Error;
  EXPECT_EQ(chunked.Items[0].Chunks, c.Chunks);
  EXPECT_EQ(chunked.Items[0].ChunksFailed.empty(), !c.BreakSeam) << chunked.Items[0].ChunksFailed;
  if (c.BreakSeam) {
    // (The files differ in their encoding time tags.)
    EXPECT_TRUE(test::DecodeAudio(chunked.Items[0].Output, true).Raw ==
                test::DecodeAudio(whole.Items[0].Output, true).Raw)
        << "encoded again in one piece: the one-piece output's very samples";
    for (const fs::directory_entry& e : fs::directory_iterator(dir + "/chunks"))
      EXPECT_EQ(e.path().string(), chunked.Items[0].Output) << "left behind";
  }
  std::vector<double> seams;
  for (int i = 1; i < c.Chunks; ++i) seams.push_back(i * c.ChunkSeconds);
  ExpectSameAsOnePiece(c.Codec, chunked.Items[0].Output, whole.Items[0].Output, sourceAudio, seams);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ChunkedBatch,
    ::testing::Values(TWayCase{"OneChunkFlac", kFlac, 40, 1}, TWayCase{"TwoChunksFlac", kFlac, 20.3, 2},
                      TWayCase{"ThreeChunksFlac", kFlac, 11.1, 3}, TWayCase{"FourChunksFlac", kFlac, 8.9, 4},
                      TWayCase{"FiveChunksFlac", kFlac, 7.1, 5}, TWayCase{"OneChunkMp3", kMp3, 40, 1},
                      TWayCase{"TwoChunksMp3", kMp3, 20.3, 2}, TWayCase{"ThreeChunksMp3", kMp3, 11.1, 3},
                      TWayCase{"FourChunksMp3", kMp3, 8.9, 4}, TWayCase{"FiveChunksMp3", kMp3, 7.1, 5},
                      TWayCase{"TwentyFourBitsFlac", kFlac, 11.1, 3, kNoTime, kNoTime, 1, TMidwayAction::None,
                               31.7, "-b 24"},
                      TWayCase{.Name = "HalfVolumeFlac", .Codec = kFlac, .ChunkSeconds = 7.1, .Chunks = 5, .Volume = 50},
                      TWayCase{.Name = "VerifiedFlac", .Codec = kFlac, .ChunkSeconds = 7.1, .Chunks = 5, .Verify = true},
                      TWayCase{.Name = "NormalisedFlac", .Codec = kFlac, .ChunkSeconds = 7.1, .Chunks = 5,
                               .Normalise = true},
                      TWayCase{"TrimmedRowFlac", kFlac, 6.3, 4, 2'300'000, 27'100'000},
                      TWayCase{"TrimmedRowMp3", kMp3, 6.3, 4, 2'300'000, 27'100'000},
                      TWayCase{"JoinedBatchMp3", kMp3, 7.3, 5, kNoTime, kNoTime, 3},
                      TWayCase{"JoinedBatchFlac", kFlac, 7.3, 5, kNoTime, kNoTime, 3},
                      TWayCase{"TwoChunksOpus", kOpus, 20.3, 2}, TWayCase{"FiveChunksOpus", kOpus, 7.1, 5},
                      TWayCase{"TrimmedRowOpus", kOpus, 6.3, 4, 2'300'000, 27'100'000},
                      // Its chunks would sound worse where they meet.
                      TWayCase{"AacStaysWhole", kAac, 6.3, 0},
                      TWayCase{"PausedMidwayMp3", kMp3, 5.3, 18, kNoTime, kNoTime, 1, TMidwayAction::Pause, 95.1},
                      TWayCase{"StoppedMidwayMp3", kMp3, 5.3, 18, kNoTime, kNoTime, 1, TMidwayAction::Stop, 95.1},
                      TWayCase{.Name = "JoinFailsMp3", .Codec = kMp3, .ChunkSeconds = 11.1, .Chunks = 0,
                               .BreakSeam = true},
                      TWayCase{.Name = "JoinFailsFlac", .Codec = kFlac, .ChunkSeconds = 11.1, .Chunks = 0,
                               .BreakSeam = true},
                      TWayCase{.Name = "JoinFailsJoinedBatchMp3", .Codec = kMp3, .ChunkSeconds = 7.3, .Chunks = 0,
                               .JoinedRows = 3, .BreakSeam = true},
                      TWayCase{.Name = "JoinFailsOnTheStartingThreadFlac", .Codec = kFlac, .ChunkSeconds = 11.1,
                               .Chunks = 0, .BreakSeam = true, .Jobs = 0}),
    [](const ::testing::TestParamInfo<TWayCase>& AInfo) { return AInfo.param.Name; });

}  // namespace
}  // namespace quorvel
