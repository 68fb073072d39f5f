// Files and projects the converter cannot take: exit 1, an error text that
// names the line and element or the JSON path, nothing written, an
// existing destination left as it was.

#include <ostream>
#include <string>

#include "FcpHost.h"
#include "Fixtures.h"

namespace {

using nlohmann::json;

// One refused input: the bytes go into a file as they are, and the converter must answer with exit
// code 1 and the given text.
struct Bad {
  const char* name;
  std::string bytes;
  // Matched as a substring, so a case may leave out what comes before or after it, as wrong_root
  // does with the line number.
  std::string error;  // a part of the error text
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it a failure
// would dump the raw bytes of the struct.
void PrintTo(const Bad& inCase, std::ostream* outStream) { *outStream << inCase.name; }

// A sequence at 25 fps around one track's content.
std::string Sequence(const std::string& inTrack) {
  return "<?xml version=\"1.0\"?>\n<xmeml version=\"5\">\n<sequence>\n<rate><timebase>25</timebase></rate>\n"
         "<media><video><track>\n" +
         inTrack + "\n</track></video></media>\n</sequence>\n</xmeml>\n";
}

std::string Nested(size_t inLevels) {
  std::string text = "<xmeml>";
  for (size_t i = 0; i < inLevels; ++i) text += "<a>";
  for (size_t i = 0; i < inLevels; ++i) text += "</a>";
  return text + "</xmeml>";
}

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// beside the one FcpHost already has.
class BadXml : public FcpHost, public ::testing::WithParamInterface<Bad> {};

TEST_P(BadXml, OpenFailsNamingTheLine) {
  const Bad& c = GetParam();
  // Nothing creates this path beforehand, so its absence after the run shows that the failed open
  // left no output behind.
  const std::string out = mRoot + "/out.otio";
  const HostRun run = Host({"open", Write("in.xml", c.bytes), "-o", out});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  EXPECT_FALSE(FileExists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Fcp7Xml, BadXml,
    ::testing::Values(
        Bad{"empty", "", "line 1: not well-formed XML: no root element"},
        Bad{"not_well_formed", "<xmeml>\n<sequence>\n</xmeml>",
            "line 3: not well-formed XML: </xmeml> closes <sequence>"},
        Bad{"wrong_root", "<?xml version=\"1.0\"?>\n<fcpxml version=\"1.8\"/>",
            "not a Final Cut Pro 7 XML file (root element <fcpxml>)"},
        Bad{"undefined_file",
            Sequence("<clipitem><name>c</name><in>0</in><out>5</out><start>0</start><end>5</end>\n"
                     "<file id=\"nowhere\"/></clipitem>"),
            "line 7: <file>: refers to the file id \"nowhere\", which no <file> before it defines"},
        Bad{"negative_start", Sequence("<clipitem><in>0</in><out>5</out>\n<start>-5</start><end>5</end></clipitem>"),
            "line 7: <start>: a negative time"},
        Bad{"negative_in", Sequence("<clipitem><in>\n-3</in><out>5</out><start>0</start><end>5</end></clipitem>"),
            "line 6: <in>: a negative time"},
        Bad{"end_before_start", Sequence("<clipitem><in>0</in><out>5</out><start>9</start><end>5</end></clipitem>"),
            "line 6: <clipitem>: it ends before it starts"},
        Bad{"no_start", Sequence("<clipitem><in>0</in><out>5</out><end>5</end></clipitem>"),
            "line 6: <clipitem>: no <start>"},
        Bad{"start_without_transition",
            Sequence("<clipitem><in>0</in><out>5</out><start>-1</start><end>5</end></clipitem>"),
            "line 6: <clipitem>: <start> is -1 but no transition comes before it"},
        Bad{"not_a_number", Sequence("<clipitem><in>0</in><out>5</out><start>0</start><end>five</end></clipitem>"),
            "line 6: <end>: not a number: \"five\""},
        Bad{"no_rate",
            "<xmeml><sequence><media><video><track>\n<clipitem><in>0</in><out>5</out><start>0</start><end>5</end>"
            "</clipitem></track></video></media></sequence></xmeml>",
            "line 1: <track>: no <rate> for it or any element around it"},
        Bad{"sequence_in_itself",
            "<xmeml><sequence id=\"s\"><rate><timebase>25</timebase></rate><media><video><track>\n<clipitem>"
            "<in>0</in><out>5</out><start>0</start><end>5</end><sequence id=\"s\"/></clipitem>"
            "</track></video></media></sequence></xmeml>",
            "line 2: <clipitem>: holds the sequence it is in"},
        Bad{"attribute_10mb", "<xmeml>\n<sequence name=\"" + std::string(10 << 20, 'n') + "\"/></xmeml>",
            "line 2: not well-formed XML: an attribute value larger than 1 MiB"},
        Bad{"nesting_100000", Nested(100000), "line 1: not well-formed XML: elements nested deeper than 256 levels"},
        Bad{"external_entity",
            "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml [ <!ENTITY e SYSTEM \"file:///etc/hostname\"> ]>\n"
            "<xmeml>&e;</xmeml>",
            "line 2: not well-formed XML: a document type declaration with an internal subset"},
        Bad{"undeclared_entity", "<xmeml>\n<sequence><name>&e;</name></sequence></xmeml>",
            "line 2: not well-formed XML: a reference to the entity \"e\""}),
    [](const ::testing::TestParamInfo<Bad>& inInfo) { return std::string(inInfo.param.name); });

// Timelines that xmeml cannot hold, as edits of the fixture's timeline.
struct BadProject {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture; each gets the opened timeline
  // and changes it in place.
  void (*edit)(json&);
  std::string error;
};

void PrintTo(const BadProject& inCase, std::ostream* outStream) { *outStream << inCase.name; }

// Each case starts from a timeline that opens and saves, so the one edit is what the save refuses.
class BadTimeline : public FcpHost, public ::testing::WithParamInterface<BadProject> {};

TEST_P(BadTimeline, SaveFailsNamingThePathAndWritesNothing) {
  const BadProject& c = GetParam();
  json t = Open(Write("features.xml", kFeaturesXml));
  // Stops here if the open failed: indexing a null json with [] creates the missing members, and
  // the edit would then quietly build a fragment of a timeline.
  ASSERT_TRUE(t.is_object());
  c.edit(t);
  // The destination exists with known content before the save, so the last check catches a file
  // that was truncated or removed as well as one that was written.
  const std::string out = Write("out.xml", "before");
  const HostRun run = Host({"save", Write("in.otio", t.dump()), out});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(out), "before");
}

// Item of the fixture's video track: 0 is Shot A, 1 the dissolve, 2 Shot B, 3 the gap of 30
// frames, 4 the slug, 5 the nested sequence. Returns a reference into the timeline, so assigning
// through it is the edit.
json& Video(json& ioTimeline, size_t inItem) { return ioTimeline["tracks"]["children"][0]["children"][inItem]; }

// The numbers follow from the fixture. Shot A's media starts at timecode 1800, so a source start
// of 1700 would need an <in> of -100. The dissolve is 10/10; with an in offset of 3 it is 13
// frames long with its cut at 3, which is neither 0, the middle nor 13. The control character
// reaches the converter because JSON can escape it, and "1st" fails because an XML name cannot
// begin with a digit.
INSTANTIATE_TEST_SUITE_P(
    Fcp7Xml, BadTimeline,
    ::testing::Values(
        BadProject{"freeze_frame",
                   [](json& t) {
                     Video(t, 0)["effects"] = json::array({{{"OTIO_SCHEMA", "FreezeFrame.1"}, {"name", ""}}});
                   },
                   "$.tracks.children[0].children[0].effects[0]: the effect \"FreezeFrame.1\", which FCP XML cannot "
                   "hold"},
        BadProject{"effect_from_elsewhere",
                   [](json& t) {
                     // Filters opened from XML become Effect.1 as well and can be saved again;
                     // this one has a name but no metadata from an XML file.
                     Video(t, 2)["effects"] = json::array({{{"OTIO_SCHEMA", "Effect.1"}, {"name", "blur"}}});
                   },
                   "$.tracks.children[0].children[2].effects[0]: the effect \"Effect.1\""},
        BadProject{"half_frame", [](json& t) { Video(t, 3)["source_range"]["duration"]["value"] = 30.5; },
                   "$.tracks.children[0].children[3].source_range.duration: not a whole number of frames at 29.97"},
        BadProject{"rate_between",
                   [](json& t) {
                     // Replaces the whole timeline: with no tracks, the start time holds the only
                     // rate, so the error must point there.
                     t = json::parse(R"({"OTIO_SCHEMA": "Timeline.1", "name": "t", "global_start_time":
                         {"OTIO_SCHEMA": "RationalTime.1", "rate": 12.5, "value": 0.0},
                         "tracks": {"OTIO_SCHEMA": "Stack.1", "children": []}})");
                   },
                   "$.global_start_time.rate: a rate of 12.5 frames per second, which FCP XML cannot hold"},
        BadProject{"uneven_transition", [](json& t) { Video(t, 1)["in_offset"]["value"] = 3.0; },
                   "$.tracks.children[0].children[1]: a transition whose cut is neither at its start, its centre nor "
                   "its end"},
        BadProject{"custom_transition",
                   [](json& t) {
                     Video(t, 1)["transition_type"] = "SMPTE_Wipe";
                     // Drops what was kept from the opened XML, leaving no FCP XML data on the
                     // item that still describes a dissolve.
                     Video(t, 1)["metadata"] = json::object();
                   },
                   "$.tracks.children[0].children[1].transition_type: the transition \"SMPTE_Wipe\""},
        BadProject{"source_before_media", [](json& t) { Video(t, 0)["source_range"]["start_time"]["value"] = 1700.0; },
                   "$.tracks.children[0].children[0].source_range.start_time: a source time before the start of its "
                   "media"},
        BadProject{"not_a_timeline",
                   [](json& t) {
                     // The inner braces are a key and its value, so this is an object with one
                     // member and not an array.
                     t = json{{"OTIO_SCHEMA", "Clip.1"}};
                   },
                   "$.OTIO_SCHEMA: a Clip.1 is not a timeline"},
        BadProject{"control_character", [](json& t) { Video(t, 0)["name"] = std::string("a\x01", 2); },
                   "$.tracks.children[0].children[0].name: a control character (U+1) that XML cannot hold"},
        BadProject{"bad_element_name", [](json& t) { Video(t, 0)["metadata"]["fcp_xml"]["1st"] = "x"; },
                   "$.tracks.children[0].children[0].metadata.fcp_xml.1st: not an XML element name"}),
    [](const ::testing::TestParamInfo<BadProject>& inInfo) { return std::string(inInfo.param.name); });

}  // namespace
