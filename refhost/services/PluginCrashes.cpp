/*
 * Keeps the last plug-in crash, and the crash and headless-query counts, both for the process and
 * for the calling thread. PluginFileInUse holds the path of the plug-in file the thread is working
 * with, and that path is copied into the record when a crash is remembered.
 */
#include "refhost/PluginCrashes.h"

#include <mutex>

#include "HostSwitches.h"
#include "SDKErrorText.h"

namespace refhost {

namespace {

thread_local std::string tFileInUse;
thread_local uint64_t tCrashCount = 0;
thread_local PluginCrash tLast;
std::mutex sLastMutex;
PluginCrash sLast;

}  // namespace

// The acquire load pairs with the crash dialog's increment, which follows the storing of the
// record, so a caller that sees a new count finds that crash or a later one in LastPluginCrash.
uint64_t PluginCrashCount() { return HostSwitches::sCrashReportCount.load(std::memory_order_acquire); }

PluginCrash LastPluginCrash() {
  std::lock_guard<std::mutex> lock(sLastMutex);
  return sLast;
}

// Called by the crash report, in normal context after the guard.
void RememberPluginCrash(const std::string& inType, const std::string& inName) {
  std::lock_guard<std::mutex> lock(sLastMutex);
  sLast.pluginType = inType;
  sLast.pluginName = inName;
  sLast.pluginFile = tFileInUse;
  sLast.code = HostSwitches::sLastFilterCode.load(std::memory_order_relaxed);
  tLast = sLast;
  ++tCrashCount;
}

uint64_t PluginCrashCountOnThisThread() { return tCrashCount; }
PluginCrash LastPluginCrashOnThisThread() { return tLast; }

// Saves the outer path so that nested uses can restore it; the objects must end in reverse order,
// on the thread that made them.
PluginFileInUse::PluginFileInUse(const std::string& inPath) : mPrevious(tFileInUse) { tFileInUse = inPath; }
PluginFileInUse::~PluginFileInUse() { tFileInUse = mPrevious; }
std::string PluginFileInUse::Current() { return tFileInUse; }

uint64_t HeadlessQueryCount() { return HostSwitches::sHeadlessQueries.load(std::memory_order_relaxed); }

namespace {
thread_local uint64_t tHeadlessQueries = 0;
}  // namespace

void CountHeadlessQuery() {
  HostSwitches::sHeadlessQueries.fetch_add(1, std::memory_order_relaxed);
  ++tHeadlessQueries;
}

uint64_t HeadlessQueryCountOnThisThread() { return tHeadlessQueries; }

void ClearSDKErrorTextOnThisThread() { SetThreadSDKErrorText(velmar::utility::UTF16String()); }

}  // namespace refhost
