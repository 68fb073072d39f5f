// Opening shared libraries: the one place where refhost differs between
// platforms (dlopen on POSIX, LoadLibraryW on Windows).
#pragma once

#include <string>

#include "velmar/utility/UTF16String.h"

namespace refhost {

class PlatformLibrary {
 public:
  // The library's handle, or null with the loader's message in outError.
  static void* Open(const velmar::utility::UTF16String& inPath, std::string& outError);
  // The exported symbol of that name, or null.
  static void* Symbol(void* inHandle, const char* inName);
  // Drops one load of the library; the loader unmaps it with its last one.
  static void Close(void* inHandle);
};

}  // namespace refhost
