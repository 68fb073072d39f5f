// fcp7xml.cpp: the Final Cut Pro 7 XML converter's entry point. Opens an
// xmeml file into the host's project format, OpenTimelineIO JSON, and saves
// such a project back as xmeml version 5. The C entry point and the record
// handling live here; XmlReader, XmemlReader and XmemlWriter do the work,
// and know nothing of the host.
//
// Threads: no state is kept between calls or shared between them; two
// conversions may run at once.
//
// Errors: every failure is a ConversionError (or an exception of the
// standard library) caught at the entry point, whose text becomes the
// host's error text; no exception crosses the C boundary. An open hands the
// host nothing until the whole file has been read; a save writes a new file
// beside the destination and renames it into place only once it is whole.

#include <cstdint>
#include <new>
#include <string>

#include "JsonStream.h"
#include "ProjectConverterPlugin.h"
#include "TimelineWriter.h"
#include "XmemlReader.h"
#include "XmemlWriter.h"
#include "XmlReader.h"

#include "ConverterSuite.h"
#include "ForeignFile.h"
#include "HostServices.h"

namespace {

using plugin_support::CheckRecord;
using plugin_support::ConverterSuite;
using plugin_support::ForeignFile;

using fcp7xml::ConversionError;

#define FCP_FORMAT_DESCRIPTION "Final Cut Pro 7 XML (*.xml)"
#define FCP_EXTENSIONS "*.xml"
#define FCP_DISPLAY_NAME "Final Cut Pro 7 XML"
// .xml is any XML: a converter of some other XML format that a user adds
// should win the choice for its files, and the host never falls back to
// the next converter when the chosen one refuses a file. So the priority is
// low: this converter takes .xml only when nothing more specific does.
constexpr int32_t kOpenPriority = 10;

int32_t Open(ProjectConverterConvertRec* ioRecord) {
  CheckRecord(ioRecord);
  ConverterSuite suite(ioRecord->services);

  std::string bytes = ForeignFile::Read(ioRecord->filePath, "the file");

  otio::Document document;
  {
    // The tree lives only as long as the reading needs it.
    const fcp7xml::XmlElement root = fcp7xml::XmlReader::Read(bytes);
    bytes = std::string();
    document = fcp7xml::XmemlReader().Read(root);
  }
  // The JSON goes to the host as it is written, a transfer buffer at a
  // time: the whole text is never held here.
  otio::JsonStream json([&](const char* inBytes, size_t inSize) { suite.Send(ioRecord, inBytes, inSize); },
                        kProjectConverterTransferBufferSize);
  otio::TimelineWriter::Write(document, json);
  json.Finish();
  return kResultSuccess;
}

int32_t Save(ProjectConverterConvertRec* ioRecord) {
  CheckRecord(ioRecord);
  ConverterSuite suite(ioRecord->services);
  const std::string project = suite.ReadProject(ioRecord);
  // Everything is converted before the destination is touched.
  const std::string xml = fcp7xml::XmemlWriter::Write(project);

  ForeignFile::Write(ioRecord->filePath, "the file", xml);
  return kResultSuccess;
}

int32_t GetInfo(ProjectConverterInfoRec* ioInfo) {
  static_assert(sizeof(FCP_FORMAT_DESCRIPTION) <= kProjectConverterTextUnits, "text longer than 29 units");
  static_assert(sizeof(FCP_DISPLAY_NAME) <= kProjectConverterTextUnits, "text longer than 29 units");
  return plugin_support::FillInfo(ioInfo,
                                  {FCP_FORMAT_DESCRIPTION, FCP_EXTENSIONS, FCP_DISPLAY_NAME, kOpenPriority, false});
}

}  // namespace

PROJECT_CONVERTER_ENTRY(selector, record) {
  if (record == nullptr) return selector == kSelectorShutdown ? kResultSuccess : kResultError;
  switch (selector) {
    case kSelectorGetInfo:
      return GetInfo(static_cast<ProjectConverterInfoRec*>(record));
    case kSelectorOpen:
      return plugin_support::Convert(static_cast<ProjectConverterConvertRec*>(record), Open);
    case kSelectorSave:
      return plugin_support::Convert(static_cast<ProjectConverterConvertRec*>(record), Save);
    case kSelectorSaveSetup:
      return kResultError;
    default:
      return kResultError;
  }
}
