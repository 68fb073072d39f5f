/*
 * Runs project conversions through the converter modules a plug-in scan finds, with one runtime
 * per process. Scan() replaces the offered list under the exclusive side of offerMutex; Open() and
 * Save() hold its shared side for their whole run, pick a module by extension or by the converter
 * given, and pass it to State::Run(). Run() builds the order, takes the module's lock, sets a
 * save's old destination aside, runs the plug-in in this process or another, and turns the outcome
 * into a ConversionResult. Progress and cancellation work from other threads meanwhile.
 */
#include "refhost/Runtime.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "Keelson/IConversionProgress.h"
#include "Keelson/IProjectConverter.h"
#include "Keelson/IProjectConverterFactory.h"
#include "Keelson/IProjectConverterSettings.h"
#include "ML/PluginSupport.h"
#include "Quor/RegistryKey.h"
#include "Quor/Services.h"
#include "refhost/ConversionCall.h"
#include "refhost/DestinationGuard.h"
#include "refhost/FaultNames.h"
#include "refhost/FileIdentity.h"
#include "refhost/Host.h"
#include "refhost/IsolatedConversion.h"
#include "refhost/OutputFile.h"
#include "refhost/PluginCrashes.h"
#include "refhost/TextConversion.h"
#include "velmar/utility/Guid.h"

namespace refhost {

namespace fs = std::filesystem;
using velmar::utility::UTF16String;

namespace {

// The one runtime of the process.
std::atomic<bool> sRuntimeLives{false};

// The module's form of a path: UTF-16 without loss. False when the name
// has none (an embedded NUL on POSIX cannot reach here).
bool ModulePath(const fs::path& inPath, UTF16String& outPath) {
  return NativePathToUTF16(NativeFromPath(inPath), outPath);
}

std::string Text(const UTF16String& inText) { return ToUTF8(inText); }

// The module's extension comparison: A-Z taken as a-z, nothing else folded,
// the extension found anywhere in the text.
bool ContainsExtension(const UTF16String& inText, const UTF16String& inExtension) {
  // 'A' (0x41) becomes 'a' (0x61); letters outside A-Z, accented ones included, must match
  // exactly.
  auto fold = [](char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 0x20) : c; };
  if (inExtension.empty() || inExtension.size() > inText.size()) return false;
  // Tries each start that leaves room for the whole extension. It is a plain substring search, so
  // "kee" also matches a text that lists only "*.keep".
  for (size_t start = 0; start + inExtension.size() <= inText.size(); ++start) {
    size_t i = 0;
    while (i < inExtension.size() && fold(inText[start + i]) == fold(inExtension[i])) ++i;
    if (i == inExtension.size()) return true;
  }
  return false;
}

velmar::utility::Guid RandomGuid() {
  std::random_device random;
  velmar::utility::Guid guid;
  guid.mData1 = random();
  guid.mData2 = static_cast<uint16_t>(random());
  // Marks the GUID as random (version 4) with the standard variant: 0xABCD becomes 0x4BCD here,
  // and below a first byte of 0xFF becomes 0xBF.
  guid.mData3 = static_cast<uint16_t>((random() & 0x0FFF) | 0x4000);
  for (uint8_t& b : guid.mData4) b = static_cast<uint8_t>(random());
  guid.mData4[0] = static_cast<uint8_t>((guid.mData4[0] & 0x3F) | 0x80);
  return guid;
}

// The importer's extension of a filter pair: the text between its first
// "(" and its first ")", both looked for past the pair's NULs (a ")"
// before the "(" takes the rest of the pair), without its first two
// characters when it holds "*.", a to z made A to Z.
std::optional<std::string> ImporterExtension(const std::string& inFilter) {
  // "Demo (*.dmo)" has "(" at 5 and ")" at 11, so the five characters "*.dmo" are taken, cut to
  // "dmo" and returned as "DMO". A missing bracket gives no extension at all, which differs from
  // an empty one.
  const size_t open = inFilter.find('(');
  const size_t close = inFilter.find(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::string text = inFilter.substr(open + 1, close < open ? std::string::npos : close - open - 1);
  // The first two characters go wherever the "*." stands, and only once: "*.a;*.b" ends as
  // "A;*.B", and "a;*.b" as "*.B".
  if (text.find("*.") != std::string::npos) text.erase(0, 2);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return text;
}

// The words end up in the crash message. A step without words gives an empty text rather than
// null, so the caller can append it unchecked.
const char* StepWords(ConversionStep inStep) {
  switch (inStep) {
    case ConversionStep::kOpenSetup:
      return "open setup";
    case ConversionStep::kOpen:
      return "open";
    case ConversionStep::kSaveSetup:
      return "save setup";
    case ConversionStep::kSave:
      return "save";
    case ConversionStep::kNone:
    default:
      return "";
  }
}

// A save's result decides what becomes of the destination's old file:
// kept aside until now, it is dropped after a success that left a file
// there, and put back after anything else.
void SettleDestination(DestinationGuard& ioGuard, ConversionResult& ioResult) {
  // Only a completed commit returns early. Everything else reaches Restore(), including a success
  // turned into a failure just above it. A failed restore adds its reason to the message and
  // leaves the result's kind as it was.
  std::string error;
  if (ioResult.kind == ResultKind::kSucceeded) {
    if (!ioGuard.Written()) {
      ioResult.kind = ResultKind::kFailed;
      ioResult.message = "the plug-in reported success but wrote no file";
    } else if (!ioGuard.Commit(error)) {
      ioResult.kind = ResultKind::kHostError;
      ioResult.message = error;
    } else {
      return;
    }
  }
  if (!ioGuard.Restore(error)) ioResult.message += "; " + error;
}

// Calls the application's progress handler from a thread of its own, at
// most every 100 ms and when something changed, and once more at the end
// when the last figures are new; the conversion's thread never waits on
// the handler but at the end.
class ProgressWatch {
 public:
  using Reader = std::function<void(Progress&)>;
  // The handler is kept by reference and must outlive the watch. An empty handler starts no
  // thread, and Stop() then has nothing to do. The thread starts in the constructor's body, once
  // the mutex, the condition variable and mDone exist.
  ProgressWatch(const ProgressHandler& inHandler, Direction inDirection, Reader inReader)
      : mHandler(inHandler), mDirection(inDirection), mReader(std::move(inReader)) {
    if (mHandler) mThread = std::thread([this] { Watch(); });
  }
  // Covers the paths that leave by an exception: destroying a thread that is still joinable would
  // end the process.
  ~ProgressWatch() { Stop(); }
  // May be called more than once: after the join the thread is no longer joinable, so the
  // destructor's call after an explicit one returns at once. It waits for a handler call in
  // progress and for the final reading.
  void Stop() {
    if (!mThread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      // Set under the mutex so that the watching thread cannot test mDone, miss the change and
      // then sleep through the notification.
      mDone = true;
    }
    mWake.notify_all();
    mThread.join();
  }

 private:
  void Watch() {
    const auto started = std::chrono::steady_clock::now();
    Progress last;
    // Makes the first round report even when all figures are still zero.
    bool any = false;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      // Returns true once mDone is set, otherwise false after 100 ms. The figures are read after
      // this, so the round that sees the end still picks up what changed since the previous one.
      const bool done = mWake.wait_for(lock, std::chrono::milliseconds(100), [this] { return mDone; });
      Progress now;
      now.direction = mDirection;
      mReader(now);
      // Never backwards: figures read a moment apart from two sources
      // (the process's report, the bytes taken back) keep their order.
      now.bytesReceived = std::max(now.bytesReceived, last.bytesReceived);
      now.sourceRead = std::max(now.sourceRead, last.sourceRead);
      // 50 of 200 bytes read gives 0.25, and the cap holds it at 1 when more is read than the size
      // promised. Should the size then grow to 400, the new 0.125 is dropped and 0.25 stays.
      if (now.sourceSize > 0) now.fraction = std::min(1.0, double(now.sourceRead) / double(now.sourceSize));
      if (now.fraction < last.fraction) now.fraction = last.fraction;
      now.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // Elapsed time is left out on purpose: it differs in each round and would make every one of
      // them count as a change.
      const bool changed = !any || now.bytesReceived != last.bytesReceived || now.sourceRead != last.sourceRead ||
                           now.sourceSize != last.sourceSize;
      if (changed) {
        // The handler runs without the mutex, so Stop() can set mDone while a slow handler is
        // still busy. The loop then sees it at the next wait without sleeping.
        lock.unlock();
        mHandler(now);
        lock.lock();
        last = now;
        any = true;
      }
      if (done) return;
    }
  }

  const ProgressHandler& mHandler;
  Direction mDirection;
  Reader mReader;
  std::mutex mMutex;
  std::condition_variable mWake;
  bool mDone = false;
  std::thread mThread;
};

}  // namespace

