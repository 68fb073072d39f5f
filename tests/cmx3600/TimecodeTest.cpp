/*
 * Checks the mapping between frame numbers and timecode text in both directions, with and without
 * dropped frames. Known clock readings tie Parse to fixed numbers, a walk through a whole day
 * shows that Format and Parse undo each other, and a list of bad texts and rates fixes what is
 * refused. Bad text or a frame outside the day gives false, while a bad rate makes the constructor
 * throw.
 */
#include <gtest/gtest.h>

#include <string>

#include "Timecode.h"

namespace {

using cmx3600::Timecode;

// The start value of -1 makes a refused text fail the caller's comparison as well, since no
// expected frame number is negative.
int64_t Frames(const Timecode& inTimecode, const std::string& inText) {
  int64_t frames = -1;
  EXPECT_TRUE(inTimecode.Parse(inText, frames)) << inText;
  return frames;
}

TEST(Timecode, DropFrameNumberingFollowsTheClock) {
  const Timecode ntsc(30000.0 / 1001.0, true);
  // Frames ;00 and ;01 are skipped each minute except every tenth.
  EXPECT_EQ(Frames(ntsc, "00:00:59;29"), 1799);
  // 60 * 30 + 2 = 1802, less the 2 numbers skipped at this minute, is 1800: the frame right after
  // 1799.
  EXPECT_EQ(Frames(ntsc, "00:01:00;02"), 1800);
  EXPECT_EQ(Frames(ntsc, "00:10:00;00"), 17982);
  EXPECT_EQ(Frames(ntsc, "01:00:00;00"), 107892);
  int64_t frames;
  EXPECT_FALSE(ntsc.Parse("00:01:00;00", frames));
  EXPECT_FALSE(ntsc.Parse("00:01:00;01", frames));
  EXPECT_TRUE(ntsc.Parse("00:10:00;01", frames));
  const Timecode ntsc60(60000.0 / 1001.0, true);
  // The first minute is whole: 3600 frames.
  EXPECT_EQ(Frames(ntsc60, "00:01:00;04"), 3600);
  // Four numbers are skipped a minute at this rate: 2 * 3600 + 4 - 2 * 4 = 7196.
  EXPECT_EQ(Frames(ntsc60, "00:02:00;04"), 7196);
  EXPECT_FALSE(ntsc60.Parse("00:01:00;03", frames));
}

TEST(Timecode, EveryFrameFormatsAndParsesBack) {
  for (const auto& [rate, drop] : {std::pair{24.0, false}, std::pair{25.0, false}, std::pair{30000.0 / 1001.0, true},
                                   std::pair{60000.0 / 1001.0, true}}) {
    const Timecode timecode(rate, drop);
    std::string text;
    // Twelve minutes cover every kind of minute, then a stride to the end
    // of the day.
    for (int64_t frame = 0; frame < timecode.FramesPerDay(); frame += frame < 30000 ? 1 : 997) {
      ASSERT_TRUE(timecode.Format(frame, text)) << frame;
      int64_t back = -1;
      ASSERT_TRUE(timecode.Parse(text, back)) << text;
      ASSERT_EQ(back, frame) << text << " at " << rate;
    }
    // Valid frames run from 0 to FramesPerDay() - 1, so the count itself is already refused.
    EXPECT_FALSE(timecode.Format(timecode.FramesPerDay(), text));
    EXPECT_FALSE(timecode.Format(-1, text));
  }
}

TEST(Timecode, RefusesWhatIsNotATimecode) {
  const Timecode film(24.0, false);
  int64_t frames;
  // At 24 frames a second the frame field ends at 23 and a day holds 2073600 frames, far fewer
  // than 1234567890.
  for (const char* bad : {"", "1:00:00:00", "01:00:00:24", "24:00:00:00", "01:60:00:00", "01:00:60:00", "01-00-00-00",
                          "01:00:00:0x", "-1", "1234567890", "01:00:00:00 "}) {
    EXPECT_FALSE(film.Parse(bad, frames)) << bad;
  }
  EXPECT_EQ(Frames(film, "86400"), 86400);  // a plain frame count
  for (double rate : {24.0, 30.0, 60.0, 25.0}) EXPECT_THROW(Timecode(rate, true), std::invalid_argument) << rate;
  EXPECT_NO_THROW(Timecode(29.97, true));
  EXPECT_NO_THROW(Timecode(60000.0 / 1001.0, true));
  EXPECT_THROW(Timecode(0.0, false), std::invalid_argument);
}

}  // namespace
