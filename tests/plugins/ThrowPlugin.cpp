// A converter written in C++ that lets an exception out of its entry point,
// steered through environment variables for tests of the host as a process:
//
//   KEELSON_TEST_THROW_SELECTOR  the selector that throws (none when unset)
//   KEELSON_TEST_THROW_KIND      "std": a std::runtime_error whose text is
//                                "thrown from selector N"; "int": an int
//
// It opens and saves ".throwp" files; an open hands over "thrown\n", a save
// writes nothing more than an empty file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ProjectConverterPlugin.h"

namespace {

void SetText(ProjectConverterChar16* outField, const char* inText) {
  for (std::size_t i = 0; inText[i] != '\0' && i + 1 < kProjectConverterTextUnits; ++i)
    outField[i] = static_cast<ProjectConverterChar16>(inText[i]);
}

void ThrowIfAsked(int32_t inSelector) {
  const char* selector = std::getenv("KEELSON_TEST_THROW_SELECTOR");
  if (selector == nullptr || *selector == '\0' || std::atoi(selector) != inSelector) return;
  const char* kind = std::getenv("KEELSON_TEST_THROW_KIND");
  if (kind != nullptr && std::strcmp(kind, "int") == 0) throw 42;
  throw std::runtime_error("thrown from selector " + std::to_string(inSelector));
}

int32_t Open(const ProjectConverterConvertRec* inRecord) {
  const ZRBasicSuite* basic = inRecord->services->getBasicSuite();
  const void* table = nullptr;
  if (basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &table) != 0)
    return kResultError;
  const ProjectConverterSuite* suite = static_cast<const ProjectConverterSuite*>(table);
  std::memcpy(inRecord->transferBuffer, "thrown\n", 7);
  const int32_t status = suite->WriteProjectData(inRecord->converter, 7, inRecord->transferBuffer);
  basic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
  return status == 0 ? kResultSuccess : kResultError;
}

int32_t Save(const ProjectConverterConvertRec* inRecord) {
  std::string path;
  for (const ProjectConverterChar16* unit = inRecord->filePath; *unit != 0; ++unit)
    path.push_back(static_cast<char>(*unit));
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return kResultError;
  std::fputs("saved\n", file);
  std::fclose(file);
  return kResultSuccess;
}

}  // namespace

PROJECT_CONVERTER_ENTRY(selector, record) {
  ThrowIfAsked(selector);
  switch (selector) {
    case kSelectorGetInfo: {
      ProjectConverterInfoRec* info = static_cast<ProjectConverterInfoRec*>(record);
      info->canOpen = 1;
      SetText(info->openFormatDescription, "Throwing project");
      SetText(info->openSupportedExtensions, "throwp");
      SetText(info->openDisplayName, "Thrower");
      info->canSave = 1;
      SetText(info->saveFormatDescription, "Throwing project");
      SetText(info->saveSupportedExtensions, "throwp");
      SetText(info->saveDisplayName, "Thrower");
      return kResultSuccess;
    }
    case kSelectorOpen:
      return Open(static_cast<const ProjectConverterConvertRec*>(record));
    case kSelectorSave:
      return Save(static_cast<const ProjectConverterConvertRec*>(record));
    default:
      return kResultSuccess;
  }
}
