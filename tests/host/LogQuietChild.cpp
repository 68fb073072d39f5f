// A program that sets a log handler and then makes every kind of
// diagnostic the host and the module make, one of them from a static
// destructor after main has returned. The log test runs it with its
// standard error in a file, which must stay empty.
//
//   log_quiet_child PLUGIN_FOLDER MESSAGES_FILE
//
// Each message the handler gets is appended to MESSAGES_FILE as one line
// (see logtest::Describe).
#include <cstdio>
#include <string>

#include "LogSources.h"
#include "refhost/Log.h"
#include "velmar/debug/Diagnostic.h"

namespace {

// The handler holds the file's name itself (on the heap, as the handler's
// own state): a log destroyed before the static destructor below reports
// would then be caught reading freed memory under AddressSanitizer.
refhost::LogHandler AppendingTo(const std::string& inFile) {
  return [inFile](const refhost::LogMessage& inMessage) {
    std::FILE* file = std::fopen(inFile.c_str(), "ab");
    if (file == nullptr) return;
    const std::string line = logtest::Describe(inMessage) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
  };
}

struct ReportsAtExit {
  ~ReportsAtExit() { velmar::debug::WriteDiagnosticLine("Keelson: written at exit"); }
} gReportsAtExit;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stdout, "usage: log_quiet_child PLUGIN_FOLDER MESSAGES_FILE\n");
    return 2;
  }
  refhost::SetLogHandler(AppendingTo(argv[2]));
  const std::string error = logtest::CrashInAScan(argv[1]);
  if (!error.empty()) {
    std::fprintf(stdout, "scan failed: %s\n", error.c_str());
    return 1;
  }
  logtest::BreakAContract();
  logtest::DisposeOfAStrangeBlock();
  if (const std::string problem = logtest::ScanWithABrokenCache(argv[1]); !problem.empty()) {
    std::fprintf(stdout, "no runtime: %s\n", problem.c_str());
    return 1;
  }
  return 0;
}
