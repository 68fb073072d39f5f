// UTF-8 <-> UTF-16 for the host's texts: paths, names, messages.
#pragma once

#include <string>

#include "HostAPI.h"
#include "velmar/utility/UTF16String.h"

namespace refhost {

using velmar::utility::UTF16String;

HOST_API velmar::utility::UTF16String FromUTF8(const std::string& inText);
HOST_API std::string ToUTF8(const velmar::utility::UTF16String& inText);

}  // namespace refhost
