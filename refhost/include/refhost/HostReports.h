// What the stand-in host records of the reports it is asked to show: a
// contract violation and a plug-in crash report. The host keeps them only
// while a test asks it to (refhost/TestHooks.h reads them).
#pragma once

#include <cstdint>
#include <string>

#include "velmar/utility/UTF16String.h"

namespace refhost {

struct ContractReport {
  std::string expression;
  std::string sourceFile;
  std::string functionName;
  int32_t line;
};

struct CrashReport {
  std::string pluginType;
  velmar::utility::UTF16String pluginName;
};

}  // namespace refhost
