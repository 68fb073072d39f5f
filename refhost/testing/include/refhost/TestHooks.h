// Observation and steering of the stand-in host, for tests only: these
// functions live in the test library (refhost_testing), which is the host
// library built together with them and is never installed. Tests link it
// instead of the host library; the release host library exports none of
// them. The module never includes this header.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "HostAPI.h"
#include "ML/IPluginModuleFactory.h"
#include "ML/PluginSupport.h"
#include "refhost/HostReports.h"
#include "refhost/PluginLibrary.h"
#include "refhost/TextConversion.h"
#include "velmar/utility/Guid.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

using velmar::utility::UTF16String;

// ---- the ordered event log -------------------------------------------------
// Every registration, withdrawal and report the host sees, in order, as one
// line each, for example:
//   "Gantry::Initialize"
//   "RegisterQuorClass F3EE15AF-3734-4D0B-BBDA-B6C758CABCA0 kProjectConverterFactoryClassID ProjectConverterFactory"
//   "RegisterSuite Calvane Project Converter Suite 1"
//   "RegisterPluginModuleFactory 2D887736-82FA-4239-9B42-9019215E470D"
//   "RegisterProjectConverterFileFilterHandler set"   (or "... null")
//   "Gantry::Shutdown"
//   "ContractDialog <expression> | <file> | <function> | <line>"
//   "ThrowError <key> 105 <code>"
//   "CrashReport ProjectConverter <name as UTF-8>"
HOST_API std::vector<std::string> Events();
HOST_API void ClearEvents();

HOST_API std::vector<ContractReport> ContractReports();

HOST_API std::vector<CrashReport> CrashReports();

// ---- the fault filter ------------------------------------------------------
// By default the filter handles access violation, in-page error, integer
// divide by zero (and overflow), illegal instruction and stack overflow.
HOST_API void SetFilterDisposition(int32_t inDisposition);  // force one answer for every code
HOST_API void ClearFilterDisposition();                     // back to the default rule
HOST_API uint32_t FilterCallCount();
HOST_API uint32_t LastFilterCode();

// ---- switches --------------------------------------------------------------
HOST_API void SetHeadless(bool inHeadless);
HOST_API void SetLanguageID(uint16_t inLanguageID);
// false: an isolated open's bytes come back through the data file (or the
// channel), as on a system that forbids reading another process's memory.
HOST_API void SetTransferByMemory(bool inByMemory);
HOST_API void SetSDKErrorText(const UTF16String& inText);  // the calling thread's
HOST_API void SetSuiteRegistryRefuses(bool inRefuses);
HOST_API void SetMemoryLibraryFails(bool inFails);         // CvNewPtr / CvNewPtrClear give null
HOST_API void SetRecycledMemoryFails(bool inFails);        // Allocate leaves the data null
HOST_API void SetPluginSuitesAvailable(bool inAvailable);  // GetPluginSuitePtr gives null when false
HOST_API void SetThrowErrorThrows(bool inThrows);          // ThrowError raises std::runtime_error
// Make one kind of registration raise std::runtime_error:
// "RegisterQuorClass", "RegisterSuite", "RegisterPluginModuleFactory",
// "RegisterProjectConverterFileFilterHandler"; empty for none.
HOST_API void SetRegistrationThrows(const std::string& inOperation);
// Make the next RegistryKey operation of that name ("GetUInt32Value",
// "GetStringValue", "SetUInt32Value", "SetStringValue") on the value
// inValueName fail with inStatus (negative). Applies to every key.
HOST_API void FailRegistryOperation(const std::string& inOperation, const UTF16String& inValueName, int32_t inStatus);
// Puts every switch back to its default and clears the log, the reports,
// the filter counters and injected failures. Registrations stay.
HOST_API void Reset();

// ---- what the host holds ---------------------------------------------------
// Memory-library blocks not yet disposed of.
HOST_API int64_t LiveMemoryBlocks();
// Component-framework blocks (Quor::Allocator, e.g. load handles' count
// blocks) not yet disposed of.
HOST_API int64_t LiveFrameworkBlocks();
// The suite registered under that name and version, or null.
HOST_API const void* FindSuite(const char* inName, int32_t inVersion);
// The installed file-filter handler's output, as the importer builds its
// list of openable types. False when no handler is installed.
HOST_API bool BuildImportableFileTypes(bool inFlag, UTF16String& outFilterString, std::set<UTF16String>& outExtensions);
// The module factories registered so far, in registration order.
HOST_API std::vector<ML::IPluginModuleFactoryRef> RegisteredModuleFactories();
// Drops the host's references to registered module factories, suites, the
// class registry and the handler (end of a host's life).
HOST_API void DropRegistrations();

}  // namespace refhost
