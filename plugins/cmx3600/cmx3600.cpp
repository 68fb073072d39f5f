// cmx3600.cpp: the CMX 3600 converter's entry point. Opens an edit decision
// list into the host's project format, OpenTimelineIO JSON, and saves such a
// project back as a list. The C entry point and the record handling live
// here; EdlReader, EdlWriter, OtioTimeline and Timecode do the work, and
// know nothing of the host.
//
// Threads: no state is kept between calls or shared between them; two
// conversions may run at once.
//
// Errors: every failure is a ConversionError (or an exception of the
// standard library) caught at the entry point, whose text becomes the
// host's error text; no exception crosses the C boundary. An open hands the
// host nothing until the whole list has been read; a save writes a new file
// beside the destination and renames it into place only once it is whole.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "EdlReader.h"
#include "EdlWriter.h"
#include "JsonStream.h"
#include "ProjectConverterPlugin.h"
#include "TimelineJson.h"
#include "TimelineWriter.h"

#include "ConverterSuite.h"
#include "ForeignFile.h"
#include "HostServices.h"

extern "C" {
#include "exchange_platform.h"
}

namespace {

using plugin_support::CheckRecord;
using plugin_support::ConverterSuite;
using plugin_support::ForeignFile;
using plugin_support::Guarded;
using plugin_support::HostFuncs;

using cmx3600::ConversionError;

#define CMX_FORMAT_DESCRIPTION "CMX 3600 EDL (*.edl)"
#define CMX_EXTENSIONS "*.edl"
#define CMX_DISPLAY_NAME "CMX 3600 EDL"
constexpr int32_t kOpenPriority = 100;

// The open setup step records the frame rate an open reads the list at:
// the value of this variable when it is set, else none (the list's own
// numbers say it).
constexpr const char* kRateVariable = cmx3600::EdlReader::kRateVariable;

// The settings block: "CMX1", then the rate as decimal text (at most 31
// bytes; none: the rate is the list's own). The host copies it into every
// later conversion of this plug-in.
constexpr char kSettingsTag[4] = {'C', 'M', 'X', '1'};
constexpr size_t kMaxRateText = 31;

// The rate text, checked: a decimal number above 0 and at most 1000.
// Read without the C locale: a host may have set one with a decimal comma.
bool ParseRate(const std::string& inText, double& outRate) {
  if (inText.empty() || inText.size() > kMaxRateText) return false;
  double rate = 0;
  const auto result = std::from_chars(inText.data(), inText.data() + inText.size(), rate);
  if (result.ec != std::errc() || result.ptr != inText.data() + inText.size() || !(rate > 0.0) || rate > 1000.0) {
    return false;
  }
  outRate = rate;
  return true;
}

std::optional<otio::Rate> RateFromSettings(const ProjectConverterServicesRec* inServices, void* inBlock) {
  if (inBlock == nullptr) return std::nullopt;
  const ProjectConverterHostFuncs* funcs = HostFuncs(inServices);
  const uint32_t size = funcs != nullptr && funcs->CvGetPtrSize != nullptr ? funcs->CvGetPtrSize(inBlock) : 0;
  const auto* bytes = static_cast<const char*>(inBlock);
  // A block of another kind (or another plug-in version) says nothing
  // about the rate.
  if (size < sizeof kSettingsTag || size > sizeof kSettingsTag + kMaxRateText ||
      std::memcmp(bytes, kSettingsTag, sizeof kSettingsTag) != 0) {
    return std::nullopt;
  }
  if (size == sizeof kSettingsTag) return std::nullopt;
  double rate;
  if (!ParseRate(std::string(bytes + sizeof kSettingsTag, size - sizeof kSettingsTag), rate)) {
    throw ConversionError("invalid open settings");
  }
  return otio::Rate::FromValue(rate);
}

int32_t OpenSetup(ProjectConverterSetupRec* ioSetup) {
  const ProjectConverterHostFuncs* funcs = HostFuncs(ioSetup->services);
  if (funcs == nullptr || funcs->CvNewPtr == nullptr) throw ConversionError("out of memory");
  std::string text;
  if (char* value = exchange_getenv_utf8(kRateVariable); value != nullptr) {
    text = value;
    std::free(value);
    double rate;
    if (!ParseRate(text, rate)) {
      throw ConversionError(std::string(kRateVariable) + " must be a frame rate above 0 and at most 1000, not \"" +
                            text + "\"");
    }
  }
  const uint32_t size = static_cast<uint32_t>(sizeof kSettingsTag + text.size());
  auto* block = static_cast<char*>(funcs->CvNewPtr(size));
  if (block == nullptr) throw ConversionError("out of memory");
  std::memcpy(block, kSettingsTag, sizeof kSettingsTag);
  std::memcpy(block + sizeof kSettingsTag, text.data(), text.size());
  // Handed over: the host copies and frees it.
  ioSetup->setupData = block;
  return kResultSuccess;
}

int32_t Open(ProjectConverterConvertRec* ioRecord) {
  CheckRecord(ioRecord);
  const std::optional<otio::Rate> rate = RateFromSettings(ioRecord->services, ioRecord->setupData);
  ConverterSuite suite(ioRecord->services);

  std::string bytes = ForeignFile::Read(ioRecord->filePath, "the EDL");

  const otio::Timeline timeline = cmx3600::EdlReader(rate).Read(bytes);
  bytes = std::string();
  // The JSON goes to the host as it is written, a transfer buffer at a
  // time: the whole text is never held here.
  otio::JsonStream json([&](const char* inBytes, size_t inSize) { suite.Send(ioRecord, inBytes, inSize); },
                        kProjectConverterTransferBufferSize);
  otio::TimelineWriter::Write(timeline, json);
  json.Finish();
  return kResultSuccess;
}

int32_t Save(ProjectConverterConvertRec* ioRecord) {
  CheckRecord(ioRecord);
  ConverterSuite suite(ioRecord->services);
  const std::string project = suite.ReadProject(ioRecord);
  // Everything is converted before the destination is touched.
  const std::string edl = cmx3600::EdlWriter::Write(cmx3600::TimelineJson::Read(project));

  ForeignFile::Write(ioRecord->filePath, "the EDL", edl);
  return kResultSuccess;
}

int32_t GetInfo(ProjectConverterInfoRec* ioInfo) {
  static_assert(sizeof(CMX_FORMAT_DESCRIPTION) <= kProjectConverterTextUnits, "text longer than 29 units");
  static_assert(sizeof(CMX_DISPLAY_NAME) <= kProjectConverterTextUnits, "text longer than 29 units");
  // The open setup step chooses the frame rate.
  return plugin_support::FillInfo(ioInfo,
                                  {CMX_FORMAT_DESCRIPTION, CMX_EXTENSIONS, CMX_DISPLAY_NAME, kOpenPriority, true});
}

}  // namespace

PROJECT_CONVERTER_ENTRY(selector, record) {
  if (record == nullptr) return selector == kSelectorShutdown ? kResultSuccess : kResultError;
  switch (selector) {
    case kSelectorGetInfo:
      return GetInfo(static_cast<ProjectConverterInfoRec*>(record));
    case kSelectorOpenSetup: {
      auto* setup = static_cast<ProjectConverterSetupRec*>(record);
      return Guarded(setup, setup->services, OpenSetup);
    }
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
