// A minimal application embedding Keelson through its application API:
// starts the runtime, scans the plug-in folders, lists the converters and
// the plug-ins that failed, and opens the file given on the command line,
// writing the converted project to standard output or, given a second
// name, saving it there through the converter that name's extension picks.
//   keelson-example-host [FILE [SAVE-DEST]]
// Exit codes: 0 done, 1 the plug-in failed, crashed or cancelled, 2 the
// program could not do its part, 3 no converter takes the file.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "refhost/Runtime.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>
#endif

namespace {

namespace fs = std::filesystem;

// The arguments as paths, without loss: the bytes the system gave on POSIX,
// the UTF-16 command line on Windows (argv there is in the ANSI code page,
// which cannot hold every name).
std::vector<fs::path> Arguments(int argc, char** argv) {
  std::vector<fs::path> arguments;
#if defined(_WIN32)
  int count = 0;
  if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) arguments.emplace_back(wide[i]);
    ::LocalFree(wide);
    return arguments;
  }
#endif
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

// A path as text to print: its bytes on POSIX, UTF-8 on Windows (a lone
// surrogate shown as U+FFFD rather than failing).
std::string Printable(const fs::path& inPath) {
#if defined(_WIN32)
  const std::wstring& wide = inPath.native();
  if (wide.empty()) return std::string();
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size, nullptr, nullptr);
  return text;
#else
  return inPath.native();
#endif
}

// The runtime's diagnostics (crash reports, plug-ins the scan passed over,
// cache problems), one line each, marked as the library's.
void PrintDiagnostic(const refhost::LogMessage& inMessage) {
  std::fprintf(stderr, "keelson: %s\n", inMessage.text.c_str());
}

// A conversion's end as an exit code, with the runtime's words for it.
int Finish(const refhost::ConversionResult& inResult, const char* inWhat) {
  switch (inResult.kind) {
    case refhost::ResultKind::kSucceeded:
      return 0;
    case refhost::ResultKind::kFailed:
      std::fprintf(stderr, "%s failed: %s\n", inWhat, inResult.message.c_str());
      return 1;
    case refhost::ResultKind::kCrashed:
    case refhost::ResultKind::kCancelled:
    case refhost::ResultKind::kEndedProcess:
    case refhost::ResultKind::kTimedOut:
      std::fprintf(stderr, "%s\n", inResult.message.c_str());
      return 1;
    case refhost::ResultKind::kCancelledByApplication:
      std::fprintf(stderr, "%s\n", inResult.message.c_str());
      return 130;
    case refhost::ResultKind::kNoConverter:
      std::fprintf(stderr, "%s\n", inResult.message.c_str());
      return 3;
    case refhost::ResultKind::kHostError:
      break;
  }
  std::fprintf(stderr, "%s\n", inResult.message.c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<fs::path> arguments = Arguments(argc, argv);
    if (arguments.size() > 3) {
      std::fprintf(stderr, "usage: keelson-example-host [FILE [SAVE-DEST]]\n");
      return 2;
    }
    refhost::SetLogHandler(PrintDiagnostic);

    // The default folders: KEELSON_PLUGIN_PATH, then the user, system and
    // bundled ones.
    std::string error;
    const std::unique_ptr<refhost::Runtime> runtime = refhost::Runtime::Create(refhost::RuntimeOptions(), error);
    if (!runtime) {
      std::fprintf(stderr, "cannot start Keelson: %s\n", error.c_str());
      return 2;
    }
    const refhost::ScanReport found = runtime->Scan();
    for (const refhost::PluginReport& plugin : found.plugins) {
      if (!refhost::DescribePluginState(plugin.state).listedByDefault) continue;
      std::fprintf(stderr, "%s: %s%s%s\n", Printable(plugin.path).c_str(),
                   refhost::DescribePluginState(plugin.state).name, plugin.reason.empty() ? "" : ", ",
                   plugin.reason.c_str());
      for (const refhost::ConverterInfo& converter : plugin.converters)
        std::fprintf(stderr, "  %s %s: %s\n", converter.direction == refhost::Direction::kOpen ? "open" : "save",
                     converter.displayName.c_str(), converter.formatDescription.c_str());
    }
    if (arguments.size() < 2) return 0;

    const refhost::ConversionResult opened = runtime->Open(arguments[1]);
    if (!opened.Succeeded()) return Finish(opened, "open");
    if (arguments.size() == 3) return Finish(runtime->SaveBytes(opened.data, arguments[2]), "save");

#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR added
#endif
    const std::string& data = opened.data;
    return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() && std::fflush(stdout) == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 2;
  }
}
