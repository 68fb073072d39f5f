// One converter plug-in as the application sees it: what it can do, in which
// direction, under which names. Answers what the module knows without
// calling the plug-in; not locked (see IProjectConverter.h for converters
// sharing a module).
#pragma once

#include <cstdint>

#include "ProjectConverterPlugin.h"
#include "Quor/InterfaceRef.h"
#include "velmar/utility/UTF16String.h"

namespace ML {

// Converter kinds: the open direction (foreign file into the host) and the
// save direction (host project into a foreign file).
// (kCanOpen and kCanSave of the plug-in protocol header.)
using ::kCanOpen;
using ::kCanSave;

class IProjectConverterModule : public Quor::QuorUnknown {
 public:
  static constexpr velmar::utility::Guid kIID{0x0B5EC0DC, 0xD476, 0x447F, 0xBD, 0x66, 0x72,
                                              0x8C,       0xF5,   0x11,   0x30, 0xFD};

  // Whether the plug-in opens foreign files into the host.
  virtual bool CanOpen() = 0;
  // Whether the plug-in saves the host's project as foreign files.
  virtual bool CanSave() = 0;
  // Whether an open runs the plug-in's setup step first.
  virtual bool OpenHasSetup() = 0;
  // Whether a save runs the plug-in's setup step first.
  virtual bool SaveHasSetup() = 0;
  // The converter's name for one kind (kCanOpen or kCanSave); any other kind
  // gives an empty string, as for the two below.
  virtual velmar::utility::UTF16String GetDisplayName(int32_t inConverterType) = 0;
  // Description, NUL, extensions, NUL: one file-dialog filter entry.
  virtual velmar::utility::UTF16String GetFileFilterString(int32_t inConverterType) = 0;
  // The extensions of one kind, as the plug-in wrote them.
  virtual velmar::utility::UTF16String GetSupportedExtensions(int32_t inConverterType) = 0;
  // The open priority; higher is preferred.
  virtual int32_t GetPriority() = 0;
};

using IProjectConverterModuleRef = Quor::InterfaceRef<IProjectConverterModule>;

}  // namespace ML