// The mutex guards all the other fields. running points to a local object of RunIsolated(), which
// sets and clears it under this mutex, so it may be used only while the mutex is held.
struct Cancellation::State {
  std::mutex mutex;
  bool cancelled = false;
  bool inProcess = false;                 // an in-process conversion runs with it
  IsolatedConversion* running = nullptr;  // the isolated conversion it runs with
};

Cancellation::Cancellation() : mState(std::make_shared<State>()) {}

// A refusal leaves the cancelled flag untouched. Otherwise the flag is set for good: an isolated
// conversion that starts later with the same object is cancelled before it runs. The running
// conversion is told while the mutex is held, so RunIsolated() cannot clear the pointer and
// destroy the object in between.
bool Cancellation::Cancel(std::string* outWhy) {
  std::lock_guard<std::mutex> lock(mState->mutex);
  if (mState->inProcess) {
    if (outWhy != nullptr)
      *outWhy =
          "an in-process conversion cannot be cancelled: its plug-in code runs on the "
          "application's own thread";
    return false;
  }
  mState->cancelled = true;
  if (mState->running != nullptr) mState->running->Cancel();
  return true;
}

// Tells whether a cancel was accepted, not whether the conversion has already stopped.
bool Cancellation::Cancelled() const {
  std::lock_guard<std::mutex> lock(mState->mutex);
  return mState->cancelled;
}

// One converter module the runtime offers, with the converters it makes.
struct OfferedModule {
  ML::IProjectConverterModuleRef module;
  velmar::utility::Guid factoryID;
  Quor::RegistryKey properties;  // what a plug-in host process makes the module from
  std::string path;              // the system's form
  uint64_t fileSize = 0;
  int64_t modifiedNanoseconds = 0;
  // Copied into both ConverterInfo records, which is how Find() gets from a converter the
  // application hands back to its module.
  uint64_t id = 0;
  // Both are filled in even when the module can do only one of the two; CanOpen() and CanSave()
  // decide which one counts.
  ConverterInfo open, save;
};

