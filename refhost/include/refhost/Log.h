// Where the host's diagnostics go. Nothing in the host libraries or the
// module writes to standard output or standard error itself: every
// diagnostic is one message handed to the log handler the application set,
// with its level, its topic and the plug-in it concerns.
//
// The default handler writes the text and a newline to standard error, as
// the host's tools print them.
//
// Threads: [any thread] SetLogHandler and Log may be called from any thread.
// The handler is called on the thread that made the diagnostic, one call at
// a time (calls are serialised by a mutex of the log's own), never while the
// host holds a lock of its own. SetLogHandler waits for a call in progress,
// so once it returns the replaced handler is not running and is never called
// again. The handler must not call SetLogHandler (it would wait for itself).
// A diagnostic the handler itself causes (it calls a host function that
// reports) is written to standard error rather than handed to it again; a
// handler that throws has its exception dropped and the message written to
// standard error.
//
// Lifetime: the log outlives every static object, so Log may be called from
// static destructors at process exit. The handler is kept until replaced:
// an application whose handler refers to objects that end before the
// process does puts the default back first (SetLogHandler({})).
#pragma once

#include <functional>
#include <string>

#include "HostAPI.h"

namespace refhost {

enum class LogLevel {
  kInfo,     // worth knowing, nothing went wrong
  kWarning,  // something did not work and was worked around (a cache rebuilt, a plug-in passed over)
  kError,    // something failed (a plug-in crashed, a contract was broken)
};

enum class LogTopic {
  kCrashReport,  // "crash report: ProjectConverter plug-in "NAME" crashed"
  kContract,     // "contract violation: EXPRESSION (FUNCTION, FILE:LINE)"
  kPluginError,  // a plug-in misused the host's services ("refhost: ... (plug-in error)")
  kCache,        // the plug-in cache could not be read or written
  kScan,         // a plug-in the scan passed over, with the reason
  kModule,       // the module itself (its fault guard could not be set up)
};

struct LogMessage {
  LogLevel level = LogLevel::kInfo;
  LogTopic topic = LogTopic::kModule;
  std::string text;    // one line, UTF-8, without a newline
  std::string plugin;  // the plug-in file concerned (UTF-8), or empty
};

using LogHandler = std::function<void(const LogMessage&)>;

// Replaces the process's log handler; an empty handler puts the default
// back. Returns the handler it replaced (empty for the default).
HOST_API LogHandler SetLogHandler(LogHandler inHandler);

// Hands one message to the handler.
HOST_API void Log(const LogMessage& inMessage);

}  // namespace refhost
