#include "HostSession.h"

#include <cstdio>
#include <stdexcept>

#include "TerminalText.h"
#include "refhost/TextConversion.h"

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

std::filesystem::path HostSession::PathOf(const std::string& inPath) {
#if defined(_WIN32)
  refhost::UTF16String wide;
  refhost::NativePathToUTF16(inPath, wide);
  return std::filesystem::path(std::wstring(wide.begin(), wide.end()));
#else
  return std::filesystem::path(inPath);
#endif
}

std::string HostSession::NameOf(const std::filesystem::path& inPath) {
#if defined(_WIN32)
  std::string name;
  refhost::UTF16ToNativePath(refhost::UTF16String(inPath.native().begin(), inPath.native().end()), name);
  return name;
#else
  return inPath.native();
#endif
}

}  // namespace keelsonhost