struct Runtime::State {
  std::unique_ptr<refhost::Host> host;
  ConversionMode mode = ConversionMode::kIsolated;
  bool headless = false;
  std::vector<fs::path> folders;
  fs::path cacheFile;
  // A scan changes the offer; conversions read it. A scan waits for the
  // conversions running, conversions for a scan.
  mutable std::shared_mutex offerMutex;
  // Scan() replaces the whole vector, so a pointer or reference to an element is good only while
  // offerMutex is held.
  std::vector<OfferedModule> offered;   // the last scan's converter modules, in scan order
  std::map<const void*, uint64_t> ids;  // a module's id, kept across scans
  uint64_t nextID = 1;
  // One lock per module: conversions through one module never overlap.
  std::mutex moduleLocksMutex;
  // Entries are made on first use and not erased, so the reference ModuleLock() returns stays
  // valid after moduleLocksMutex is released.
  std::map<uint64_t, std::unique_ptr<std::mutex>> moduleLocks;

  std::mutex& ModuleLock(uint64_t inID) {
    std::lock_guard<std::mutex> lock(moduleLocksMutex);
    std::unique_ptr<std::mutex>& mutex = moduleLocks[inID];
    if (!mutex) mutex = std::make_unique<std::mutex>();
    return *mutex;
  }

  // Null when the last scan no longer offers a module with this id. The caller holds offerMutex
  // for as long as it uses the result.
  const OfferedModule* Find(uint64_t inID) const {
    for (const OfferedModule& module : offered)
      if (module.id == inID) return &module;
    return nullptr;
  }

  Candidates Choose(const UTF16String& inExtension, Direction inDirection, int32_t inPriorityLimit) const;
  // The module a conversion of inFile goes through: the one given, or the
  // one the rule takes. Null, with ioResult saying why, when there is none.
  const OfferedModule* Pick(const fs::path& inFile, Direction inDirection,
                            const std::optional<ConverterInfo>& inConverter, int32_t inPriorityLimit,
                            ConversionResult& ioResult) const;
  // The conversion's common request fields.
  struct Control {
    bool silent = false;
    double timeLimitSeconds = 0;
    // Must point to a handler, though that handler may be empty: both ways of running a conversion
    // dereference it without a check.
    const ProgressHandler* progress = nullptr;
    std::shared_ptr<Cancellation> cancellation;
  };
  ConversionResult Run(const OfferedModule& inModule, Direction inDirection, const fs::path& inFile,
                       const fs::path& inSource, const SaveRequest* inSave, const Control& inControl);
  // The plug-in's code, in this process or in a plug-in host process.
  ConversionOutcome RunInProcess(const OfferedModule& inModule, const ConversionOrder& inOrder,
                                 const Control& inControl);
  ConversionOutcome RunIsolated(const OfferedModule& inModule, const ConversionOrder& inOrder,
                                const Control& inControl);
};

Runtime::Runtime(std::unique_ptr<State> inState) : mState(std::move(inState)) {}

// The flag is claimed in one atomic step, so of two threads calling at once only one goes on and
// the other gets null. A start that fails inside the try block gives the flag back, and Create()
// can then be called again.
std::unique_ptr<Runtime> Runtime::Create(const RuntimeOptions& inOptions, std::string& outError) {
  bool expected = false;
  if (!sRuntimeLives.compare_exchange_strong(expected, true)) {
    outError = "a Keelson runtime already runs in this process; there is one per process, to be shared";
    return nullptr;
  }
  HostOptions options;
  for (const fs::path& folder : inOptions.pluginFolders) options.pluginFolders.push_back(NativeFromPath(folder));
  options.cache = inOptions.cache == RuntimeOptions::Cache::kNone   ? CacheChoice::kNone
                  : inOptions.cache == RuntimeOptions::Cache::kFile ? CacheChoice::kFile
                                                                    : CacheChoice::kDefault;
  options.cacheFile = NativeFromPath(inOptions.cacheFile);
  options.headless = inOptions.headless;
  options.inProcessScan = inOptions.inProcessScan;
  options.scanners = inOptions.scanners;
  options.probeTimeLimitSeconds = inOptions.probeTimeLimitSeconds;
  options.rescanFailed = inOptions.rescanFailed;
  auto state = std::make_unique<State>();
  state->mode = inOptions.conversionMode;
  state->headless = inOptions.headless;
  try {
    state->host = std::make_unique<refhost::Host>(options);
    state->host->Initialize();
    // Asked for here so that a module that registered no converter factory fails the creation, not
    // the first conversion.
    state->host->Factory();
  } catch (const std::exception& e) {
    // The host is torn down before the flag is given back; the other way round, a second Create()
    // could start a host while this one is still stopping.
    state.reset();
    sRuntimeLives.store(false);
    outError = std::string("the Keelson module did not start: ") + e.what();
    return nullptr;
  } catch (...) {
    state.reset();
    sRuntimeLives.store(false);
    outError = "the Keelson module did not start";
    return nullptr;
  }
  for (const std::string& folder : state->host->PluginFolders()) state->folders.push_back(PathFromNative(folder));
  // With the cache switched off the path stays empty, and CacheFile() returns it so.
  if (!state->host->CacheFile().empty()) state->cacheFile = PathFromNative(state->host->CacheFile());
  return std::unique_ptr<Runtime>(new Runtime(std::move(state)));
}

