// UTF-8 <-> UTF-16 for the host's texts (names, messages), and the
// lossless conversion of paths.
#pragma once

#include <string>

#include "HostAPI.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

using velmar::utility::UTF16String;

HOST_API velmar::utility::UTF16String FromUTF8(const std::string& inText);
HOST_API std::string ToUTF8(const velmar::utility::UTF16String& inText);  // lone surrogates become U+FFFD

// Paths, without loss: the narrow form is the system's bytes on POSIX (a
// byte that is not part of valid UTF-8 is the lone surrogate U+DC80 to
// U+DCFF in UTF-16) and UTF-8 on Windows (a lone surrogate in its
// three-byte form). False when no path of the other form names the same
// file (an embedded NUL, a lone surrogate that stands for no byte, malformed
// UTF-8 on Windows); the output is then not to be used.
HOST_API bool NativePathToUTF16(const std::string& inPath, velmar::utility::UTF16String& outPath);
HOST_API bool UTF16ToNativePath(const velmar::utility::UTF16String& inPath, std::string& outPath);

}  // namespace refhost
