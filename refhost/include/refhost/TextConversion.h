// UTF-8 <-> UTF-16 for the host's texts (names, messages), and the
// lossless conversion of paths.
#pragma once

#include <cstddef>
#include <filesystem>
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

// A path in the system's narrow form (the bytes on POSIX, UTF-8 on
// Windows) as a std::filesystem::path, and back, without loss: on Windows
// through UTF-16, never through the ANSI code page.
HOST_API std::filesystem::path PathFromNative(const std::string& inPath);
HOST_API std::string NativeFromPath(const std::filesystem::path& inPath);

// One code point at a time, for code that writes texts its own way
// (keelson-host escapes what a terminal would act on).
//
// The code point at ioAt of a UTF-16 text, ioAt moved past it: a surrogate
// pair gives the code point it stands for, a lone surrogate itself.
HOST_API char32_t NextCodePoint(const velmar::utility::UTF16String& inText, std::size_t& ioAt);
// The code point of the well-formed UTF-8 sequence at inText[inAt] (no
// overlong forms, no surrogates, nothing above U+10FFFF) and its length in
// bytes; 0 when the bytes there are not one. With inSurrogates, the
// three-byte forms of U+D800 to U+DFFF are taken too.
HOST_API std::size_t DecodeUTF8(const std::string& inText, std::size_t inAt, char32_t& outCode,
                                bool inSurrogates = false);
// inCode appended in UTF-8 (a lone surrogate in its three-byte form).
HOST_API void AppendUTF8(std::string& ioText, char32_t inCode);

}  // namespace refhost
