#include "media/engine/chunks/FlacFrames.h"

#include <cstring>

namespace quorvel {

namespace {

// The CRCs byte by byte, from tables made once.
struct TCrcTables {
  uint8_t Crc8[256];
  uint16_t Crc16[256];
  TCrcTables() {
    for (int i = 0; i < 256; ++i) {
      uint8_t c8 = static_cast<uint8_t>(i);
      uint16_t c16 = static_cast<uint16_t>(i << 8);
      for (int b = 0; b < 8; ++b) {
        c8 = static_cast<uint8_t>((c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1);
        c16 = static_cast<uint16_t>((c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1);
      }
      Crc8[i] = c8;
      Crc16[i] = c16;
    }
  }
};

const TCrcTables& Tables() {
  static const TCrcTables tables;
  return tables;
}

}  // namespace

uint8_t FlacCrc8(const uint8_t* AData, size_t ASize) {
  const TCrcTables& t = Tables();
  uint8_t crc = 0;
  for (size_t i = 0; i < ASize; ++i) crc = t.Crc8[crc ^ AData[i]];
  return crc;
}

uint16_t FlacCrc16(const uint8_t* AData, size_t ASize) {
  const TCrcTables& t = Tables();
  uint16_t crc = 0;
  for (size_t i = 0; i < ASize; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t.Crc16[(crc >> 8) ^ AData[i]]);
  return crc;
}

namespace {

// The length of the UTF-8-like coded number that starts with AFirst; 0
// when the byte cannot start one.
int CodedLength(uint8_t AFirst) {
  if (AFirst < 0x80) return 1;
  for (int n = 2; n <= 7; ++n)
    if ((AFirst & (0xFF << (7 - n)) & 0xFF) == ((0xFF << (8 - n)) & 0xFF)) return n;
  return 0;
}

std::vector<uint8_t> CodeNumber(uint64_t AValue) {
  if (AValue < 0x80) return {static_cast<uint8_t>(AValue)};
  int n = 2;
  while (n < 7 && AValue >= (uint64_t{1} << (5 * n + 1))) ++n;
  std::vector<uint8_t> out(static_cast<size_t>(n));
  for (int i = n - 1; i > 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(0x80 | (AValue & 0x3F));
    AValue >>= 6;
  }
  out[0] = static_cast<uint8_t>(((0xFF << (8 - n)) & 0xFF) | AValue);
  return out;
}

}  // namespace

bool FlacFrameIsVariable(const std::vector<uint8_t>& AFrame) { return AFrame.size() > 1 && (AFrame[1] & 1); }

bool RenumberFlacFrame(std::vector<uint8_t>& AFrame, uint64_t ANumber, bool* AVariable) {
  if (AFrame.size() < 8 || AFrame[0] != 0xFF || (AFrame[1] & 0xFE) != 0xF8) return false;
  if (AVariable) *AVariable = FlacFrameIsVariable(AFrame);
  const int coded = CodedLength(AFrame[4]);
  if (coded == 0) return false;
  const int sizeCode = AFrame[2] >> 4, rateCode = AFrame[2] & 0x0F;
  const size_t extra = (sizeCode == 6 ? 1 : sizeCode == 7 ? 2 : 0) + (rateCode == 12 ? 1 : rateCode == 13 || rateCode == 14 ? 2 : 0);
  const size_t oldHead = 4 + static_cast<size_t>(coded) + extra;  // before the header's CRC
  if (AFrame.size() < oldHead + 1 + 2) return false;
  if (FlacCrc8(AFrame.data(), oldHead) != AFrame[oldHead]) return false;
  const std::vector<uint8_t> number = CodeNumber(ANumber);
  std::vector<uint8_t> out(AFrame.begin(), AFrame.begin() + 4);
  out.insert(out.end(), number.begin(), number.end());
  out.insert(out.end(), AFrame.begin() + 4 + coded, AFrame.begin() + static_cast<std::ptrdiff_t>(oldHead));
  out.push_back(FlacCrc8(out.data(), out.size()));
  out.insert(out.end(), AFrame.begin() + static_cast<std::ptrdiff_t>(oldHead) + 1, AFrame.end() - 2);
  const uint16_t crc = FlacCrc16(out.data(), out.size());
  out.push_back(static_cast<uint8_t>(crc >> 8));
  out.push_back(static_cast<uint8_t>(crc & 0xFF));
  AFrame = std::move(out);
  return true;
}

bool PatchFlacStreamInfo(uint8_t* AInfo, size_t ASize, uint32_t AMinFrame, uint32_t AMaxFrame, uint64_t ATotal,
                         const uint8_t AMd5[16]) {
  if (ASize != 34) return false;
  for (int i = 0; i < 3; ++i) {
    AInfo[4 + i] = static_cast<uint8_t>(AMinFrame >> (16 - 8 * i));
    AInfo[7 + i] = static_cast<uint8_t>(AMaxFrame >> (16 - 8 * i));
  }
  // Total samples: the low 4 bits of byte 13 and bytes 14 to 17.
  AInfo[13] = static_cast<uint8_t>((AInfo[13] & 0xF0) | ((ATotal >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) AInfo[14 + i] = static_cast<uint8_t>(ATotal >> (24 - 8 * i));
  std::memcpy(AInfo + 18, AMd5, 16);
  return true;
}

}  // namespace quorvel
