// EDL -> OpenTimelineIO -> EDL -> OpenTimelineIO through the plug-in: the
// two timelines are the same, and the written list says what the original
// said in every field of every event line and speed line.

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "CmxHost.h"

namespace {

using nlohmann::json;

// The fields of the event and M2 lines, in order, as the list states them:
// event numbers as numbers, timecodes with one frame separator (':' or ';'
// the list's numbering decides, not the separator).
std::vector<std::vector<std::string>> EventFields(const std::string& inEdl) {
  std::vector<std::vector<std::string>> events;
  std::istringstream lines(inEdl);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word;) {
      if (word.size() == 11 && word[2] == ':' && word[5] == ':') word[8] = ':';
      fields.push_back(word);
    }
    if (fields.empty()) continue;
    const bool event = fields[0].find_first_not_of("0123456789") == std::string::npos;
    if (!event && fields[0] != "M2") continue;
    if (event) fields[0] = std::to_string(std::stoi(fields[0]));
    events.push_back(fields);
  }
  return events;
}

struct Case {
  const char* name;
  std::string edl;  // a sample's name, or the list itself
  const char* rate;
};

// Test names, not bytes, in the output.
void PrintTo(const Case& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class RoundTrip : public CmxHost, public ::testing::WithParamInterface<Case> {};

TEST_P(RoundTrip, TimelineAndEventsSurvive) {
  const Case& c = GetParam();
  const bool sample = c.edl.find('\n') == std::string::npos;
  const std::string original = sample ? ReadFile(Sample(c.edl)) : c.edl;
  const std::string input = sample ? Sample(c.edl) : Write("in.edl", c.edl);

  const json first = Open(input, c.rate);
  ASSERT_TRUE(first.is_object());
  const std::string firstPath = Write("first.otio", first.dump());
  const std::string written = Save(firstPath);
  ASSERT_FALSE(written.empty());
  const json second = Open(Write("written.edl", written), c.rate);
  EXPECT_EQ(first, second) << "the list written:\n" << written;
  EXPECT_EQ(EventFields(written), EventFields(original)) << "the list written:\n" << written;
  // And a list written from a list written is the same list.
  EXPECT_EQ(Save(Write("second.otio", second.dump())), written);
}

// A wipe out of black, channel sets that put one source on several tracks,
// a dissolve into a clip on an audio track of its own, locators, a speed
// change.
const char kMixed[] =
    "TITLE: mixed channels\n"
    "FCM: NON-DROP FRAME\n"
    "001  BL       V     C        00:00:00:00 00:00:01:00 01:00:00:00 01:00:01:00\n"
    "002  BL       V     C        00:00:01:00 00:00:01:00 01:00:01:00 01:00:01:00\n"
    "002  R1       V     W012 012 00:10:00:00 00:10:02:00 01:00:01:00 01:00:03:00\n"
    "* TO CLIP NAME:  one\n"
    "* LOC: 01:00:02:00 BLUE    check the wipe\n"
    "003  R2       B     C        00:20:00:00 00:20:01:12 01:00:03:00 01:00:04:12\n"
    "* FROM CLIP NAME:  two\n"
    "004  R3       A2    C        00:30:00:00 00:30:01:00 01:00:04:00 01:00:05:00\n"
    "* FROM CLIP NAME:  three\n"
    "005  R3       A2    C        00:30:01:00 00:30:01:00 01:00:05:00 01:00:05:00\n"
    "005  R4       A2    D 006    00:40:00:00 00:40:01:00 01:00:05:00 01:00:06:00\n"
    "* FROM CLIP NAME:  three\n"
    "* TO CLIP NAME:  four\n"
    "006  R5       AA/V  C        00:50:00:00 00:50:02:00 01:00:06:00 01:00:07:00\n"
    "M2   R5             048.0                00:50:00:00\n"
    "* FROM CLIP NAME:  five\n"
    "* LOC: 01:00:06:12 YELLOW  half way\n";

// 29.97 drop-frame numbering across a minute that skips ;00 and ;01.
const char kDropFrame[] =
    "TITLE: drop frame\n"
    "FCM: DROP FRAME\n"
    "001  NTSC1    V     C        00:59:59;00 01:00:00;00 00:00:59;00 00:01:00;02\n"
    "002  NTSC2    V     C        01:09:59;28 01:10:00;04 00:01:00;02 00:01:00;08\n";

// A fade in from black as the list's first event, on a track of its own
// too: nothing comes before it on its track.
const char kFadeInFirst[] =
    "001  BL       V     C        00:00:00:00 00:00:00:00 01:00:00:00 01:00:00:00\n"
    "001  R1       V     D    010 01:00:00:00 01:00:02:00 01:00:00:00 01:00:02:00\n"
    "002  BL       A2    C        00:00:00:00 00:00:00:00 01:00:02:00 01:00:02:00\n"
    "002  R2       A2    D    006 02:00:00:00 02:00:01:00 01:00:02:00 01:00:03:00\n";

// Colour decisions and a locator that are not quite notes stay comments,
// even once the '*'s before them are gone.
const char kNotQuiteNotes[] =
    "001  R1       V     C        01:00:04:05 01:00:05:12 00:00:00:00 00:00:01:07\n"
    "*ASC_SOP (0.1 0.2' 0.3) (1.0 -0.0122 0.0305) (1.1 0.0 1.0)\n"
    "**ASC_SAT 0.9\n"
    "** LOC: 00:00:00:12 RED not a marker\n"
    "002  R2       V     C        01:00:04:05 01:00:05:12 00:00:01:07 00:00:02:14\n"
    "* ASC_SAT 0.5\n"
    "**ASC_SAT 0.9\n";

// Comments that read as notes once a '*' is gone (a clip name, media) stay
// comments, and add no note of the writer's: a clip named by its number
// keeps a missing reference, and the list written again is the same.
const char kNoteComments[] =
    "TITLE:   dissolve test\n"
    "FCM: NON-DROP FRAME\n"
    "001  TST V     C        01:00:04:05 01:00:04:14 01:00:00:00 01:00:00:09\n"
    "**FROM CLIP NAME:  clip_A\n"
    "002  TST V     C        01:00:04:14 01:00:04:14 01:00:00:09 01:00:00:09\n"
    "002  TST V     D    010 01:00:08:08 01:00:08:18 01:00:00:09 01:00:00:19\n"
    "* BLEND, Dip_B\n"
    "003  TST V     C        01:00:09:00 01:00:09:10 01:00:00:19 01:00:01:05\n"
    "** FROM CLIP: /media/not_a_reference.mov\n"
    "** TO CLIP NAME: not a name\n"
    "** * FREEZE FRAME\n";

INSTANTIATE_TEST_SUITE_P(
    Cmx3600, RoundTrip,
    ::testing::Values(Case{"screening", "screening_example.edl", ""}, Case{"dissolve", "dissolve_test.edl", ""},
                      Case{"transition_duration", "transition_duration.edl", ""}, Case{"gaps", "gap_test.edl", ""},
                      Case{"multi_audio", "multi_audio.edl", ""}, Case{"speed", "speed_effects_small.edl", ""},
                      Case{"cdl", "cdl.edl", ""}, Case{"fps25", "25fps.edl", "25"}, Case{"mixed", kMixed, ""},
                      Case{"drop_frame", kDropFrame, "29.97"}, Case{"fade_in_first", kFadeInFirst, ""},
                      Case{"not_quite_notes", kNotQuiteNotes, ""}, Case{"note_comments", kNoteComments, ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
