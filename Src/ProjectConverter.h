#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <atomic>

#include "Keelson/IConversionProgress.h"
#include "Keelson/IConvertedDataView.h"
#include "Keelson/IProjectConverter.h"
#include "ProjectConverterModule.h"
#include "Quor/Implements.h"
#include "Quor/InterfaceRef.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// Drives one module's plug-in through opens and saves. Its address is the
// converter handle in the plug-in's conversion record, which the plug-in
// passes back to every suite function it calls. One operation at a time.
// The suite's work is taken only while the conversion selector runs, from
// any plug-in thread, one call at a time (mSuiteMutex); calls outside it
// are refused and change nothing.
class ProjectConverter;

using ProjectConverterBase =
    Quor::Implements<ProjectConverter, Quor::Faces<IProjectConverter, IConversionProgress, IConvertedDataView>,
                     Quor::Answer<IProjectConverter>, Quor::Answer<ProjectConverter>, Quor::Answer<IConversionProgress>,
                     Quor::Answer<IConvertedDataView>, Quor::Answer<Quor::QuorUnknown, IProjectConverter>>;

class ProjectConverter : public ProjectConverterBase {
 public:
  static constexpr velmar::utility::Guid kIID{0x8C975B24, 0x8E71, 0x43BE, 0x84, 0xBD, 0x84,
                                              0x6E,       0xC2,   0x95,   0x22, 0x55};

  // Takes inModule; gives the only reference to a new converter for it.
  static IProjectConverterRef Create(ProjectConverterModuleRef inModule);

  ~ProjectConverter() override;

  int32_t OpenProject(void* inContext, const velmar::utility::UTF16String& inFilePath,
                      velmar::utility::UTF16String& outErrorString, bool inSilent) override;
  void GetConvertedData(std::string& outData) override;
  int32_t SaveProject(void* inContext, const velmar::utility::UTF16String& inFilePath,
                      const velmar::utility::UTF16String& inSourcePath, velmar::utility::UTF16String& outErrorString,
                      const velmar::utility::Guid& inGuid, bool inSilent) override;
  int32_t GetPriority() override;
  // IConversionProgress: counts kept as the suite works, read from any thread.
  void GetProgress(uint64_t& outDelivered, uint64_t& outSourceRead, uint64_t& outSourceSize) override;
  // IConvertedDataView
  void ViewConvertedData(const char*& outBytes, uint64_t& outSize) override;
  // Gives a reference to the IProjectConverter face.
  virtual IProjectConverterRef GetProjectConverter();

  int32_t RunSetup(void* inContext, const velmar::utility::UTF16String& inFilePath, bool inOpen,
                   velmar::utility::UTF16String& outErrorString);
  int32_t RunConversion(bool inOpen, const velmar::utility::UTF16String& inFilePath,
                        velmar::utility::UTF16String& outErrorString, const velmar::utility::Guid& inGuid,
                        bool inSilent);
  // The suite's work, on behalf of the plug-in.
  int32_t AppendConvertedData(int32_t inLength, void* inBuffer);
  int32_t ReadSourceData(uint8_t* outMore, int32_t* outCount, void* outBuffer);
  // A piece the suite refused before it reached AppendConvertedData (a
  // buffer that fails the validity test). The suite's status.
  int32_t RefuseBufferOfPiece(int32_t inLength);

  // Why a piece of the conversion in progress was refused.
  enum class Refusal { kNone, kLength, kBuffer, kMemory };

 private:
  ProjectConverter();
  // The status of an operation whose setup step or conversion gave
  // inResult: kStatusCancelled, kStatusFailure with the plug-in's error
  // text in outErrorString, or kStatusSuccess. Shared by both steps.
  int32_t StatusForResult(int32_t inResult, velmar::utility::UTF16String& outErrorString);
  // A 96-byte memory-library copy of the host's function table, or null.
  static void* CopyHostFuncs();

  // Under mSuiteMutex: notes the first refusal of the conversion in
  // progress; the status to give the plug-in.
  int32_t NoteRefusalLocked(Refusal inRefusal, int32_t inLength, int32_t inStatus);
  // The error text of a refused piece.
  static velmar::utility::UTF16String RefusalText(Refusal inRefusal, int32_t inLength);

  ProjectConverterModuleRef mModule;
  // Taken by every suite call, and to open and close the window in which
  // they are taken. Never held while plug-in memory is read or written.
  std::mutex mSuiteMutex;
  bool mInConversion = false;
  Refusal mRefusal = Refusal::kNone;
  int32_t mRefusedLength = 0;
  std::string mConvertedData;
  velmar::utility::UTF16String mSourcePath;
  std::unique_ptr<std::ifstream> mSourceStream;
  std::atomic<uint64_t> mDelivered{0};
  std::atomic<uint64_t> mSourceRead{0};
  std::atomic<uint64_t> mSourceSize{0};
};

// The converter suite's functions, as registered with the suite registry.
extern "C" int32_t WriteProjectData(void* inConverter, int32_t inLength, void* inBuffer);
extern "C" int32_t ReadProjectData(void* inConverter, uint8_t* outMore, int32_t* outCount, void* inBuffer);

}  // namespace ML
