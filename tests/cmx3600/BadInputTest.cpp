// Lists and timelines the converter cannot take: exit 1, an error text that
// names the line or the JSON path, nothing written, an existing destination
// left as it was. And loose lists that are not errors.

#include <ostream>
#include <string>
#include <vector>

#include "CmxHost.h"

namespace {

using nlohmann::json;

const char kCut1[] = "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n";

// One list that must be refused. The cases below fill the members by position, so a new member
// belongs at the end, with a default value, or each case has to be changed.
struct BadList {
  // Also the last part of the test's name, so it must be unique within its suite and hold only
  // letters, digits and underscores; GoogleTest stops the program on a duplicate.
  const char* name;
  std::string bytes;
  std::string error;  // a part of the error text
  // The value for KEELSON_CMX3600_RATE. It is text rather than a number, so that a case can pass
  // "fast" as well as "24"; a case that leaves it out gets the empty string.
  const char* rate = "";
};

// Test names, not bytes, in the output.
void PrintTo(const BadList& inCase, std::ostream* outStream) { *outStream << inCase.name; }

// WithParamInterface adds GetParam() to the CmxHost fixture, which supplies Write, Host and mRoot.
class BadEdl : public CmxHost, public ::testing::WithParamInterface<BadList> {};

// Writes the bytes to in.edl, has the host open it with out.otio as the destination, and checks
// exit code, error text and destination. The checks are EXPECTs, so one failure does not hide the
// others.
TEST_P(BadEdl, FailsCleanlyNamingTheLine) {
  const BadList& c = GetParam();
  const std::string out = mRoot + "/out.otio";
  std::vector<std::pair<std::string, std::string>> env;
  // An empty rate adds no variable at all, which is a different case from a variable set to
  // nothing: the converter then has to work the rate out from the list's frame numbers.
  if (*c.rate != '\0') env.emplace_back("KEELSON_CMX3600_RATE", c.rate);
  const HostRun run = Host({"open", Write("in.edl", c.bytes), "-o", out}, env);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  // Only a part has to match, so the message may say more before and after it.
  EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Cmx3600, BadEdl,
    ::testing::Values(
        BadList{"empty", "", "the EDL is empty (0 bytes)"},
        BadList{"seven_fields", std::string("TITLE: t\n") + "001  R1 V C 01:00:00:00 01:00:01:00 01:00:00:00\n",
                "line 2: malformed event line: expected 8 fields (a cut) or 9 (a transition), found 7"},
        BadList{"dissolve_without_its_from_line",
                std::string(kCut1) + "001  R1       V     C        01:00:01:00 01:00:01:00 01:00:01:00 01:00:01:00\n"
                                     "002  R2       V     D    010 02:00:00:00 02:00:01:00 01:00:01:00 01:00:02:00\n",
                "line 3: the transition of event 002 has no from-line"},
        BadList{"unknown_edit", "001  R1 V X 01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n",
                "line 1: malformed event line: unknown edit type \"X\""},
        BadList{"dissolve_without_duration", "001  R1 V D 01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n",
                "line 1: malformed event line: the transition \"D\" has no duration"},
        BadList{"key_effect", "001  R1 V K 010 01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n",
                "line 1: key effects (K) are not supported"},
        BadList{"minutes_out_of_range", "\n\n001  R1 V C 01:00:00:00 01:61:00:00 01:00:00:00 01:00:01:00\n",
                "line 3: bad timecode \"01:61:00:00\" (source out)"},
        BadList{"frames_beyond_the_rate", "001  R1 V C 01:00:00:00 01:00:01:00 01:00:00:00 01:00:00:24\n",
                "line 1: bad timecode \"01:00:00:24\" (record out) at 24 frames per second, as KEELSON_CMX3600_RATE "
                "says: the list's frame numbers say 25 (set KEELSON_CMX3600_RATE=25, or leave it unset)",
                "24"},
        BadList{"frames_beyond_30_without_a_rate",
                "001  R1 V C 01:00:00:00 01:00:01:00 01:00:00:00 01:00:00:12\n"
                "002  R1 V C 01:00:00:00 01:00:01:49 01:00:00:12 01:00:01:00\n",
                "line 2: frame number 49 is beyond what 24, 25 or 30 frames per second count; set "
                "KEELSON_CMX3600_RATE to the list's rate (50 reads it)"},
        BadList{"not_a_timecode", "001  R1 V C 01:00:00:00 01:00:01:00 1:00:00:00 01:00:01:00\n",
                "line 1: bad timecode \"1:00:00:00\" (record in) at 24 frames per second, the rate the list's "
                "numbers say; set KEELSON_CMX3600_RATE when the list has another"},
        BadList{"record_out_before_in", "001  R1 V C 01:00:00:00 01:00:01:00 01:00:01:00 01:00:00:00\n",
                "line 1: record out 01:00:00:00 is before record in 01:00:01:00"},
        BadList{"overlap",
                std::string(kCut1) + "* FROM CLIP NAME: a\n" +
                    "002  R2 V C 02:00:00:00 02:00:01:00 01:00:00:12 01:00:01:12\n",
                "line 3: record in 01:00:00:12 overlaps the event before it on track V, which ends at 01:00:01:00"},
        BadList{"overlap_through_a_channel_set",
                std::string(kCut1) + "002  R2 A C 02:00:00:00 02:00:01:00 01:00:01:00 01:00:02:00\n" +
                    "003  R3 B C 03:00:00:00 03:00:01:00 01:00:01:12 01:00:02:00\n",
                "line 3: record in 01:00:01:12 overlaps the event before it on track A1"},
        BadList{"two_transitions",
                std::string(kCut1) + "002  R2 V D 010 02:00:00:00 02:00:01:00 01:00:01:00 01:00:02:00\n" +
                    "002  R3 V D 010 03:00:00:00 03:00:01:00 01:00:01:00 01:00:02:00\n",
                "line 3: event 002 has more than one transition"},
        BadList{"latin1", std::string("TITLE: t\n") + kCut1 + "* FROM CLIP NAME: caf\xE9\n",
                "line 3: the text is not valid UTF-8"},
        BadList{"overlong_utf8", std::string("TITLE: \xC0\xAF\n"), "line 1: the text is not valid UTF-8"},
        BadList{"drop_frame_at_24", std::string("FCM: DROP FRAME\n") + kCut1,
                "line 1: drop-frame timecode needs a rate of 29.97 or 59.94; KEELSON_CMX3600_RATE is 24: the list's "
                "frame numbers say 29.97 (set KEELSON_CMX3600_RATE=29.97, or leave it unset)",
                "24"},
        BadList{"drop_frame_at_30", std::string("FCM: DROP FRAME\n") + kCut1,
                "line 1: drop-frame timecode needs a rate of 29.97 or 59.94; KEELSON_CMX3600_RATE is 30", "30"},
        BadList{"drop_frame_at_60", std::string("FCM: DROP FRAME\n") + kCut1,
                "line 1: drop-frame timecode needs a rate of 29.97 or 59.94; KEELSON_CMX3600_RATE is 60", "60"},
        BadList{"skipped_drop_frame_number",
                "FCM: DROP FRAME\n001  R1 V C 00:01:00;00 00:01:01;00 00:00:00;00 00:00:01;00\n",
                "line 2: bad timecode \"00:01:00;00\" (source in)", "29.97"},
        BadList{"rate_not_a_number", kCut1, "KEELSON_CMX3600_RATE must be a frame rate", "fast"},
        BadList{"rate_zero", kCut1, "KEELSON_CMX3600_RATE must be a frame rate", "0"}),
    [](const ::testing::TestParamInfo<BadList>& info) { return std::string(info.param.name); });

// The counterpart of BadList for saving; it has no rate, since the timelines carry their own.
struct BadTimeline {
  const char* name;
  std::string bytes;
  std::string error;
};

// Test names, not bytes, in the output.
void PrintTo(const BadTimeline& inCase, std::ostream* outStream) { *outStream << inCase.name; }

// A separate class from BadEdl because the parameter type differs.
class BadOtio : public CmxHost, public ::testing::WithParamInterface<BadTimeline> {};

TEST_P(BadOtio, FailsCleanlyNamingThePath) {
  const BadTimeline& c = GetParam();
  // The destination exists before the run, so a save that opens or truncates it before the
  // timeline has been accepted is caught.
  const std::string out = Write("existing.edl", "the list as it was\n");
  const HostRun run = Host({"save", Write("in.otio", c.bytes), out});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  // Compares the whole content: an emptied, partly written or extended file fails as well as a
  // replaced one.
  EXPECT_EQ(ReadFile(out), "the list as it was\n");
}

// A timeline of one video track whose first item is `inItem` (JSON text).
std::string OneItem(const std::string& inItem, const std::string& inTrackKind = "Video") {
  return R"({"OTIO_SCHEMA": "Timeline.1", "name": "t", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [
           {"OTIO_SCHEMA": "Track.1", "kind": ")" +
         inTrackKind + R"(", "children": [)" + inItem + "]}]}}";
}

