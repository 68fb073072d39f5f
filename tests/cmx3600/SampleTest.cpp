// Every sample list opened through the plug-in, against what a careful
// reader of each file computes by hand. Times are frames: at 24 fps,
// 01:00:00:00 is 86400 and HH:MM:SS:FF is ((HH*60+MM)*60+SS)*24+FF.

#include <string>
#include <vector>

#include "CmxHost.h"

namespace {

using nlohmann::json;

// Drops the rate, so a test that cares about it must check it separately. A missing "value"
// throws, which fails the test.
double Frames(const json& inTime) { return inTime.at("value").get<double>(); }

// One line per item: "name start+duration @record" for a clip, "gap N",
// "TYPE +N" for a transition (its out offset; the in offset must be 0), with
// record positions counted from the timeline's global start.
std::vector<std::string> Items(const json& inTimeline, size_t inTrack) {
  std::vector<std::string> items;
  // The position is not stored in an item: it is the global start plus the lengths of the clips
  // and gaps before it.
  double record = Frames(inTimeline.at("global_start_time"));
  for (const json& item : inTimeline.at("tracks").at("children").at(inTrack).at("children")) {
    const std::string schema = item.at("OTIO_SCHEMA");
    if (schema == "Transition.1") {
      EXPECT_EQ(Frames(item.at("in_offset")), 0);
      items.push_back(item.at("transition_type").get<std::string>() + " +" +
                      std::to_string(static_cast<int>(Frames(item.at("out_offset")))));
      // Skips the addition below, because a transition overlaps its neighbours and takes no record
      // time. In dissolve_test.edl clip_A ends at 86400 + 9 = 86409, and clip_B starts at 86409
      // although a 10-frame dissolve stands between them.
      continue;
    }
    const double duration = Frames(item.at("source_range").at("duration"));
    if (schema == "Gap.1") {
      items.push_back("gap " + std::to_string(static_cast<int>(duration)));
    } else {
      items.push_back(item.at("name").get<std::string>() + " " +
                      std::to_string(static_cast<int>(Frames(item.at("source_range").at("start_time")))) + "+" +
                      std::to_string(static_cast<int>(duration)) + " @" + std::to_string(static_cast<int>(record)));
    }
    record += duration;
  }
  return items;
}

// inItem counts gaps and transitions too, so the second clip after a gap is item 2. The result
// refers into inTimeline, which must outlive it; an index out of range throws.
const json& Clip(const json& inTimeline, size_t inTrack, size_t inItem) {
  return inTimeline.at("tracks").at("children").at(inTrack).at("children").at(inItem);
}

std::vector<std::string> TrackNames(const json& inTimeline) {
  std::vector<std::string> names;
  for (const json& track : inTimeline.at("tracks").at("children")) {
    names.push_back(track.at("name").get<std::string>() + ":" + track.at("kind").get<std::string>());
  }
  return names;
}

using SampleTest = CmxHost;

TEST_F(SampleTest, ScreeningExampleClipsCommentsAndLocators) {
  const json t = Open(Sample("screening_example.edl"));
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["OTIO_SCHEMA"], "Timeline.1");
  EXPECT_EQ(t["name"], "Example_Screening.01");
  EXPECT_EQ(t["metadata"]["cmx_3600"]["fcm"], "NON-DROP FRAME");
  EXPECT_EQ(TrackNames(t), (std::vector<std::string>{"V:Video"}));
  // 00:59:53:11 = 3593 s * 24 + 11.
  EXPECT_EQ(Frames(t["global_start_time"]), 86243);
  // No gaps here, so each position is the one before plus its length: 86243 + 31 = 86274, then
  // 86274 + 50 = 86324.
  EXPECT_EQ(Items(t, 0), (std::vector<std::string>{
                             "ZZ100_501 (LAY3) 86501+31 @86243",    // 01:00:04:05, 1:07
                             "ZZ100_502A (LAY3) 86557+50 @86274",   // 01:00:06:13, 2:02
                             "ZZ100_503A (LAY1) 86601+28 @86324",   // 01:00:08:09, 1:04
                             "ZZ100_504C (LAY1) 86641+115 @86352",  // 01:00:10:01, 4:19
                             "ZZ100_504B (LAY1) 86753+101 @86467",  // 01:00:14:17, 4:05
                             "ZZ100_507C (LAY2) 86501+161 @86568",  // 01:00:04:05, 6:17
                             "ZZ100_508 (LAY2) 86628+170 @86729",   // 01:00:09:12, 7:02
                             "ZZ100_510 (LAY1) 86722+136 @86899",   // 01:00:13:10, 5:16
                             "ZZ100_510B (LAY1) 86501+257 @87035",  // 01:00:04:05, 10:17
                         }));
  const json& first = Clip(t, 0, 0);
  EXPECT_EQ(first["metadata"]["cmx_3600"]["reel"], "ZZ100_50");
  EXPECT_EQ(first["metadata"]["cmx_3600"]["comments"], json({"SOURCE FILE: ZZ100_501.LAY3.01"}));
  EXPECT_EQ(first["media_reference"]["OTIO_SCHEMA"], "MissingReference.1");
  EXPECT_EQ(Clip(t, 0, 8)["metadata"]["cmx_3600"]["comments"],
            json({"AVX2 EFFECT, RESIZE", "SOURCE FILE: ZZ100_510B.LAY1.02"}));
  EXPECT_EQ(Clip(t, 0, 7)["metadata"]["cmx_3600"]["reel"], "ZZ100_51");

