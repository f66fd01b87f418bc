// FLAC frames and the stream header, rewritten for a stream joined from
// parts that separate encoders made: every frame names its place in the
// stream (a frame number, or with variable block sizes its first sample's
// number) and guards its bytes with two CRCs, and STREAMINFO states what is
// true of the whole stream (frame sizes, total samples, the MD5 of the
// audio).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

// The frame with its number (or first sample) set to ANumber and its CRCs
// made anew; the frame may change length. Returns false when it is not a
// FLAC frame this can rewrite.
bool RenumberFlacFrame(std::vector<uint8_t>& AFrame, uint64_t ANumber, bool* AVariable = nullptr);
// Whether the frame states variable block sizes (numbers are samples).
bool FlacFrameIsVariable(const std::vector<uint8_t>& AFrame);

// The 34 bytes of a STREAMINFO block with frame sizes, total samples and
// MD5 replaced; false when the block is not 34 bytes.
bool PatchFlacStreamInfo(uint8_t* AInfo, size_t ASize, uint32_t AMinFrame, uint32_t AMaxFrame, uint64_t ATotal,
                         const uint8_t AMd5[16]);

// The CRCs of FLAC frames.
uint8_t FlacCrc8(const uint8_t* AData, size_t ASize);
uint16_t FlacCrc16(const uint8_t* AData, size_t ASize);

}  // namespace quorvel
