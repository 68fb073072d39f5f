#include "ML/PluginSupport.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "Cv.h"
#include "HostState.h"
#include "HostSwitches.h"
#include "refhost/Log.h"
#include "refhost/PluginCrashes.h"
#include "refhost/TextConversion.h"

namespace refhost {
// PluginCrashes.cpp: the last crash, for the application.
void RememberPluginCrash(const std::string& inType, const std::string& inName);
}  // namespace refhost
#include "ProjectConverterPlugin.h"
#include "SDKErrorText.h"

namespace ML {
namespace {

// The plug-in's name as the crash report shows it: the plug-in chose it, so
// control characters (C0, DEL, C1, U+2028, U+2029) are written as \n, \r,
// \t, \xHH or \uHHHH (as keelson-host writes them) rather than sent to the
// user's terminal; a lone surrogate shows as U+FFFD.
std::string NameForTerminal(const velmar::utility::UTF16String& inName) {
  std::string text;
  velmar::utility::UTF16String run;  // units that pass as they are
  for (size_t i = 0; i < inName.size(); ++i) {
    const char16_t unit = inName[i];
    const bool pair =
        unit >= 0xD800 && unit <= 0xDBFF && i + 1 < inName.size() && inName[i + 1] >= 0xDC00 && inName[i + 1] <= 0xDFFF;
    if (pair) {
      run.append(inName, i, 2);
      ++i;
      continue;
    }
    const bool escaped = unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
    if (!escaped) {
      run.push_back(unit);
      continue;
    }
    text += refhost::ToUTF8(run);
    run.clear();
    char escape[8];
    std::snprintf(escape, sizeof escape, unit < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(unit));
    text += unit == u'\n' ? "\\n" : unit == u'\r' ? "\\r" : unit == u'\t' ? "\\t" : escape;
  }
  return text + refhost::ToUTF8(run);
}

// Entry 4 of the host function table: the plug-in's error text, copied into
// the calling thread's text (see SDKErrorText.h). The text is plug-in memory
// and may fault: it is measured first, with nothing allocated or locked, so
// a fault there strands nothing; the copy then reads the same units again.
void SetSDKErrorString(const ProjectConverterChar16* inText) {
  // Read unit by unit as bytes: the plug-in's pointer need not be aligned.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(inText);
  auto unitAt = [bytes](std::size_t inIndex) {
    ProjectConverterChar16 unit;
    std::memcpy(&unit, bytes + inIndex * sizeof unit, sizeof unit);
    return unit;
  };
  std::size_t length = 0;
  if (bytes != nullptr) {
    while (unitAt(length) != 0) ++length;
  }
  velmar::utility::UTF16String text;
  if (length != 0) {
    text.resize(length);
    for (std::size_t unit = 0; unit < length; ++unit) text[unit] = static_cast<char16_t>(unitAt(unit));
  }
  refhost::SetThreadSDKErrorText(std::move(text));
}

const ProjectConverterHostFuncs kHostFunctions = {CvNewPtr,     CvNewPtrClear,     CvGetPtrSize,
                                                  CvDisposePtr, SetSDKErrorString, {}};

// The suites record: a 32-bit value, then the table's address at byte 4,
// unaligned, as the host lays it out.
struct SuitesRecord {
  unsigned char bytes[4 + sizeof(void*)];
};

const SuitesRecord& TheSuitesRecord() {
  static const SuitesRecord record = [] {
    SuitesRecord built{};
    const int32_t version = 1;
    const ProjectConverterHostFuncs* table = &kHostFunctions;
    std::memcpy(built.bytes, &version, sizeof(version));
    std::memcpy(built.bytes + 4, &table, sizeof(table));
    return built;
  }();
  return record;
}

}  // namespace

void RegisterPluginModuleFactory(const velmar::utility::Guid& inFactoryID, IPluginModuleFactoryRef inFactory) {
  refhost::HostState& state = refhost::HostState::Get();
  state.ThrowIfRegistrationThrows("RegisterPluginModuleFactory");
  std::string event = "RegisterPluginModuleFactory " + inFactoryID.AsUTF8String();
  // A replaced factory is released after the lock is dropped: its Release
  // may call back into the host.
  IPluginModuleFactoryRef replaced;
  std::lock_guard<std::mutex> lock(state.mMutex);
  bool found = false;
  for (auto& entry : state.mModuleFactories) {
    if (entry.first == inFactoryID) {
      replaced = std::move(entry.second);
      entry.second = std::move(inFactory);
      found = true;
      break;
    }
  }
  if (!found) state.mModuleFactories.emplace_back(inFactoryID, std::move(inFactory));
  state.AddEventLocked(std::move(event));
}

const void* GetPluginSuitePtr() {
  if (!refhost::HostSwitches::sPluginSuitesAvailable.load(std::memory_order_relaxed)) return nullptr;
  return TheSuitesRecord().bytes;
}

void ShowPluginCrashReportDialog(const char* inPluginType, const velmar::utility::UTF16String& inPluginName) {
  std::string type = inPluginType != nullptr ? inPluginType : "";
  std::string name = NameForTerminal(inPluginName);
  // A plug-in without a display name is named by its file.
  const std::string file = refhost::PluginFileInUse::Current();
  refhost::LogMessage report;
  report.level = refhost::LogLevel::kError;
  report.topic = refhost::LogTopic::kCrashReport;
  if (inPluginName.empty() && !file.empty()) {
    report.text = "crash report: " + type + " plug-in in " + NameForTerminal(refhost::FromUTF8(file)) + " crashed";
  } else {
    report.text = "crash report: " + type + " plug-in \"" + name + "\" crashed";
  }
  // The handler gets the plug-in as it is; only the line is made safe for
  // a terminal.
  report.plugin = !file.empty() ? file : refhost::ToUTF8(inPluginName);
  refhost::Log(report);
  refhost::RememberPluginCrash(type, refhost::ToUTF8(inPluginName));
  // Counted before anything else can fail: the plug-in framework tells a
  // probe that crashed by this count.
  refhost::HostSwitches::sCrashReportCount.fetch_add(1, std::memory_order_acq_rel);
  refhost::HostState& state = refhost::HostState::Get();
  std::lock_guard<std::mutex> lock(state.mMutex);
  if (state.mRecording) state.mCrashReports.push_back(refhost::CrashReport{type, inPluginName});
  state.AddEventLocked("CrashReport " + type + " " + refhost::ToUTF8(inPluginName));
}

namespace SDKErrors {

velmar::utility::UTF16String GetSDKErrorString() { return refhost::ThreadSDKErrorText(); }

}  // namespace SDKErrors
}  // namespace ML