  // Marker times are record timecodes, not source ones: item 3 plays at 86352 to 86467, which
  // holds both 86438 and 86462, while its source starts only at 86641.
  const json& markers = Clip(t, 0, 3)["markers"];
  ASSERT_EQ(markers.size(), 2u);
  EXPECT_EQ(markers[0]["name"], "ANIM FIX NEEDED");
  EXPECT_EQ(markers[0]["color"], "RED");
  EXPECT_EQ(Frames(markers[0]["marked_range"]["start_time"]), 86438);  // 01:00:01:14
  EXPECT_EQ(markers[1]["color"], "PINK");
  EXPECT_EQ(markers[1]["metadata"]["cmx_3600"]["color"], "PINK");
  EXPECT_EQ(Frames(markers[1]["marked_range"]["start_time"]), 86462);  // 01:00:02:14
  const json& green = Clip(t, 0, 6)["markers"];
  ASSERT_EQ(green.size(), 1u);
  // A locator without text still makes a marker, with an empty name and its colour.
  EXPECT_EQ(green[0]["name"], "");
  EXPECT_EQ(green[0]["color"], "GREEN");
  EXPECT_EQ(Frames(green[0]["marked_range"]["start_time"]), 86773);  // 01:00:15:13
  // The seven clips other than 3 and 6, so that a locator attached to the wrong event is caught.
  for (size_t i : {0u, 1u, 2u, 4u, 5u, 7u, 8u}) EXPECT_TRUE(Clip(t, 0, i)["markers"].empty()) << i;
}

