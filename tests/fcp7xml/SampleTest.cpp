// Every sample opened through the plug-in, against what a careful reader
// of each file computes by hand from its XML text: a clip's source starts
// at its <in> plus its file's timecode <frame>, and it lies on the track
// from <start> to <end>; -1 there means the cut of the transition beside
// it (the middle of its <start> and <end> when centred).

#include <string>
#include <vector>

#include "FcpHost.h"
#include "Fixtures.h"

namespace {

using nlohmann::json;

constexpr double kNtsc30 = 30000.0 / 1001.0;

double Value(const json& inTime) { return inTime.at("value").get<double>(); }

// One line per item: "name start+duration @record" for a clip or a nested
// stack ("[stack] name ..."), "gap N", "TYPE in/out" for a transition;
// record positions from the track's start, a transition taking no room.
std::vector<std::string> Items(const json& inTrack) {
  std::vector<std::string> items;
  double record = 0;
  for (const json& item : inTrack.at("children")) {
    const std::string schema = item.at("OTIO_SCHEMA");
    if (schema == "Transition.1") {
      items.push_back(item.at("transition_type").get<std::string>() + " " +
                      std::to_string(static_cast<int>(Value(item.at("in_offset")))) + "/" +
                      std::to_string(static_cast<int>(Value(item.at("out_offset")))));
      continue;
    }
    const double duration = Value(item.at("source_range").at("duration"));
    if (schema == "Gap.1") {
      items.push_back("gap " + std::to_string(static_cast<int>(duration)));
    } else {
      items.push_back(std::string(schema == "Stack.1" ? "[stack] " : "") + item.at("name").get<std::string>() + " " +
                      std::to_string(static_cast<int>(Value(item.at("source_range").at("start_time")))) + "+" +
                      std::to_string(static_cast<int>(duration)) + " @" + std::to_string(static_cast<int>(record)));
    }
    record += duration;
  }
  return items;
}

const json& Track(const json& inTimeline, size_t inTrack) { return inTimeline.at("tracks").at("children").at(inTrack); }

std::vector<std::string> TrackKinds(const json& inTimeline) {
  std::vector<std::string> kinds;
  for (const json& track : inTimeline.at("tracks").at("children")) kinds.push_back(track.at("kind"));
  return kinds;
}

using SampleTest = FcpHost;

TEST_F(SampleTest, HieroExportTwoClipsWithGapsAndASpeed) {
  const json t = Open(Sample("otio__hiero_xml_export.xml"));
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["OTIO_SCHEMA"], "Timeline.1");
  EXPECT_EQ(t["name"], "hiero_xml_export");
  EXPECT_EQ(t["global_start_time"]["rate"], 24.0);
  EXPECT_EQ(Value(t["global_start_time"]), 86400);  // <frame>86400</frame>
  EXPECT_EQ(TrackKinds(t), (std::vector<std::string>{"Video"}));
  EXPECT_EQ(Track(t, 0)["name"], "Video 1");
  // The first clip's file starts at frame 1101071 (12:44:37:23); the
  // second's at 0, its <in> 326400; <start>/<end> 14-1069 and 1085-1324.
  EXPECT_EQ(Items(Track(t, 0)), (std::vector<std::string>{"gap 14", "A160C005_171213_R0MN 1101071+1055 @14", "gap 16",
                                                          "/ 326400+239 @1085"}));
  const json& first = Track(t, 0)["children"][1];
  EXPECT_EQ(first["media_reference"]["OTIO_SCHEMA"], "ExternalReference.1");
  EXPECT_EQ(first["media_reference"]["target_url"], "file://localhost/A160R0MN/A160R0MN/A160C005_171213_R0MN.mxf");
  EXPECT_EQ(Value(first["media_reference"]["available_range"]["start_time"]), 1101071);
  EXPECT_EQ(Value(first["media_reference"]["available_range"]["duration"]), 1055);
  EXPECT_EQ(first["media_reference"]["metadata"]["fcp_xml"]["width"], "3424");
  // The file "/" has no <pathurl>; its clip's Time Remap says speed 0.25
  // (a percentage).
  const json& second = Track(t, 0)["children"][3];
  EXPECT_EQ(second["media_reference"]["OTIO_SCHEMA"], "MissingReference.1");
  ASSERT_EQ(second["effects"].size(), 1u);
  EXPECT_EQ(second["effects"][0]["OTIO_SCHEMA"], "LinearTimeWarp.1");
  EXPECT_DOUBLE_EQ(second["effects"][0]["time_scalar"].get<double>(), 0.0025);
}

