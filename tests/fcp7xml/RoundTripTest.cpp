// FCP XML -> OpenTimelineIO -> FCP XML -> OpenTimelineIO through the
// plug-in: the two timelines are the same, and writing the second gives
// the bytes the first gave.

#include <ostream>
#include <string>

#include "FcpHost.h"
#include "Fixtures.h"

namespace {

using nlohmann::json;

struct Case {
  const char* name;
  std::string xml;  // a sample's name, or the file itself
};

void PrintTo(const Case& inCase, std::ostream* outStream) { *outStream << inCase.name; }

class RoundTrip : public FcpHost, public ::testing::WithParamInterface<Case> {};

TEST_P(RoundTrip, TimelineAndBytesAreStable) {
  const Case& c = GetParam();
  const bool sample = c.xml.find('<') == std::string::npos;
  const json first = Open(sample ? Sample(c.xml) : Write("in.xml", c.xml));
  ASSERT_TRUE(first.is_object());
  const std::string written = Save(Write("first.otio", first.dump()));
  ASSERT_FALSE(written.empty());
  EXPECT_NE(written.find("\n<xmeml version=\"5\">\n"), std::string::npos) << written.substr(0, 80);
  const json second = Open(Write("written.xml", written));
  ASSERT_TRUE(second.is_object());
  EXPECT_EQ(second, first);
  EXPECT_EQ(Save(Write("second.otio", second.dump())), written);
}

INSTANTIATE_TEST_SUITE_P(Fcp7Xml, RoundTrip,
                         ::testing::Values(Case{"hiero", "otio__hiero_xml_export.xml"},
                                           Case{"ccnmtl", "ccnmtl__final_cut_pro.xml"},
                                           Case{"dnpr", "xmeml__DNPR63700211_Bare_musikk-timeline.xml"},
                                           Case{"just_track", "otio__sample_just_track.xml"},
                                           Case{"features", kFeaturesXml}, Case{"two_sequences", kTwoSequencesXml}),
                         [](const ::testing::TestParamInfo<Case>& inInfo) { return std::string(inInfo.param.name); });

size_t Count(const std::string& inText, const std::string& inWhat) {
  size_t count = 0;
  for (size_t at = inText.find(inWhat); at != std::string::npos; at = inText.find(inWhat, at + 1)) ++count;
  return count;
}

using FileSharing = FcpHost;

// A file is written once and referred to by id after that, but only for
// clips of the same file at the same timecode.
TEST_F(FileSharing, OneFileForTheSameUrlAndTimecodeOnly) {
  const json t = Open(Sample("ccnmtl__final_cut_pro.xml"));
  ASSERT_TRUE(t.is_object());
  const std::string written = Save(Write("t.otio", t.dump()));
  // Two files, each used by three clips: defined once, referred to twice.
  EXPECT_EQ(Count(written, "<file id=\"ascoles_012009 \">"), 1u);
  EXPECT_EQ(Count(written, "<file id=\"ascoles_012009 \"/>"), 2u);
  EXPECT_EQ(Count(written, "<file id=\"ascoles_012009-2 \">"), 1u);
  EXPECT_EQ(Count(written, "<file id=\"ascoles_012009-2 \"/>"), 2u);

  // The same URL at another timecode, and clips from elsewhere without
  // ids: files of their own, ids made for the shared one.
  json edited = t;
  json& audio = edited["tracks"]["children"][1]["children"][0]["media_reference"];
  audio["available_range"]["start_time"]["value"] = 1000.0;
  audio["metadata"] = json::object();
  edited["tracks"]["children"][3]["children"] = json::array({edited["tracks"]["children"][1]["children"][0]});
  const std::string again = Save(Write("edited.otio", edited.dump()));
  EXPECT_EQ(Count(again, "<file id=\"ascoles_012009 \">"), 1u);
  EXPECT_EQ(Count(again, "<file id=\"ascoles_012009 \"/>"), 1u);
  EXPECT_EQ(Count(again, "<file id=\"file-1\">"), 1u);
  EXPECT_EQ(Count(again, "<file id=\"file-1\"/>"), 1u);
  const json reread = Open(Write("again.xml", again));
  ASSERT_TRUE(reread.is_object());
  EXPECT_EQ(reread["tracks"]["children"][1]["children"][0]["source_range"],
            edited["tracks"]["children"][1]["children"][0]["source_range"]);
  EXPECT_EQ(reread["tracks"]["children"][0]["children"][0]["source_range"],
            t["tracks"]["children"][0]["children"][0]["source_range"]);
}

// A list opened by the CMX 3600 converter saves as FCP XML and reads back
// with the same clips.
TEST_F(FileSharing, TimelineFromAnEdlSavesAsXmeml) {
  const std::string edl = Write("cut.edl",
                                "TITLE: cut\n"
                                "001  R1 V C 01:00:00:00 01:00:01:00 01:00:00:00 01:00:01:00\n"
                                "* FROM CLIP NAME: one\n"
                                "002  R2 V C 01:00:05:00 01:00:06:00 01:00:01:00 01:00:02:00\n"
                                "* FROM CLIP NAME: two\n");
  const json t = Open(edl);
  ASSERT_TRUE(t.is_object());
  const json again = Open(Write("cut.xml", Save(Write("cut.otio", t.dump()))));
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(again["name"], "cut");
  EXPECT_EQ(again["global_start_time"], t["global_start_time"]);
  const json& clips = again["tracks"]["children"][0]["children"];
  ASSERT_EQ(clips.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(clips[i]["name"], t["tracks"]["children"][0]["children"][i]["name"]);
    EXPECT_EQ(clips[i]["source_range"], t["tracks"]["children"][0]["children"][i]["source_range"]);
  }
}

}  // namespace
