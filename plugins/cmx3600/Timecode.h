#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cmx3600 {

// SMPTE timecode at one frame rate: HH:MM:SS:FF text to a frame count and
// back. The rate is the one the timeline's times are stored at (29.97 for
// NTSC); the timecode counts whole frames at the nominal rate (30), and
// drop-frame numbering skips frames 0 and 1 (0 to 3 at 60) of every minute
// that is not a multiple of ten, so the numbers follow the wall clock.
class Timecode {
 public:
  // Throws std::invalid_argument for a rate that is not positive or above
  // 1000, and for drop-frame numbering at a rate that is not 29.97 or 59.94
  // (nominal 30 or 60).
  Timecode(double inRate, bool inDropFrame);

  double Rate() const { return mRate; }
  int NominalRate() const { return mNominal; }
  bool DropFrame() const { return mDrop > 0; }

  // Parses "HH:MM:SS:FF" (';' or '.' before the frames marks drop-frame
  // text, taken at this object's numbering either way) or a plain frame
  // count. False for anything else, for fields out of range (hours above
  // 23, minutes or seconds above 59, frames at or above the nominal rate),
  // and for a frame number that drop-frame numbering skips.
  bool Parse(std::string_view inText, int64_t& outFrames) const;

  // The timecode text of a frame count; false for a negative count or one
  // at or beyond 24 hours.
  bool Format(int64_t inFrames, std::string& outText) const;

  // Frames in 24 hours: the first count Format refuses.
  int64_t FramesPerDay() const;

 private:
  double mRate;
  int mNominal;
  int mDrop;  // frames skipped per minute: 0, 2 or 4
};

}  // namespace cmx3600