Runtime::~Runtime() {
  {
    // Waits for the scan or the conversions that hold the lock. It cannot stop a call that arrives
    // later, so the caller must make sure that none does.
    std::unique_lock<std::shared_mutex> lock(mState->offerMutex);
    mState->offered.clear();
  }
  // Goes after the offered modules, whose references are to be released while the host libraries
  // still run. The process-wide flag is cleared last, for the same reason as in Create().
  mState->host.reset();
  mState.reset();
  sRuntimeLives.store(false);
}

const std::vector<fs::path>& Runtime::PluginFolders() const { return mState->folders; }

const fs::path& Runtime::CacheFile() const { return mState->cacheFile; }

ConversionMode Runtime::Mode() const { return mState->mode; }

refhost::Host& Runtime::Host() { return *mState->host; }

// Builds the new offer in a local vector and puts it in place only at the end, so an exception on
// the way leaves the previous offer standing. Each finding goes into the report, but only a
// working converter is offered. A scan that returns false still delivers what it found, with its
// error added to the warnings.
ScanReport Runtime::Scan() {
  std::unique_lock<std::shared_mutex> lock(mState->offerMutex);
  ScanFindings findings;
  std::string error;
  const bool scanned = mState->host->Scan(findings, error);
  ScanReport report;
  std::vector<OfferedModule> offered;
  for (const PluginFinding& finding : findings.plugins) {
    PluginReport plugin;
    plugin.path = PathFromNative(finding.path);
    plugin.state = finding.state;
    plugin.reason = finding.reason;
    plugin.fromCache = finding.fromCache;
    if (finding.module) {
      OfferedModule module;
      module.module = finding.module;
      module.factoryID = finding.factoryID;
      module.properties = finding.properties;
      module.path = finding.path;
      module.fileSize = finding.fileSize;
      module.modifiedNanoseconds = finding.modifiedNanoseconds;
      // A module object met in an earlier scan keeps its id, so a ConverterInfo the application
      // kept from that scan still leads to it.
      auto id = mState->ids.find(finding.module.get());
      if (id == mState->ids.end()) id = mState->ids.emplace(finding.module.get(), mState->nextID++).first;
      module.id = id->second;
      // One pass for each direction: the same questions are put to the module with kCanOpen, then
      // with kCanSave.
      for (ConverterInfo* info : {&module.open, &module.save}) {
        const bool open = info == &module.open;
        const int32_t kind = open ? ML::kCanOpen : ML::kCanSave;
        ML::IProjectConverterModule& m = *finding.module;
        info->plugin = plugin.path;
        info->fileSize = module.fileSize;
        info->modifiedNanoseconds = module.modifiedNanoseconds;
        info->direction = open ? Direction::kOpen : Direction::kSave;
        info->displayName = Text(m.GetDisplayName(kind));
        const UTF16String filter = m.GetFileFilterString(kind);
        // The filter is a NUL-separated pair: "Demo (*.dmo)", NUL, "*.dmo" gives "Demo (*.dmo)" as
        // the description. Without a NUL the whole text is taken.
        info->formatDescription = Text(filter.substr(0, filter.find(u'\0')));
        info->extensions = Text(m.GetSupportedExtensions(kind));
        // Keeps the NULs inside the string; ImportableFileTypes() and ImporterExtension() work on
        // the full pair.
        info->fileFilter = Text(filter);
        if (open) info->importerExtension = ImporterExtension(info->fileFilter);
        info->priority = open ? m.GetPriority() : 0;
        info->hasSetup = open ? m.OpenHasSetup() : m.SaveHasSetup();
        info->id = module.id;
      }
      plugin.hasModule = true;
      plugin.canOpen = finding.module->CanOpen();
      plugin.canSave = finding.module->CanSave();
      plugin.open = module.open;
      plugin.save = module.save;
      // A module in any other state still shows its open and save details in the report, but no
      // conversion can choose it.
      if (finding.state == PluginState::kConverter) {
        if (plugin.canOpen) plugin.converters.push_back(module.open);
        if (plugin.canSave) plugin.converters.push_back(module.save);
        // Moved from last, after the report has copied both ConverterInfo records.
        offered.push_back(std::move(module));
      }
    }
    report.plugins.push_back(std::move(plugin));
  }
  // Safe to replace because the exclusive lock means that no conversion holds a pointer into the
  // old vector. The logging below needs only local data and runs after the unlock.
  mState->offered = std::move(offered);
  report.warnings = findings.warnings;
  lock.unlock();

  // A folder that cannot be read stops no scan: the others are scanned.
  if (!scanned) {
    Log({LogLevel::kWarning, LogTopic::kScan, error, {}});
    report.warnings.push_back(error);
  }
  for (const std::string& warning : findings.warnings) Log({LogLevel::kWarning, LogTopic::kCache, warning, {}});
  // A plug-in that failed is said once, when it is first met.
  for (const PluginFinding& finding : findings.plugins) {
    if (finding.fromCache || !IsPluginFailure(finding.state)) continue;
    Log({LogLevel::kWarning, LogTopic::kScan,
         (finding.state == PluginState::kCannotLoad ? "cannot load plug-in " + finding.path + ": "
                                                    : "plug-in " + finding.path + " failed: ") +
             finding.reason,
         finding.path});
  }
  return report;
}

