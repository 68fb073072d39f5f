// The application API: what an application embeds to gain project
// converters. One runtime per process starts the host libraries and the
// module, scans the plug-in folders, offers the converters as values,
// chooses one by the host's rule, and runs opens and saves that return
// their result instead of printing it.
//
//   std::string error;
//   std::unique_ptr<refhost::Runtime> runtime = refhost::Runtime::Create({}, error);
//   if (!runtime) ...                              // error says why
//   refhost::ScanReport found = runtime->Scan();   // one finding per plug-in file
//   refhost::ConversionResult opened = runtime->Open("cut.edl");
//   if (opened.kind == refhost::ResultKind::kSucceeded) use(opened.data);
//   else show(opened.message);
//
// Built on the module's own interfaces (Keelson/IProjectConverterFactory.h
// and friends), which stay public for hosts that need them: refhost/Host.h.
//
// Toolchain: a C++17 API of std types, for applications built with the
// toolchain the package is built with (GCC and libstdc++ on Linux, MinGW-w64
// on Windows). It pulls in no header of the host's component framework.
//
// Paths are std::filesystem::path: the system's bytes on POSIX and UTF-16
// on Windows, handed to the module without loss, names that are not UTF-8
// included. Texts (names, messages) are UTF-8.
//
// Diagnostics (crash reports, contract violations, cache warnings, plug-ins
// the scan passed over) go to the log handler of refhost/Log.h.
//
// Threads, in the tags of the plug-in header:
//   [any thread]  Create, the destructor, Scan and Rescan, Converters,
//                 Candidates, ImportableFileTypes, Open and Save may be called
//                 from any application thread; the runtime locks what it
//                 shares. A scan waits for the conversions running, and
//                 conversions wait for a scan.
//   Conversions through one plug-in module never overlap (the module's
//   state is plain data that one call at a time may touch): a second one
//   waits for the first. Conversions through different modules run at
//   once on different threads.
// The destructor must not run while another thread uses the runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "refhost/Log.h"
#include "refhost/PluginState.h"

// The runtime is a library of its own (keelson-runtime), over the host
// libraries and the module: it starts the module, which the host libraries
// cannot link.
#if defined(_WIN32)
#if defined(KEELSON_RUNTIME_BUILDING)
#define KEELSON_RUNTIME_API __declspec(dllexport)
#else
#define KEELSON_RUNTIME_API __declspec(dllimport)
#endif
#else
#define KEELSON_RUNTIME_API __attribute__((visibility("default")))
#endif

