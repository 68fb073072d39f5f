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
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "JsonStream.h"
#include "ProjectConverterPlugin.h"
#include "TimelineWriter.h"
#include "XmemlReader.h"
#include "XmemlWriter.h"
#include "XmlReader.h"

extern "C" {
#include "exchange_platform.h"
}

namespace {

using fcp7xml::ConversionError;

#define FCP_FORMAT_DESCRIPTION "Final Cut Pro 7 XML (*.xml)"
#define FCP_EXTENSIONS "*.xml"
#define FCP_DISPLAY_NAME "Final Cut Pro 7 XML"
// .xml is any XML: a converter of some other XML format that a user adds
// should win the choice for its files, and the host never falls back to
// the next converter when the chosen one refuses a file. So the priority is
// low: this converter takes .xml only when nothing more specific does.
constexpr int32_t kOpenPriority = 10;

// Projects and files beyond this size are refused rather than held.
constexpr size_t kMaxInput = size_t{1} << 30;

const ProjectConverterHostFuncs* HostFuncs(const ProjectConverterServicesRec* inServices) {
  return inServices != nullptr ? static_cast<const ProjectConverterHostFuncs*>(inServices->hostFuncs) : nullptr;
}

// UTF-8 to the host's UTF-16; a byte that starts no sequence becomes U+FFFD.
void SetError(const ProjectConverterServicesRec* inServices, const std::string& inText) {
  const ProjectConverterHostFuncs* funcs = HostFuncs(inServices);
  if (funcs == nullptr || funcs->SetSDKErrorString == nullptr) return;
  std::u16string wide;
  const auto* bytes = reinterpret_cast<const unsigned char*>(inText.data());
  for (size_t i = 0; i < inText.size() && wide.size() < 2000;) {
    uint32_t cp = bytes[i];
    size_t length = cp < 0x80 ? 1 : (cp & 0xE0) == 0xC0 ? 2 : (cp & 0xF0) == 0xE0 ? 3 : (cp & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || i + length > inText.size()) {
      wide.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (length > 1) {
      cp &= 0x3F >> (length - 1);
      for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      wide.push_back(static_cast<char16_t>(cp));
    }
    i += length;
  }
  wide.push_back(u'\0');
  funcs->SetSDKErrorString(reinterpret_cast<const ProjectConverterChar16*>(wide.c_str()));
}

void DisposeBlock(const ProjectConverterServicesRec* inServices, void* inBlock) {
  const ProjectConverterHostFuncs* funcs = HostFuncs(inServices);
  if (inBlock != nullptr && funcs != nullptr && funcs->CvDisposePtr != nullptr) funcs->CvDisposePtr(inBlock);
}

// The converter suite for the length of one conversion call.
class Suite {
 public:
  explicit Suite(const ProjectConverterServicesRec* inServices) {
    if (inServices == nullptr || inServices->getBasicSuite == nullptr) return;
    const ZRBasicSuite* basic = inServices->getBasicSuite();
    if (basic == nullptr || basic->AcquireSuite == nullptr || basic->ReleaseSuite == nullptr) return;
    const void* table = nullptr;
    if (basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &table) != 0) return;
    mBasic = basic;
    mSuite = static_cast<const ProjectConverterSuite*>(table);
    if (mSuite == nullptr || mSuite->WriteProjectData == nullptr || mSuite->ReadProjectData == nullptr) {
      throw ConversionError("the host's converter suite is not available");
    }
  }
  ~Suite() {
    if (mBasic != nullptr) mBasic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
  }
  Suite(const Suite&) = delete;
  Suite& operator=(const Suite&) = delete;

  const ProjectConverterSuite& Get() const {
    if (mSuite == nullptr) throw ConversionError("the host's converter suite is not available");
    return *mSuite;
  }

 private:
  const ZRBasicSuite* mBasic = nullptr;
  const ProjectConverterSuite* mSuite = nullptr;
};

void CheckRecord(const ProjectConverterConvertRec* inRecord) {
  if (inRecord->filePath == nullptr || inRecord->transferBuffer == nullptr ||
      inRecord->transferBufferSize < kProjectConverterTransferBufferSize) {
    throw ConversionError("invalid conversion record");
  }
}

std::string PathError(ExchangePathStatus inStatus, const char* inWhat) {
  return inStatus == kExchangePathInvalid ? "the file name is not valid UTF-16" : std::string("cannot ") + inWhat;
}

int32_t Open(ProjectConverterConvertRec* ioRecord) {
  CheckRecord(ioRecord);
  Suite suite(ioRecord->services);

  FILE* stream = nullptr;
  const ExchangePathStatus status = exchange_open_for_reading(ioRecord->filePath, &stream);
  if (status != kExchangePathOK) throw ConversionError(PathError(status, "open the file"));
  std::string bytes;
  char chunk[65536];
  bool failed = false;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, stream);
    if (got > 0) {
      if (bytes.size() + got > kMaxInput) {
        std::fclose(stream);
        throw ConversionError("the file is larger than 1 GiB");
      }
      bytes.append(chunk, got);
    }
    if (got < sizeof chunk) {
      failed = std::ferror(stream) != 0;
      break;
    }
  }
  std::fclose(stream);
  if (failed) throw ConversionError("cannot read the file");

  otio::Document document;
  {
    // The tree lives only as long as the reading needs it.
    const fcp7xml::XmlElement root = fcp7xml::XmlReader::Read(bytes);
    bytes = std::string();
    document = fcp7xml::XmemlReader().Read(root);
  }
  const ProjectConverterSuite& table = suite.Get();
  // The JSON goes to the host as it is written, a transfer buffer at a
  // time: the whole text is never held here.
  otio::JsonStream json(
      [&](const char* inBytes, size_t inSize) {
        // The host clears the buffer after each call: fill it every time.
        std::memcpy(ioRecord->transferBuffer, inBytes, inSize);
        if (table.WriteProjectData(ioRecord->converter, static_cast<int32_t>(inSize), ioRecord->transferBuffer) != 0) {
          throw ConversionError("the host did not accept the project data");
        }
      },
      kProjectConverterTransferBufferSize);
  otio::TimelineWriter::Write(document, json);
  json.Finish();
  return kResultSuccess;
}