// Returns copies in scan order that outlive the lock. A later scan may withdraw a converter that
// the caller still holds; Pick() finds that out by its id.
std::vector<ConverterInfo> Runtime::Converters(Direction inDirection) const {
  std::shared_lock<std::shared_mutex> lock(mState->offerMutex);
  std::vector<ConverterInfo> converters;
  for (const OfferedModule& module : mState->offered) {
    const bool can = inDirection == Direction::kOpen ? module.module->CanOpen() : module.module->CanSave();
    if (can) converters.push_back(inDirection == Direction::kOpen ? module.open : module.save);
  }
  return converters;
}

// The one place where the choice is made, shared by Pick() and FindCandidates(), so what the
// application is told matches what a conversion does. Matches over the priority limit are recorded
// too, marked as such, and rule and reason put the decision into words. The caller must hold
// offerMutex.
Candidates Runtime::State::Choose(const UTF16String& inExtension, Direction inDirection,
                                  int32_t inPriorityLimit) const {
  const bool save = inDirection == Direction::kSave;
  Candidates found;
  found.extension = Text(inExtension);
  const std::string limit = std::to_string(inPriorityLimit);
  found.rule = save ? "the first save converter in scan order whose save extensions hold \"" + found.extension +
                          "\" (anywhere in the text, letters A-Z taken as a-z); saving has no priority"
                    : "among the converters whose open extensions hold \"" + found.extension +
                          "\" (anywhere in the text, letters A-Z taken as a-z), the highest priority below " + limit +
                          " wins; on a tie, the one scanned first";
  // The module's own rule: with any converter that can open, every module
  // takes part by its open extension text, even one whose open capability
  // was dropped.
  bool anyOpener = false;
  for (const OfferedModule& module : offered) anyOpener = anyOpener || module.module->CanOpen();
  // The starting value is not compared with anything: the first match under the limit is taken
  // whatever its priority, even a negative one. Only a strictly higher priority replaces it. With
  // a limit of 10 and priorities 5, 12, 5 and 7, all four are listed, 12 is over the limit, and
  // index 3 wins; without the 7, index 0 would.
  int32_t best = 0;
  for (const OfferedModule& module : offered) {
    if (save ? !module.module->CanSave() : !anyOpener) continue;
    if (inExtension.empty() ||
        !ContainsExtension(module.module->GetSupportedExtensions(save ? ML::kCanSave : ML::kCanOpen), inExtension))
      continue;
    // The limit itself is excluded: a priority of 10 does not pass a limit of 10. A save passes
    // whatever the limit is.
    Candidate candidate{save ? module.save : module.open, save || module.open.priority < inPriorityLimit};
    found.matches.push_back(candidate);
    if (!candidate.underLimit) continue;
    const int index = static_cast<int>(found.matches.size()) - 1;
    // Saving takes the first match in scan order and only lists the later ones.
    if (save) {
      if (found.chosen < 0) found.chosen = index;
    } else if (found.chosen < 0 || candidate.converter.priority > best) {
      found.chosen = index;
      best = candidate.converter.priority;
    }
  }
  // The empty extension is tested first because it leaves matches empty too and would otherwise
  // get the wrong reason. The last case can only be an open, since any save match is chosen.
  if (found.chosen < 0) {
    if (inExtension.empty())
      found.reason = "the file name has no extension";
    else if (found.matches.empty())
      found.reason =
          "no converter lists \"" + found.extension + "\" in its " + (save ? "save" : "open") + " extensions";
    else
      found.reason = "every converter that lists it has a priority of " + limit + " or more";
  }
  return found;
}

// Writes to ioResult only on failure. The caller must hold offerMutex from before the call until
// it is done with the module, which points into the offered list.
const OfferedModule* Runtime::State::Pick(const fs::path& inFile, Direction inDirection,
                                          const std::optional<ConverterInfo>& inConverter, int32_t inPriorityLimit,
                                          ConversionResult& ioResult) const {
  const bool save = inDirection == Direction::kSave;
  const OfferedModule* module = nullptr;
  if (inConverter) {
    // Both directions of a module share one id, so Find() alone would accept an open converter for
    // a save.
    if (inConverter->direction != inDirection) {
      ioResult.kind = ResultKind::kHostError;
      ioResult.message =
          std::string("the converter given ") + (save ? "opens; it cannot save" : "saves; it cannot open");
      return nullptr;
    }
    module = Find(inConverter->id);
  } else {
    UTF16String path;
    ModulePath(inFile, path);
    const Candidates found = Choose(Quor::PathUtils::GetExtensionPart(path), inDirection, inPriorityLimit);
    if (found.chosen < 0) {
      ioResult.kind = ResultKind::kNoConverter;
      ioResult.message = std::string(save ? "no converter saves " : "no converter opens ") + NativeFromPath(inFile) +
                         ": " + found.reason;
      return nullptr;
    }
    module = Find(found.matches[static_cast<size_t>(found.chosen)].converter.id);
  }
  // Happens when the application hands in a converter from an earlier scan whose module the latest
  // one did not offer.
  if (module == nullptr) {
    ioResult.kind = ResultKind::kNoConverter;
    ioResult.message = "the converter is no longer offered: its plug-in file was removed or changed";
  }
  return module;
}

