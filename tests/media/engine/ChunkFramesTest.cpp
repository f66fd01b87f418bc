// The frame rewriting that joins chunks: MP3 main data taken out of one
// encoder's bit reservoir and laid out again behind another's frames, and
// FLAC frames renumbered with their CRCs made anew.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/engine/chunks/FlacFrames.h"
#include "media/engine/chunks/Mp3Frames.h"

namespace quorvel {
namespace {

// An MPEG-1 layer III frame, 128 kbit/s at 44.1 kHz, stereo, no CRC (417
// bytes: 4 of header, 32 of side information, 381 of main-data space), whose
// main data begins ABegin bytes back and is ABytes long (one granule and
// channel holds all of its bits).
constexpr int kCapacity = 417 - 36;

std::vector<uint8_t> SideInfo(int ABegin, int ABytes) {
  std::vector<uint8_t> side(32, 0);
  // main_data_begin (9 bits), private bits (3), scfsi (8), then the first
  // granule's first channel: part2_3_length (12 bits).
  const uint64_t bits = (static_cast<uint64_t>(ABegin) << 23) | static_cast<uint64_t>(ABytes * 8);
  for (int i = 0; i < 4; ++i) side[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  return side;
}

// Frames as one encoder writes them: each frame's main data (filled with
// its own mark) in the stream of main-data spaces, as early as the frame's
// begin value says.
std::vector<std::vector<uint8_t>> EncoderFrames(const std::vector<std::pair<int, int>>& ABeginAndBytes,
                                                uint8_t AFirstMark) {
  std::vector<uint8_t> space(ABeginAndBytes.size() * kCapacity, 0);
  for (size_t i = 0; i < ABeginAndBytes.size(); ++i) {
    if (static_cast<size_t>(ABeginAndBytes[i].first) > i * kCapacity) continue;  // a broken stream's
    const size_t start = i * kCapacity - static_cast<size_t>(ABeginAndBytes[i].first);
    std::memset(&space[start], AFirstMark + static_cast<int>(i), static_cast<size_t>(ABeginAndBytes[i].second));
  }
  std::vector<std::vector<uint8_t>> frames;
  for (size_t i = 0; i < ABeginAndBytes.size(); ++i) {
    std::vector<uint8_t> f{0xFF, 0xFB, 0x90, 0x00};
    const std::vector<uint8_t> side = SideInfo(ABeginAndBytes[i].first, ABeginAndBytes[i].second);
    f.insert(f.end(), side.begin(), side.end());
    f.insert(f.end(), space.begin() + static_cast<std::ptrdiff_t>(i * kCapacity),
             space.begin() + static_cast<std::ptrdiff_t>((i + 1) * kCapacity));
    frames.push_back(std::move(f));
  }
  return frames;
}

TEST(Mp3Frames, MainDataThatReachesIntoDroppedFramesIsLaidOutBehindTheOtherEncoders) {
  // Encoder A fills its frames; encoder B's third frame keeps 300 bytes of
  // its data in B's second frame, which the join drops. Spliced as they
  // are, B's third frame would read A's bytes.
  const auto a = SplitMp3Frames(EncoderFrames({{0, 350}, {0, 300}}, 0x10));
  const auto b = SplitMp3Frames(EncoderFrames({{0, 40}, {0, 20}, {300, 450}, {0, 100}}, 0x40));
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[2].Begin, 300);
  EXPECT_EQ(b[2].Data, std::vector<uint8_t>(450, 0x42));
  EXPECT_LT(Mp3FreeAfter(a[1]), b[2].Begin) << "the naive splice does not fit";

  TMp3Layout layout;
  for (const TMp3Frame& f : {a[0], a[1], b[2], b[3]}) ASSERT_TRUE(layout.Put(f));
  std::vector<std::vector<uint8_t>> joined = layout.Take();
  for (auto& rest : layout.Flush()) joined.push_back(std::move(rest));
  ASSERT_EQ(joined.size(), 4u);
  for (const auto& f : joined) EXPECT_EQ(f.size(), 417u);
  // The joined stream, taken apart again, holds every frame's own data.
  const auto again = SplitMp3Frames(joined);
  EXPECT_EQ(again[0].Data, a[0].Data);
  EXPECT_EQ(again[1].Data, a[1].Data);
  EXPECT_EQ(again[2].Data, b[2].Data);
  EXPECT_EQ(again[3].Data, b[3].Data);
}

TEST(Mp3Frames, RefusesMainDataThatCannotFitAndWhatIsNotAFrame) {
  // A full first frame leaves no reservoir for a second that needs more
  // than its own space.
  const auto a = SplitMp3Frames(EncoderFrames({{0, kCapacity}}, 0x10));
  const auto b = SplitMp3Frames(EncoderFrames({{0, 10}, {200, kCapacity + 100}}, 0x40));
  TMp3Layout layout;
  ASSERT_TRUE(layout.Put(a[0]));
  EXPECT_FALSE(layout.Fits(b[1]));
  EXPECT_FALSE(layout.Put(b[1]));
  EXPECT_THROW(SplitMp3Frames({{0xFF, 0xFB, 0x90, 0x00, 0x00}}), std::runtime_error) << "cut short";
  EXPECT_THROW(SplitMp3Frames(EncoderFrames({{10, 10}}, 0x10)), std::runtime_error) << "points before the stream";
}

TEST(FlacFrames, CrcsAreTheFormatsOwn) {
  const char* check = "123456789";
  const auto* bytes = reinterpret_cast<const uint8_t*>(check);
  EXPECT_EQ(FlacCrc8(bytes, 9), 0xF4);
  EXPECT_EQ(FlacCrc16(bytes, 9), 0xFEE8);
}

// A fixed-block-size frame: 4096 samples, 44.1 kHz, stereo, 16 bits, frame
// number 5, a few bytes standing for its subframes.
std::vector<uint8_t> FlacFrame() {
  std::vector<uint8_t> f{0xFF, 0xF8, 0xC9, 0x18, 0x05};
  f.push_back(FlacCrc8(f.data(), f.size()));
  for (int i = 0; i < 40; ++i) f.push_back(static_cast<uint8_t>(i * 7));
  const uint16_t crc = FlacCrc16(f.data(), f.size());
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  return f;
}

TEST(FlacFrames, RenumberedFramesCarryTheirNewNumberAndValidCrcs) {
  struct TCase {
    uint64_t Number;
    std::vector<uint8_t> Coded;  // the number as the header codes it
  };
  for (const TCase& c : {TCase{0, {0x00}}, TCase{127, {0x7F}}, TCase{128, {0xC2, 0x80}},
                         TCase{3000, {0xE0, 0xAE, 0xB8}}, TCase{70000, {0xF0, 0x91, 0x85, 0xB0}}}) {
    std::vector<uint8_t> f = FlacFrame();
    const std::vector<uint8_t> body(f.begin() + 6, f.end() - 2);
    ASSERT_TRUE(RenumberFlacFrame(f, c.Number)) << c.Number;
    ASSERT_EQ(f.size(), FlacFrame().size() - 1 + c.Coded.size());
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 4, f.begin() + 4 + static_cast<std::ptrdiff_t>(c.Coded.size())),
              c.Coded);
    const size_t head = 4 + c.Coded.size();
    EXPECT_EQ(f[head], FlacCrc8(f.data(), head)) << c.Number;
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + static_cast<std::ptrdiff_t>(head) + 1, f.end() - 2), body);
    const uint16_t crc = FlacCrc16(f.data(), f.size() - 2);
    EXPECT_EQ(f[f.size() - 2], crc >> 8);
    EXPECT_EQ(f[f.size() - 1], crc & 0xFF);
  }
  std::vector<uint8_t> damaged = FlacFrame();
  damaged[2] ^= 0x10;  // the header no longer matches its CRC
  EXPECT_FALSE(RenumberFlacFrame(damaged, 1));
}

}  // namespace
}  // namespace quorvel