TEST_F(SampleTest, FinalCutProSixExportNtscWithLinkedAudio) {
  const json t = Open(Sample("ccnmtl__final_cut_pro.xml"));
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["name"], "sequence");
  // <timebase>30</timebase> with <ntsc>TRUE</ntsc>: exactly 30000/1001.
  EXPECT_EQ(t["global_start_time"]["rate"].get<double>(), kNtsc30);
  EXPECT_EQ(Value(t["global_start_time"]), 107892);  // 01:00:00;00 drop frame
  EXPECT_EQ(TrackKinds(t), (std::vector<std::string>{"Video", "Audio", "Audio", "Audio", "Audio"}));
  // master_clip_1: <in>3335</in> + file timecode 1045, 0-4257;
  // master_clip_2: <in>0</in> + 41026, 4257-5345. The audio tracks refer
  // to the same two files by id.
  const std::vector<std::string> clips{"master_clip_1 4380+4257 @0", "master_clip_2 41026+1088 @4257"};
  for (size_t track = 0; track < 3; ++track) EXPECT_EQ(Items(Track(t, track)), clips) << track;
  EXPECT_TRUE(Track(t, 3)["children"].empty());
  EXPECT_TRUE(Track(t, 4)["children"].empty());
  for (size_t track = 0; track < 3; ++track) {
    const json& clip = Track(t, track)["children"][0];
    EXPECT_EQ(clip["source_range"]["start_time"]["rate"].get<double>(), kNtsc30);
    EXPECT_EQ(clip["media_reference"]["target_url"],
              "file://localhost/Volumes/McGuire/McGuireFoundation/McGuire_Coach_Interviews/Capture%20Scratch/"
              "mcguire_coach_interviews/ascoles_012009.mov");
    EXPECT_EQ(clip["media_reference"]["name"], "ascoles_012009.mov");
  }
  // Each audio clip has two filters (audio levels, pan), kept as effects.
  EXPECT_EQ(Track(t, 1)["children"][0]["effects"].size(), 2u);
  EXPECT_EQ(Track(t, 1)["children"][0]["effects"][0]["OTIO_SCHEMA"], "Effect.1");
  EXPECT_EQ(Track(t, 0)["children"][0]["metadata"]["fcp_xml"]["masterclipid"], "master_clip_1 1");
}

TEST_F(SampleTest, MusicTimelineTransitionsAtEachAlignment) {
  const json t = Open(Sample("xmeml__DNPR63700211_Bare_musikk-timeline.xml"));
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["name"], "Arbeidssekvens 1");
  EXPECT_EQ(t["global_start_time"]["rate"], 25.0);
  EXPECT_EQ(TrackKinds(t), (std::vector<std::string>{"Video", "Video", "Audio", "Audio", "Audio", "Audio", "Audio",
                                                     "Audio", "Audio", "Audio"}));
  // Centred cross fades 1290-1335 (cut 1312), 2517-2542 (2529), 9522-9547
  // (9534); one aligned at its start 4592-4618, one at its end 7830-7894.
  const std::vector<std::string> track{"SCD072839.wav 0+1312 @0",
                                       "SMPTE_Dissolve 22/23",
                                       "SCD072839.wav 2562+291 @1312",
                                       "gap 188",
                                       "SCD078019.wav 67615+738 @1791",
                                       "SMPTE_Dissolve 12/13",
                                       "SCD078019.wav 69603+1118 @2529",
                                       "gap 47",
                                       "SCD078432.wav 76151+694 @3694",
                                       "gap 17",
                                       "SCD083314.wav 60836+187 @4405",
                                       "SMPTE_Dissolve 0/26",
                                       "SCD083314.wav 63325+81 @4592",
                                       "gap 23",
                                       "SCD078015 49434+266 @4696",
                                       "gap 27",
                                       "SCD047307.wav 0+258 @4989",
                                       "SCD047307.wav 3963+374 @5247",
                                       "gap 41",
                                       "SCD083922.wav 105572+2232 @5662",
                                       "SMPTE_Dissolve 64/0",
                                       "SCD083922.wav 108327+543 @7894",
                                       "gap 169",
                                       "SCD083907.wav 35739+928 @8606",
                                       "SMPTE_Dissolve 12/13",
                                       "SCD083907.wav 38922+339 @9534",
                                       "gap 236",
                                       "SCD072839.wav 0+175 @10109",
                                       "SCD072839.wav 2784+69 @10284",
                                       "gap 199",
                                       "SCD048720.wav 0+529 @10552"};
  EXPECT_EQ(Items(Track(t, 2)), track);
  EXPECT_EQ(Items(Track(t, 3)), track);
  for (size_t empty : {0u, 1u, 4u, 5u, 6u, 7u, 8u, 9u}) EXPECT_TRUE(Track(t, empty)["children"].empty()) << empty;
  EXPECT_EQ(Track(t, 2)["children"][1]["name"], "Cross Fade (+3dB)");
  EXPECT_EQ(Track(t, 2)["children"][1]["metadata"]["fcp_xml"]["alignment"], "center");
}

TEST_F(SampleTest, SequenceWithEmptyMediaHasNoTracks) {
  const json t = Open(Sample("otio__sample_just_track.xml"));
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t["name"], "sc01_sh010_layerA");
  EXPECT_EQ(t["global_start_time"]["rate"], 30.0);
  EXPECT_EQ(Value(t["global_start_time"]), 0);
  EXPECT_TRUE(t["tracks"]["children"].empty());
  EXPECT_EQ(t["metadata"]["fcp_xml"]["labels"]["label2"], "Forest");
}