TEST_F(SampleTest, DissolvesAndTransitionDurations) {
  const json d = Open(Sample("dissolve_test.edl"));
  ASSERT_TRUE(d.is_object());
  EXPECT_EQ(d["name"], "dissolve test");
  EXPECT_EQ(Frames(d["global_start_time"]), 86400);
  // The zero-length cut of event 002 only marks where the dissolve starts.
  EXPECT_EQ(Items(d, 0), (std::vector<std::string>{"clip_A 86501+9 @86400", "SMPTE_Dissolve +10",
                                                   "clip_B 86600+10 @86409", "clip_B 86610+1 @86419"}));
  // Item 1 is the transition itself, since it sits in the track's children between the two clips.
  const json& dissolve = Clip(d, 0, 1);
  EXPECT_EQ(dissolve["name"], "SMPTE_Dissolve from clip_A to clip_B");
  EXPECT_EQ(dissolve["metadata"]["cmx_3600"]["transition"], "D");
  EXPECT_EQ(dissolve["metadata"]["cmx_3600"]["transition_duration"], 10.0);
  // The event's comment goes to the incoming clip, item 2, and not to the transition.
  EXPECT_EQ(Clip(d, 0, 2)["metadata"]["cmx_3600"]["comments"], json({"BLEND, DISSOLVE"}));

  const json t = Open(Sample("transition_duration.edl"));
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["name"], "TRANSITION_DURATION_TEST");
  // Unnamed events are named by their number; 01:00:48:20 = 87572.
  EXPECT_EQ(Items(t, 0), (std::vector<std::string>{"001 86703+106 @87572", "002 86671+74 @87678", "SMPTE_Dissolve +26",
                                                   "003 86648+73 @87752", "004 86673+155 @87825"}));
  // Neither event has a clip name, so the transition names only the incoming clip, by its event
  // number, and has no "from" part.
  EXPECT_EQ(Clip(t, 0, 2)["name"], "SMPTE_Dissolve to 003");
}

TEST_F(SampleTest, GapsWhereRecordTimesLeaveHoles) {
  const json t = Open(Sample("gap_test.edl"));
  ASSERT_TRUE(t.is_object());
  // The gaps follow from the record times: shot1 ends at 24 and shot2 starts at 40, which leaves
  // 16; shot2 ends at 64 and shot3 starts at 102, which leaves 38.
  EXPECT_EQ(Frames(t["global_start_time"]), 0);
  // Record 00:00:00:00-00:01:00, 00:00:01:16-00:02:16, 00:00:04:06-00:05:06;
  // the clip names stand on lines without a '*'.
  EXPECT_EQ(Items(t, 0), (std::vector<std::string>{"shot1 14400+24 @0", "gap 16", "shot2 1987200+24 @40", "gap 38",
                                                   "shot3 864000+24 @102"}));
  EXPECT_EQ(Clip(t, 0, 2)["metadata"]["cmx_3600"]["reel"], "SHOT2");
  // The line without a '*' was taken as the clip's name and is not kept a second time as a
  // comment.
  EXPECT_FALSE(Clip(t, 0, 0)["metadata"]["cmx_3600"].contains("comments"));
}

TEST_F(SampleTest, AudioChannelsMakeTracks) {
  const json t = Open(Sample("multi_audio.edl"));
  ASSERT_TRUE(t.is_object());
  // AA is the first two audio channels; the AUD line stays a comment.
  EXPECT_EQ(TrackNames(t), (std::vector<std::string>{"A1:Audio", "A2:Audio"}));
  // One event, two tracks: both clips must have the same range and the same comment, (56 * 60 +
  // 55) * 24 + 22 = 81982 frames long.
  for (size_t track : {0u, 1u}) {
    EXPECT_EQ(Items(t, track), (std::vector<std::string>{"AX 0+81982 @0"})) << track;  // 00:56:55:22
    EXPECT_FALSE(Clip(t, track, 0)["metadata"]["cmx_3600"].contains("reel"));          // AX: no reel
    EXPECT_EQ(Clip(t, track, 0)["metadata"]["cmx_3600"]["comments"], json({"AUD  3"}));
  }
}