int32_t Save(ProjectConverterConvertRec* ioRecord) {
  CheckRecord(ioRecord);
  Suite suite(ioRecord->services);
  const ProjectConverterSuite& table = suite.Get();
  std::string project;
  auto* buffer = static_cast<uint8_t*>(ioRecord->transferBuffer);
  for (;;) {
    uint8_t more = 0;
    int32_t count = 0;
    if (table.ReadProjectData(ioRecord->converter, &more, &count, buffer) != 0) {
      throw ConversionError("cannot read the project from the host");
    }
    if (count < 0 || count > kProjectConverterTransferBufferSize) {
      throw ConversionError("cannot read the project from the host");
    }
    if (project.size() + static_cast<size_t>(count) > kMaxInput)
      throw ConversionError("the project is larger than 1 GiB");
    project.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    if (more == 0) break;
  }
  // Everything is converted before the destination is touched.
  const std::string xml = fcp7xml::XmemlWriter::Write(project);

  ExchangeOutput* output = nullptr;
  const ExchangePathStatus status = exchange_create_output(ioRecord->filePath, &output);
  if (status != kExchangePathOK) throw ConversionError(PathError(status, "create the file"));
  if (!xml.empty() && std::fwrite(xml.data(), xml.size(), 1, exchange_output_stream(output)) != 1) {
    exchange_discard_output(output);
    throw ConversionError("cannot write the file");
  }
  if (exchange_commit_output(output) != 0) throw ConversionError("cannot write the file");
  return kResultSuccess;
}

void CopyText(ProjectConverterChar16* outField, const char* inText) {
  size_t i = 0;
  for (; inText[i] != '\0' && i + 1 < kProjectConverterTextUnits; ++i) {
    outField[i] = static_cast<ProjectConverterChar16>(inText[i]);
  }
  outField[i] = 0;
}

int32_t GetInfo(ProjectConverterInfoRec* ioInfo) {
  static_assert(sizeof(FCP_FORMAT_DESCRIPTION) <= kProjectConverterTextUnits, "text longer than 29 units");
  static_assert(sizeof(FCP_DISPLAY_NAME) <= kProjectConverterTextUnits, "text longer than 29 units");
  ioInfo->canOpen = 1;
  CopyText(ioInfo->openFormatDescription, FCP_FORMAT_DESCRIPTION);
  CopyText(ioInfo->openSupportedExtensions, FCP_EXTENSIONS);
  CopyText(ioInfo->openDisplayName, FCP_DISPLAY_NAME);
  ioInfo->openHasSetup = 0;
  ioInfo->openPriority = kOpenPriority;
  ioInfo->canSave = 1;
  CopyText(ioInfo->saveFormatDescription, FCP_FORMAT_DESCRIPTION);
  CopyText(ioInfo->saveSupportedExtensions, FCP_EXTENSIONS);
  CopyText(ioInfo->saveDisplayName, FCP_DISPLAY_NAME);
  ioInfo->saveHasSetup = 0;
  return kResultSuccess;
}

// Runs one selector's work; every exception ends here as an error text.
template <typename Record, typename Work>
int32_t Guarded(Record* ioRecord, const ProjectConverterServicesRec* inServices, Work inWork) {
  try {
    return inWork(ioRecord);
  } catch (const ConversionError& e) {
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

}  // namespace

PROJECT_CONVERTER_ENTRY(selector, record) {
  if (record == nullptr) return selector == kSelectorShutdown ? kResultSuccess : kResultError;
  switch (selector) {
    case kSelectorGetInfo:
      return GetInfo(static_cast<ProjectConverterInfoRec*>(record));
    case kSelectorOpen: {
      auto* convert = static_cast<ProjectConverterConvertRec*>(record);
      // A settings block, though this plug-in asks for none, is ours to
      // free on every path.
      void* settings = convert->setupData;
      const int32_t result = Guarded(convert, convert->services, Open);
      DisposeBlock(convert->services, settings);
      return result;
    }
    case kSelectorSave: {
      auto* convert = static_cast<ProjectConverterConvertRec*>(record);
      void* settings = convert->setupData;
      const int32_t result = Guarded(convert, convert->services, Save);
      DisposeBlock(convert->services, settings);
      return result;
    }
    case kSelectorSaveSetup:
      return kResultError;
    default:
      return kResultError;
  }
}