TEST_F(SampleTest, ProjectOfBinClipsOnlyIsRefused) {
  const std::string out = mRoot + "/out.otio";
  const HostRun run = Host({"open", Sample("xmeml__EMPTY_SEQUENCE.xml"), "-o", out});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("line 3: <xmeml>: holds no <sequence>, directly or in a <project>: there is no timeline"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(FileExists(out));
}

TEST_F(SampleTest, FixtureTransitionsGeneratorsNestingMarkersAndDisabledClips) {
  const json t = Open(Write("features.xml", kFeaturesXml));
  ASSERT_TRUE(t.is_object());
  // 00:59:59;28 in drop-frame numbering: two frames before 01:00:00;00.
  EXPECT_EQ(Value(t["global_start_time"]), 107890);
  EXPECT_EQ(t["global_start_time"]["rate"].get<double>(), kNtsc30);
  EXPECT_EQ(TrackKinds(t), (std::vector<std::string>{"Video", "Audio", "Audio", "Audio"}));
  EXPECT_EQ(Items(Track(t, 0)),
            (std::vector<std::string>{"Shot A 1900+60 @0", "SMPTE_Dissolve 10/10", "Shot B 2010+60 @60", "gap 30",
                                      "Slug 0+30 @150", "[stack] Inner 0+40 @180"}));
  const json& video = Track(t, 0)["children"];
  EXPECT_EQ(video[0]["enabled"], true);
  EXPECT_EQ(video[2]["enabled"], false);
  // B refers to file-1, defined in A.
  EXPECT_EQ(video[2]["media_reference"]["target_url"], "file:///media/a.mov");
  EXPECT_EQ(Value(video[2]["media_reference"]["available_range"]["start_time"]), 1800);
  EXPECT_EQ(video[4]["media_reference"]["OTIO_SCHEMA"], "GeneratorReference.1");
  EXPECT_EQ(video[4]["media_reference"]["generator_kind"], "slug");
  // The nested sequence: a stack of its own tracks.
  ASSERT_EQ(video[5]["children"].size(), 1u);
  EXPECT_EQ(Items(video[5]["children"][0]), (std::vector<std::string>{"Inner clip 5+40 @0"}));
  EXPECT_EQ(video[5]["children"][0]["children"][0]["media_reference"]["target_url"], "file:///media/b%20c.mov");
  // Markers: on the sequence (a point, with its comment), on a clip (a
  // range, its colour the nearest name).
  ASSERT_EQ(t["tracks"]["markers"].size(), 1u);
  const json& top = t["tracks"]["markers"][0];
  EXPECT_EQ(top["name"], "Top");
  EXPECT_EQ(top["comment"], "check sound");
  EXPECT_EQ(Value(top["marked_range"]["start_time"]), 10);
  EXPECT_EQ(Value(top["marked_range"]["duration"]), 0);
  ASSERT_EQ(video[0]["markers"].size(), 1u);
  EXPECT_EQ(video[0]["markers"][0]["name"], "Beat");
  EXPECT_EQ(video[0]["markers"][0]["color"], "GREEN");
  EXPECT_EQ(Value(video[0]["markers"][0]["marked_range"]["start_time"]), 110);
  EXPECT_EQ(Value(video[0]["markers"][0]["marked_range"]["duration"]), 10);
  // Audio: a clip without a file, one at 200%; of the stereo pair the
  // first track; the disabled empty track.
  EXPECT_EQ(Items(Track(t, 1)), (std::vector<std::string>{"gap 30", "Missing 0+90 @30", "Fast 1800+30 @120"}));
  EXPECT_EQ(Track(t, 1)["children"][1]["media_reference"]["OTIO_SCHEMA"], "MissingReference.1");
  EXPECT_EQ(Track(t, 1)["children"][2]["effects"][0]["OTIO_SCHEMA"], "LinearTimeWarp.1");
  EXPECT_EQ(Track(t, 1)["children"][2]["effects"][0]["time_scalar"], 2.0);
  EXPECT_EQ(Items(Track(t, 2)), (std::vector<std::string>{"Left 0+10 @0"}));
  EXPECT_EQ(Track(t, 3)["enabled"], false);
}

TEST_F(SampleTest, SeveralSequencesOpenAsACollection) {
  const json c = Open(Write("two.xml", kTwoSequencesXml));
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(c["OTIO_SCHEMA"], "SerializableCollection.1");
  ASSERT_EQ(c["children"].size(), 2u);
  EXPECT_EQ(c["children"][0]["OTIO_SCHEMA"], "Timeline.1");
  EXPECT_EQ(c["children"][0]["name"], "One");
  EXPECT_EQ(Items(Track(c["children"][0], 0)), (std::vector<std::string>{"c1 5+25 @0"}));
  EXPECT_EQ(c["children"][1]["name"], "Two");
  EXPECT_EQ(c["children"][1]["global_start_time"], nullptr);

  // CMX 3600 holds one timeline: its save refuses, naming why.
  const std::string project = Write("two.otio", c.dump());
  const std::string edl = mRoot + "/two.edl";
  const HostRun run = Host({"save", project, edl});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("a collection of timelines cannot be one EDL"), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(edl));
}

}  // namespace
