#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "ConversionError.h"
#include "ProjectConverterPlugin.h"

// What the shipped converters share at their entry point: the host's
// functions, error texts, settings blocks, record checks and the one place
// every exception of a selector ends.
namespace plugin_support {

// Projects and files beyond this size are refused rather than held.
constexpr size_t kMaxInput = size_t{1} << 30;

const ProjectConverterHostFuncs* HostFuncs(const ProjectConverterServicesRec* inServices);
// UTF-8 to the host's UTF-16, at most 2000 units; a byte that starts no
// sequence becomes U+FFFD.
void SetError(const ProjectConverterServicesRec* inServices, const std::string& inText);
// A settings block handed to a conversion is the plug-in's to free.
void DisposeBlock(const ProjectConverterServicesRec* inServices, void* inBlock);
// A converter of one format both ways: the info record's fields, the same
// ASCII texts for open and save (each at most 29 characters).
struct FormatInfo {
  const char* description;  // "CMX 3600 EDL (*.edl)"
  const char* extensions;   // "*.edl"
  const char* displayName;
  int32_t openPriority;
  bool openHasSetup;
};
int32_t FillInfo(ProjectConverterInfoRec* ioInfo, const FormatInfo& inFormat);
// Throws otio::ConversionError for a record without its path or buffer.
void CheckRecord(const ProjectConverterConvertRec* inRecord);

// Runs one selector's work; every exception ends here as an error text.
template <typename Record, typename Work>
int32_t Guarded(Record* ioRecord, const ProjectConverterServicesRec* inServices, Work inWork) {
  try {
    return inWork(ioRecord);
  } catch (const otio::ConversionError& e) {
    SetError(inServices, e.what());
  } catch (const std::bad_alloc&) {
    SetError(inServices, "out of memory");
  } catch (const std::exception& e) {
    SetError(inServices, std::string("internal error: ") + e.what());
  } catch (...) {
    SetError(inServices, "internal error");
  }
  return kResultError;
}

// An open or save: Guarded, and the settings block the host handed over
// freed on every path.
template <typename Work>
int32_t Convert(ProjectConverterConvertRec* ioRecord, Work inWork) {
  void* settings = ioRecord->setupData;
  const int32_t result = Guarded(ioRecord, ioRecord->services, inWork);
  DisposeBlock(ioRecord->services, settings);
  return result;
}

}  // namespace plugin_support
