#include "CallProjectConverterModuleGuarded.h"

#include "FaultGuard.h"
#include "ML/PluginSupport.h"

namespace ML {

int32_t CallProjectConverterModuleGuarded(PluginEntryFunc inEntry, int32_t inSelector, void* inRecord,
                                          const velmar::utility::UTF16String& inPluginName) {
  int32_t result = kResultError;
  // The guard covers the plug-in call and nothing else; the host's filter
  // alone decides which faults it handles.
  if (FaultGuard::Call(inEntry, inSelector, inRecord, result)) {
    return result;
  }
  // Back in normal context: the report may allocate, lock and show UI.
  ShowPluginCrashReportDialog(kProjectConverterPluginTypeName, inPluginName);
  return kResultError;
}

}  // namespace ML
