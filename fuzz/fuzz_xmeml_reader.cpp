// The Final Cut Pro 7 XML converter's readers over arbitrary bytes: the XML
// reader, the xmeml reading of its tree, and what that makes carried on
// through the rest of the converter.
//
// Input: the bytes of an XML file.
//
// Checked: reading either succeeds or throws ConversionError, never
// anything else; a timeline read is written as JSON that the shared
// OpenTimelineIO reader takes back; a project the writer takes becomes
// xmeml that reads back, and from then on a save and an open change
// nothing: the xmeml written from what that xmeml reads to is the same
// bytes, and reads to the same JSON. (That the first save already keeps
// the timeline as it was is checked on the samples by the tests: an
// arbitrary file may hold what a save puts in order once, such as a clip
// at another rate than its sequence, or an id two files share.)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "TimelineReader.h"
#include "TimelineWriter.h"
#include "XmemlReader.h"
#include "XmemlWriter.h"
#include "XmlReader.h"

using fcp7xml::ConversionError;

namespace {

// The JSON of a document read from xmeml, or "" when it is refused.
std::string Open(std::string_view inBytes) {
  try {
    return otio::TimelineWriter::ToJson(fcp7xml::XmemlReader().Read(fcp7xml::XmlReader::Read(inBytes)));
  } catch (const ConversionError&) {
    return "";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* inData, size_t inSize) {
  const std::string json = Open(std::string_view(reinterpret_cast<const char*>(inData), inSize));
  if (json.empty()) return 0;
  try {
    otio::TimelineReader::Read(json);
  } catch (const ConversionError& e) {
    std::fprintf(stderr, "the JSON of a timeline read does not read back: %s\n", e.what());
    FUZZ_CHECK(false);
  }

  std::string written;
  try {
    written = fcp7xml::XmemlWriter::Write(json);
  } catch (const ConversionError&) {
    return 0;  // more than xmeml holds (a transition whose cut is off its centre, say)
  }
  const std::string again = Open(written);
  if (again.empty()) {
    std::fprintf(stderr, "written xmeml does not read back:\n%s", written.c_str());
    FUZZ_CHECK(false);
  }
  std::string rewritten;
  try {
    rewritten = fcp7xml::XmemlWriter::Write(again);
  } catch (const ConversionError& e) {
    std::fprintf(stderr, "a timeline read from written xmeml does not save: %s\n", e.what());
    FUZZ_CHECK(false);
  }
  // The second save's xmeml reads to the timeline it was made from, so
  // every later save writes these bytes again.
  FUZZ_CHECK(Open(rewritten) == again);
  return 0;
}