// Frames 0 to 23 at rate 24, one second. This string, kClip and kVideo are initialised in the
// order they are written and each is built from the one before, so they must not be reordered.
const std::string kRange =
    R"({"OTIO_SCHEMA": "TimeRange.1", "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 0},
        "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 24}})";
const std::string kClip = R"({"OTIO_SCHEMA": "Clip.1", "name": "c", "source_range": )" + kRange + "}";
// A bare track, for cases that need a timeline OneItem does not build, such as one with two video
// tracks or a global start time.
const std::string kVideo = R"({"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [)" + kClip + "]}";

// Paths count children from 0, so the second video track is children[1]. Byte offsets do too: the
// \xFF in "not_utf8" follows ten bytes and is byte 10. In "half_frame" a duration of 3 at rate 48
// is 1.5 frames at the clip's rate of 24. In "before_midnight" a start of -48 at rate 24 lies two
// seconds before 00:00:00:00. A transition needs an item after it, which is why
// "custom_transition" adds a second clip and "transition_at_the_end" does not.
INSTANTIATE_TEST_SUITE_P(
    Cmx3600, BadOtio,
    ::testing::Values(
        BadTimeline{"empty", "", "not a timeline: the project is empty (0 bytes)"},
        BadTimeline{"not_json", "TITLE: an EDL, not JSON\n",
                    "not OpenTimelineIO JSON: parse error at line 1, column 1"},
        BadTimeline{"truncated_json", OneItem(kClip).substr(0, 90),
                    "not OpenTimelineIO JSON: parse error at line 1, column 91: syntax error"},
        BadTimeline{"not_utf8", "{\"name\": \"\xFF\"}", "not a timeline: byte 10 is not valid UTF-8"},
        BadTimeline{"json_array", "[1, 2]", "$: not an OpenTimelineIO timeline"},
        BadTimeline{"number_beyond_a_double", "[1e999999]", "not OpenTimelineIO JSON: number overflow"},
        BadTimeline{"clip_not_timeline", kClip, "$.OTIO_SCHEMA: a Clip.1 is not a timeline (expected Timeline.1)"},
        BadTimeline{"deep_nesting", std::string(1000, '[') + std::string(1000, ']'), "nested deeper than 128 levels"},
        BadTimeline{"two_video_tracks",
                    R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [)" + kVideo +
                        "," + kVideo + "]}}",
                    "$.tracks.children[1]: an EDL holds one video track; this timeline has more"},
        BadTimeline{"nested_stack_as_track",
                    R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [
                         {"OTIO_SCHEMA": "Stack.1", "children": []}]}})",
                    "$.tracks.children[0]: a Stack.1 is not a track"},
        BadTimeline{"nested_stack_in_track", OneItem(kClip + R"(, {"OTIO_SCHEMA": "Stack.1", "children": []})"),
                    "$.tracks.children[0].children[1]: a nested Stack.1 cannot be written to an EDL"},
        BadTimeline{"half_frame",
                    OneItem(kClip + R"(, {"OTIO_SCHEMA": "Gap.1", "source_range": {"OTIO_SCHEMA": "TimeRange.1",
                       "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 0},
                       "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 48, "value": 3}}})"),
                    "$.tracks.children[0].children[1].source_range.duration: not a whole number of frames"},
        BadTimeline{"missing_source_range", OneItem(R"({"OTIO_SCHEMA": "Clip.1", "name": "c"})"),
                    "$.tracks.children[0].children[0].source_range: expected a TimeRange.1"},
        BadTimeline{"name_not_text", OneItem(R"({"OTIO_SCHEMA": "Clip.1", "name": 7, "source_range": )" + kRange + "}"),
                    "$.tracks.children[0].children[0].name: expected a string"},
        BadTimeline{"custom_transition",
                    OneItem(kClip + R"(, {"OTIO_SCHEMA": "Transition.1", "transition_type": "Custom_Transition",
                       "in_offset": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 0},
                       "out_offset": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 6}}, )" +
                            kClip),
                    "$.tracks.children[0].children[1].transition_type: a \"Custom_Transition\" transition cannot"},
        BadTimeline{"transition_at_the_end",
                    OneItem(kClip + R"(, {"OTIO_SCHEMA": "Transition.1", "transition_type": "SMPTE_Dissolve",
                       "in_offset": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 0},
                       "out_offset": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24, "value": 6}})"),
                    "$.tracks.children[0].children[1]: a transition at the end of a track cannot be written"},
        BadTimeline{"unknown_effect",
                    OneItem(R"({"OTIO_SCHEMA": "Clip.1", "source_range": )" + kRange +
                            R"(, "effects": [{"OTIO_SCHEMA": "Effect.1", "effect_name": "Blur"}]})"),
                    "$.tracks.children[0].children[0].effects[0]: a Effect.1 cannot be written to an EDL"},
        BadTimeline{"before_midnight",
                    R"({"OTIO_SCHEMA": "Timeline.1", "global_start_time": {"OTIO_SCHEMA": "RationalTime.1",
                        "rate": 24, "value": -48}, "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [)" +
                        kVideo + "]}}",
                    "$.tracks.children[0].children[0]: the record in point falls before 00:00:00:00"},
        BadTimeline{"bad_track_kind", OneItem(kClip, "Subtitle"),
                    "$.tracks.children[0].kind: expected \"Video\" or \"Audio\""}),
    [](const ::testing::TestParamInfo<BadTimeline>& info) { return std::string(info.param.name); });

