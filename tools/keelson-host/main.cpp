// keelson-host: a command-line host application for the converter module.
//
//   keelson-host [--plugins DIR]... [--cache FILE | --no-cache] [--headless] COMMAND [ARGS]
//
// Exit codes: 0 success; 1 the converter failed; 2 usage or host-side I/O
// error; 3 no converter for the file; 4 cancelled by the plug-in.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "HostSession.h"
#include "TerminalText.h"
#include "refhost/Host.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes on every platform: no CR before each LF of the listings,
  // and project data written to standard output arrives as it is.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  CLI::App app{"keelson-host: discovers converter plug-ins and opens and saves foreign projects through them."};
  app.set_version_flag("--version", std::string("keelson-host ") + KEELSON_VERSION);
  app.require_subcommand(1);

  std::vector<std::string> pluginFolders;
  std::string cacheFile;
  bool noCache = false;
  bool headless = false;
  app.add_option("--plugins", pluginFolders,
                 "Plug-in folder to scan (repeatable; default: $KEELSON_PLUGIN_PATH, then the user, system and "
                 "bundled folders)");
  auto* cacheOption = app.add_option("--cache", cacheFile, "Plug-in cache file (default: the user's cache folder)");
  app.add_flag("--no-cache", noCache, "Neither read nor write the plug-in cache")->excludes(cacheOption);
  app.add_flag("--headless", headless, "Run without a user interface: plug-ins may not interact");
  bool inProcessScan = false;
  double probeTimeLimit = 10;
  unsigned scanners = 0;
  app.add_flag("--in-process-scan", inProcessScan,
               "Probe new plug-ins in this process instead of a plug-in scanner (for hosts that cannot start one)");
  app.add_option("--probe-time-limit", probeTimeLimit, "Seconds a plug-in may take to be probed (default 10)")
      ->check(CLI::Range(0.001, 86400.0));
  app.add_option("--scanners", scanners, "Plug-in scanners run side by side (default: up to 4, one per core)")
      ->check(CLI::Range(1u, 64u));

  bool listJson = false;
  CLI::App* list = app.add_subcommand("list", "List every converter found and the plug-ins that failed");
  list->add_flag("--json", listJson, "Print one JSON array");
  bool rescan = false;
  list->add_flag("--rescan", rescan, "Probe every plug-in remembered as failed again");

  bool filtersJson = false;
  CLI::App* filters = app.add_subcommand("filters", "Show the importer's file types from the converters that open");
  filters->add_flag("--json", filtersJson, "Print one JSON object");

  keelsonhost::OpenOptions open;
  CLI::App* openCommand = app.add_subcommand("open", "Open a foreign project and write the converted bytes");
  openCommand->add_option("FILE", open.file, "The foreign project file")->required();
  openCommand->add_option("-o,--output", open.output, "Where the converted bytes go (default: standard output)");
  openCommand->add_flag("--silent", open.silent, "The plug-in must not interact with the user");
  openCommand->add_option("--priority-limit", open.priorityLimit, "Exclusive upper limit of converter priorities");

  keelsonhost::SaveOptions save;
  CLI::App* saveCommand = app.add_subcommand("save", "Save a host project in a foreign format");
  saveCommand->add_option("SOURCE", save.source, "The file holding the host's project")->required();
  saveCommand->add_option("DEST", save.destination, "The foreign file to write")->required();
  saveCommand->add_option("--guid", save.guid, "Identifier handed to the plug-in (default: a new random one)");
  saveCommand->add_flag("--silent", save.silent, "The plug-in must not interact with the user");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "keelson-host: %s (see --help)\n", keelsonhost::TerminalText::FromBytes(e.what()).c_str());
    return keelsonhost::kExitUsageOrIO;
  }

  refhost::HostOptions options;
  options.pluginFolders = pluginFolders;
  options.cache = noCache ? refhost::CacheChoice::kNone
                          : (cacheFile.empty() ? refhost::CacheChoice::kDefault : refhost::CacheChoice::kFile);
  options.cacheFile = cacheFile;
  options.headless = headless;
  options.inProcessScan = inProcessScan;
  options.probeTimeLimitSeconds = probeTimeLimit;
  options.scanners = scanners;
  options.rescanFailed = rescan;

  try {
    keelsonhost::HostSession session(options);
    std::string error;
    if (!session.Scan(error)) {
      std::fprintf(stderr, "keelson-host: %s\n", keelsonhost::TerminalText::FromBytes(error).c_str());
      return keelsonhost::kExitUsageOrIO;
    }
    for (const std::string& warning : session.Findings().warnings)
      std::fprintf(stderr, "keelson-host: %s\n", keelsonhost::TerminalText::FromBytes(warning).c_str());
    // A plug-in that failed is said once, when it is first met.
    for (const refhost::PluginFinding& plugin : session.Findings().plugins) {
      if (plugin.fromCache || !refhost::IsPluginFailure(plugin.state)) continue;
      std::fprintf(stderr,
                   plugin.state == refhost::PluginState::kCannotLoad ? "keelson-host: cannot load plug-in %s: %s\n"
                                                                     : "keelson-host: plug-in %s failed: %s\n",
                   keelsonhost::TerminalText::FromBytes(plugin.path).c_str(),
                   keelsonhost::TerminalText::FromBytes(plugin.reason).c_str());
    }
    int exitCode;
    if (list->parsed()) {
      exitCode = keelsonhost::ListCommand(session, listJson);
    } else if (filters->parsed()) {
      exitCode = keelsonhost::FiltersCommand(session, filtersJson);
    } else if (openCommand->parsed()) {
      exitCode = keelsonhost::OpenCommand(session, open);
    } else {
      exitCode = keelsonhost::SaveCommand(session, save);
    }
    // Out before the session ends: shutting the module down calls every
    // plug-in once more, and whatever happens there, the output is written.
    std::fflush(stdout);
    std::fflush(stderr);
    return exitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "keelson-host: %s\n", keelsonhost::TerminalText::FromBytes(e.what()).c_str());
    return keelsonhost::kExitUsageOrIO;
  }
}
