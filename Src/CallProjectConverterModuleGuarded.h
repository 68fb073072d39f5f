#pragma once

#include <cstdint>

#include "ProjectConverterPlugin.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// The plug-in type crashes are reported under; also what converter modules
// answer as their plug-in type.
#define KEELSON_PLUGIN_TYPE "ProjectConverter"
constexpr char kProjectConverterPluginTypeName[] = KEELSON_PLUGIN_TYPE;
constexpr char16_t kProjectConverterPluginType[] = u"" KEELSON_PLUGIN_TYPE;

// Calls entry(inSelector, inRecord) under the fault guard. Returns the
// plug-in's result, or -1 after a fault the host's filter chose to handle;
// that fault is reported as a crash of the "ProjectConverter" plug-in named
// inPluginName. A fault the filter declines behaves as if there were no
// guard. Any thread; guards nest (a plug-in may call back into the host,
// which may call a plug-in again).
//
// The plug-in's own fault handling comes first: on POSIX a signal handler
// of the called library that the guard displaced is asked before the
// filter (a repair that returns lets the plug-in go on); under structured
// exceptions its own handlers are asked first anyway.
//
// POSIX: a fault signal that another thread of the process sends into a
// thread inside a guarded call (pthread_kill, tgkill) is taken as the
// plug-in's fault: the kernel's signal information names the sending
// process, not the sending thread.
//
// After the call, the thread's state and, once no other guarded call is in
// flight, the process's working folder, umask, C locale, file-size limit
// (and on Windows its error mode and unhandled-exception filter) are as
// they were before it. So an application sets those outside plug-in calls:
// what it sets while one is in flight is undone with the plug-in's changes.
int32_t CallProjectConverterModuleGuarded(PluginEntryFunc inEntry, int32_t inSelector, void* inRecord,
                                          const velmar::utility::UTF16String& inPluginName);

}  // namespace ML
