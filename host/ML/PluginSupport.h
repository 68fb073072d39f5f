// The host's plug-in support library.
#pragma once

#include "HostAPI.h"
#include "ML/IPluginModuleFactory.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

using IPluginModuleFactoryRef = Quor::InterfaceRef<IPluginModuleFactory>;

// Takes inFactory; the framework offers every plug-in library it scans to
// the factory. A second registration under the same id
// replaces the first.
HOST_API void RegisterPluginModuleFactory(const velmar::utility::Guid& inFactoryID, IPluginModuleFactoryRef inFactory);

// The host's suites record: a 32-bit value at byte 0, then (unaligned, at
// byte 4) the address of the host function table. Null when the host has
// none.
HOST_API const void* GetPluginSuitePtr();

// Shows that a plug-in of inPluginType named inPluginName crashed.
HOST_API void ShowPluginCrashReportDialog(const char* inPluginType, const velmar::utility::UTF16String& inPluginName);

namespace SDKErrors {
// The text a plug-in last set through the host function table.
HOST_API velmar::utility::UTF16String GetSDKErrorString();
}  // namespace SDKErrors

}  // namespace ML