// A path without a UTF-16 form is treated as one without an extension: no matches, and a reason
// that says so. The lock is taken only after the path is converted.
Candidates Runtime::FindCandidates(const fs::path& inFile, Direction inDirection, int32_t inPriorityLimit) const {
  UTF16String path;
  if (!ModulePath(inFile, path)) path.clear();
  std::shared_lock<std::shared_mutex> lock(mState->offerMutex);
  return mState->Choose(path.empty() ? UTF16String() : Quor::PathUtils::GetExtensionPart(path), inDirection,
                        inPriorityLimit);
}

// The order of the locals matters: the watch is destroyed first and joins its thread, which reads
// the converter through counts, and only then are counts and the converter released. The plug-in's
// code runs on the calling thread.
ConversionOutcome Runtime::State::RunInProcess(const OfferedModule& inModule, const ConversionOrder& inOrder,
                                               const Control& inControl) {
  ML::IProjectConverterRef converter = host->Factory().CreateProjectConverter(inModule.module);
  const ML::IConversionProgressRef counts(converter);
  const ProgressWatch watch(
      *inControl.progress, inOrder.save ? Direction::kSave : Direction::kOpen, [&counts](Progress& ioProgress) {
        // A converter without the progress interface leaves counts null, and the figures keep
        // their initial values.
        if (counts) counts->GetProgress(ioProgress.bytesReceived, ioProgress.sourceRead, ioProgress.sourceSize);
      });
  return ConversionCall::Run(*converter, inOrder);
}

// Packs everything the other process needs into one request: the order, the plug-in's path, the
// factory id, the scanned properties, the settings and the language. It then runs the conversion
// with progress and cancellation attached, and afterwards takes back changed settings and reports
// a crash.
ConversionOutcome Runtime::State::RunIsolated(const OfferedModule& inModule, const ConversionOrder& inOrder,
                                              const Control& inControl) {
  IsolatedConversion::Request request;
  ScannerProtocol::Conversion& conversion = request.conversion;
  conversion.order = inOrder;
  NativePathToUTF16(inModule.path, conversion.plugin);
  conversion.factoryID = inModule.factoryID;
  // The values the scan found, not the module's own: asking the module
  // would load the plug-in here.
  conversion.key = inModule.properties;
  const ML::IProjectConverterSettingsRef settings(inModule.module);
  // The settings travel out with the request and, when the answer carries some, are put back into
  // this process's module below; a change made in the other process would otherwise be lost with
  // it.
  if (settings) settings->GetSettingsBlock(conversion.settings);
  conversion.headless = headless;
  conversion.languageID = Quor::GetLanguageID();
  // Rounded to the nearest millisecond: 2.5 s gives 2500. Zero or less leaves the request's own
  // default in place.
  if (inControl.timeLimitSeconds > 0)
    request.timeLimit = std::chrono::milliseconds(static_cast<int64_t>(inControl.timeLimitSeconds * 1000 + 0.5));

  IsolatedConversion isolated;
  if (inControl.cancellation) {
    // The check and the registration share one lock, so no cancel falls between them: an earlier
    // one is seen in the flag, a later one finds running set.
    std::lock_guard<std::mutex> lock(inControl.cancellation->mState->mutex);
    if (inControl.cancellation->mState->cancelled) isolated.Cancel();
    inControl.cancellation->mState->running = &isolated;
  }
  IsolatedConversion::Result result;
  {
    // The watch reads isolated from its own thread, so this scope must close before isolated goes
    // away.
    ProgressWatch watch(*inControl.progress, inOrder.save ? Direction::kSave : Direction::kOpen,
                        [&isolated](Progress& ioProgress) {
                          const ScannerProtocol::Progress now = isolated.Progress();
                          ioProgress.bytesReceived = now.delivered;
                          ioProgress.sourceRead = now.sourceRead;
                          ioProgress.sourceSize = now.sourceSize;
                        });
    result = isolated.Run(request);
    // Delivers the last figures and ends the handler calls before the settings are put back or a
    // crash is reported.
    watch.Stop();
  }
  if (inControl.cancellation) {
    std::lock_guard<std::mutex> lock(inControl.cancellation->mState->mutex);
    // Must be cleared before isolated goes out of scope, or a later Cancel() would call a
    // destroyed object.
    inControl.cancellation->mState->running = nullptr;
  }
  // Put back while Run() still holds the module's lock, so the next conversion through this module
  // starts from the new settings.
  if (result.settingsBack && settings) settings->SetSettingsBlock(result.settings);
  // The crash report the plug-in host process made went nowhere: the
  // application's host makes it, once, now that the answer is here.
  if (result.outcome.kind == ConversionOutcome::Kind::kCrashed) {
    const PluginFileInUse inUse(inModule.path);
    const ConverterInfo& info = inOrder.save ? inModule.save : inModule.open;
    ML::ShowPluginCrashReportDialog("ProjectConverter", FromUTF8(info.displayName));
  }
  return std::move(result.outcome);
}