TEST_F(SampleTest, SpeedEffects) {
  const json t = Open(Sample("speed_effects_small.edl"));
  ASSERT_TRUE(t.is_object());
  // The record side gives each clip its length; holes before 002 and 005.
  EXPECT_EQ(Items(t, 0), (std::vector<std::string>{"Z677_4C (ANIM10) 86445+126 @86400", "gap 12114",
                                                   "Z682_156 (LAY3) 86661+17 @98640", "Z682_157 (LAY2) 86660+1 @98657",
                                                   "Z682_157 (LAY2) 86660+18 @98658", "gap 4324",
                                                   "Z686_5A (LAY2) (47.56 FPS) 86544+36 @103000"}));
  // A clip at normal speed has an empty effects list, not a warp of 1.0.
  EXPECT_TRUE(Clip(t, 0, 0)["effects"].empty());
  // Speed 000.0 with "* * FREEZE FRAME": a freeze frame, and " FF" leaves
  // the name.
  const json& freeze = Clip(t, 0, 2)["effects"];
  ASSERT_EQ(freeze.size(), 1u);
  EXPECT_EQ(freeze[0]["OTIO_SCHEMA"], "FreezeFrame.1");
  EXPECT_EQ(freeze[0]["time_scalar"], 0.0);
  EXPECT_TRUE(Clip(t, 0, 4)["effects"].empty());
  // Item 6, because the gaps at 1 and 5 count as items.
  const json& warp = Clip(t, 0, 6)["effects"];
  ASSERT_EQ(warp.size(), 1u);
  EXPECT_EQ(warp[0]["OTIO_SCHEMA"], "LinearTimeWarp.1");
  // The scalar is the M2 speed over the list's rate, about 1.983. It comes from the M2 line's
  // 47.6, not from the 47.56 in the clip's name.
  EXPECT_DOUBLE_EQ(warp[0]["time_scalar"].get<double>(), 47.6 / 24);
  // 01:00:06:00-01:00:08:22 is 70 source frames over 36 record frames.
  EXPECT_EQ(Clip(t, 0, 6)["metadata"]["cmx_3600"]["original_timecode"]["source_tc_out"], "01:00:08:22");
}

TEST_F(SampleTest, ColourDecisionsInEitherForm) {
  const json t = Open(Sample("cdl.edl"));
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["name"], "CDL_Example_Formatted_Many_Ways.01");
  // The second clip starts at 31, where the first ends, so there is no gap between them.
  EXPECT_EQ(Items(t, 0), (std::vector<std::string>{"ZZ100_501 (LAY3) 86501+31 @0", "ZZ100_501 (LAY3) 86501+31 @31"}));
  // "*ASC_SOP (...)" and "* ASC_SOP: (...)" say the same.
  for (size_t i : {0u, 1u}) {
    // The colour decision has a "cdl" entry of its own beside "cmx_3600". The three groups in
    // parentheses are slope, offset and power, in that order.
    const json& cdl = Clip(t, 0, i)["metadata"]["cdl"];
    EXPECT_EQ(cdl["asc_sop"]["slope"], json({0.1, 0.2, 0.3})) << i;
    EXPECT_EQ(cdl["asc_sop"]["offset"], json({1.0, -0.0122, 0.0305})) << i;
    EXPECT_EQ(cdl["asc_sop"]["power"], json({1.0, 0.0, 1.0})) << i;
    EXPECT_EQ(cdl["asc_sat"], 0.9) << i;
    // Only the source file line is left: a colour line that was understood does not stay behind as
    // a comment.
    EXPECT_EQ(Clip(t, 0, i)["metadata"]["cmx_3600"]["comments"], json({"SOURCE FILE: ZZ100_501.LAY3.01"})) << i;
  }
}

