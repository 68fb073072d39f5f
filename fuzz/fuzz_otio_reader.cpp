// The CMX 3600 converter's OpenTimelineIO reader over arbitrary bytes, and
// the EDL writer on whatever it takes.
//
// Input: the bytes of the host's project, as a save hands them over.
//
// Checked: reading either succeeds or throws ConversionError, never
// anything else (so every refusal has its text); the writer either refuses
// with ConversionError or writes a list that the EDL reader reads back at
// the timeline's rate.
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
  std::string written;
  otio::Rate rate;
  try {
    const otio::Timeline timeline = TimelineJson::Read(bytes);
    rate = timeline.rate;
    written = EdlWriter::Write(timeline);
  } catch (const ConversionError&) {
    return 0;
  }
  try {
    EdlReader(rate).Read(written);
  } catch (const ConversionError& e) {
    std::fprintf(stderr, "a written list does not read back: %s\n%s", e.what(), written.c_str());
    FUZZ_CHECK(false);
  }
  return 0;
}