namespace refhost {

class Host;

enum class Direction { kOpen, kSave };

// The highest priority limit: no open converter is left out by it.
constexpr int32_t kNoPriorityLimit = 268435455;

// Where a conversion's plug-in code runs.
enum class ConversionMode {
  // In a plug-in host process of its own (keelson-plugin-scanner), started
  // for the one conversion and ended after it, with everything the plug-in
  // started. Nothing the plug-in does to its process reaches the
  // application: exit, abort, a fault on a thread it left running, a hang,
  // its working folder, umask, locale, standard handles or resource limits.
  // The plug-in gets the application's environment and the user's paths;
  // the setup step's context pointer is null there (it is the application's
  // and means nothing in another process). The module's settings block
  // goes to the process with each conversion and comes back after it.
  kIsolated,
  // In the application's process, under the module's fault guard, for
  // hosts that cannot start processes. A plug-in that exits, aborts or
  // hangs takes the application with it, and cannot be cancelled.
  kInProcess,
};

// What the runtime is told when it starts.
struct RuntimeOptions {
  // Scanned in this order; empty: the default folders (refhost/Host.h
  // names them). A folder given that does not exist is a finding of its
  // own (PluginState::kNoSuchFolder) and the others are still scanned.
  std::vector<std::filesystem::path> pluginFolders;
  enum class Cache { kDefault, kFile, kNone } cache = Cache::kDefault;
  std::filesystem::path cacheFile;  // with Cache::kFile
  bool headless = false;            // plug-ins may not interact with the user
  bool inProcessScan = false;       // probe in this process, not in scanner processes
  unsigned scanners = 0;            // scanner processes side by side; 0: min(4, cores)
  double probeTimeLimitSeconds = 10;
  bool rescanFailed = false;  // probe again every plug-in remembered as failed
  ConversionMode conversionMode = ConversionMode::kIsolated;
};

// One direction of one converter plug-in, as a value: it stays valid after
// a rescan, though the runtime may no longer offer it (see Rescan).
struct ConverterInfo {
  std::filesystem::path plugin;  // the plug-in file
  uint64_t fileSize = 0;         // with the modification time, which file it was
  int64_t modifiedNanoseconds = 0;
  Direction direction = Direction::kOpen;
  std::string displayName;
  std::string formatDescription;  // the filter string's description, "CMX 3600 EDL (*.edl)"
  std::string extensions;         // as the plug-in gave them, "*.edl"
  std::string fileFilter;         // the whole filter string, its NULs included
  // Open: the extension the importer takes from the filter string (the text
  // between its first "(" and ")", without "*.", in capitals, as the
  // module's file-filter handler takes it); none without parentheses.
  std::optional<std::string> importerExtension;
  int32_t priority = 0;   // open only; saving has no priority
  bool hasSetup = false;  // the plug-in runs a setup step first
  uint64_t id = 0;        // the runtime's own name for it
};

// One file of a plug-in folder (or a folder given that is missing).
struct PluginReport {
  std::filesystem::path path;
  PluginState state = PluginState::kNotAConverter;
  std::string reason;                     // why it has this state, in words
  bool fromCache = false;                 // the plug-in's library was not loaded
  std::vector<ConverterInfo> converters;  // the directions offered (kConverter only): open, then save
  // What the module holds of the plug-in (kConverter and kUnusable), both
  // directions whether offered or not, as the cache keeps them.
  bool hasModule = false;
  bool canOpen = false;
  bool canSave = false;
  ConverterInfo open, save;
};

struct ScanReport {
  std::vector<PluginReport> plugins;  // folders in order, each folder's files by name
  std::vector<std::string> warnings;  // the cache's problems, one line each (also logged)
};

// Every converter whose extensions hold a file's extension, in the order of
// the scan, with the one the rule takes.
struct Candidate {
  ConverterInfo converter;
  bool underLimit = true;  // open: its priority is below the limit
};
struct Candidates {
  std::string extension;  // what follows the file name's last dot
  std::string rule;       // the rule, in words
  std::vector<Candidate> matches;
  int chosen = -1;     // index into matches; -1: none
  std::string reason;  // with none chosen: why
};

enum class ResultKind {
  kSucceeded,
  kFailed,       // the plug-in reported a failure (message: its error text, or that it gave none)
  kCrashed,      // the plug-in faulted; crash says how and where
  kNoConverter,  // no converter takes the file
  kCancelled,    // the plug-in's setup step cancelled ("cancelled by the plug-in")
  kHostError,    // the runtime could not do its part (a file it cannot read or write)
  // Isolated conversions only:
  kEndedProcess,            // the plug-in ended its process before it finished; message says how
  kTimedOut,                // the request's time limit passed
  kCancelledByApplication,  // Cancellation::Cancel
};

enum class ConversionStep { kNone, kOpenSetup, kOpen, kSaveSetup, kSave };

struct CrashInfo {
  std::string fault;   // in words: "access violation (SIGSEGV, 0xC0000005)"
  uint32_t code = 0;   // the Windows exception code, on every platform
  std::string signal;  // the POSIX signal a fault of that kind is ("SIGSEGV"), or empty
  ConversionStep step = ConversionStep::kNone;
};

struct ConversionResult {
  ResultKind kind = ResultKind::kHostError;
  std::string message;                     // in words; empty on success
  CrashInfo crash;                         // kCrashed
  std::optional<ConverterInfo> converter;  // the converter that ran
  std::string data;                        // Open: the opened project, owned by the result
  bool Succeeded() const { return kind == ResultKind::kSucceeded; }
};

// How far a conversion has come, for an application's progress display.
struct Progress {
  Direction direction = Direction::kOpen;
  uint64_t bytesReceived = 0;  // open: the bytes of the project received so far
  uint64_t sourceRead = 0;     // save: the bytes of the source project the plug-in has read
  uint64_t sourceSize = 0;     // save: the source's size (0 when it has none)
  double fraction = -1;        // save: sourceRead / sourceSize, 0 to 1; -1 when unknown (every open)
  double seconds = 0;          // since the conversion started
};

// Called on a thread of the runtime's, at most every 100 ms and only when
// something changed, and once more with the last figures as soon as the
// plug-in is done; never while the runtime holds a lock of its own. The
// figures never go backwards. It
// may call Cancellation::Cancel; it must not start a scan or a conversion
// of the same runtime and wait for it.
using ProgressHandler = std::function<void(const Progress&)>;

// Given to a request to be able to cancel it; one per conversion.
class Cancellation {
 public:
  KEELSON_RUNTIME_API Cancellation();
  // From any thread, before or during the conversion: an isolated one ends
  // at once with everything the plug-in started, with the result
  // kCancelledByApplication; nothing is written and a save's old file is
  // back. False, with why in outWhy, for an in-process conversion, which
  // cannot be cancelled (its plug-in code runs on the caller's thread).
  KEELSON_RUNTIME_API bool Cancel(std::string* outWhy = nullptr);
  KEELSON_RUNTIME_API bool Cancelled() const;

