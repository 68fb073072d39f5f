// A minimal application embedding Keelson: scans the plug-in folders, lists
// the converters, and opens the file given on the command line, writing the
// converted project to standard output.
//   keelson-example-host [FILE]
#include <cstdio>
#include <string>

#include "Keelson/IProjectConverter.h"
#include "refhost/Host.h"
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  try {
    refhost::Host host;  // KEELSON_PLUGIN_PATH, then the user, system and bundled folders
    host.Initialize();
    refhost::ScanFindings found;
    std::string error;
    if (!host.Scan(found, error)) std::fprintf(stderr, "scan: %s\n", error.c_str());
    for (const std::string& warning : found.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
    for (const refhost::PluginFinding& plugin : found.plugins) {
      if (!refhost::DescribePluginState(plugin.state).listedByDefault) continue;
      std::fprintf(stderr, "%s: %s%s%s\n", plugin.path.c_str(), refhost::DescribePluginState(plugin.state).name,
                   plugin.reason.empty() ? "" : ", ", plugin.reason.c_str());
    }
    if (argc < 2) return 0;

    const refhost::UTF16String path = refhost::FromUTF8(argv[1]);
    const std::string name = argv[1];
    const size_t dot = name.find_last_of('.');
    const refhost::UTF16String extension = refhost::FromUTF8(dot == std::string::npos ? "" : name.substr(dot + 1));
    ML::IProjectConverterFactory& factory = host.Factory();
    ML::IProjectConverterRef converter;
    if (factory.IsSupportedFileExtension(path))
      converter = factory.CreateOpenConverterForExtension(extension, 268435455);
    if (!converter) {
      std::fprintf(stderr, "no converter opens %s\n", argv[1]);
      return 3;
    }
    refhost::UTF16String errorText;
    if (converter->OpenProject(nullptr, path, errorText, true) != 0) {
      std::fprintf(stderr, "open failed: %s\n", refhost::ToUTF8(errorText).c_str());
      return 1;
    }
    std::string data;
    converter->GetConvertedData(data);
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are, no CR added
#endif
    return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() && std::fflush(stdout) == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 2;
  }
}
