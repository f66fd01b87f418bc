// MPEG audio layer III frames taken apart and laid out again, so that frames
// made by two encoders can follow each other in one stream.
//
// A layer III frame's main data (its Huffman-coded samples) need not sit in
// its own frame: "main_data_begin" points up to 511 bytes back (255 for the
// MPEG-2 rates) into the space earlier frames left over, the bit reservoir.
// A frame of a second encoder that points back into frames of its own that
// the join drops would read the first encoder's bytes instead. So each
// frame's main data is taken out of its own encoder's stream, and the joined
// stream is laid out again: every frame's data as early as the reservoir
// allows, never later than its own frame ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel {

struct TMp3Frame {
  std::vector<uint8_t> Head;  // header, CRC (when protected) and side information
  std::vector<uint8_t> Data;  // this frame's main data
  int Capacity = 0;           // bytes after Head in the frame
  int MaxBack = 511;          // the largest main_data_begin this version allows
  int Begin = 0;              // main_data_begin as found
  bool Protected = false;     // carries a CRC (which covers the side information)
};

// Splits one encoder's frames (one per packet, in order, from its first)
// into frames with their own main data. Throws std::runtime_error on a
// packet that is not one whole layer III frame, or main data that points
// before the first frame.
std::vector<TMp3Frame> SplitMp3Frames(const std::vector<std::vector<uint8_t>>& APackets);

// Lays frames out one after another as one stream: Put each frame in order,
// take the finished ones' bytes with Take, Flush at the end.
class TMp3Layout {
public:
  // Returns false (and changes nothing) when the frame's main data cannot
  // be placed: it would have to start further back than its version allows,
  // or end past its own frame.
  bool Fits(const TMp3Frame& AFrame) const;
  // Whether AFrames can follow what is placed: each fits in turn until one
  // from AOwnFrom on starts no later than its own encoder placed it (from
  // there on, each does as it did in its own stream).
  bool CanFollow(const std::vector<const TMp3Frame*>& AFrames, size_t AOwnFrom) const;
  // Places the frame; false as Fits.
  bool Put(TMp3Frame AFrame);
  // The bytes of the frames that no later frame can change, in order.
  std::vector<std::vector<uint8_t>> Take();
  // Every frame's bytes (the stream ends).
  std::vector<std::vector<uint8_t>> Flush();

private:
  struct TPlaced {
    TMp3Frame Frame;
    int64_t Slot = 0;   // where its space starts in the stream of main-data spaces
    int64_t Start = 0;  // where its main data starts there
  };
  int64_t StartFor(const TMp3Frame& AFrame) const;
  std::vector<uint8_t> Bytes(const TPlaced& APlaced) const;
  std::vector<TPlaced> FPending;  // placed, not yet taken
  int64_t FSlot = 0;              // the next frame's space starts here
  int64_t FEnd = 0;               // the last placed main data ends here
};

// What the frame leaves free in its own space after its main data, in the
// layout its encoder gave it (what a following frame may point back into).
int Mp3FreeAfter(const TMp3Frame& AFrame);

}  // namespace quorvel
