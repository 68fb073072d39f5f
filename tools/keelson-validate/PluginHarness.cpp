/*
 * Plays the host for a plug-in: loads its library, calls its entry point with hand-built records
 * and notes in a CallRecord what happened. Load must succeed first, as Call uses mEntry unchecked.
 * Setup keeps the settings the plug-in returns in mSettings, and a Convert after it passes the
 * plug-in a fresh copy. During Convert the plug-in calls back through the services record into
 * WriteProjectData or ReadProjectData, which find the running conversion by its handle. A
 * CallWatch around each Setup and Convert compares memory blocks and descriptors before and after.
 */
#include "PluginHarness.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>

#include "MemoryLedger.h"
#include "Text.h"
#include "ValidatorPlatform.h"
#include "refhost/PluginDiagnosis.h"

namespace keelsonvalidate {

namespace {

// The conversion in progress: what the converter handle points to.
struct ActiveConversion {
  CallRecord* record = nullptr;
  uint8_t* transferBuffer = nullptr;
  bool open = true;
  // Zero-based index of the piece to refuse; -1 refuses none, since an index is never below 0.
  int failWriteAt = -1;
  bool writeRefused = false;
  std::string source;  // save: the host's project
  size_t sourceOffset = 0;
};

// Guards sLive and sHandleMisuse, which all threads of the process share. sLive holds the
// addresses of conversions on Convert's stack, each only while its call runs.
std::mutex sMutex;
std::set<ActiveConversion*> sLive;
std::vector<std::string> sHandleMisuse;

// Error text of the current call, set through the host function table.
thread_local CallRecord* tCurrent = nullptr;

void NoteHandleMisuse(const char* inFunction) {
  std::lock_guard<std::mutex> lock(sMutex);
  sHandleMisuse.push_back(std::string(inFunction) + " called with a converter handle that is not valid now");
}

// Finds the conversion the handle names, or null (noting the misuse).
ActiveConversion* Lookup(void* inHandle, const char* inFunction) {
  {
    // The handle is looked up as a bare address and not read through until it is found, so a stale
    // or invented pointer can be checked. The inner block releases the lock before
    // NoteHandleMisuse takes the same mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(sMutex);
    auto* conversion = static_cast<ActiveConversion*>(inHandle);
    if (sLive.count(conversion) != 0) return conversion;
  }
  NoteHandleMisuse(inFunction);
  return nullptr;
}

// Where a piece's buffer is: the record's own buffer, a memory-library
// block of at least the transfer size, or something else.
enum class BufferKind { kRecord, kBlock, kSmallBlock, kOther };

// Asks LiveSize rather than SizeOf, so that a buffer from elsewhere is not recorded as memory
// misuse. With the 1024-byte transfer size, a 1024-byte block gives kBlock, a 512-byte one
// kSmallBlock, and a stack array or a pointer into the middle of a block kOther. Only kRecord and
// kBlock promise room for a whole transfer, which the clearing in the two suite functions relies
// on.
BufferKind Classify(const ActiveConversion& inConversion, void* inBuffer) {
  if (inBuffer == inConversion.transferBuffer) return BufferKind::kRecord;
  const uint32_t size = MemoryLedger::Get().LiveSize(inBuffer);
  if (size >= kProjectConverterTransferBufferSize) return BufferKind::kBlock;
  if (size > 0) return BufferKind::kSmallBlock;
  return BufferKind::kOther;
}

void CountBuffer(ActiveConversion& ioConversion, BufferKind inKind) {
  CallRecord& record = *ioConversion.record;
  switch (inKind) {
    case BufferKind::kRecord:
      ++record.piecesOnRecordBuffer;
      break;
    case BufferKind::kBlock:
      ++record.piecesOnBlock;
      break;
    case BufferKind::kSmallBlock:
      ++record.piecesOnSmallBlock;
      break;
    case BufferKind::kOther:
      ++record.piecesOnOtherBuffer;
      break;
  }
}

int32_t WriteProjectData(void* inConverter, int32_t inLength, void* inBuffer) {
  ActiveConversion* conversion = Lookup(inConverter, "WriteProjectData");
  if (conversion == nullptr) return -1;
  CallRecord& record = *conversion->record;
  if (!conversion->open) {
    record.violations.push_back("WriteProjectData called during a save");
    return -1;
  }
  // Noted before the checks below, so a piece rejected for its length or buffer also takes up an
  // index.
  record.pieces.push_back(inLength);
  if (conversion->writeRefused) record.violations.push_back("went on writing after the host refused a piece");
  if (inBuffer == nullptr || inLength < 1 || inLength > kProjectConverterTransferBufferSize) {
    if (inBuffer == nullptr)
      record.violations.push_back("passed a null buffer to WriteProjectData");
    else
      record.violations.push_back("passed a piece of " + std::to_string(inLength) + " bytes (1 to 1024 allowed)");
    return PROJECT_CONVERTER_SUITE_BAD_PARAMETER;
  }
  const BufferKind kind = Classify(*conversion, inBuffer);
  CountBuffer(*conversion, kind);
  // The piece just noted has index size - 1: with failWriteAt at 2, the third call is refused and
  // its bytes do not reach record.data. Pieces after it have higher indexes and are taken again,
  // but each is noted as a violation.
  if (static_cast<int>(record.pieces.size()) - 1 == conversion->failWriteAt) {
    conversion->writeRefused = true;
    return -1;  // as the host answers when it cannot take the piece
  }
  record.data.append(static_cast<const char*>(inBuffer), static_cast<size_t>(inLength));
  // The host clears the whole transfer buffer after each piece; only where
  // it knows there are 1024 bytes.
  if (kind == BufferKind::kRecord || kind == BufferKind::kBlock)
    std::memset(inBuffer, 0, kProjectConverterTransferBufferSize);
  return 0;
}

int32_t ReadProjectData(void* inConverter, uint8_t* outMore, int32_t* outCount, void* inBuffer) {
  ActiveConversion* conversion = Lookup(inConverter, "ReadProjectData");
  if (conversion == nullptr) return -1;
  CallRecord& record = *conversion->record;
  if (conversion->open) {
    record.violations.push_back("ReadProjectData called during an open");
    return -1;
  }
  ++record.reads;
  if (outMore == nullptr || outCount == nullptr || inBuffer == nullptr) {
    record.violations.push_back("passed a null pointer to ReadProjectData");
    return PROJECT_CONVERTER_SUITE_BAD_PARAMETER;
  }
  const BufferKind kind = Classify(*conversion, inBuffer);
  CountBuffer(*conversion, kind);
  // A read past the end is counted apart and is no violation; it still shows up in reads and in
  // the buffer counts.
  if (record.readToEnd) {
    ++record.readsAfterEnd;
    *outMore = 0;
    *outCount = 0;
    return PROJECT_CONVERTER_SUITE_NO_SOURCE_DATA;
  }
  // As the host's file stream delivers: a full piece keeps the flag at 1
  // even when it is the last one; the next read then gives 0 bytes and 0.
  const size_t left = conversion->source.size() - conversion->sourceOffset;
  const size_t transfer = kProjectConverterTransferBufferSize;
  const size_t piece = left < transfer ? left : transfer;
  // Cleared in full first, so that behind a short piece the buffer holds zeros and not the tail of
  // the piece before.
  if (kind == BufferKind::kRecord || kind == BufferKind::kBlock)
    std::memset(inBuffer, 0, kProjectConverterTransferBufferSize);
  std::memcpy(inBuffer, conversion->source.data() + conversion->sourceOffset, piece);
  conversion->sourceOffset += piece;
  *outCount = static_cast<int32_t>(piece);
  *outMore = piece == kProjectConverterTransferBufferSize ? 1 : 0;
  if (*outMore == 0) record.readToEnd = true;
  return 0;
}

const ProjectConverterSuite kSuite = {WriteProjectData, ReadProjectData};

int32_t AcquireSuite(const char* inName, int32_t inVersion, const void** outSuite) {
  if (outSuite == nullptr) return -1;
  *outSuite = nullptr;
  // The out pointer is already null here, so a refused request leaves no stale suite pointer
  // behind.
  if (inName == nullptr || std::strcmp(inName, PROJECT_CONVERTER_SUITE_NAME) != 0 ||
      inVersion != PROJECT_CONVERTER_SUITE_VERSION)
    return -1;
  *outSuite = &kSuite;
  return 0;
}

// Acquired suites are not counted, as the suite is a static table; the answer only tells whether
// name and version match.
int32_t ReleaseSuite(const char* inName, int32_t inVersion) {
  return inName != nullptr && std::strcmp(inName, PROJECT_CONVERTER_SUITE_NAME) == 0 &&
                 inVersion == PROJECT_CONVERTER_SUITE_VERSION
             ? 0
             : -1;
}

const ZRBasicSuite kBasicSuite = {AcquireSuite, ReleaseSuite};
const ZRBasicSuite* GetBasicSuite() { return &kBasicSuite; }

void* NewPtr(uint32_t inSize) { return MemoryLedger::Get().New(inSize, false, MemoryLedger::Owner::kPlugin); }
void* NewPtrClear(uint32_t inSize) { return MemoryLedger::Get().New(inSize, true, MemoryLedger::Owner::kPlugin); }
uint32_t GetPtrSize(void* inBlock) { return MemoryLedger::Get().SizeOf(inBlock); }
void DisposePtr(void* inBlock) { MemoryLedger::Get().Dispose(inBlock); }

void SetErrorString(const ProjectConverterChar16* inText) {
  // tCurrent is set per thread by CallWatch, so text set outside a watched call, or from another
  // thread than the calling one, is dropped.
  if (tCurrent == nullptr || inText == nullptr) return;
  std::u16string text;
  // The cap of 65536 units ends the loop when the text has no terminator within that length.
  for (size_t i = 0; inText[i] != 0 && i < 65536; ++i) text.push_back(static_cast<char16_t>(inText[i]));
  tCurrent->errorText = text;
  // The last call wins, and an empty string takes back an error text set earlier in the same call.
  tCurrent->errorTextSet = !text.empty();
}

// A fresh copy of the host function table in a block the host owns, as the
// host hands it out for each call.
void* NewHostFuncs() {
  // Zeroed, so a field not filled in below reads as zero. With the host as owner, the block is
  // left out of PluginBlocks, and a plug-in that disposes of it is recorded for misuse.
  void* block = MemoryLedger::Get().New(sizeof(ProjectConverterHostFuncs), true, MemoryLedger::Owner::kHost);
  if (block == nullptr) return nullptr;
  auto* funcs = static_cast<ProjectConverterHostFuncs*>(block);
  funcs->CvNewPtr = NewPtr;
  funcs->CvNewPtrClear = NewPtrClear;
  funcs->CvGetPtrSize = GetPtrSize;
  funcs->CvDisposePtr = DisposePtr;
  funcs->SetSDKErrorString = SetErrorString;
  return block;
}

// Counts around one call: the plug-in's blocks and the open descriptors.
class CallWatch {
 public:
  explicit CallWatch(CallRecord& ioRecord) : mRecord(ioRecord) {
    // Drops misuse left from before this call, so that Finish reports only what the call itself
    // caused.
    MemoryLedger::Get().TakeMisuse();
    mBlocksBefore = MemoryLedger::Get().PluginBlocks();
    mRecord.descriptorsBefore = CountOpenDescriptors();
    tCurrent = &mRecord;
  }
  // Has to run on every way out of a call, thrown exceptions included: there is no destructor to
  // do it, and tCurrent would go on pointing at a record that is gone.
  void Finish() {
    tCurrent = nullptr;
    mRecord.descriptorsAfter = CountOpenDescriptors();
    const size_t after = MemoryLedger::Get().PluginBlocks();
    // Kept at 0 when the plug-in released older blocks: 3 before and 1 after would otherwise wrap
    // around to a huge unsigned count.
    mRecord.blocksLeft = after > mBlocksBefore ? after - mBlocksBefore : 0;
    for (std::string& misuse : MemoryLedger::Get().TakeMisuse()) mRecord.memoryMisuse.push_back(std::move(misuse));
  }