 private:
  friend class Runtime;
  struct State;
  std::shared_ptr<State> mState;
};

struct OpenRequest {
  int32_t priorityLimit = kNoPriorityLimit;
  bool silent = false;                     // the plug-in must not interact with the user
  std::optional<ConverterInfo> converter;  // this one instead of the runtime's choice
  double timeLimitSeconds = 0;             // isolated: kTimedOut after this long; 0 none
  ProgressHandler progress;                // empty: none
  std::shared_ptr<Cancellation> cancellation;
};

struct SaveRequest {
  std::string guid;  // handed to the plug-in; empty: a new random one
  bool silent = false;
  std::optional<ConverterInfo> converter;  // this one instead of the runtime's choice
  double timeLimitSeconds = 0;             // isolated: kTimedOut after this long; 0 none
  ProgressHandler progress;                // empty: none
  std::shared_ptr<Cancellation> cancellation;
};

// The importer's file types from the converters the runtime offers.
struct FileTypes {
  std::vector<std::pair<std::string, std::string>> filters;  // description, patterns
  std::vector<std::string> extensions;                       // in capitals, sorted, each once
};

class Runtime {
 public:
  // Starts the host libraries and the module. Null, with the reason in
  // outError, when a runtime already lives in this process (there is one
  // per process: make it once and share it) or the module does not start.
  KEELSON_RUNTIME_API static std::unique_ptr<Runtime> Create(const RuntimeOptions& inOptions, std::string& outError);
  // Lets go of every converter, stops the module and the host libraries.
  KEELSON_RUNTIME_API ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  KEELSON_RUNTIME_API const std::vector<std::filesystem::path>& PluginFolders() const;
  KEELSON_RUNTIME_API const std::filesystem::path& CacheFile() const;  // empty: no cache
  KEELSON_RUNTIME_API ConversionMode Mode() const;

  // Scans the plug-in folders. A rescan picks up plug-in files added and
  // changed since, and gives the findings as the first scan does.
  //
  // The module's factory only ever gains modules, so the module of a file
  // removed or replaced stays in it, and the factory's own lookups
  // (Host().Factory(), the importer's handler) may still return it. The
  // runtime no longer offers it: Converters, Candidates, Open, Save and
  // ImportableFileTypes see only the files of the last scan. However often
  // it rescans, the factory holds each unchanged file's module once.
  KEELSON_RUNTIME_API ScanReport Scan();
  ScanReport Rescan() { return Scan(); }

  // The converters of the last scan for one direction, in scan order.
  KEELSON_RUNTIME_API std::vector<ConverterInfo> Converters(Direction inDirection) const;

  // The converters that match a file, and the one the rule takes. Open: of
  // the converters whose open extensions hold the extension (anywhere in the
  // text, letters A-Z taken as a-z), the highest priority below the limit;
  // on a tie the one scanned first. Save: the first in scan order whose save
  // extensions hold it; saving has no priority and no limit.
  KEELSON_RUNTIME_API Candidates FindCandidates(const std::filesystem::path& inFile, Direction inDirection,
                                                int32_t inPriorityLimit = kNoPriorityLimit) const;

  // Opens a foreign project; the result holds its bytes. A fresh converter
  // each time.
  KEELSON_RUNTIME_API ConversionResult Open(const std::filesystem::path& inFile,
                                            const OpenRequest& inRequest = OpenRequest());

  // Saves the host's project, held in a file or given as bytes, in the
  // foreign format the destination's extension names. The destination is
  // never the source file, by any name or link. The plug-in is given the
  // destination's own name; an existing file there (a symlink followed) is
  // moved aside within its folder while the plug-in runs, and put back if
  // the save fails, crashes, is cancelled or throws, or reports success
  // without leaving a file there (a failure). After a success the new file
  // keeps the old one's mode, and its owner and group where the process may
  // set them; a hard link is split. A device, FIFO or socket, or a path
  // under /dev/, is written through (refhost/OutputFile.h). From bytes, the
  // project is written to a private temporary file (mode 0600) that is
  // removed after.
  KEELSON_RUNTIME_API ConversionResult Save(const std::filesystem::path& inSource,
                                            const std::filesystem::path& inDestination,
                                            const SaveRequest& inRequest = SaveRequest());
  KEELSON_RUNTIME_API ConversionResult SaveBytes(const std::string& inProject,
                                                 const std::filesystem::path& inDestination,
                                                 const SaveRequest& inRequest = SaveRequest());

  KEELSON_RUNTIME_API FileTypes ImportableFileTypes() const;

  // The host under the runtime, for the module's own interfaces
  // (refhost/Host.h).
  KEELSON_RUNTIME_API refhost::Host& Host();

 private:
  struct State;
  explicit Runtime(std::unique_ptr<State> inState);
  std::unique_ptr<State> mState;
};

}  // namespace refhost