TEST_F(SampleTest, TwentyFiveFramesReadAt25WithoutTheVariable) {
  // Its frames reach :24, which 24 fps does not have (line 13: 01:00:01:24):
  // at 24, as the variable says, it is refused, naming the rate that reads it.
  const std::string out = mRoot + "/25.otio";
  // Calls Host directly, because Open fails the test when the open fails, and here the failure is
  // what is wanted.
  const HostRun refused = Host({"open", Sample("25fps.edl"), "-o", out}, {{"KEELSON_CMX3600_RATE", "24"}});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("line 13: bad timecode \"01:00:01:24\" (source out) at 24 frames per second, as "
                             "KEELSON_CMX3600_RATE says: the list's frame numbers say 25 (set "
                             "KEELSON_CMX3600_RATE=25, or leave it unset)"),
            std::string::npos)
      << refused.err;
  // A refused list must leave no output file behind, not even a partial one.
  EXPECT_FALSE(FileExists(out));

  const json inferred = Open(Sample("25fps.edl"));
  ASSERT_TRUE(inferred.is_object());
  EXPECT_EQ(inferred["metadata"]["cmx_3600"]["edl_rate_inferred"], true);
  EXPECT_EQ(inferred["metadata"]["cmx_3600"]["edl_rate"], 25.0);

  const json t = Open(Sample("25fps.edl"), "25");
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["metadata"]["cmx_3600"]["edl_rate"], 25.0);
  // The flag is absent, not false, when the variable gave the rate.
  EXPECT_FALSE(t["metadata"]["cmx_3600"].contains("edl_rate_inferred"));
  EXPECT_EQ(t["global_start_time"]["rate"], 25.0);
  // Compares the tracks alone, since the metadata differs by the edl_rate_inferred flag. The
  // inferred rate must give the same items, times and notes as the stated one.
  EXPECT_EQ(inferred["tracks"], t["tracks"]);
  // 01:00:00:00 at 25 fps = 90000; 6:11 = 161, 8:00 = 200, 3:11 = 86, 1:24 = 49.
  EXPECT_EQ(Items(t, 0), (std::vector<std::string>{"sq001_s001 90000+161 @0", "sq001_s002 90000+200 @161",
                                                   "sq001_s003 90000+86 @361", "sq001_s004 90000+49 @447"}));
  EXPECT_EQ(Clip(t, 0, 3)["metadata"]["cmx_3600"]["comments"], json({"sq001_s004"}));
}

TEST_F(SampleTest, OpenTimelineIOSamplesSaveAsLists) {
  // transition.otio: a dissolve 2 frames before and 3 after the cut
  // between Clip-002 and Clip-003: Clip-002 ends 2 frames early, and
  // Clip-003 starts 2 frames early with a 5-frame dissolve.
  const std::string edl = Save(Sample("transition.otio"));
  // Compared byte for byte. Clip-002 ends at record 7, two frames before the cut at 9. Event 003
  // then takes two lines: a zero-length cut at Clip-002's last source position, 6, and a dissolve
  // of 2 + 3 = 5 frames into Clip-003, whose source starts at 1 instead of 3. Its 4 frames become
  // 6, so the record runs from 7 to 13. The FROM CLIP line there has the incoming clip's media,
  // though FROM CLIP NAME is the outgoing clip. Clips without a reel are written as AX.
  EXPECT_EQ(edl,
            "TITLE: Figure 2 - Transitions\n"
            "001  AX       V     C        00:00:00:03 00:00:00:06 00:00:00:00 00:00:00:03\n"
            "* FROM CLIP NAME:  Clip-001\n"
            "* FROM CLIP: file:///folder/titles.mov\n"
            "002  AX       V     C        00:00:00:02 00:00:00:06 00:00:00:03 00:00:00:07\n"
            "* FROM CLIP NAME:  Clip-002\n"
            "* FROM CLIP: file:///folder/wind-up.mov\n"
            "003  AX       V     C        00:00:00:06 00:00:00:06 00:00:00:07 00:00:00:07\n"
            "003  AX       V     D 005    00:00:00:01 00:00:00:07 00:00:00:07 00:00:00:13\n"
            "* FROM CLIP NAME:  Clip-002\n"
            "* TO CLIP NAME:  Clip-003\n"
            "* FROM CLIP: file:///folder/punchline.mov\n"
            "004  AX       V     C        00:00:04:04 00:00:04:10 00:00:00:13 00:00:00:19\n"
            "* FROM CLIP NAME:  Clip-004\n"
            "* FROM CLIP: file:///folder/credits.mov\n");
}

}  // namespace
