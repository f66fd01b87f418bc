// Loudness measurement against the EBU's minimum requirements: the
// stationary integrated-loudness cases (gates included), the loudness range
// cases and sines whose samples miss their crest (true peak), each made
// with sox at test time and measured the way --analyse and normalising
// measure a file (decoded with the program's decoder).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "media/batch/LoudnessAnalysis.h"
#include "media/runtime/FFLoad.h"
#include "support/SoxTone.h"
#include "support/TestPaths.h"

namespace quorvel {
namespace {

constexpr double kUnchecked = NAN;

struct TMeasureCase {
  const char* Name;
  int Rate;
  int Channels;
  // The parts, played one after another (their rate, channels and size
  // are the case's).
  std::vector<test::TSoxTone> Parts;
  double Integrated, IntegratedTolerance;  // LUFS, ±LU
  double Range, RangeTolerance;            // LU
  double TruePeak;                         // dBTP, within +0.2/-0.4 dB
  double SamplePeakBelow;                  // the sample peak lies at least this far under the true peak
};

// ASeconds of sox's synth AWave with AEffects after it.
test::TSoxTone Tone(double ASeconds, const std::string& AWave, const std::string& AEffects) {
  return test::TSoxTone().Seconds(ASeconds).Wave(AWave).Effects(AEffects);
}

test::TSoxTone Sine(double ASeconds, double ADb) { return Tone(ASeconds, "sine 1000", "gain " + std::to_string(ADb)); }

// A 1 kHz sine of ASeconds at ADb at APath, with ARate and AEncoding.
std::string MakeSine(const std::string& APath, int ARate, const std::string& AEncoding, double ASeconds, double ADb) {
  return test::MakeSoxTone(APath, Sine(ASeconds, ADb).Rate(ARate).Encoding(AEncoding));
}

// A quarter of the sample rate (48 kHz, 44.1 kHz) at 45 degrees.
const char* const kQuarter48k = "sine 12000 0 12.5";
const char* const kQuarter44k = "sine 11025 0 12.5";

const TMeasureCase kCases[] = {
    // Tech 3341: 1 kHz stereo sines; their loudness is their peak level.
    {"Sine23", 48000, 2, {Sine(20, -23)}, -23, 0.1, kUnchecked, 0, kUnchecked, 0},
    {"Sine33", 48000, 2, {Sine(20, -33)}, -33, 0.1, kUnchecked, 0, kUnchecked, 0},
    {"RelativeGate", 48000, 2, {Sine(10, -36), Sine(60, -23), Sine(10, -36)}, -23, 0.1, kUnchecked, 0, kUnchecked, 0},
    {"BothGates", 48000, 2, {Sine(10, -72), Sine(10, -36), Sine(60, -23), Sine(10, -36), Sine(10, -72)}, -23, 0.1,
     kUnchecked, 0, kUnchecked, 0},
    {"Steps", 48000, 2, {Sine(20, -26), Sine(20.1, -20), Sine(20, -26)}, -23, 0.1, kUnchecked, 0, kUnchecked, 0},
    // Five channels, the surround pair weighted by 1.41 (+1.5 dB).
    {"FiveChannels", 48000, 5,
     {Tone(20, "sine 1000 sine 1000 sine 1000 sine 1000 sine 1000",
           "remix 1v0.0398107 2v0.0398107 3v0.0630957 4v0.0316228 5v0.0316228")},
     -23, 0.1, kUnchecked, 0, kUnchecked, 0},
    // Tech 3342: loudness range.
    {"Range10", 48000, 2, {Sine(20, -20), Sine(20, -30)}, kUnchecked, 0, 10, 1, kUnchecked, 0},
    {"Range5", 48000, 2, {Sine(20, -20), Sine(20, -15)}, kUnchecked, 0, 5, 1, kUnchecked, 0},
    {"Range20", 48000, 2, {Sine(20, -40), Sine(20, -20)}, kUnchecked, 0, 20, 1, kUnchecked, 0},
    {"Range15", 48000, 2, {Sine(20, -50), Sine(20, -35), Sine(20, -20), Sine(20, -35), Sine(20, -50)}, kUnchecked, 0,
     15, 1, kUnchecked, 0},
    // A quarter of the sample rate at 45 degrees: every sample at 0.707 of
    // the crest, 3 dB under the true peak.
    {"QuarterRate48k", 48000, 2, {Tone(5, kQuarter48k, "gain -6.0206")}, kUnchecked, 0, kUnchecked, 0, -6.0206, 2.9},
    {"QuarterRate44k", 44100, 2, {Tone(5, kQuarter44k, "gain -1")}, kUnchecked, 0, kUnchecked, 0, -1, 2.9},
    // The meter skips stretches that cannot beat the peak found so far: a
    // louder crest after (or before) a quieter one must still be the one found.
    {"QuarterRateAfterQuieter", 44100, 2, {Tone(3, kQuarter44k, "gain -12"), Tone(3, kQuarter44k, "gain -3")},
     kUnchecked, 0, kUnchecked, 0, -3, 2.9},
    {"QuarterRateBeforeQuieter", 44100, 2, {Tone(3, kQuarter44k, "gain -3"), Tone(3, kQuarter44k, "gain -12")},
     kUnchecked, 0, kUnchecked, 0, -3, 2.9},
    // In phase, the samples hit the crest: both peaks the same.
    {"QuarterRateOnCrest", 48000, 2, {Tone(5, "sine 12000 0 25", "gain -3")}, kUnchecked, 0, kUnchecked, 0, -3, 0},
};

class LoudnessMeasureTest : public ::testing::TestWithParam<TMeasureCase> {};

TEST_P(LoudnessMeasureTest, MeetsTheEbuMinimumRequirements) {
  const TMeasureCase& c = GetParam();
  ASSERT_TRUE(FFLoader().Load(kDecoderLibraries)) << FFLoader().LastErrMsg();
  const std::string dir = test::ScratchDir();
  std::vector<std::string> parts;
  for (size_t i = 0; i < c.Parts.size(); ++i) {
    test::TSoxTone part = c.Parts[i];
    parts.push_back(test::MakeSoxTone(dir + "/part" + std::to_string(i) + ".wav",
                                      part.Rate(c.Rate).Channels(c.Channels).Encoding("-b 24")));
  }
  const std::string file = test::SoxJoin(parts, dir + "/case.wav");

  const TLoudnessAnalysis a = AnalyseLoudness(file);
  ASSERT_TRUE(a.Meter) << a.Error;
  const TLoudness r = a.Meter->Result();
  ASSERT_TRUE(r.Valid);
  if (!std::isnan(c.Integrated)) EXPECT_NEAR(r.Integrated, c.Integrated, c.IntegratedTolerance);
  if (!std::isnan(c.Range)) EXPECT_NEAR(r.Range, c.Range, c.RangeTolerance);
  if (!std::isnan(c.TruePeak)) {
    EXPECT_LE(r.TruePeak, c.TruePeak + 0.2);
    EXPECT_GE(r.TruePeak, c.TruePeak - 0.4);
    EXPECT_LE(r.SamplePeak, r.TruePeak - c.SamplePeakBelow + 0.05);
  }
}

INSTANTIATE_TEST_SUITE_P(Ebu, LoudnessMeasureTest, ::testing::ValuesIn(kCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// An album is the gated loudness of all its audio, not the mean of the
// files' figures: a long quiet file and a short loud one differ by more
// than half a decibel between the two.
TEST(LoudnessAlbum, IsTheMergedMeasurementNotTheMeanOfTracks) {
  ASSERT_TRUE(FFLoader().Load(kDecoderLibraries)) << FFLoader().LastErrMsg();
  const std::string dir = test::ScratchDir();
  MakeSine(dir + "/quiet.wav", 48000, "-b 24", 60, -30);
  MakeSine(dir + "/loud.wav", 44100, "-b 16", 5, -12);
  const TLoudnessAnalysis quiet = AnalyseLoudness(dir + "/quiet.wav");
  const TLoudnessAnalysis loud = AnalyseLoudness(dir + "/loud.wav");
  ASSERT_TRUE(quiet.Meter && loud.Meter);
  const TLoudness album = TLoudnessMeter::Album({quiet.Meter.get(), loud.Meter.get()});
  const double mean = (quiet.Meter->Result().Integrated + loud.Meter->Result().Integrated) / 2;
  // The energy of the gating blocks (400 ms every 100 ms: 597 of the file
  // at -30, 47 of the one at -12, all above the relative gate).
  const double expected = 10 * std::log10((597 * std::pow(10, -3.0) + 47 * std::pow(10, -1.2)) / 644);
  EXPECT_NEAR(album.Integrated, expected, 0.1);
  EXPECT_GT(std::fabs(album.Integrated - mean), 0.5);
  EXPECT_NEAR(album.TruePeak, -12, 0.2);
}

}  // namespace
}  // namespace quorvel
