/*
 * Provokes diagnostics by crashing a plug-in, breaking a contract, freeing a foreign block and
 * loading a bad cache, and turns a received message into tab-separated text. The functions share
 * no state, but the quiet child calls them in the order in which the log test checks its lines.
 * The two scans hand a failure back as text, empty for none.
 */
#include "LogSources.h"

#include <cstdint>

#include <filesystem>
#include <fstream>
#include <memory>
#include "BinaryData.h"
#include "Cv.h"

#include "refhost/Host.h"
#include "refhost/Runtime.h"

namespace logtest {

std::string Describe(const refhost::LogMessage& inMessage) {
  using refhost::LogLevel;
  using refhost::LogTopic;
  const char* level = inMessage.level == LogLevel::kInfo      ? "info"
                      : inMessage.level == LogLevel::kWarning ? "warning"
                                                              : "error";
  const char* topic = "?";
  switch (inMessage.topic) {
    case LogTopic::kCrashReport:
      topic = "crash-report";
      break;
    case LogTopic::kContract:
      topic = "contract";
      break;
    case LogTopic::kPluginError:
      topic = "plugin-error";
      break;
    case LogTopic::kCache:
      topic = "cache";
      break;
    case LogTopic::kScan:
      topic = "scan";
      break;
    case LogTopic::kModule:
      topic = "module";
      break;
  }
  return std::string(level) + "\t" + topic + "\t" + inMessage.text;
}

std::string CrashInAScan(const std::string& inFolder) {
  refhost::HostOptions options;
  options.pluginFolders = {inFolder};
  // Without a cache a second call scans the plug-in afresh; the log test makes this report twice,
  // with a handler and without.
  options.cache = refhost::CacheChoice::kNone;
  options.inProcessScan = true;
  refhost::Host host(options);
  host.Initialize();
  refhost::ScanFindings found;
  std::string error;
  if (!host.Scan(found, error) && error.empty()) error = "the scan failed without saying why";
  return error;
}

void BreakAContract() {
  const uint8_t byte = 0x5A;
  // The contract lets a null pointer have size 0, so the pointer must be real to break it.
  const ML::BinaryData data(&byte, 0);
}

void DisposeOfAStrangeBlock() {
  // Never dereferenced: the library knows it by its value alone.
  int notABlock = 0;
  CvDisposePtr(&notABlock);
}

std::string ScanWithABrokenCache(const std::string& inFolder) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::u8path(inFolder).parent_path() / "broken-cache";
  fs::create_directories(folder / "plugins");
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // Create runs.
  std::ofstream(folder / "plugin-cache", std::ios::binary) << "not a cache";
  refhost::RuntimeOptions options;
  // An empty folder keeps the crashing plug-in out of this scan, which would otherwise add a crash
  // report.
  options.pluginFolders = {folder / "plugins"};
  options.cache = refhost::RuntimeOptions::Cache::kFile;
  options.cacheFile = folder / "plugin-cache";
  options.inProcessScan = true;
  std::string error;
  std::unique_ptr<refhost::Runtime> runtime = refhost::Runtime::Create(options, error);
  if (runtime) runtime->Scan();
  return error;
}

}  // namespace logtest