using LooseList = CmxHost;

// Lines that are not understood must be kept in order rather than dropped or refused: those before
// the first event go to the timeline, later ones to the clip of the event above them.
TEST_F(LooseList, LinesThatAreNotEventsStayComments) {
  // Tabs between fields, a note before the first event, a line that starts
  // with a digit but is no event, lines of unknown kinds, a malformed
  // locator, CRLF and lone CR line ends.
  const json t = Open(Write("loose.edl",
                            "TITLE:\tloose\r\n"
                            "made by hand\r\n"
                            "001\tR1\tV\tC\t01:00:00:00\t01:00:01:00\t00:00:00:00\t00:00:01:00\r\n"
                            "1st pass, not final\r"
                            "SPLIT: AUDIO DELAY= 00:00:00:05\n"
                            "* LOC: 01:00:00:99 RED bad time\n"
                            "FROM CLIP NAME:  tabbed\n"));
  // An ASSERT, since looking up a key in a JSON value that is not an object throws; the test ends
  // here with a plain failure instead.
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["name"], "loose");
  EXPECT_EQ(t["metadata"]["cmx_3600"]["comments"], json({"made by hand"}));
  const json& clip = t["tracks"]["children"][0]["children"][0];
  // The clip name is taken without a leading asterisk, and the two spaces before it are dropped.
  EXPECT_EQ(clip["name"], "tabbed");
  EXPECT_EQ(clip["metadata"]["cmx_3600"]["reel"], "R1");
  // Array comparison is ordered, so this checks the sequence too. The lone CR has to end the first
  // note, or the SPLIT line would be joined to it. The locator loses its asterisk but keeps the
  // rest of its text.
  EXPECT_EQ(clip["metadata"]["cmx_3600"]["comments"],
            json({"1st pass, not final", "SPLIT: AUDIO DELAY= 00:00:00:05", "LOC: 01:00:00:99 RED bad time"}));
  // Frame 99 is not a valid timecode, so the locator gives no marker and survives only as the
  // comment checked above.
  EXPECT_TRUE(clip["markers"].empty());
}

}  // namespace
