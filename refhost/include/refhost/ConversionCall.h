// One open or save through a converter, as the host runs it wherever the
// plug-in runs: in the application's process, or in the plug-in host
// process (keelson-plugin-scanner) of an isolated conversion. Says what
// became of the call in the host's terms; what the application is told is
// made from that by the runtime.
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"
#include "Keelson/IProjectConverter.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

struct ConversionOrder {
  bool save = false;
  velmar::utility::UTF16String file;    // open: the foreign file; save: the destination
  velmar::utility::UTF16String source;  // save: the host's project
  velmar::utility::Guid guid;           // save
  bool silent = false;
  bool hasSetup = false;   // the direction's setup step runs first
  std::string pluginFile;  // the system's form, for crash reports
};

struct ConversionOutcome {
  enum class Kind : uint8_t {
    kSucceeded = 1,
    kFailed = 2,     // the plug-in's status; message: its error text, may be empty
    kCancelled = 3,  // the plug-in's setup step cancelled
    kCrashed = 4,    // crashCode, inSetup
    kThrew = 5,      // message: the exception's text, may be empty
    // Only for a conversion in its own process:
    kEndedProcess = 6,     // the process ended before it answered; message: how
    kTimedOut = 7,         // the time limit passed
    kCancelledByHost = 8,  // the application cancelled
    kHostError = 9,        // the host could not run it; message: why
  };
  Kind kind = Kind::kHostError;
  std::string message;
  uint32_t crashCode = 0;
  bool inSetup = false;
  std::string data;  // an open's bytes, after a success
};

class HOST_API ConversionCall {
 public:
  // Runs the conversion on this thread and, with inTakeData, copies an
  // open's bytes into the outcome (without, they stay in the converter).
  static ConversionOutcome Run(ML::IProjectConverter& ioConverter, const ConversionOrder& inOrder,
                               bool inTakeData = true);
};

}  // namespace refhost
