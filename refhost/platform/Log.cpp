#include "refhost/Log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace refhost {
namespace {

// The handler and the mutex that serialises its calls. One mutex guards
// both: SetLogHandler waits for a call in progress, so once it returns the
// replaced handler is not running and is never called again, and the
// application may destroy what it refers to.
struct LogState {
  std::mutex mutex;
  LogHandler handler;  // empty: the default
};

// Deliberately never destroyed: static destructors (the module's, the
// plug-ins', the application's) may still report while the process ends.
LogState& State() {
  static LogState* state = new LogState();
  return *state;
}

// Set while this thread is inside the handler. A handler that makes a
// diagnostic of its own (it calls a host function that reports) would wait
// on the mutex it already holds; that message goes to the default instead.
thread_local bool tInHandler = false;

// Allocates nothing, so it also serves when the message came from running
// out of memory or the handler threw for that reason.
void WriteToStandardError(const LogMessage& inMessage) {
  std::fwrite(inMessage.text.data(), 1, inMessage.text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace

LogHandler SetLogHandler(LogHandler inHandler) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::swap(state.handler, inHandler);
  // The replaced handler is destroyed by the caller, outside the lock: what
  // it captured may itself make a diagnostic when it goes.
  return inHandler;
}

void Log(const LogMessage& inMessage) {
  if (tInHandler) {
    WriteToStandardError(inMessage);
    return;
  }
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.handler) {
    WriteToStandardError(inMessage);
    return;
  }
  tInHandler = true;
  try {
    state.handler(inMessage);
  } catch (...) {
    // Log is called where nothing may be thrown (contract reports, crash
    // reports, static destructors). The message is not lost: it goes where
    // it would have gone without a handler.
    WriteToStandardError(inMessage);
  }
  tInHandler = false;
}

}  // namespace refhost
