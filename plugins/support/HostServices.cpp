/*
 * Small services between a converter and its host: error texts, settings blocks, the info record
 * and the check of a conversion record. SetError and DisposeBlock reach the host's table through
 * HostFuncs, which absorbs null services, and do nothing when the function they need is absent.
 */
#include "HostServices.h"

namespace plugin_support {

const ProjectConverterHostFuncs* HostFuncs(const ProjectConverterServicesRec* inServices) {
  return inServices != nullptr ? static_cast<const ProjectConverterHostFuncs*>(inServices->hostFuncs) : nullptr;
}

void SetError(const ProjectConverterServicesRec* inServices, const std::string& inText) {
  const ProjectConverterHostFuncs* funcs = HostFuncs(inServices);
  if (funcs == nullptr || funcs->SetSDKErrorString == nullptr) return;
  std::u16string wide;
  const auto* bytes = reinterpret_cast<const unsigned char*>(inText.data());
  for (size_t i = 0; i < inText.size() && wide.size() < 2000;) {
    uint32_t cp = bytes[i];
    size_t length = cp < 0x80 ? 1 : (cp & 0xE0) == 0xC0 ? 2 : (cp & 0xF0) == 0xE0 ? 3 : (cp & 0xF8) == 0xF0 ? 4 : 0;
    // A bad lead byte or a sequence cut off by the end costs one byte and one U+FFFD, and decoding
    // resumes at the next byte.
    if (length == 0 || i + length > inText.size()) {
      wide.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    if (length > 1) {
      // Keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2 82
      // AC starts as 2, becomes 0x82, then 0x20AC.
      cp &= 0x3F >> (length - 1);
      for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    if (cp >= 0x10000) {
      // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and DE00.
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

namespace {

// Widens byte by byte, which is right for ASCII only. Longer text is cut one unit short of the
// field to leave room for the terminator.
void CopyText(ProjectConverterChar16* outField, const char* inText) {
  size_t i = 0;
  for (; inText[i] != '\0' && i + 1 < kProjectConverterTextUnits; ++i) {
    outField[i] = static_cast<ProjectConverterChar16>(inText[i]);
  }
  outField[i] = 0;
}

}  // namespace

int32_t FillInfo(ProjectConverterInfoRec* ioInfo, const FormatInfo& inFormat) {
  ioInfo->canOpen = 1;
  CopyText(ioInfo->openFormatDescription, inFormat.description);
  CopyText(ioInfo->openSupportedExtensions, inFormat.extensions);
  CopyText(ioInfo->openDisplayName, inFormat.displayName);
  ioInfo->openHasSetup = inFormat.openHasSetup ? 1 : 0;
  ioInfo->openPriority = inFormat.openPriority;
  ioInfo->canSave = 1;
  CopyText(ioInfo->saveFormatDescription, inFormat.description);
  CopyText(ioInfo->saveSupportedExtensions, inFormat.extensions);
  CopyText(ioInfo->saveDisplayName, inFormat.displayName);
  ioInfo->saveHasSetup = 0;
  return kResultSuccess;
}

void CheckRecord(const ProjectConverterConvertRec* inRecord) {
  if (inRecord->filePath == nullptr || inRecord->transferBuffer == nullptr ||
      inRecord->transferBufferSize < kProjectConverterTransferBufferSize) {
    throw otio::ConversionError("invalid conversion record");
  }
}

}  // namespace plugin_support