// Carries out one conversion from order to result. For a save, inFile is the destination and
// inSource the project to read; for an open, inFile is what gets read, inSource is empty and
// inSave null. The caller holds the shared side of offerMutex throughout, because inModule points
// into the offered list.
ConversionResult Runtime::State::Run(const OfferedModule& inModule, Direction inDirection, const fs::path& inFile,
                                     const fs::path& inSource, const SaveRequest* inSave, const Control& inControl) {
  const bool save = inDirection == Direction::kSave;
  const char* what = save ? "save" : "open";
  ConversionResult result;
  result.converter = save ? inModule.save : inModule.open;
  ConversionOrder order;
  order.save = save;
  order.silent = inControl.silent;
  order.hasSetup = save ? inModule.save.hasSetup : inModule.open.hasSetup;
  order.pluginFile = inModule.path;
  // The source is converted only for a save; an open passes an empty path, which is not looked at.
  if (!ModulePath(inFile, order.file) || (save && !ModulePath(inSource, order.source))) {
    result.kind = ResultKind::kHostError;
    result.message = "the file name has no UTF-16 form";
    return result;
  }
  // Every conversion gets a random GUID unless a save request names one. A text that is not a GUID
  // ends the run here, before any lock is taken or the destination is touched.
  order.guid = RandomGuid();
  if (inSave != nullptr && !inSave->guid.empty()) {
    if (!velmar::utility::Guid::IsValidText(inSave->guid.c_str())) {
      result.kind = ResultKind::kHostError;
      result.message = "not a GUID: " + inSave->guid;
      return result;
    }
    order.guid = velmar::utility::Guid(inSave->guid.c_str());
  }
  const bool isolated = mode == ConversionMode::kIsolated;
  if (inControl.cancellation) {
    std::lock_guard<std::mutex> lock(inControl.cancellation->mState->mutex);
    // Set before the wait for the module's lock, so Cancel() already refuses while an in-process
    // conversion is still waiting its turn.
    if (!isolated) inControl.cancellation->mState->inProcess = true;
  }
  // Takes the mark back on every way out, early returns and exceptions included, so that the same
  // Cancellation can serve an isolated conversion afterwards.
  struct EndInProcess {
    const std::shared_ptr<Cancellation>& cancellation;
    ~EndInProcess() {
      if (!cancellation) return;
      std::lock_guard<std::mutex> lock(cancellation->mState->mutex);
      cancellation->mState->inProcess = false;
    }
  } endInProcess{inControl.cancellation};
  // Taken before the destination is set aside: a second save through the same module must not move
  // the file while the first is still writing it. Conversions through different modules may run
  // side by side.
  std::lock_guard<std::mutex> moduleLock(ModuleLock(inModule.id));
  // The plug-in writes the destination's own name; its old file waits
  // aside until the save's end, and comes back unless the save succeeds
  // (the guard's destructor puts it back should anything below throw).
  std::optional<DestinationGuard> guard;
  if (save) {
    guard.emplace(NativeFromPath(inFile));
    if (!guard->Problem().empty()) {
      result.kind = ResultKind::kHostError;
      result.message = guard->Problem();
      return result;
    }
  }
  ConversionOutcome outcome =
      isolated ? RunIsolated(inModule, order, inControl) : RunInProcess(inModule, order, inControl);
  using Kind = ConversionOutcome::Kind;
  // Translates how the plug-in's run ended into the result the application sees. Nothing returns
  // from inside the switch, because a save must still reach SettleDestination() with the final
  // kind.
  switch (outcome.kind) {
    case Kind::kCrashed: {
      result.kind = ResultKind::kCrashed;
      result.crash.code = outcome.crashCode;
      result.crash.fault = DescribeFault(outcome.crashCode);
      // Null for a code that has no signal name; the result then carries an empty text.
      const char* signal = FaultCodeSignal(outcome.crashCode);
      result.crash.signal = signal != nullptr ? signal : "";
      result.crash.step = save ? (outcome.inSetup ? ConversionStep::kSaveSetup : ConversionStep::kSave)
                               : (outcome.inSetup ? ConversionStep::kOpenSetup : ConversionStep::kOpen);
      result.message =
          std::string("the plug-in crashed during ") + StepWords(result.crash.step) + ": " + result.crash.fault;
      break;
    }
    case Kind::kThrew:
      result.kind = ResultKind::kFailed;
      result.message =
          "the plug-in threw an exception" + (outcome.message.empty() ? std::string() : ": " + outcome.message);
      break;
    // The plug-in itself ended the work here; a cancel through the Cancellation object arrives as
    // kCancelledByHost and gets a different result kind.
    case Kind::kCancelled:
      result.kind = ResultKind::kCancelled;
      result.message = std::string(what) + " cancelled by the plug-in";
      break;
    case Kind::kFailed:
      result.kind = ResultKind::kFailed;
      result.message = outcome.message.empty() ? "the plug-in gave no reason" : outcome.message;
      break;
    case Kind::kEndedProcess:
      result.kind = ResultKind::kEndedProcess;
      result.message = std::string("the plug-in ended its process during ") + what + ": " + outcome.message;
      break;
    case Kind::kTimedOut: {
      char seconds[32];
      // %g drops needless zeros: 30 prints as "30" and 2.5 as "2.5".
      std::snprintf(seconds, sizeof seconds, "%g", inControl.timeLimitSeconds);
      result.kind = ResultKind::kTimedOut;
      result.message = std::string("the ") + what + " timed out after " + seconds + " s";
      break;
    }
    case Kind::kCancelledByHost:
      result.kind = ResultKind::kCancelledByApplication;
      result.message = std::string(what) + " cancelled by the application";
      break;
    case Kind::kHostError:
      result.kind = ResultKind::kHostError;
      result.message = outcome.message;
      break;
    case Kind::kSucceeded:
      result.kind = ResultKind::kSucceeded;
      // An open that claims success must have delivered bytes. The matching check for a save,
      // whether a file was written, is made in SettleDestination().
      if (!save) {
        result.data = std::move(outcome.data);
        if (result.data.empty()) {
          result.kind = ResultKind::kFailed;
          result.message = "the plug-in reported success but delivered no data";
        }
      }
      break;
  }
  // A save that wrote nothing (the destination missing after it) fails
  // here; a device or FIFO written through cannot tell.
  if (guard) SettleDestination(*guard, result);
  return result;
}

