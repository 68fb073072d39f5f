#include "ProjectConverter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "BinaryData.h"
#include "Contract.h"
#include "Cv.h"
#include "HugePages.h"
#include "ML/PluginSupport.h"
#include "ML/ZephraSupport.h"
#include "Norvo.h"
#include "ProjectConverterPlugin.h"
#include "ProjectConverterRecordBlock.h"
#include "ProjectConverterRegistry.h"
#include "Quor/Exceptions.h"
#include "Quor/Services.h"
#include "SourceStream.h"
#include "Statuses.h"

namespace ML {

namespace {

constexpr int32_t kTransferBufferSize = kProjectConverterTransferBufferSize;
// How much the converted data's capacity grows when it is full: two-fold,
// so the capacity never exceeds twice the data. The converter holds the
// data for as long as it lives, and reserved capacity is commit charge on
// Windows.
constexpr std::size_t kConvertedDataGrowth = 2;

// Bytes of the host function table copy handed to plug-ins.
constexpr uint32_t kHostFuncsSize = kHostFuncCount * sizeof(void*);
// Where the suites record keeps the (unaligned) address of the host's table.
constexpr std::size_t kSuitesTableOffset = 4;

struct MemoryBlockDisposer {
  void operator()(void* inBlock) const { CvDisposePtr(inBlock); }
};
// The host function table copy lives for one plug-in call: it is disposed of
// right after the call, or when an exception leaves the operation first.
using HostFuncsBlock = std::unique_ptr<void, MemoryBlockDisposer>;
// A copy of the settings block for a conversion record: the host owns it
// until the plug-in is called, and the plug-in from then on.
using SetupDataBlock = std::unique_ptr<void, MemoryBlockDisposer>;

const ProjectConverterChar16* PathUnits(const velmar::utility::UTF16String& inPath) {
  static_assert(sizeof(ProjectConverterChar16) == sizeof(char16_t), "UTF-16 units are 16-bit on both sides");
  return reinterpret_cast<const ProjectConverterChar16*>(inPath.c_str());
}

// Clears a transfer buffer, once per piece. The size is kept from the
// compiler: a memset of a known size is expanded inline, as `rep stos` under
// GCC's generic x86-64 tuning, whose start-up costs more than the C
// library's vector loop for 1024 bytes.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((noipa))
#endif
void ClearTransferBuffer(void* outBuffer, std::size_t inSize) {
  std::memset(outBuffer, 0, inSize);
}

}  // namespace

// Every converter that exists is known to the suite, which refuses the
// handle of one that is gone.
ProjectConverter::ProjectConverter() : ProjectConverterBase(0) { ProjectConverterRegistry::Add(this); }

ProjectConverter::~ProjectConverter() { ProjectConverterRegistry::Remove(this); }

IProjectConverterRef ProjectConverter::Create(ProjectConverterModuleRef inModule) {
  KEELSON_INPUT_CONTRACT(inModule != NULL, "ML::ProjectConverter::Create");

  Quor::InterfaceRef<ProjectConverter> converter = Quor::InterfaceRef<ProjectConverter>::Share(new ProjectConverter());
  if (!converter) throw Quor::NullInterfaceException();

  converter->mModule = inModule;

  IProjectConverterRef result(converter);

  converter.reset();
  inModule.reset();
  return result;
}

int32_t ProjectConverter::OpenProject(void* inContext, const velmar::utility::UTF16String& inFilePath,
                                      velmar::utility::UTF16String& outErrorString, bool inSilent) {
  outErrorString.clear();

  if (!mModule) throw Quor::NullInterfaceException();

  if (mModule->OpenHasSetup()) {
    const int32_t status = RunSetup(inContext, inFilePath, true, outErrorString);
    if (status == kStatusCancelled || status < 0) return status;
  }

  return RunConversion(true, inFilePath, outErrorString, velmar::utility::Guid(), inSilent);
}

void ProjectConverter::GetConvertedData(std::string& outData) { outData = mConvertedData; }

int32_t ProjectConverter::SaveProject(void* inContext, const velmar::utility::UTF16String& inFilePath,
                                      const velmar::utility::UTF16String& inSourcePath,
                                      velmar::utility::UTF16String& outErrorString, const velmar::utility::Guid& inGuid,
                                      bool inSilent) {
  KEELSON_INPUT_CONTRACT(!inFilePath.empty(), "ML::ProjectConverter::SaveProject");

  outErrorString.clear();

  mSourcePath = inSourcePath;

  if (!mModule) throw Quor::NullInterfaceException();

  if (mModule->SaveHasSetup()) {
    const int32_t status = RunSetup(inContext, inFilePath, false, outErrorString);
    if (status == kStatusCancelled || status < 0) return status;
  }

  mSourceStream = SourceStream::Open(inSourcePath);
  mSourceRead.store(0, std::memory_order_relaxed);
  // The project's size, for progress: a source that cannot seek (a FIFO)
  // has none, and its stream is left as it was.
  if (mSourceStream->is_open() && mSourceStream->good()) {
    const std::streampos start = mSourceStream->tellg();
    std::streamoff size = 0;
    if (start != std::streampos(-1) && mSourceStream->seekg(0, std::ios::end)) {
      size = mSourceStream->tellg();
      mSourceStream->seekg(start);
    }
    mSourceStream->clear();
    mSourceSize.store(size > 0 ? static_cast<uint64_t>(size) : 0, std::memory_order_relaxed);
  }

  // The source exists only while the save selector runs; an exception
  // leaving the conversion must not keep the file open either.
  auto endSave = [this]() {
    mSourceStream->close();
    mSourceStream.reset();
    mSourcePath.clear();
  };

  int32_t status;
  try {
    status = RunConversion(false, inFilePath, outErrorString, inGuid, inSilent);
  } catch (...) {
    endSave();
    throw;
  }

  endSave();

  return status;
}

int32_t ProjectConverter::GetPriority() { return mModule->GetPriority(); }

IProjectConverterRef ProjectConverter::GetProjectConverter() { return IProjectConverterRef::Share(this); }

int32_t ProjectConverter::RunSetup(void* inContext, const velmar::utility::UTF16String& inFilePath, bool inOpen,
                                   velmar::utility::UTF16String& outErrorString) {
  // Zero-filled, with slack after each record that an overrun lands in.
  ProjectConverterRecordBlock<ProjectConverterServicesRec> servicesBlock;
  ProjectConverterRecordBlock<ProjectConverterSetupRec> recordBlock;
  ProjectConverterServicesRec& services = *servicesBlock;
  ProjectConverterSetupRec& record = *recordBlock;

  record.filePath = PathUnits(inFilePath);
  record.context = inContext;
  record.services = &services;
  services.getBasicSuite = &ZephraSupport::SDKCallback_GetZRBasicSuite;
  HostFuncsBlock hostFuncs(CopyHostFuncs());
  services.hostFuncs = hostFuncs.get();
  record.setupData = nullptr;
  record.languageID = Quor::GetLanguageID();

  if (!mModule) throw Quor::NullInterfaceException();

  const int32_t result = mModule->CallEntryPoint(inOpen ? kSelectorOpenSetup : kSelectorSaveSetup, &record);
  // The one field read back.
  void* handedBack = record.setupData;

  // The host function copy is the host's, freed here: handed back as the
  // settings block it is no settings block, whatever the memory library
  // might give the address to next.
  const void* const hostFuncsCopy = hostFuncs.get();
  hostFuncs.reset();
  if (handedBack == hostFuncsCopy) handedBack = nullptr;

  // After a failed or cancelled step the plug-in keeps its settings block.
  const int32_t status = StatusForResult(result, outErrorString);
  if (status != kStatusSuccess) return status;

  // SetSetupData copies the block into the module and disposes of it.
  if (handedBack != nullptr) mModule->SetSetupData(handedBack);
  return kStatusSuccess;
}

int32_t ProjectConverter::RunConversion(bool inOpen, const velmar::utility::UTF16String& inFilePath,
                                        velmar::utility::UTF16String& outErrorString,
                                        const velmar::utility::Guid& inGuid, bool inSilent) {
  outErrorString.clear();

  // Zero-filled, with slack after each record that an overrun lands in.
  ProjectConverterRecordBlock<ProjectConverterServicesRec> servicesBlock;
  ProjectConverterRecordBlock<ProjectConverterConvertRec> recordBlock;
  ProjectConverterServicesRec& services = *servicesBlock;
  ProjectConverterConvertRec& record = *recordBlock;

  record.converter = static_cast<void*>(this);
  record.filePath = PathUnits(inFilePath);

  // Plain heap, not cleared: every suite call overwrites all of it.
  std::unique_ptr<uint8_t[]> transferBuffer(new uint8_t[kTransferBufferSize]);
  record.transferBuffer = transferBuffer.get();
  record.transferBufferSize = kTransferBufferSize;

  // A bounded C-string copy: the text, cut at 37 bytes, then the zeros the
  // record already holds.
  const std::string guidText = inGuid.AsUTF8String();
  std::memcpy(record.guidText, guidText.c_str(), std::min(std::strlen(guidText.c_str()), sizeof record.guidText));

  record.services = &services;
  services.getBasicSuite = &ZephraSupport::SDKCallback_GetZRBasicSuite;
  HostFuncsBlock hostFuncs(CopyHostFuncs());
  services.hostFuncs = hostFuncs.get();

  record.allowUI = (!Norvo::GetIsHeadless() && !inSilent) ? 1 : 0;

  if (!mModule) throw Quor::NullInterfaceException();

  BinaryData setupData = mModule->GetSetupData();
  SetupDataBlock setupCopy;
  if (setupData.HasData() && setupData.GetData() != nullptr && setupData.GetSize() != 0 &&
      setupData.GetSize() <= UINT32_MAX) {
    // Without a block from the memory library the conversion goes ahead
    // with no settings.
    setupCopy.reset(CvNewPtr(static_cast<uint32_t>(setupData.GetSize())));
    if (setupCopy) {
      std::memcpy(setupCopy.get(), setupData.GetData(), static_cast<std::size_t>(setupData.GetSize()));
      record.setupData = setupCopy.get();
    }
  }

  record.languageID = Quor::GetLanguageID();

  // The suite's window: opened right before the call, closed right after
  // it, however it ends; a plug-in thread that calls later is refused.
  const std::size_t sizeBefore = mConvertedData.size();
  {
    std::lock_guard<std::mutex> lock(mSuiteMutex);
    mInConversion = true;
    mRefusal = Refusal::kNone;
    mRefusedLength = 0;
  }
  struct CloseSuiteWindow {
    ProjectConverter& converter;
    ~CloseSuiteWindow() {
      std::lock_guard<std::mutex> lock(converter.mSuiteMutex);
      converter.mInConversion = false;
    }
  };

  // The settings copy is the plug-in's from the call on; the host never
  // disposes of it.
  static_cast<void>(setupCopy.release());
  int32_t result;
  {
    CloseSuiteWindow closeWindow{*this};
    result = mModule->CallEntryPoint(inOpen ? kSelectorOpen : kSelectorSave, &record);
  }

  transferBuffer.reset();
  hostFuncs.reset();

  int32_t status = StatusForResult(result, outErrorString);
  setupData = BinaryData();

  // A project with a hole in it is no project, whatever the plug-in said:
  // what this open appended goes again.
  if (inOpen && mRefusal != Refusal::kNone) {
    mConvertedData.resize(sizeBefore);
    mDelivered.store(mConvertedData.size(), std::memory_order_relaxed);
    outErrorString = RefusalText(mRefusal, mRefusedLength);
    status = kStatusFailure;
  }
  return status;
}

int32_t ProjectConverter::NoteRefusalLocked(Refusal inRefusal, int32_t inLength, int32_t inStatus) {
  if (!mInConversion) return kStatusSuiteBadParameter;
  if (mRefusal == Refusal::kNone) {
    mRefusal = inRefusal;
    mRefusedLength = inLength;
  }
  return inStatus;
}

int32_t ProjectConverter::RefuseBufferOfPiece(int32_t inLength) {
  std::lock_guard<std::mutex> lock(mSuiteMutex);
  return NoteRefusalLocked(Refusal::kBuffer, inLength, kStatusSuiteBadParameter);
}

velmar::utility::UTF16String ProjectConverter::RefusalText(Refusal inRefusal, int32_t inLength) {
  std::string reason;
  switch (inRefusal) {
    case Refusal::kLength:
      reason = "a piece of " + std::to_string(inLength) + " bytes, outside 1 to 1024";
      break;
    case Refusal::kBuffer:
      reason = "a piece from a buffer it cannot read";
      break;
    default:
      reason = "no memory for a piece";
      break;
  }
  const std::string text = "the host could not take part of the project (" + reason + ")";
  return velmar::utility::UTF16String(text.begin(), text.end());
}

int32_t ProjectConverter::StatusForResult(int32_t inResult, velmar::utility::UTF16String& outErrorString) {
  if (inResult == kResultCancel) return kStatusCancelled;
  if (inResult < 0) {
    mModule->UpdateErrorString(inResult);
    outErrorString = mModule->GetErrorString();
    return kStatusFailure;
  }
  // Any other positive result is a success too.
  return kStatusSuccess;
}

int32_t ProjectConverter::AppendConvertedData(int32_t inLength, void* inBuffer) {
  if (inLength < 1 || inLength > kTransferBufferSize || inBuffer == nullptr) {
    std::lock_guard<std::mutex> lock(mSuiteMutex);
    return NoteRefusalLocked(inBuffer == nullptr ? Refusal::kBuffer : Refusal::kLength, inLength,
                             kStatusSuiteBadParameter);
  }

  // The bytes are the plug-in's and may fault: copied before the lock is
  // taken, so a fault there strands nothing.
  unsigned char piece[kTransferBufferSize];
  std::memcpy(piece, inBuffer, static_cast<std::size_t>(inLength));

  {
    std::lock_guard<std::mutex> lock(mSuiteMutex);
    if (!mInConversion) return kStatusSuiteBadParameter;
    try {
      // Grown by hand when full, so the new buffer takes the huge-page hint
      // before the data already received is copied into it; the copies at
      // growth add up to about the data once more. Without room for that
      // much, the string grows its own way.
      const std::size_t needed = mConvertedData.size() + static_cast<std::size_t>(inLength);
      if (needed > mConvertedData.capacity()) {
        const std::size_t most = mConvertedData.max_size();
        const std::size_t grown = mConvertedData.capacity() > most / kConvertedDataGrowth
                                      ? most
                                      : mConvertedData.capacity() * kConvertedDataGrowth;
        try {
          std::string grownData;
          grownData.reserve(std::max(needed, grown));
          HugePages::Advise(&grownData[0], grownData.capacity());
          grownData.append(mConvertedData);
          mConvertedData.swap(grownData);
        } catch (const std::bad_alloc&) {
        }
      }
      mConvertedData.append(reinterpret_cast<const char*>(piece), static_cast<std::size_t>(inLength));
      mDelivered.store(mConvertedData.size(), std::memory_order_relaxed);
    } catch (const std::bad_alloc&) {
      return NoteRefusalLocked(Refusal::kMemory, inLength, kStatusFailure);
    }
  }

  ClearTransferBuffer(inBuffer, kTransferBufferSize);

  return 0;
}

int32_t ProjectConverter::ReadSourceData(uint8_t* outMore, int32_t* outCount, void* outBuffer) {
  // Read under the lock into a buffer of the host's; the plug-in's memory
  // is written after the lock is let go.
  unsigned char piece[kTransferBufferSize];
  int32_t count = 0;
  uint8_t more = 0;
  int32_t status = 0;
  {
    std::lock_guard<std::mutex> lock(mSuiteMutex);
    if (!mInConversion) return kStatusSuiteBadParameter;
    if (mSourcePath.empty() || !mSourceStream || !mSourceStream->is_open() || !mSourceStream->good()) {
      status = kStatusSuiteNoSourceData;
    } else {
      mSourceStream->read(reinterpret_cast<char*>(piece), kTransferBufferSize);
      count = static_cast<int32_t>(mSourceStream->gcount());
      more = mSourceStream->eof() ? 0 : 1;
      mSourceRead.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
    }
  }

  ClearTransferBuffer(outBuffer, kTransferBufferSize);
  if (count > 0) std::memcpy(outBuffer, piece, static_cast<std::size_t>(count));
  *outCount = count;
  *outMore = more;
  return status;
}

void ProjectConverter::GetProgress(uint64_t& outDelivered, uint64_t& outSourceRead, uint64_t& outSourceSize) {
  outDelivered = mDelivered.load(std::memory_order_relaxed);
  outSourceRead = mSourceRead.load(std::memory_order_relaxed);
  outSourceSize = mSourceSize.load(std::memory_order_relaxed);
}

void ProjectConverter::ViewConvertedData(const char*& outBytes, uint64_t& outSize) {
  outBytes = mConvertedData.data();
  outSize = mConvertedData.size();
}

void* ProjectConverter::CopyHostFuncs() {
  void* block = CvNewPtrClear(kHostFuncsSize);
  if (block == nullptr) return nullptr;

  const void* suites = GetPluginSuitePtr();
  if (suites == nullptr) return block;

  // The table's address is not aligned within the suites record.
  const void* table = nullptr;
  std::memcpy(&table, static_cast<const unsigned char*>(suites) + kSuitesTableOffset, sizeof table);
  if (table != nullptr) std::memcpy(block, table, kHostFuncsSize);

  return block;
}

// A handle that names no converter that exists (the plug-in kept it past
// its conversion, and the converter is gone) is a bad parameter, told
// without reading through it.
extern "C" int32_t WriteProjectData(void* inConverter, int32_t inLength, void* inBuffer) {
  if (inConverter == nullptr || !ProjectConverterRegistry::IsLive(inConverter)) return kStatusSuiteBadParameter;

  ProjectConverter* converter = static_cast<ProjectConverter*>(inConverter);
  try {
    if (!Quor::IsValidAddress(inBuffer, false)) return converter->RefuseBufferOfPiece(inLength);

    return converter->AppendConvertedData(inLength, inBuffer);
  } catch (...) {
    return kStatusFailure;
  }
}

extern "C" int32_t ReadProjectData(void* inConverter, uint8_t* outMore, int32_t* outCount, void* inBuffer) {
  if (inConverter == nullptr || !ProjectConverterRegistry::IsLive(inConverter)) return kStatusSuiteBadParameter;

  try {
    if (!Quor::IsValidAddress(inBuffer, false)) return kStatusSuiteBadParameter;
    if (!Quor::IsValidAddress(outMore, false)) return kStatusSuiteBadParameter;
    if (!Quor::IsValidAddress(outCount, false)) return kStatusSuiteBadParameter;

    return static_cast<ProjectConverter*>(inConverter)->ReadSourceData(outMore, outCount, inBuffer);
  } catch (...) {
    return kStatusFailure;
  }
}

// The functions are registered as the plug-ins' suite table.
static_assert(std::is_same<decltype(&WriteProjectData), decltype(ProjectConverterSuite::WriteProjectData)>::value,
              "WriteProjectData must have the suite table's type");
static_assert(std::is_same<decltype(&ReadProjectData), decltype(ProjectConverterSuite::ReadProjectData)>::value,
              "ReadProjectData must have the suite table's type");

}  // namespace ML
