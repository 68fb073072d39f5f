// Why a plug-in file is not a working converter, in words, for listings:
// small functions of their inputs that the plug-in scan calls where it
// meets each case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "HostAPI.h"
#include "Keelson/IProjectConverterModule.h"
#include "Quor/RegistryKey.h"

namespace refhost {

// The names a library exports: the dynamic symbol table of a 64-bit ELF
// file, or the export table of a PE image. Empty for anything else (also a
// damaged file: plain bounds-checked reading, no loader involved).
HOST_API std::vector<std::string> ExportedNames(const std::string& inPath);

// For a library without xProjectConverterEntry: when it exports the entry
// point under a C++-mangled name ("?xProjectConverterEntry@@...",
// "_Z...xProjectConverterEntry..."), what to tell its author; else empty.
HOST_API std::string MangledEntryPointAdvice(const std::vector<std::string>& inExportedNames);

// The same for the library at inPath, and also when the C++ name is not
// exported at all (a list of exports that names only the C name hides it):
// then it is looked for in the full symbol table of an ELF file (.symtab,
// absent once stripped). A PE image has no more than its export table to
// go by. Empty when neither shows the entry point under a C++ name, or the
// file cannot be read.
HOST_API std::string EntryPointAdvice(const std::string& inPath);

// Why a capabilities answer leaves a plug-in unusable, from the entry
// point's result and the 372-byte record it filled; empty when it is
// usable. "capability query returned -1", "offers neither open nor save:
// open dropped because its extensions are empty; save not offered".
HOST_API std::string ExplainCapabilities(int32_t inResult, const void* inInfoRecord);

// The same from what a module kept of the answer (it keeps the texts of a
// direction it dropped, and nothing after a failed query).
HOST_API std::string ExplainUnusableModule(ML::IProjectConverterModule& inModule);

// The probe notes why a module is unusable in its key, beside the module's
// own values (which the module reads back; a dropped direction's texts are
// not among them), so a listing made from the cache or from a scanner's
// answer can still say why. Empty when none was noted.
HOST_API void NoteUnusableReason(Quor::RegistryKey& ioKey, const std::string& inReason);
HOST_API std::string NotedUnusableReason(const Quor::RegistryKey& inKey);

}  // namespace refhost
