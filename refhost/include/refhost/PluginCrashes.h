// What the host knows of plug-in crashes, for an application's messages:
// how many crash reports were made, and what the last one was (the plug-in,
// its file, the exception code the fault filter saw). A crash report
// names the plug-in's file when the plug-in has no display name; the file
// is the one the calling thread said it works with (PluginFileInUse).
#pragma once

#include <cstdint>
#include <string>

#include "HostAPI.h"

namespace refhost {

struct PluginCrash {
  std::string pluginType;
  std::string pluginName;  // UTF-8; may be empty
  std::string pluginFile;  // the file in use on the thread, or empty
  uint32_t code = 0;       // the Windows exception code, on every platform
};

HOST_API uint64_t PluginCrashCount();
HOST_API PluginCrash LastPluginCrash();
// The same for the crash reports made on the calling thread, so that a
// conversion learns of its own crash only, whatever other threads run.
HOST_API uint64_t PluginCrashCountOnThisThread();
HOST_API PluginCrash LastPluginCrashOnThisThread();

// While it lives, the calling thread works with this plug-in file.
class HOST_API PluginFileInUse {
 public:
  explicit PluginFileInUse(const std::string& inPath);
  ~PluginFileInUse();
  PluginFileInUse(const PluginFileInUse&) = delete;
  PluginFileInUse& operator=(const PluginFileInUse&) = delete;

  static std::string Current();

 private:
  std::string mPrevious;
};

// How often the module asked whether the host runs headless. It asks once
// for each conversion record it fills (open or save) and never for a setup
// step, so a count that did not move across a crash says the setup step
// crashed.
HOST_API uint64_t HeadlessQueryCount();

// Clears the calling thread's SDK error text before a conversion, so a
// plug-in that fails without setting one is not reported with the text an
// earlier call on this thread left behind.
HOST_API void ClearSDKErrorTextOnThisThread();
HOST_API uint64_t HeadlessQueryCountOnThisThread();

}  // namespace refhost
