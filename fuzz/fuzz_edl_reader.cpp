// The CMX 3600 converter's EDL reader over arbitrary bytes, and what it
// makes of them carried on through the rest of the converter.
//
// Input: the bytes of an edit decision list, read at the rate its own
// numbers say (the rate inference), and read again at that rate.
//
// Checked: reading either succeeds or throws ConversionError, never
// anything else; a timeline read is written as JSON that reads back; a
// timeline the writer takes becomes a list that reads back, and the list
// written from that list is the same list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "EdlReader.h"
#include "EdlWriter.h"
#include "FuzzCheck.h"
#include "TimelineJson.h"

using cmx3600::ConversionError;
using cmx3600::EdlReader;
using cmx3600::EdlWriter;
using cmx3600::TimelineJson;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string_view bytes(reinterpret_cast<const char*>(inData), inSize);
  otio::Timeline timeline;
  try {
    timeline = EdlReader().Read(bytes);
  } catch (const ConversionError&) {
    return 0;
  }
  const std::string json = TimelineJson::Write(timeline);
  otio::Timeline again;
  try {
    again = TimelineJson::Read(json);
  } catch (const ConversionError& e) {
    std::fprintf(stderr, "the JSON of a timeline read does not read back: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(TimelineJson::Write(again) == json);

  std::string written;
  try {
    written = EdlWriter::Write(again);
  } catch (const ConversionError&) {
    return 0;  // more than an EDL holds (two video tracks, say)
  }
  std::string rewritten;
  try {
    rewritten = EdlWriter::Write(EdlReader(timeline.rate).Read(written));
  } catch (const ConversionError& e) {
    std::fprintf(stderr, "a written list does not read back: %s\n%s", e.what(), written.c_str());
    FUZZ_CHECK(false);
  }
  FUZZ_CHECK(rewritten == written);
  return 0;
}
