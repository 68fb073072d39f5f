// Where a list is read as OpenTimelineIO reads it: the AX reel, a TO CLIP
// NAME note on a plain cut, an FCM line inside an event, NTSC rates as exact
// fractions; a speed OpenTimelineIO ignores, which this reading keeps; and
// disabled items, which a save leaves out as OpenTimelineIO's writer does.
// Each opened through the plug-in, saved and opened again.

#include <string>

#include "CmxHost.h"

namespace {

using nlohmann::json;

class OtioReading : public CmxHost {
 protected:
  // Opens a list, saves it, opens the saved list: the two timelines must be
  // equal; returns the first and the saved list.
  json RoundTrip(const std::string& inList, std::string& outSaved, const std::string& inRate = "") {
    const json first = Open(Write("in.edl", inList), inRate);
    outSaved = Save(Write("first.otio", first.dump()));
    const json second = Open(Write("saved.edl", outSaved), inRate);
    EXPECT_EQ(first, second) << outSaved;
    return first;
  }
  static const json& Clip(const json& inTimeline, size_t inIndex) {
    return inTimeline["tracks"]["children"][0]["children"][inIndex];
  }
};

TEST_F(OtioReading, AxIsNoReelAndAClipWithoutOneIsWrittenAsAx) {
  std::string saved;
  const json t = RoundTrip(
      "001  AX       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
      "* FROM CLIP NAME:  shot.mov\n"
      "002  TAPE1    V     C        01:00:00:00 01:00:01:00 01:00:01:00 01:00:02:00\n",
      saved);
  EXPECT_FALSE(Clip(t, 0)["metadata"]["cmx_3600"].contains("reel")) << Clip(t, 0).dump();
  EXPECT_EQ(Clip(t, 1)["metadata"]["cmx_3600"]["reel"], "TAPE1");
  EXPECT_NE(saved.find("001  AX       V     C"), std::string::npos) << saved;
}

TEST_F(OtioReading, ToClipNameOnAPlainCutIsAComment) {
  std::string saved;
  const json t = RoundTrip(
      "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
      "* FROM CLIP NAME:  from name\n"
      "* TO CLIP NAME:  to name\n",
      saved);
  EXPECT_EQ(Clip(t, 0)["name"], "from name");
  EXPECT_EQ(Clip(t, 0)["metadata"]["cmx_3600"]["comments"], json({"TO CLIP NAME:  to name"}));
}

TEST_F(OtioReading, AnFcmLineInsideAnEventIsAComment) {
  std::string saved;
  const json t = RoundTrip(
      "FCM: NON-DROP FRAME\n"
      "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
      "FCM: DROP FRAME\n"
      "002  R2       V     C        01:00:00:00 01:00:01:00 01:00:01:00 01:00:02:00\n",
      saved);
  EXPECT_EQ(t["metadata"]["cmx_3600"]["fcm"], "NON-DROP FRAME");
  EXPECT_EQ(Clip(t, 0)["metadata"]["cmx_3600"]["comments"], json({"FCM: DROP FRAME"}));
  EXPECT_FALSE(Clip(t, 1)["metadata"]["cmx_3600"].contains("comments"));
}

// Every RationalTime of a 29.97 or 59.94 list is at the exact fraction, and
// the list written back has the same timecodes.
TEST_F(OtioReading, NtscRatesAreExactFractions) {
  struct Row {
    const char* rate;
    double exact;
    const char* times;  // the event line's timecodes
    const char* head;   // the lines before the event
  };
  const Row rows[] = {
      {"29.97", 30000.0 / 1001.0, "00:59:59;00 01:00:00;00 00:00:59;00 00:01:00;02", "FCM: DROP FRAME\n"},
      {"59.94", 60000.0 / 1001.0, "00:10:00;00 00:10:01;00 00:00:59;00 00:01:00;04", "FCM: DROP FRAME\n"},
      {"23.976", 24000.0 / 1001.0, "01:00:00:00 01:00:01:00 00:00:00:00 00:00:01:00", ""},
  };
  for (const Row& row : rows) {
    std::string saved;
    const json t =
        RoundTrip(std::string(row.head) + "001  R1       V     C        " + row.times + "\n", saved, row.rate);
    EXPECT_EQ(t["global_start_time"]["rate"].get<double>(), row.exact) << row.rate;
    const json& clip = Clip(t, 0);
    EXPECT_EQ(clip["source_range"]["start_time"]["rate"].get<double>(), row.exact) << row.rate;
    EXPECT_EQ(clip["source_range"]["duration"]["rate"].get<double>(), row.exact) << row.rate;
    EXPECT_NE(saved.find(row.times), std::string::npos) << row.rate << "\n" << saved;
  }
}

// OpenTimelineIO ignores M2 on an event whose source and record lengths are
// equal; this reading applies it (see the README).
TEST_F(OtioReading, SpeedOnEqualLengthsIsKept) {
  std::string saved;
  const json t = RoundTrip(
      "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
      "M2   R1             048.0                01:00:00:00\n",
      saved);
  ASSERT_EQ(Clip(t, 0)["effects"].size(), 1u);
  EXPECT_EQ(Clip(t, 0)["effects"][0]["time_scalar"], 2.0);
}

// An event's notes go to its first clip, not to each of its lines, so one
// event of many lines does not copy its comments once per line; a channel
// set is one clip on several tracks and has them on each.
TEST_F(OtioReading, AnEventsNotesGoToItsFirstClip) {
  std::string saved;
  const json t = RoundTrip(
      "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
      "001  R1       A     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
      "001  R1       V     C        01:00:01:00 01:00:02:00 01:00:01:00 01:00:02:00\n"
      "* FROM CLIP NAME:  shot\n"
      "* a comment\n"
      "002  R2       B     C        01:00:00:00 01:00:01:00 01:00:02:00 01:00:03:00\n"
      "* FROM CLIP NAME:  both\n"
      "* on both tracks\n",
      saved);
  const json& video = t["tracks"]["children"][0]["children"];
  const json& audio = t["tracks"]["children"][1]["children"];
  EXPECT_EQ(video[0]["name"], "shot");
  EXPECT_EQ(video[0]["metadata"]["cmx_3600"]["comments"], json({"a comment"}));
  EXPECT_EQ(audio[0]["name"], "001");
  EXPECT_FALSE(audio[0]["metadata"]["cmx_3600"].contains("comments"));
  EXPECT_EQ(video[1]["name"], "001");
  EXPECT_FALSE(video[1]["metadata"]["cmx_3600"].contains("comments"));
  EXPECT_EQ(video[2]["name"], "both");
  EXPECT_EQ(audio[2]["name"], "both");
  EXPECT_EQ(audio[2]["metadata"]["cmx_3600"]["comments"], json({"on both tracks"}));
}

// A save writes what the timeline plays, as OpenTimelineIO's writer does: a
// disabled clip leaves its record time empty and a disabled track writes no
// event; a transition into a disabled clip is refused.
TEST_F(OtioReading, DisabledClipsAndTracksWriteNoEvent) {
  json t = Open(Write("in.edl",
                      "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
                      "002  R2       V     C        01:00:00:00 01:00:01:00 01:00:01:00 01:00:02:00\n"
                      "003  R3       V     C        01:00:00:00 01:00:01:00 01:00:02:00 01:00:03:00\n"
                      "004  R4       A     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"));
  ASSERT_TRUE(t.is_object());
  t["tracks"]["children"][0]["children"][1]["enabled"] = false;
  t["tracks"]["children"][1]["enabled"] = false;
  const std::string saved = Save(Write("disabled.otio", t.dump()));
  EXPECT_EQ(saved.find("R2"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("R4"), std::string::npos) << saved;
  EXPECT_NE(saved.find("002  R3       V     C        01:00:00:00 01:00:01:00 01:00:02:00 01:00:03:00"),
            std::string::npos)
      << saved;
  const json reopened = Open(Write("saved.edl", saved));
  ASSERT_TRUE(reopened.is_object());
  ASSERT_EQ(reopened["tracks"]["children"].size(), 1u);
  EXPECT_EQ(Clip(reopened, 1)["OTIO_SCHEMA"], "Gap.1");

  // A dissolve into the disabled clip: nothing of it could be written.
  json dissolve = Open(Write("dissolve.edl",
                             "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
                             "002  R1       V     C        01:00:01:00 01:00:01:00 01:00:01:00 01:00:01:00\n"
                             "002  R2       V     D    010 01:00:00:00 01:00:01:00 01:00:01:00 01:00:02:00\n"));
  ASSERT_TRUE(dissolve.is_object());
  json& items = dissolve["tracks"]["children"][0]["children"];
  ASSERT_EQ(items[1]["OTIO_SCHEMA"], "Transition.1") << dissolve.dump();
  items[2]["enabled"] = false;
  const std::string out = mRoot + "/dissolve-saved.edl";
  const HostRun run = Host({"save", Write("dissolve.otio", dissolve.dump()), out});
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("$.tracks.children[0].children[1]: a transition must lead into a clip, not a disabled one"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(FileExists(out));
}

// Without the variable, the list's own numbers say its rate; the variable
// still wins when it is set.
TEST_F(OtioReading, TheRateIsInferredFromTheListUnlessGiven) {
  struct Row {
    const char* name;
    const char* list;
    const char* variable;
    double rate;
  };
  const char kCut[] = "001  R1       V     C        01:00:00:00 01:00:01:00 01:00:00:00 01:00:00:";
  const Row rows[] = {
      {"frames below 24", "23\n", "", 24.0},
      {"a frame 24", "24\n", "", 25.0},
      {"a frame 29", "29\n", "", 30.0},
      {"the variable wins", "23\n", "25", 25.0},
  };
  for (const Row& row : rows) {
    const json t = Open(Write("in.edl", std::string(kCut) + row.list), row.variable);
    ASSERT_TRUE(t.is_object()) << row.name;
    EXPECT_EQ(t["metadata"]["cmx_3600"]["edl_rate"], row.rate) << row.name;
    EXPECT_EQ(t["metadata"]["cmx_3600"].value("edl_rate_inferred", false), *row.variable == '\0') << row.name;
    EXPECT_EQ(t["global_start_time"]["rate"], row.rate) << row.name;
  }
  const Row ntsc[] = {
      {"drop frame", "FCM: DROP FRAME\n001  R1 V C 00:59:59;00 01:00:00;00 00:00:59;00 00:01:00;02\n", "",
       30000.0 / 1001.0},
      {"semicolons", "001  R1 V C 00:59:59;00 01:00:00;00 00:00:59;00 00:01:00;02\n", "", 30000.0 / 1001.0},
      {"drop frame reaching 30", "FCM: DROP FRAME\n001  R1 V C 00:10:00;00 00:10:01;00 00:00:59;00 00:01:00;45\n", "",
       60000.0 / 1001.0},
  };
  for (const Row& row : ntsc) {
    const json t = Open(Write("in.edl", row.list));
    ASSERT_TRUE(t.is_object()) << row.name;
    EXPECT_EQ(t["metadata"]["cmx_3600"]["edl_rate"].get<double>(), row.rate) << row.name;
    EXPECT_EQ(t["metadata"]["cmx_3600"]["edl_rate_inferred"], true) << row.name;
  }
}

}  // namespace
