#include "CommandLine.h"

#if defined(_WIN32)
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "refhost/TextConversion.h"
#endif

namespace keelsonhost {

CommandLine::CommandLine(int argc, char** argv) {
#if defined(_WIN32)
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) {
      const std::wstring argument(wide[i]);
      const velmar::utility::UTF16String units(argument.begin(), argument.end());
      // Lossless, so a name with a lone surrogate still names its file; an
      // argument cannot hold a NUL, so this always has a narrow form.
      std::string narrow;
      if (!refhost::UTF16ToNativePath(units, narrow)) narrow = refhost::ToUTF8(units);
      mArguments.push_back(std::move(narrow));
    }
    ::LocalFree(wide);
  }
  if (mArguments.empty()) mArguments.assign(argv, argv + argc);
#else
  mArguments.assign(argv, argv + argc);
#endif
  for (std::string& argument : mArguments) mPointers.push_back(&argument[0]);
  mPointers.push_back(nullptr);
}

}  // namespace keelsonhost