// Checks that the file can be read before choosing a converter, so an unreadable file is reported
// as that and no plug-in code runs for it.
ConversionResult Runtime::Open(const fs::path& inFile, const OpenRequest& inRequest) {
  ConversionResult result;
  if (const std::string why = ReadProblem(NativeFromPath(inFile)); !why.empty()) {
    result.kind = ResultKind::kHostError;
    result.message = "cannot read " + NativeFromPath(inFile) + ": " + why;
    return result;
  }
  // Held until the conversion is over, progress calls included. A progress handler must therefore
  // not call Scan(), which would wait for this lock while the conversion waits for the handler;
  // starting a conversion through the same module from there blocks in the same way on the
  // module's lock.
  std::shared_lock<std::shared_mutex> lock(mState->offerMutex);
  const OfferedModule* module =
      mState->Pick(inFile, Direction::kOpen, inRequest.converter, inRequest.priorityLimit, result);
  if (module == nullptr) return result;
  return mState->Run(*module, Direction::kOpen, inFile, fs::path(), nullptr,
                     {inRequest.silent, inRequest.timeLimitSeconds, &inRequest.progress, inRequest.cancellation});
}

// The converter is chosen by the destination's extension, not the source's. The kind is preset to
// a host error for the checks below; Pick() sets its own when it finds no module.
ConversionResult Runtime::Save(const fs::path& inSource, const fs::path& inDestination, const SaveRequest& inRequest) {
  ConversionResult result;
  result.kind = ResultKind::kHostError;
  if (const std::string why = ReadProblem(NativeFromPath(inSource)); !why.empty()) {
    result.message = "cannot read " + NativeFromPath(inSource) + ": " + why;
    return result;
  }
  // Checked before Run() sets the destination's old file aside: if both names lead to one file,
  // that would take the input away from the plug-in.
  if (SameFile(NativeFromPath(inSource), NativeFromPath(inDestination))) {
    result.message = "cannot write " + NativeFromPath(inDestination) + ": the output is the input file";
    return result;
  }
  std::shared_lock<std::shared_mutex> lock(mState->offerMutex);
  // Saving has no priority, so the limit passed here does not influence the choice.
  const OfferedModule* module =
      mState->Pick(inDestination, Direction::kSave, inRequest.converter, kNoPriorityLimit, result);
  if (module == nullptr) return result;
  return mState->Run(*module, Direction::kSave, inDestination, inSource, &inRequest,
                     {inRequest.silent, inRequest.timeLimitSeconds, &inRequest.progress, inRequest.cancellation});
}

// Converters read their project from a file, so the bytes are first written to a private temporary
// one and then go through Save() with all its checks. An empty path means that the file could not
// be written.
ConversionResult Runtime::SaveBytes(const std::string& inProject, const fs::path& inDestination,
                                    const SaveRequest& inRequest) {
  const fs::path source = PathFromNative(OutputFile::WritePrivate(inProject));
  if (source.empty()) {
    ConversionResult result;
    result.kind = ResultKind::kHostError;
    result.message = "cannot write the project to a temporary file";
    return result;
  }
  ConversionResult result = Save(source, inDestination, inRequest);
  std::error_code ec;
  // Removed whether the save succeeded or not. The error code form does not throw, so a failed
  // removal leaves the save's result as it is.
  fs::remove(source, ec);
  return result;
}

FileTypes Runtime::ImportableFileTypes() const {
  // The importer's rule (see the module's file-filter handler): each
  // converter that can open gives its filter pair and its extension.
  std::shared_lock<std::shared_mutex> lock(mState->offerMutex);
  FileTypes types;
  // A set, so an extension that several converters share is listed once, and the list comes out
  // sorted. The filters keep scan order and may repeat.
  std::set<std::string> extensions;
  for (const OfferedModule& module : mState->offered) {
    if (!module.module->CanOpen()) continue;
    const std::string& filter = module.open.fileFilter;
    // The patterns are the text between the first NUL and the next: "Demo (*.dmo)", NUL, "*.dmo",
    // NUL gives "*.dmo". A filter without a NUL still adds its description, with empty patterns.
    const size_t nul = filter.find('\0');
    const std::string patterns = nul == std::string::npos ? std::string() : filter.substr(nul + 1);
    types.filters.emplace_back(module.open.formatDescription, patterns.substr(0, patterns.find('\0')));
    if (module.open.importerExtension) extensions.insert(*module.open.importerExtension);
  }
  types.extensions.assign(extensions.begin(), extensions.end());
  return types;
}

}  // namespace refhost
