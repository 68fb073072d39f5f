/*
 * Converts timecode text to frame counts and back. The constructor derives the nominal rate and
 * the drop count once, and the conversions work from those two integers, not from the fractional
 * rate. Parse and Format report failure by returning false and then leave their output argument
 * unchanged.
 */
#include "Timecode.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace cmx3600 {

namespace {

// Does no bounds check: the caller makes sure that inAt + 1 lies inside the text, as Parse does by
// requiring 11 characters.
bool TwoDigits(std::string_view inText, size_t inAt, int& outValue) {
  const char a = inText[inAt], b = inText[inAt + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  outValue = (a - '0') * 10 + (b - '0');
  return true;
}

}  // namespace

Timecode::Timecode(double inRate, bool inDropFrame) : mRate(inRate), mNominal(0), mDrop(0) {
  // Written as a negation so that NaN is refused too.
  if (!(inRate > 0.0) || inRate > 1000.0)
    throw std::invalid_argument("the frame rate must be above 0 and at most 1000");
  mNominal = static_cast<int>(std::lround(inRate));
  // A rate below 0.5 rounds to 0, and Format divides by mNominal.
  if (mNominal < 1) mNominal = 1;
  if (inDropFrame) {
    // 29.97 or 59.94 (the fractions or their decimals); 30 and 60 count
    // whole frames per second, which drop-frame numbering would put off the
    // wall clock by 3.6 s an hour.
    if ((mNominal != 30 && mNominal != 60) || std::fabs(inRate - mNominal * 1000.0 / 1001.0) > 0.005) {
      throw std::invalid_argument("drop-frame timecode needs a rate of 29.97 or 59.94");
    }
    mDrop = mNominal / 15;
  }
}

int64_t Timecode::FramesPerDay() const {
  const int64_t minutes = 24 * 60;
  // Nine minutes in ten skip numbers. At nominal 30 with drop-frame that makes 2592000 - 2 * 1296
  // = 2589408.
  return minutes * 60 * mNominal - static_cast<int64_t>(mDrop) * (minutes - minutes / 10);
}

bool Timecode::Parse(std::string_view inText, int64_t& outFrames) const {
  if (inText.empty()) return false;
  if (inText.find_first_not_of("0123456789") == std::string_view::npos) {
    // A plain frame count; nine digits is far beyond any day of frames.
    if (inText.size() > 9) return false;
    int64_t frames = 0;
    for (char c : inText) frames = frames * 10 + (c - '0');
    outFrames = frames;
    return true;
  }
  if (inText.size() != 11 || inText[2] != ':' || inText[5] != ':') return false;
  const char last = inText[8];
  if (last != ':' && last != ';' && last != '.') return false;
  int hours, minutes, seconds, frames;
  if (!TwoDigits(inText, 0, hours) || !TwoDigits(inText, 3, minutes) || !TwoDigits(inText, 6, seconds) ||
      !TwoDigits(inText, 9, frames)) {
    return false;
  }
  if (hours > 23 || minutes > 59 || seconds > 59 || frames >= mNominal) return false;
  const int64_t totalMinutes = hours * 60 + minutes;
  if (mDrop > 0 && seconds == 0 && frames < mDrop && totalMinutes % 10 != 0) return false;
  // With mDrop at 2, 00:01:00;02 gives 60 * 30 + 2 - 2 * 1 = 1800, the count right after
  // 00:00:59;29 at 1799.
  outFrames = (totalMinutes * 60 + seconds) * mNominal + frames - mDrop * (totalMinutes - totalMinutes / 10);
  return true;
}

bool Timecode::Format(int64_t inFrames, std::string& outText) const {
  if (inFrames < 0 || inFrames >= FramesPerDay()) return false;
  int64_t frames = inFrames;
  if (mDrop > 0) {
    // Put back the numbers drop-frame counting skips, then count plainly.
    const int64_t perTenMinutes = 600LL * mNominal - 9LL * mDrop;
    const int64_t perMinute = 60LL * mNominal - mDrop;
    const int64_t tens = frames / perTenMinutes;
    const int64_t rest = frames % perTenMinutes;
    frames += 9LL * mDrop * tens;
    // The first minute of each ten skips nothing and is mDrop frames longer, hence the subtraction
    // before dividing. At nominal 30, a rest of 1799 adds nothing, while 1800 adds 2 and prints as
    // 00:01:00;02.
    if (rest > mDrop) frames += mDrop * ((rest - mDrop) / perMinute);
  }
  const int64_t ff = frames % mNominal;
  const int64_t totalSeconds = frames / mNominal;
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", static_cast<int>(totalSeconds / 3600),
                static_cast<int>(totalSeconds / 60 % 60), static_cast<int>(totalSeconds % 60), mDrop > 0 ? ';' : ':',
                static_cast<int>(ff));
  outText = text;
  return true;
}

}  // namespace cmx3600
