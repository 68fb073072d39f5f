// The shared model written as OpenTimelineIO JSON and read back: every kind
// of thing it holds survives, the stream writes the same text in any piece
// size, and the reader refuses what is not a timeline by its JSON path.
#include <gtest/gtest.h>

#include <string>

#include "ConversionError.h"
#include "JsonStream.h"
#include "TimelineReader.h"
#include "TimelineWriter.h"

namespace {

using otio::Document;
using otio::Json;
using otio::TimelineReader;
using otio::TimelineWriter;

// Two timelines, the second at 29.97: a nested stack in a track, a disabled
// clip, an external reference with its range at the media's own rate, a
// generator, a missing reference, markers, a speed change, a freeze frame
// and an effect of another kind, a transition, a gap, metadata of every
// JSON type, and text that needs escaping.
Document MakeDocument() {
  // The tests below address items by position, so the order of the push_back calls matters: in the
  // first track the clip is 0, the transition 1, the nested stack 2 and the gap 3. A new item
  // belongs at the end, or those indexes must change with it.
  Document document;
  document.collection = true;
  document.name = "bin";
  document.metadata["fcp_xml"] = Json::object({{"version", 5}});

  otio::Timeline first;
  first.name = "Seq \"one\"\n";
  first.rate = otio::Rate(24, 1);
  // The start is a frame count at this rate: 86400 / 24 is 3600 seconds, one hour.
  first.globalStart = 86400;
  first.metadata["fcp_xml"] = Json::parse(R"({"a": [1, 2.5, true, null, "x"], "b": {}})");
  otio::Track video;
  video.name = "V1";
  otio::Item clip;
  clip.name = "A";
  clip.sourceStart = 10;
  clip.duration = 48;
  clip.enabled = false;
  clip.reference.kind = otio::MediaReference::Kind::kExternal;
  clip.reference.targetUrl = "file:///media/a%20b.mov";
  // Counted at the 25 set on the next line and not at the timeline's 24, so a writer that used the
  // timeline's rate here would be caught.
  clip.reference.availableRange = otio::TimeRange{90000, 2500};
  clip.reference.availableRate = otio::Rate(25, 1);
  otio::Marker marker;
  marker.name = "check";
  marker.color = "GREEN";
  marker.comment = "tab\there";
  marker.start = 12;
  marker.duration = 2;
  clip.markers.push_back(marker);
  otio::Effect warp;
  warp.timeScalar = 2.0;
  clip.effects.push_back(warp);
  otio::Effect other;
  other.kind = otio::Effect::Kind::kOther;
  other.name = "Effect.1";
  // An effect of the other kind carries its whole JSON object, so its members have to come out
  // again as they stand here.
  other.other = Json::parse(R"({"OTIO_SCHEMA": "Effect.1", "name": "blur", "effect_name": "Blur", "metadata": {}})");
  clip.effects.push_back(other);
  // The item is added as it is at this moment, so its markers and effects have to be in place
  // first. The nested stack below is built from the inside out for the same reason.
  video.items.push_back(clip);
  otio::Item transition;
  transition.kind = otio::Item::Kind::kTransition;
  transition.transitionType = "SMPTE_Dissolve";
  transition.inOffset = 6;
  transition.outOffset = 6;
  video.items.push_back(transition);
  otio::Item nested;
  nested.kind = otio::Item::Kind::kStack;
  nested.name = "nested";
  nested.sourceStart = 0;
  nested.duration = 24;
  otio::Track inner;
  inner.name = "inner";
  otio::Item bars;
  bars.name = "bars";
  bars.duration = 24;
  bars.reference.kind = otio::MediaReference::Kind::kGenerator;
  bars.reference.generatorKind = "SMPTEBars";
  bars.reference.parameters["fcp_xml"] = "x";
  otio::Effect freeze;
  freeze.kind = otio::Effect::Kind::kFreezeFrame;
  freeze.timeScalar = 0.0;
  bars.effects.push_back(freeze);
  inner.items.push_back(bars);
  nested.children.push_back(inner);
  video.items.push_back(nested);
  otio::Item gap;
  gap.kind = otio::Item::Kind::kGap;
  gap.duration = 5;
  video.items.push_back(gap);
  first.tracks.push_back(video);
  otio::Track audio;
  audio.name = "A1";
  audio.audio = true;
  audio.enabled = false;
  // No reference is set, so this item keeps the default one, which stands for missing media.
  otio::Item missing;
  missing.name = "no media";
  missing.duration = 3;
  audio.items.push_back(missing);
  first.tracks.push_back(audio);
  // The marker already used on the clip serves again, so the stack's own markers are covered too.
  first.stackMarkers.push_back(marker);
  document.timelines.push_back(first);

  otio::Timeline second;
  second.name = "ntsc";
  second.rate = otio::Rate(30000, 1001);
  // One hour in drop-frame counting: 30 × 3600 is 108000, less the 108 frame numbers skipped in an
  // hour (2 in each of 54 minutes).
  second.globalStart = 107892;
  document.timelines.push_back(second);
  return document;
}

// Checks the JSON first and the model read from it second, so that a mistake made alike by writer
// and reader still shows. The last step writes the model again and compares the whole text, which
// covers the fields not looked at one by one.
TEST(TimelineJson, EveryKindOfItemSurvivesWritingAndReading) {
  const std::string text = TimelineWriter::ToJson(MakeDocument());
  const Json json = Json::parse(text);
  ASSERT_EQ(json["OTIO_SCHEMA"], "SerializableCollection.1");
  ASSERT_EQ(json["children"].size(), 2u);
  // The tracks member is itself a stack with children, hence the longer path: first timeline, its
  // stack, first track, first item.
  const Json& clip = json["children"][0]["tracks"]["children"][0]["children"][0];
  EXPECT_EQ(clip["enabled"], false);
  EXPECT_EQ(clip["media_reference"]["available_range"]["start_time"]["rate"], 25.0);
  EXPECT_EQ(clip["effects"][1]["effect_name"], "Blur");
  EXPECT_EQ(json["children"][0]["tracks"]["children"][0]["children"][2]["OTIO_SCHEMA"], "Stack.1");
  // The JSON holds the rate as a single number, compared here without tolerance. The reader has to
  // get the fraction 30000/1001 back from it, which is checked further down.
  EXPECT_EQ(json["children"][1]["global_start_time"]["rate"], 30000.0 / 1001.0);
  EXPECT_EQ(json["children"][0]["name"], "Seq \"one\"\n");

  const Document read = TimelineReader::Read(text);
  ASSERT_TRUE(read.collection);
  ASSERT_EQ(read.timelines.size(), 2u);
  EXPECT_EQ(read.timelines[1].rate, otio::Rate(30000, 1001));
  // Index 2 is the nested stack, after the clip and the transition. The two ASSERT lines that
  // follow stop the test before a wrong kind or an empty list is indexed.
  const otio::Item& nested = read.timelines[0].tracks[0].items[2];
  ASSERT_EQ(nested.kind, otio::Item::Kind::kStack);
  ASSERT_EQ(nested.children.size(), 1u);
  EXPECT_EQ(nested.children[0].items[0].reference.generatorKind, "SMPTEBars");
  EXPECT_EQ(read.timelines[0].tracks[0].items[0].reference.availableRate, otio::Rate(25, 1));
  EXPECT_FALSE(read.timelines[0].tracks[1].enabled);
  // Written again, the same text.
  EXPECT_EQ(TimelineWriter::ToJson(read), text);
}

// ToJson gives the expected text, and the same document then goes through a JsonStream whose
// callback joins the pieces again.
TEST(TimelineJson, TheStreamWritesTheSameTextInAnyPieceSize) {
  const Document document = MakeDocument();
  const std::string whole = TimelineWriter::ToJson(document);
  // Size 1 hands over single bytes, 7 cuts through names, numbers and escapes at uneven places,
  // and 4096 lets many tokens share a piece.
  for (size_t piece : {1u, 7u, 4096u}) {
    std::string text;
    size_t largest = 0;
    // The callback holds text and largest by reference, so both are declared before the stream and
    // outlive it.
    otio::JsonStream stream(
        [&](const char* inBytes, size_t inSize) {
          largest = std::max(largest, inSize);
          text.append(inBytes, inSize);
        },
        piece);
    TimelineWriter::Write(document, stream);
    // Must come before the comparison: what is still held back, less than a full piece, would
    // otherwise be absent from the text.
    stream.Finish();
    EXPECT_EQ(text, whole) << piece;
    // The piece size is an upper limit, not an exact size, since the last piece may be shorter.
    EXPECT_LE(largest, piece);
  }
}

// Each row is valid JSON with one thing wrong, and the expected message starts with the path to
// that spot. In the last row the timeline runs at 24 and the gap's range at 48: the start 0
// converts exactly, but 3 frames at 48 are 1.5 at 24, so the duration is the part named.
TEST(TimelineJson, WhatIsNoTimelineIsRefusedByItsPath) {
  struct Row {
    const char* json;
    const char* error;
  };
  const Row rows[] = {
      {R"({"OTIO_SCHEMA": "SerializableCollection.1", "children": [{"OTIO_SCHEMA": "Clip.1"}]})",
       "$.children[0]: a Clip.1 is not a timeline"},
      {R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [
          {"OTIO_SCHEMA": "Track.1", "kind": "Video", "enabled": 1}]}})",
       "$.tracks.children[0].enabled: expected true or false"},
      {R"({"OTIO_SCHEMA": "Timeline.1", "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [
          {"OTIO_SCHEMA": "Track.1", "kind": "Video", "children": [{"OTIO_SCHEMA": "Stack.1", "children": [
          {"OTIO_SCHEMA": "Track.1", "kind": "Sound"}]}]}]}})",
       "$.tracks.children[0].children[0].children[0].kind: expected \"Video\" or \"Audio\""},
      {R"({"OTIO_SCHEMA": "Timeline.1", "global_start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 24,
          "value": 1}, "tracks": {"OTIO_SCHEMA": "Stack.1", "children": [{"OTIO_SCHEMA": "Track.1", "kind": "Video",
          "children": [{"OTIO_SCHEMA": "Gap.1", "source_range": {"OTIO_SCHEMA": "TimeRange.1",
          "start_time": {"OTIO_SCHEMA": "RationalTime.1", "rate": 48, "value": 0},
          "duration": {"OTIO_SCHEMA": "RationalTime.1", "rate": 48, "value": 3}}}]}]}})",
       "$.tracks.children[0].children[0].source_range.duration: not a whole number of frames at 24"},
  };
  for (const Row& row : rows) {
    try {
      TimelineReader::Read(row.json);
      // Reached only when Read returned without throwing. The failure is recorded and the loop
      // goes on to the next row.
      ADD_FAILURE() << "read: " << row.json;
    } catch (const otio::ConversionError& e) {
      // The row's text may stand anywhere in the message, so words around it do not break the
      // test.
      EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
    }
  }
}

}  // namespace