 private:
  CallRecord& mRecord;
  size_t mBlocksBefore = 0;
};

}  // namespace

bool PluginHarness::Load(const std::string& inPath, std::string& outError) {
  void* library = LoadPluginLibrary(inPath, outError);
  if (library == nullptr) {
    outError = "cannot load: " + outError;
    return false;
  }
  mEntry = reinterpret_cast<PluginEntryFunc>(FindExport(library, PROJECT_CONVERTER_ENTRY_NAME));
  if (mEntry == nullptr) {
    // The host's words for it, with its advice when the entry point is
    // there under a C++ name, exported or not.
    outError = refhost::EntryPointAdvice(inPath);
    if (outError.empty()) outError = "exports no " PROJECT_CONVERTER_ENTRY_NAME;
    return false;
  }
  return true;
}

// Turns an exception into a flag, so the caller can first take back its blocks and handle and then
// throw outThrown itself. When outThrew is set, the returned kResultError is the harness's own and
// not an answer of the plug-in.
int32_t PluginHarness::Call(int32_t inSelector, void* ioRecord, bool& outThrew, PluginThrew& outThrown) {
  outThrew = false;
  try {
    return mEntry(inSelector, ioRecord);
  } catch (const std::exception& e) {
    // Copied here: the exception object is gone once the handler ends.
    const char* text = e.what();
    outThrown.text = text != nullptr ? std::string(text).substr(0, 4096) : std::string();
  } catch (...) {
    outThrown.text.clear();
  }
  outThrew = true;
  outThrown.selector = inSelector;
  return kResultError;
}

// Throws PluginThrew when the plug-in threw, leaving outInfo and outOverrun unset; otherwise
// outInfo is filled whatever the result code.
int32_t PluginHarness::QueryInfo(ProjectConverterInfoRec& outInfo, bool& outOverrun) {
  // The record with a guard area behind it that must stay untouched.
  constexpr size_t kGuard = 256;
  auto space = std::make_unique<unsigned char[]>(sizeof(ProjectConverterInfoRec) + kGuard);
  std::memset(space.get(), 0, sizeof(ProjectConverterInfoRec));
  std::memset(space.get() + sizeof(ProjectConverterInfoRec), 0xA5, kGuard);
  bool threw = false;
  PluginThrew thrown;
  const int32_t result = Call(kSelectorGetInfo, space.get(), threw, thrown);
  if (threw) throw thrown;
  std::memcpy(&outInfo, space.get(), sizeof outInfo);
  outOverrun = false;
  // A single changed guard byte is enough: a 0 written just behind the record differs from 0xA5
  // and sets the flag. Writes beyond the 256 guard bytes are not looked for.
  for (size_t i = 0; i < kGuard; ++i) outOverrun |= space[sizeof(ProjectConverterInfoRec) + i] != 0xA5;
  return result;
}

CallRecord PluginHarness::Setup(bool inOpen, const std::string& inFilePath) {
  CallRecord record;
  const std::u16string path = WideFromPath(inFilePath);
  ProjectConverterServicesRec services{};
  services.getBasicSuite = GetBasicSuite;
  ProjectConverterSetupRec setup{};
  setup.filePath = reinterpret_cast<const ProjectConverterChar16*>(path.c_str());
  setup.services = &services;
  setup.languageID = 1033;

  // The watch starts before the function table is made; the table is the host's, so it does not
  // disturb the count.
  CallWatch watch(record);
  services.hostFuncs = NewHostFuncs();
  bool threw = false;
  PluginThrew thrown;
  record.result = Call(inOpen ? kSelectorOpenSetup : kSelectorSaveSetup, &setup, threw, thrown);
  // The table lives for this one call, and is released before a caught exception is thrown on.
  MemoryLedger::Get().DisposeAsHost(services.hostFuncs);
  if (threw) {
    watch.Finish();
    throw thrown;
  }

  void* block = setup.setupData;
  const bool success = record.result == kResultSuccess || record.result > kResultCancel;
  if (block != nullptr) {
    // Checked before the size, because LiveSize answers 0 for a dead block too. Past this point a
    // size of 0 can only mean a live block that was requested with 0 bytes.
    if (!MemoryLedger::Get().IsLive(block)) {
      record.memoryMisuse.push_back("handed back a settings block that is no live memory-library block");
    } else if (success) {
      const uint32_t size = MemoryLedger::Get().LiveSize(block);
      if (size == 0) {
        record.memoryMisuse.push_back(
            "handed back a settings block of 0 bytes, which the host neither keeps nor frees");
      } else {
        // Copied by size, so settings with zero bytes inside survive. A Setup that returns no
        // usable block leaves the earlier mSettings in place.
        mSettings.assign(static_cast<const char*>(block), size);
        record.settingsReturned = true;
        MemoryLedger::Get().SetOwner(block, MemoryLedger::Owner::kHost);
        // Released before Finish counts, so settings handed over properly do not appear in
        // blocksLeft.
        MemoryLedger::Get().DisposeAsHost(block);
      }
    }
    // After a cancel or a failure the host ignores the block: it stays the
    // plug-in's, and counts as left behind below.
  }
  watch.Finish();
  return record;
}

CallRecord PluginHarness::Convert(bool inOpen, const std::string& inFilePath, const std::string& inHostProject,
                                  const ConvertOptions& inOptions) {
  CallRecord record;
  const std::u16string path = WideFromPath(inFilePath);
  ProjectConverterServicesRec services{};
  services.getBasicSuite = GetBasicSuite;
  auto transferBuffer = std::make_unique<uint8_t[]>(kProjectConverterTransferBufferSize);

  ActiveConversion conversion;
  conversion.record = &record;
  // The same address goes into the convert record below; Classify compares against it to recognise
  // the record's own buffer.
  conversion.transferBuffer = transferBuffer.get();
  conversion.open = inOpen;
  conversion.failWriteAt = inOptions.failWriteAt;
  conversion.source = inHostProject;

  ProjectConverterConvertRec convert{};
  convert.converter = &conversion;
  convert.filePath = reinterpret_cast<const ProjectConverterChar16*>(path.c_str());
  convert.transferBuffer = transferBuffer.get();
  convert.transferBufferSize = kProjectConverterTransferBufferSize;
  convert.services = &services;
  convert.languageID = 1033;
  convert.allowUI = 0;
  std::strncpy(convert.guidText,
               inOpen ? "00000000-0000-0000-0000-000000000000" : "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
               sizeof convert.guidText);

  // The baseline is taken before the settings copy is made. As that copy belongs to the plug-in,
  // one it does not dispose of adds 1 to blocksLeft.
  CallWatch watch(record);
  services.hostFuncs = NewHostFuncs();
  void* settingsCopy = nullptr;
  if (!mSettings.empty()) {
    // The plug-in's from the moment the call starts.
    settingsCopy =
        MemoryLedger::Get().New(static_cast<uint32_t>(mSettings.size()), false, MemoryLedger::Owner::kPlugin);
    // A new copy for each call, so whatever the plug-in changes in it does not reach mSettings or
    // a later Convert.
    if (settingsCopy != nullptr) std::memcpy(settingsCopy, mSettings.data(), mSettings.size());
    convert.setupData = settingsCopy;
  }
  {
    // From here on Lookup accepts the handle. The lock is held for the insert alone, as the
    // callbacks made during the call take the same mutex.
    std::lock_guard<std::mutex> lock(sMutex);
    sLive.insert(&conversion);
  }
  bool threw = false;
  PluginThrew thrown;
  record.result = Call(inOpen ? kSelectorOpen : kSelectorSave, &convert, threw, thrown);
  {
    // The handle dies with the call, also when the call threw.
    std::lock_guard<std::mutex> lock(sMutex);
    sLive.erase(&conversion);
  }
  MemoryLedger::Get().DisposeAsHost(services.hostFuncs);
  // Tells a forgotten settings copy apart from other blocks left behind, which blocksLeft only
  // gives as a total.
  record.settingsCopyLeft = settingsCopy != nullptr && MemoryLedger::Get().IsLive(settingsCopy);
  watch.Finish();
  // Thrown only after the handle, the table and the watch are done with; the record is lost in
  // that case.
  if (threw) throw thrown;
  return record;
}

// Returns a copy and clears nothing, unlike TakeMisuse, so the list covers the whole process so
// far and a second call repeats the earlier entries.
std::vector<std::string> PluginHarness::HandleMisuse() {
  std::lock_guard<std::mutex> lock(sMutex);
  return sHandleMisuse;
}

}  // namespace keelsonvalidate
