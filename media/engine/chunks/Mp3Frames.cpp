#include "media/engine/chunks/Mp3Frames.h"

#include <algorithm>
#include <stdexcept>

namespace quorvel {

namespace {

struct THeader {
  bool Mpeg1 = true;
  bool Protected = false;
  int Channels = 2;
  int Length = 0;      // the whole frame, bytes
  int SideInfo = 0;    // bytes of side information
};

bool ReadHeader(const std::vector<uint8_t>& P, THeader& H) {
  if (P.size() < 4 || P[0] != 0xFF || (P[1] & 0xE0) != 0xE0) return false;
  const int version = (P[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  const int layer = (P[1] >> 1) & 3;    // 1: layer III
  if (version == 1 || layer != 1) return false;
  static const int kRate1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRate2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int kHz[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
  const int rateIndex = P[2] >> 4, hzIndex = (P[2] >> 2) & 3;
  if (rateIndex == 0 || rateIndex == 15 || hzIndex == 3) return false;
  H.Mpeg1 = version == 3;
  H.Protected = (P[1] & 1) == 0;
  H.Channels = (P[3] >> 6) == 3 ? 1 : 2;
  const int kbps = H.Mpeg1 ? kRate1[rateIndex] : kRate2[rateIndex];
  const int hz = kHz[version == 3 ? 0 : version == 2 ? 1 : 2][hzIndex];
  const int padding = (P[2] >> 1) & 1;
  H.Length = (H.Mpeg1 ? 144 : 72) * kbps * 1000 / hz + padding;
  H.SideInfo = H.Mpeg1 ? (H.Channels == 1 ? 17 : 32) : (H.Channels == 1 ? 9 : 17);
  return true;
}

class TBits {
public:
  TBits(const uint8_t* AData) : FData(AData) {}
  int Read(int ACount) {
    int v = 0;
    for (int i = 0; i < ACount; ++i, ++FBit) v = (v << 1) | ((FData[FBit / 8] >> (7 - FBit % 8)) & 1);
    return v;
  }
  void Skip(int ACount) { FBit += ACount; }

private:
  const uint8_t* FData;
  size_t FBit = 0;
};

// Bits of main data the side information describes.
int MainDataBits(const uint8_t* ASide, const THeader& H) {
  TBits bits(ASide);
  int total = 0;
  if (H.Mpeg1) {
    bits.Skip(9 + (H.Channels == 1 ? 5 : 3) + 4 * H.Channels);
    for (int g = 0; g < 2; ++g)
      for (int c = 0; c < H.Channels; ++c) {
        total += bits.Read(12);
        bits.Skip(47);
      }
  } else {
    bits.Skip(8 + (H.Channels == 1 ? 1 : 2));
    for (int c = 0; c < H.Channels; ++c) {
      total += bits.Read(12);
      bits.Skip(51);
    }
  }
  return total;
}

int ReadBegin(const uint8_t* ASide, bool AMpeg1) {
  return AMpeg1 ? (ASide[0] << 1) | (ASide[1] >> 7) : ASide[0];
}

// The CRC of a protected frame: polynomial 0x8005 from all ones, over the
// header's last two bytes and the side information.
uint16_t FrameCrc(const std::vector<uint8_t>& AHead, int ASideInfo) {
  uint16_t crc = 0xFFFF;
  const auto feed = [&](uint8_t AByte) {
    for (int i = 7; i >= 0; --i) {
      const bool top = ((crc >> 15) & 1) != ((AByte >> i) & 1);
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x8005;
    }
  };
  feed(AHead[2]);
  feed(AHead[3]);
  for (int i = 0; i < ASideInfo; ++i) feed(AHead[6 + static_cast<size_t>(i)]);
  return crc;
}

}  // namespace

std::vector<TMp3Frame> SplitMp3Frames(const std::vector<std::vector<uint8_t>>& APackets) {
  std::vector<TMp3Frame> frames;
  std::vector<uint8_t> stream;  // every frame's main-data space, one after another
  for (const std::vector<uint8_t>& p : APackets) {
    THeader h;
    if (!ReadHeader(p, h) || static_cast<int>(p.size()) != h.Length)
      throw std::runtime_error("a packet is not one whole MPEG layer III frame");
    const int head = 4 + (h.Protected ? 2 : 0) + h.SideInfo;
    if (h.Length < head) throw std::runtime_error("an MPEG layer III frame is shorter than its side information");
    const uint8_t* side = p.data() + 4 + (h.Protected ? 2 : 0);
    TMp3Frame f;
    f.Head.assign(p.begin(), p.begin() + head);
    f.Capacity = h.Length - head;
    f.MaxBack = h.Mpeg1 ? 511 : 255;
    f.Begin = ReadBegin(side, h.Mpeg1);
    f.Protected = h.Protected;
    const int64_t slot = static_cast<int64_t>(stream.size());
    stream.insert(stream.end(), p.begin() + head, p.end());
    const int64_t start = slot - f.Begin;
    const int64_t length = (MainDataBits(side, h) + 7) / 8;
    if (start < 0) throw std::runtime_error("MPEG layer III main data points before the first frame");
    if (start + length > static_cast<int64_t>(stream.size()))
      throw std::runtime_error("MPEG layer III main data runs past its frame");
    f.Data.assign(stream.begin() + start, stream.begin() + start + length);
    frames.push_back(std::move(f));
  }
  return frames;
}

int Mp3FreeAfter(const TMp3Frame& AFrame) {
  return AFrame.Capacity + AFrame.Begin - static_cast<int>(AFrame.Data.size());
}

int64_t TMp3Layout::StartFor(const TMp3Frame& AFrame) const {
  return std::max(FEnd, FSlot - AFrame.MaxBack);
}

bool TMp3Layout::Fits(const TMp3Frame& AFrame) const {
  return StartFor(AFrame) + static_cast<int64_t>(AFrame.Data.size()) <= FSlot + AFrame.Capacity;
}

bool TMp3Layout::CanFollow(const std::vector<const TMp3Frame*>& AFrames, size_t AOwnFrom) const {
  int64_t end = FEnd, slot = FSlot;
  for (size_t i = 0; i < AFrames.size(); ++i) {
    const TMp3Frame& f = *AFrames[i];
    const int64_t start = std::max(end, slot - f.MaxBack);
    if (start + static_cast<int64_t>(f.Data.size()) > slot + f.Capacity) return false;
    if (i >= AOwnFrom && start <= slot - f.Begin) return true;
    end = start + static_cast<int64_t>(f.Data.size());
    slot += f.Capacity;
  }
  return true;
}

bool TMp3Layout::Put(TMp3Frame AFrame) {
  if (!Fits(AFrame)) return false;
  TPlaced placed;
  placed.Slot = FSlot;
  placed.Start = StartFor(AFrame);
  FEnd = placed.Start + static_cast<int64_t>(AFrame.Data.size());
  FSlot += AFrame.Capacity;
  placed.Frame = std::move(AFrame);
  FPending.push_back(std::move(placed));
  return true;
}

std::vector<uint8_t> TMp3Layout::Bytes(const TPlaced& APlaced) const {
  const TMp3Frame& f = APlaced.Frame;
  std::vector<uint8_t> out = f.Head;
  const bool mpeg1 = ((out[1] >> 3) & 3) == 3;
  uint8_t* side = out.data() + 4 + (f.Protected ? 2 : 0);
  const int begin = static_cast<int>(APlaced.Slot - APlaced.Start);
  if (mpeg1) {
    side[0] = static_cast<uint8_t>(begin >> 1);
    side[1] = static_cast<uint8_t>((side[1] & 0x7F) | ((begin & 1) << 7));
  } else {
    side[0] = static_cast<uint8_t>(begin);
  }
  if (f.Protected) {
    const int sideInfo = static_cast<int>(out.size()) - 6;
    const uint16_t crc = FrameCrc(out, sideInfo);
    out[4] = static_cast<uint8_t>(crc >> 8);
    out[5] = static_cast<uint8_t>(crc & 0xFF);
  }
  // The frame's space holds its own data's start (or none of it) and the
  // first bytes of later frames' data; what no frame uses is zero.
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(f.Capacity), 0);
  for (const TPlaced& other : FPending) {
    const int64_t from = std::max(other.Start, APlaced.Slot);
    const int64_t to = std::min(other.Start + static_cast<int64_t>(other.Frame.Data.size()), APlaced.Slot + f.Capacity);
    for (int64_t i = from; i < to; ++i)
      out[at + static_cast<size_t>(i - APlaced.Slot)] = other.Frame.Data[static_cast<size_t>(i - other.Start)];
  }
  return out;
}

std::vector<std::vector<uint8_t>> TMp3Layout::Take() {
  std::vector<std::vector<uint8_t>> out;
  // No later frame starts before this.
  const int64_t later = std::max(FEnd, FSlot - 511);
  size_t done = 0;
  while (done < FPending.size() && FPending[done].Slot + FPending[done].Frame.Capacity <= later) {
    out.push_back(Bytes(FPending[done]));
    ++done;
  }
  FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(done));
  return out;
}

std::vector<std::vector<uint8_t>> TMp3Layout::Flush() {
  std::vector<std::vector<uint8_t>> out;
  for (const TPlaced& p : FPending) out.push_back(Bytes(p));
  FPending.clear();
  return out;
}

}  // namespace quorvel
