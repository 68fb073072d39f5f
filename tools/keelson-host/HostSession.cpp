#include "HostSession.h"

#include <cstdio>
#include <stdexcept>

#include "TerminalText.h"

namespace keelsonhost {

namespace {

// The runtime's diagnostics on stderr, escaped for the terminal. What the
// scan found wrong is the tool's own message; crash reports, contract
// violations and plug-in errors are the host's, printed as it words them.
void PrintDiagnostic(const refhost::LogMessage& inMessage) {
  const bool ours = inMessage.topic == refhost::LogTopic::kCache || inMessage.topic == refhost::LogTopic::kScan;
  std::fprintf(stderr, "%s%s\n", ours ? "keelson-host: " : "", TerminalText::FromBytes(inMessage.text).c_str());
  std::fflush(stderr);
}

}  // namespace

HostSession::HostSession(const refhost::RuntimeOptions& inOptions)
    : mPreviousHandler(refhost::SetLogHandler(PrintDiagnostic)) {
  std::string error;
  mRuntime = refhost::Runtime::Create(inOptions, error);
  if (!mRuntime) {
    refhost::SetLogHandler(mPreviousHandler);
    throw std::runtime_error(error);
  }
}

HostSession::~HostSession() {
  mRuntime.reset();
  refhost::SetLogHandler(mPreviousHandler);
}

}  // namespace keelsonhost
