// One open or save run in a plug-in host process of its own
// (keelson-plugin-scanner, in its conversion mode), so that nothing the
// plug-in does to its process (exit, abort, a fault on a thread it left
// running, a hang, a changed working folder, umask, locale, standard output
// or resource limit) reaches the application.
//
// The application's side (Run, Cancel, Progress) starts the process as a
// ProcessTree (what the plug-in starts ends with it), sends it the module's
// properties and settings block with the order, takes its progress reports,
// and reads an open's bytes back from a temporary file the process inherits
// (TransferFile), in one go, rather than through the channel. The process
// inherits the application's environment as it is when the conversion
// starts. Serve is the process's side.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "HostAPI.h"
#include "refhost/ConversionCall.h"
#include "refhost/ScannerProtocol.h"

namespace refhost {

class ScannerProcess;

class HOST_API IsolatedConversion {
 public:
  struct Request {
    ScannerProtocol::Conversion conversion;
    std::string program;                     // the plug-in host program (PluginFramework::ScannerProgram)
    std::chrono::milliseconds timeLimit{0};  // 0: none
  };
  struct Result {
    ConversionOutcome outcome;
    bool settingsBack = false;  // the process answered: `settings` is the module's block now
    std::string settings;
  };

  IsolatedConversion() = default;
  IsolatedConversion(const IsolatedConversion&) = delete;
  IsolatedConversion& operator=(const IsolatedConversion&) = delete;

  // Runs the conversion on the calling thread, to its end.
  Result Run(const Request& inRequest);
  // From any thread: ends the process and everything it started at once;
  // Run then returns kCancelledByHost. A cancel before Run starts the
  // process keeps it from starting.
  void Cancel();
  // From any thread: the latest progress the process reported.
  ScannerProtocol::Progress Progress() const;

  // The plug-in host process's side: runs the conversion inPayload (a
  // kConvert message) asks for, reports progress every 100 ms, writes an
  // open's bytes into the data file and answers kConverted; then ends the
  // process, with 0 after an answer, 2 for a malformed order.
  [[noreturn]] static void Serve(intptr_t inChannel, intptr_t inDataFile, const std::string& inPayload);

 private:
  static int ServeOnce(intptr_t inChannel, intptr_t inDataFile, const std::string& inPayload);

  std::mutex mMutex;  // guards mProcess against Cancel
  ScannerProcess* mProcess = nullptr;
  std::atomic<bool> mCancelled{false};
  std::atomic<uint64_t> mDelivered{0};
  std::atomic<uint64_t> mSourceRead{0};
  std::atomic<uint64_t> mSourceSize{0};
};

}  // namespace refhost
