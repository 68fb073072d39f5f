#include "ProjectConverterModule.h"

#include <cstring>
#include <utility>

#include "CallProjectConverterModuleGuarded.h"
#include "Contract.h"
#include "Cv.h"
#include "ML/PluginLibraryLoadHandle.h"
#include "ML/PluginSupport.h"
#include "ProjectConverterRecordBlock.h"
#include "Quor/Exceptions.h"
#include "Statuses.h"

namespace ML {

using velmar::utility::UTF16String;

namespace {

// The names of the values cached in the plug-in's registry key, made once
// when the module is loaded, in the order they are written and read.
UTF16String MakeValueName(const char* inAsciiName) {
  return velmar::utility::AsciiToUTF16(inAsciiName, std::strlen(inAsciiName));
}

const UTF16String kCanOpenValueName = MakeValueName("CanOpen");
const UTF16String kOpenHasSetupValueName = MakeValueName("OpenHasSetup");
const UTF16String kOpenFormatDescriptionValueName = MakeValueName("OpenFormatDescription");
const UTF16String kOpenSupportedExtensionsValueName = MakeValueName("OpenSupportedExtensions");
const UTF16String kOpenDisplayNameValueName = MakeValueName("OpenDisplayName");
const UTF16String kOpenPriorityValueName = MakeValueName("OpenPriority");
const UTF16String kOpenFileFilterStringValueName = MakeValueName("OpenFileFilterString");
const UTF16String kCanSaveValueName = MakeValueName("CanSave");
const UTF16String kSaveHasSetupValueName = MakeValueName("SaveHasSetup");
const UTF16String kSaveFormatDescriptionValueName = MakeValueName("SaveFormatDescription");
const UTF16String kSaveSupportedExtensionsValueName = MakeValueName("SaveSupportedExtensions");
const UTF16String kSaveDisplayNameValueName = MakeValueName("SaveDisplayName");
const UTF16String kSaveFileFilterStringValueName = MakeValueName("SaveFileFilterString");

// The entry point's name, looked up by every query.
const UTF16String kEntryPointName = MakeValueName(PROJECT_CONVERTER_ENTRY_NAME);

// A text field of the capabilities record: up to its first NUL, and never
// past the end of the field when the plug-in left no NUL in it.
UTF16String TakeText(const ProjectConverterChar16 (&inField)[kProjectConverterTextUnits]) {
  UTF16String text;
  for (int32_t unit = 0; unit < kProjectConverterTextUnits && inField[unit] != 0; ++unit) {
    text.push_back(static_cast<char16_t>(inField[unit]));
  }
  return text;
}

// One file-dialog filter entry: description, NUL, extensions, NUL.
UTF16String MakeFileFilterString(const UTF16String& inDescription, const UTF16String& inExtensions) {
  UTF16String filter = inDescription;
  filter.push_back(u'\0');
  filter += inExtensions;
  filter.push_back(u'\0');
  return filter;
}

uint32_t AsStoredBoolean(bool inValue) { return inValue ? 1u : 0u; }

}  // namespace

ProjectConverterModule::ProjectConverterModule()
    : ProjectConverterModuleBase(0),
      mPluginLibrary(),
      mEntryPoint(nullptr),
      mUnusable(true),
      mErrorString(),
      mCanOpen(false),
      mOpenHasSetup(false),
      mOpenFileFilterString(),
      mOpenFormatDescription(),
      mOpenSupportedExtensions(),
      mOpenDisplayName(),
      mCanSave(false),
      mSaveHasSetup(false),
      mSaveFileFilterString(),
      mSaveFormatDescription(),
      mSaveSupportedExtensions(),
      mSaveDisplayName(),
      mOpenPriority(0),
      mSetupData() {}

// ---- root operations ---------------------------------------------------------

// The plug-in hears of the module's end only if it was ever reached. The
// members then go in reverse declaration order: the setup data, the
// strings, and the plug-in library last, so the library's code stays mapped
// until the plug-in has returned from selector 7.
//
// Selector 7's result is ignored, and so is an exception the plug-in throws
// from it: a destructor must not let one out (it would end the process),
// and there is nobody left to tell.
ProjectConverterModule::~ProjectConverterModule() {
  if (mEntryPoint != nullptr) {
    try {
      (void)CallProjectConverterModuleGuarded(mEntryPoint, kSelectorShutdown, nullptr, CrashReportName());
    } catch (...) {
    }
  }
}

// ---- IProjectConverterModule --------------------------------------------------

bool ProjectConverterModule::CanOpen() { return mCanOpen; }

bool ProjectConverterModule::CanSave() { return mCanSave; }

bool ProjectConverterModule::OpenHasSetup() { return mOpenHasSetup; }

bool ProjectConverterModule::SaveHasSetup() { return mSaveHasSetup; }

UTF16String ProjectConverterModule::GetDisplayName(int32_t inConverterType) {
  KEELSON_INPUT_CONTRACT(inConverterType == kCanOpen || inConverterType == kCanSave,
                         "ML::ProjectConverterModule::GetDisplayName");
  if (inConverterType == kCanOpen) return mOpenDisplayName;
  if (inConverterType == kCanSave) return mSaveDisplayName;
  return UTF16String();
}

UTF16String ProjectConverterModule::GetFileFilterString(int32_t inConverterType) {
  KEELSON_INPUT_CONTRACT(inConverterType == kCanOpen || inConverterType == kCanSave,
                         "ML::ProjectConverterModule::GetFileFilterString");
  if (inConverterType == kCanOpen) return mOpenFileFilterString;
  if (inConverterType == kCanSave) return mSaveFileFilterString;
  return UTF16String();
}

UTF16String ProjectConverterModule::GetSupportedExtensions(int32_t inConverterType) {
  KEELSON_INPUT_CONTRACT(inConverterType == kCanOpen || inConverterType == kCanSave,
                         "ML::ProjectConverterModule::GetSupportedExtensions");
  if (inConverterType == kCanOpen) return mOpenSupportedExtensions;
  if (inConverterType == kCanSave) return mSaveSupportedExtensions;
  return UTF16String();
}

int32_t ProjectConverterModule::GetPriority() { return mOpenPriority; }

Quor::InterfaceRef<IPluginModule> ProjectConverterModule::GetPluginModule() {
  return Quor::InterfaceRef<IPluginModule>::Share(static_cast<IPluginModule*>(this));
}

// ---- IPluginModule -----------------------------------------------------------

const UTF16String& ProjectConverterModule::EntryPointName() { return kEntryPointName; }

UTF16String ProjectConverterModule::GetPluginType() { return UTF16String(kProjectConverterPluginType); }

// Always asks the plug-in first, so the key gets what the plug-in says now
// (or, when it cannot be reached, what the module knew before).
// outWritten is set only once the last value is stored.
int32_t ProjectConverterModule::WriteProperties(Quor::RegistryKey& inKey, bool& outWritten) {
  QueryPluginInfo();

  int32_t status = inKey.SetUInt32Value(kCanOpenValueName, AsStoredBoolean(mCanOpen));
  if (status < 0) return status;
  if (mCanOpen) {
    status = inKey.SetUInt32Value(kOpenHasSetupValueName, AsStoredBoolean(mOpenHasSetup));
    if (status < 0) return status;
    status = inKey.SetStringValue(kOpenFormatDescriptionValueName, mOpenFormatDescription);
    if (status < 0) return status;
    status = inKey.SetStringValue(kOpenSupportedExtensionsValueName, mOpenSupportedExtensions);
    if (status < 0) return status;
    status = inKey.SetStringValue(kOpenDisplayNameValueName, mOpenDisplayName);
    if (status < 0) return status;
    status = inKey.SetUInt32Value(kOpenPriorityValueName, static_cast<uint32_t>(mOpenPriority));
    if (status < 0) return status;
    status = inKey.SetStringValue(kOpenFileFilterStringValueName, mOpenFileFilterString);
    if (status < 0) return status;
  }

  status = inKey.SetUInt32Value(kCanSaveValueName, AsStoredBoolean(mCanSave));
  if (status < 0) return status;
  if (mCanSave) {
    status = inKey.SetUInt32Value(kSaveHasSetupValueName, AsStoredBoolean(mSaveHasSetup));
    if (status < 0) return status;
    status = inKey.SetStringValue(kSaveFormatDescriptionValueName, mSaveFormatDescription);
    if (status < 0) return status;
    status = inKey.SetStringValue(kSaveSupportedExtensionsValueName, mSaveSupportedExtensions);
    if (status < 0) return status;
    status = inKey.SetStringValue(kSaveDisplayNameValueName, mSaveDisplayName);
    if (status < 0) return status;
    status = inKey.SetStringValue(kSaveFileFilterStringValueName, mSaveFileFilterString);
    if (status < 0) return status;
  }

  outWritten = true;
  return 0;
}

namespace {
// Reads one string value into inMember; a failed read leaves the member as
// it was.
int32_t ReadStringValue(Quor::RegistryKey& inKey, const UTF16String& inName, UTF16String& inMember) {
  UTF16String text;
  const int32_t status = inKey.GetStringValue(inName, text);
  if (status >= 0) inMember = std::move(text);
  return status;
}
}  // namespace

// Fills the module from the key without touching the library. Each value
// lands in its member as soon as it is read, so a failed read leaves what
// came before it; a group whose flag reads false keeps its members.
int32_t ProjectConverterModule::ReadProperties(Quor::RegistryKey& inKey) {
  uint32_t number = 0;

  int32_t status = inKey.GetUInt32Value(kCanOpenValueName, number);
  if (status < 0) return status;
  mCanOpen = number != 0;
  if (mCanOpen) {
    if ((status = inKey.GetUInt32Value(kOpenHasSetupValueName, number)) < 0) return status;
    mOpenHasSetup = number != 0;
    if ((status = ReadStringValue(inKey, kOpenFormatDescriptionValueName, mOpenFormatDescription)) < 0) return status;
    if ((status = ReadStringValue(inKey, kOpenSupportedExtensionsValueName, mOpenSupportedExtensions)) < 0)
      return status;
    if ((status = ReadStringValue(inKey, kOpenDisplayNameValueName, mOpenDisplayName)) < 0) return status;
    if ((status = inKey.GetUInt32Value(kOpenPriorityValueName, number)) < 0) return status;
    mOpenPriority = static_cast<int32_t>(number);
    if ((status = ReadStringValue(inKey, kOpenFileFilterStringValueName, mOpenFileFilterString)) < 0) return status;
  }

  if ((status = inKey.GetUInt32Value(kCanSaveValueName, number)) < 0) return status;
  mCanSave = number != 0;
  if (mCanSave) {
    if ((status = inKey.GetUInt32Value(kSaveHasSetupValueName, number)) < 0) return status;
    mSaveHasSetup = number != 0;
    if ((status = ReadStringValue(inKey, kSaveFormatDescriptionValueName, mSaveFormatDescription)) < 0) return status;
    if ((status = ReadStringValue(inKey, kSaveSupportedExtensionsValueName, mSaveSupportedExtensions)) < 0)
      return status;
    if ((status = ReadStringValue(inKey, kSaveDisplayNameValueName, mSaveDisplayName)) < 0) return status;
    if ((status = ReadStringValue(inKey, kSaveFileFilterStringValueName, mSaveFileFilterString)) < 0) return status;
  }

  if (mCanOpen || mCanSave) mUnusable = false;
  return kStatusPropertiesRead;
}

// ---- binding and asking the plug-in -----------------------------------------------

void ProjectConverterModule::SetPluginLibrary(Quor::InterfaceRef<Quor::QuorUnknown> inLibrary, bool inQueryNow) {
  // Looking up the library interface adds a reference of its own; the
  // caller's reference to the root interface is released at the end.
  Quor::InterfaceRef<IPluginLibrary> library(inLibrary);
  mPluginLibrary = std::move(library);
  if (inQueryNow) QueryPluginInfo();
  inLibrary.reset();
}

void ProjectConverterModule::QueryPluginInfo() {
  if (!mPluginLibrary) throw Quor::NullInterfaceException();

  // Held until the query is done. The entry point is called later too,
  // after this handle is gone: the library object keeps the code mapped
  // while the module holds it.
  PluginLibraryLoadHandle load = mPluginLibrary->Load();
  if (load.get() != nullptr) {
    mEntryPoint = reinterpret_cast<PluginEntryFunc>(mPluginLibrary->GetEntryPoint(EntryPointName()));
  }
  if (mEntryPoint == nullptr) return;

  // Zero-filled, with slack after it that an overrun lands in; only the
  // defined fields are read back.
  ProjectConverterRecordBlock<ProjectConverterInfoRec> infoBlock;
  const ProjectConverterInfoRec& info = *infoBlock;
  const int32_t result =
      CallProjectConverterModuleGuarded(mEntryPoint, kSelectorGetInfo, infoBlock.get(), CrashReportName());
  if (result != 0) {
    mUnusable = true;
    return;
  }

  if (info.canOpen != 0) {
    mCanOpen = true;
    mOpenHasSetup = info.openHasSetup != 0;
    mOpenFormatDescription = TakeText(info.openFormatDescription);
    mOpenSupportedExtensions = TakeText(info.openSupportedExtensions);
    mOpenDisplayName = TakeText(info.openDisplayName);
    mOpenPriority = info.openPriority;
    if (!mOpenFormatDescription.empty() && !mOpenSupportedExtensions.empty() && !mOpenDisplayName.empty()) {
      mOpenFileFilterString = MakeFileFilterString(mOpenFormatDescription, mOpenSupportedExtensions);
    } else {
      mCanOpen = false;
    }
  }

  if (info.canSave != 0) {
    mCanSave = true;
    mSaveHasSetup = info.saveHasSetup != 0;
    mSaveFormatDescription = TakeText(info.saveFormatDescription);
    mSaveSupportedExtensions = TakeText(info.saveSupportedExtensions);
    mSaveDisplayName = TakeText(info.saveDisplayName);
    // The save display name may be empty; the filter entry needs the other two.
    if (!mSaveFormatDescription.empty() && !mSaveSupportedExtensions.empty()) {
      mSaveFileFilterString = MakeFileFilterString(mSaveFormatDescription, mSaveSupportedExtensions);
    } else {
      mCanSave = false;
    }
  }

  mUnusable = !(mCanOpen || mCanSave);
}

bool ProjectConverterModule::IsUnusable() const { return mUnusable; }

int32_t ProjectConverterModule::CallEntryPoint(int32_t inSelector, void* inRecord) {
  // A module filled from the cache has not reached its plug-in yet: the
  // query resolves the entry point and refreshes every property first.
  if (mEntryPoint == nullptr) QueryPluginInfo();
  if (mEntryPoint == nullptr) return kStatusFailure;
  return CallProjectConverterModuleGuarded(mEntryPoint, inSelector, inRecord, CrashReportName());
}

UTF16String ProjectConverterModule::GetErrorString() const { return mErrorString; }

void ProjectConverterModule::UpdateErrorString(int32_t inResult) {
  // Only kResultError means the plug-in set a text for this failure.
  if (inResult == kResultError) mErrorString = SDKErrors::GetSDKErrorString();
}

BinaryData ProjectConverterModule::GetSetupData() const { return mSetupData; }

void ProjectConverterModule::SetSetupData(void* inBlock) {
  const uint32_t size = CvGetPtrSize(inBlock);
  // An empty block carries no settings: the earlier ones stay, and the
  // block is left as it is.
  if (size == 0) return;
  // The block is the host's from here on: disposed of whether or not the
  // copy could be made.
  struct DisposeBlock {
    void* block;
    ~DisposeBlock() { CvDisposePtr(block); }
  } dispose{inBlock};
  mSetupData = BinaryData(inBlock, size);
}

void ProjectConverterModule::GetSettingsBlock(std::string& outBlock) {
  const char* bytes = static_cast<const char*>(mSetupData.GetData());
  outBlock.assign(bytes != nullptr ? bytes : "", static_cast<size_t>(mSetupData.GetSize()));
}

void ProjectConverterModule::SetSettingsBlock(const std::string& inBlock) {
  mSetupData = inBlock.empty() ? BinaryData() : BinaryData(inBlock.data(), inBlock.size());
}

const UTF16String& ProjectConverterModule::CrashReportName() const {
  return mCanOpen ? mOpenDisplayName : mSaveDisplayName;
}

}  // namespace ML
