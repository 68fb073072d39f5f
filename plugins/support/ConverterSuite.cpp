/*
 * Borrows the host's converter suite and moves project bytes through it. The constructor acquires
 * the suite and the destructor gives it back, while Send and ReadProject reach the table through
 * Get and use the record's transfer buffer.
 */
#include "ConverterSuite.h"

#include <cstring>

#include "ConversionError.h"
#include "HostServices.h"

namespace plugin_support {

using otio::ConversionError;

// If the host offers no basic suite or refuses the acquire, the object is still built with null
// pointers, and the error comes only from Get.
ConverterSuite::ConverterSuite(const ProjectConverterServicesRec* inServices) {
  if (inServices == nullptr || inServices->getBasicSuite == nullptr) return;
  const ZRBasicSuite* basic = inServices->getBasicSuite();
  if (basic == nullptr || basic->AcquireSuite == nullptr || basic->ReleaseSuite == nullptr) return;
  const void* table = nullptr;
  if (basic->AcquireSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION, &table) != 0) return;
  mBasic = basic;
  mSuite = static_cast<const ProjectConverterSuite*>(table);
  if (mSuite == nullptr || mSuite->WriteProjectData == nullptr || mSuite->ReadProjectData == nullptr) {
    // A constructor that throws never reaches its destructor, so the acquired suite is released
    // here by hand.
    mBasic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
    throw ConversionError("the host's converter suite is not available");
  }
}

ConverterSuite::~ConverterSuite() {
  // mBasic is set only after a successful acquire, so it also marks that a release is due.
  if (mBasic != nullptr) mBasic->ReleaseSuite(PROJECT_CONVERTER_SUITE_NAME, PROJECT_CONVERTER_SUITE_VERSION);
}

const ProjectConverterSuite& ConverterSuite::Get() const {
  if (mSuite == nullptr) throw ConversionError("the host's converter suite is not available");
  return *mSuite;
}

void ConverterSuite::Send(ProjectConverterConvertRec* ioRecord, const char* inBytes, size_t inSize) const {
  std::memcpy(ioRecord->transferBuffer, inBytes, inSize);
  if (Get().WriteProjectData(ioRecord->converter, static_cast<int32_t>(inSize), ioRecord->transferBuffer) != 0) {
    throw ConversionError("the host did not accept the project data");
  }
}

std::string ConverterSuite::ReadProject(ProjectConverterConvertRec* ioRecord) const {
  const ProjectConverterSuite& table = Get();
  std::string project;
  auto* buffer = static_cast<uint8_t*>(ioRecord->transferBuffer);
  for (;;) {
    uint8_t more = 0;
    int32_t count = 0;
    if (table.ReadProjectData(ioRecord->converter, &more, &count, buffer) != 0) {
      throw ConversionError("cannot read the project from the host");
    }
    // Checked before the casts below, where a negative count would become a huge size.
    if (count < 0 || count > kProjectConverterTransferBufferSize) {
      throw ConversionError("cannot read the project from the host");
    }
    if (project.size() + static_cast<size_t>(count) > kMaxInput)
      throw ConversionError("the project is larger than 1 GiB");
    project.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(count));
    // Tested after the append, so the last piece is kept.
    if (more == 0) break;
  }
  return project;
}

}  // namespace plugin_support
