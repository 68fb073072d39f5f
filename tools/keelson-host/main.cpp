// keelson-host: a command-line host application for the converter module.
//
//   keelson-host [--plugins DIR]... [--cache FILE | --no-cache] [--headless] COMMAND [ARGS]
//
// Exit codes: 0 success; 1 the converter failed, crashed, ended its
// process or ran out of time; 2 usage or host-side I/O error; 3 no converter
// for the file; 4 cancelled by the plug-in; 130 interrupted (Ctrl-C).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "Commands.h"
#include "ConversionEnd.h"
#include "HostSession.h"
#include "Interruption.h"
#include "ProjectStdout.h"
#include "TerminalText.h"
#include "refhost/FileIdentity.h"
#include "refhost/OutputFile.h"
#include "refhost/TextConversion.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

const char* const kCommands[] = {"list", "filters", "open", "save", "which", "inspect", "help"};

const char* const kFooter =
    "\nExit codes:\n"
    "  0  success\n"
    "  1  the converter failed, or the plug-in crashed, ended its process or ran out of time\n"
    "  2  usage error, or a file that cannot be read or written\n"
    "  3  no converter for the file\n"
    "  4  cancelled by the plug-in\n"
    "  130  interrupted (Ctrl-C): nothing was written, a save's old file is back\n"
    "\nEnvironment:\n"
    "  KEELSON_PLUGIN_PATH  plug-in folders when no --plugins is given (':'-separated; ';' on Windows),\n"
    "                       scanned before the user, local (a Keelson under /usr), system and bundled folders\n"
#if defined(_WIN32)
    "  LOCALAPPDATA         the user folders: %LOCALAPPDATA%\\keelson\\plugins and \\plugin-cache\n"
#else
    "  XDG_DATA_HOME        the user plug-in folder: $XDG_DATA_HOME/keelson/plugins (else ~/.local/share/...;\n"
    "                       a relative value is ignored)\n"
    "  XDG_CACHE_HOME       the plug-in cache: $XDG_CACHE_HOME/keelson/plugin-cache (else ~/.cache/...;\n"
    "                       a relative value is ignored)\n"
    "  HOME                 where the two above are when their variables are unset\n"
#endif
    "\nRun 'keelson-host help COMMAND' for a command's options.\n";

std::string CommandList() {
  std::string text;
  for (const char* command : kCommands) text += std::string(text.empty() ? "" : ", ") + command;
  return text;
}

// The first word that is no option or option value: the command. Empty
// when there is none.
std::string CommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--plugins" || argument == "--cache" || argument == "--probe-time-limit" ||
        argument == "--scanners") {
      ++i;
      continue;
    }
    if (!argument.empty() && argument[0] == '-') continue;
    return argument;
  }
  return std::string();
}

bool IsCommand(const std::string& inWord) {
  for (const char* command : kCommands)
    if (inWord == command) return true;
  return false;
}

}  // namespace

namespace {

void AddConversionOptions(CLI::App& ioCommand, keelsonhost::ConversionOptions& outOptions) {
  ioCommand
      .add_option("--time-limit", outOptions.timeLimitSeconds,
                  "Seconds the plug-in may take; then it is ended and the conversion fails (default: none)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 31536000.0));
  auto* progress = ioCommand.add_flag("--progress", outOptions.progress,
                                      "Show progress on standard error even when it is no terminal");
  ioCommand.add_flag("--no-progress", outOptions.noProgress, "Never show progress")->excludes(progress);
}

}  // namespace

int main(int argc, char** argv) {
  keelsonhost::Interruption::Start();
#if defined(_WIN32)
  // The same bytes on every platform: no CR before each LF of the listings,
  // and project data written to standard output arrives as it is.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  // Before any plug-in code runs.
  keelsonhost::ProjectStdout::Keep();
  CLI::App app{"keelson-host: discovers converter plug-ins and opens and saves foreign projects through them.",
               "keelson-host"};
  app.set_version_flag("--version", std::string("keelson-host ") + KEELSON_VERSION);
  app.require_subcommand(1);
  // A path may begin with '/': never an option, on Windows either.
  app.allow_windows_style_options(false);

  std::vector<std::string> pluginFolders;
  std::string cacheFile;
  bool noCache = false;
  bool headless = false;
  app.add_option("--plugins", pluginFolders,
                 "Plug-in folder to scan (repeatable; default: $KEELSON_PLUGIN_PATH, then the user, local, "
                 "system and bundled folders)")
      ->type_name("DIR");
  auto* cacheOption =
      app.add_option("--cache", cacheFile, "Plug-in cache file (default: the user's cache folder)")->type_name("FILE");
  app.add_flag("--no-cache", noCache, "Neither read nor write the plug-in cache")->excludes(cacheOption);
  app.add_flag("--headless", headless, "Run without a user interface: plug-ins may not interact");
  bool inProcessScan = false;
  bool inProcess = false;
  app.add_flag("--in-process", inProcess,
               "Run the plug-ins' conversions in this process, not each in a process of its own "
               "(for hosts that cannot start one; a plug-in that exits or hangs then ends this one)");
  double probeTimeLimit = 10;
  unsigned scanners = 0;
  app.add_flag("--in-process-scan", inProcessScan,
               "Probe new plug-ins in this process instead of a plug-in scanner (for hosts that cannot start one)");
  app.add_option("--probe-time-limit", probeTimeLimit, "Seconds a plug-in may take to be probed (default 10)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.001, 86400.0));
  app.add_option("--scanners", scanners, "Plug-in scanners run side by side (default: up to 4, one per core)")
      ->type_name("N")
      ->check(CLI::Range(1u, 64u));

  bool listJson = false, listAll = false;
  CLI::App* list = app.add_subcommand("list", "List the converters found and the plug-ins that failed");
  list->add_flag("--json", listJson, "Print one JSON object");
  list->add_flag("--all", listAll, "Also list the files that are no converter, each with the reason");
  bool rescan = false;
  list->add_flag("--rescan", rescan, "Probe every plug-in remembered as failed again");
  list->footer(
      "When no converter is found, list says so in one line on standard error,\n"
      "\"no converter plug-ins in: FOLDERS\" (the folders scanned), and exits 0.\n");

  bool filtersJson = false;
  CLI::App* filters = app.add_subcommand("filters", "Show the importer's file types from the converters that open");
  filters->add_flag("--json", filtersJson, "Print one JSON object");

  keelsonhost::OpenOptions open;
  CLI::App* openCommand = app.add_subcommand("open", "Open a foreign project and write the converted bytes");
  openCommand->add_option("FILE", open.file, "The foreign project file")->required()->type_name("FILE");
  auto* outputOption =
      openCommand->add_option("-o,--output", open.output, "Where the converted bytes go (default: standard output)")
          ->type_name("FILE");
  openCommand->add_flag("--silent", open.silent, "The plug-in must not interact with the user");
  openCommand->add_option("--priority-limit", open.priorityLimit, "Exclusive upper limit of converter priorities")
      ->type_name("N");
  AddConversionOptions(*openCommand, open.conversion);

  keelsonhost::SaveOptions save;
  CLI::App* saveCommand = app.add_subcommand("save", "Save a host project in a foreign format");
  saveCommand->add_option("SOURCE", save.source, "The file holding the host's project")->required()->type_name("FILE");
  saveCommand->add_option("DEST", save.destination, "The foreign file to write")->required()->type_name("FILE");
  saveCommand->add_option("--guid", save.guid, "Identifier handed to the plug-in (default: a new random one)")
      ->type_name("GUID");
  saveCommand->add_flag("--silent", save.silent, "The plug-in must not interact with the user");
  AddConversionOptions(*saveCommand, save.conversion);

  keelsonhost::WhichOptions which;
  CLI::App* whichCommand =
      app.add_subcommand("which", "Say which converter opens (or saves) a file, and by which rule");
  whichCommand->add_option("FILE", which.file, "The file to open, or with --save the file to write")
      ->required()
      ->type_name("FILE");
  auto* whichSave = whichCommand->add_flag("--save", which.save, "Ask about saving instead of opening");
  whichCommand->add_option("--priority-limit", which.priorityLimit, "Exclusive upper limit of converter priorities")
      ->type_name("N")
      ->excludes(whichSave);
  whichCommand->add_flag("--json", which.json, "Print one JSON object");

  std::string inspectFile;
  bool inspectJson = false;
  CLI::App* inspect = app.add_subcommand(
      "inspect", "Everything known about one plug-in file (scans its folder when no --plugins is given)");
  inspect->add_option("PLUGIN-FILE", inspectFile, "The plug-in library")->required()->type_name("FILE");
  inspect->add_flag("--json", inspectJson, "Print one JSON object");

  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "Show the help, or a command's help");
  help->add_option("COMMAND", helpTopic, "The command")->type_name("COMMAND");

  // Set last: subcommands made after it would repeat it in their help.
  app.footer(kFooter);

  keelsonhost::CommandLine arguments(argc, argv);
  const std::string word = CommandWord(arguments.Count(), arguments.Values());
  if (!word.empty() && !IsCommand(word)) {
    std::fprintf(stderr, "keelson-host: unknown command '%s'; the commands are %s (see --help)\n",
                 keelsonhost::TerminalText::FromBytes(word).c_str(), CommandList().c_str());
    return keelsonhost::kExitUsageOrIO;
  }
  try {
    app.parse(arguments.Count(), arguments.Values());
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

  if (help->parsed()) {
    if (helpTopic.empty()) {
      // app.help() would hand over to the subcommand given, which is help
      // itself: the program's own page is asked of the formatter directly.
      std::printf("%s", app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str());
      return keelsonhost::kExitSuccess;
    }
    if (!IsCommand(helpTopic)) {
      std::fprintf(stderr, "keelson-host: unknown command '%s'; the commands are %s\n",
                   keelsonhost::TerminalText::FromBytes(helpTopic).c_str(), CommandList().c_str());
      return keelsonhost::kExitUsageOrIO;
    }
    std::printf("%s", app.get_subcommand(helpTopic)->help().c_str());
    return keelsonhost::kExitSuccess;
  }

  // Refused before anything is scanned, so a mistyped name changes nothing
  // on disk. An empty -o would otherwise mean standard output, as if no -o
  // were given.
  if (openCommand->parsed() && outputOption->count() > 0 && open.output.empty()) {
    std::fprintf(stderr, "keelson-host: the output file name is empty (leave out -o to write to standard output)\n");
    return keelsonhost::kExitUsageOrIO;
  }
  // A cache file named by the user goes where it is told, as -o does: its
  // folder must be there. Only the default cache folder is made when missing.
  if (!noCache && !cacheFile.empty() && !refhost::OutputFile::FolderExists(cacheFile)) {
    std::fprintf(stderr, "keelson-host: cannot write plug-in cache %s: no such folder\n",
                 keelsonhost::TerminalText::FromBytes(cacheFile).c_str());
    return keelsonhost::kExitUsageOrIO;
  }

  // The folders named on the command line must be there: a mistyped one
  // is a usage error, not a finding.
  for (const std::string& folder : pluginFolders) {
    if (!refhost::IsFolder(folder)) {
      std::fprintf(stderr, "keelson-host: plug-in folder %s is not a readable folder\n",
                   keelsonhost::TerminalText::FromBytes(folder).c_str());
      return keelsonhost::kExitUsageOrIO;
    }
  }
  refhost::RuntimeOptions options;
  for (const std::string& folder : pluginFolders) options.pluginFolders.push_back(refhost::PathFromNative(folder));
  if (inspect->parsed() && pluginFolders.empty()) {
    // The file's own folder: what a plug-in author checks is often not
    // installed yet.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(refhost::PathFromNative(inspectFile), ec);
    options.pluginFolders.push_back(absolute.parent_path());
  }
  options.cache =
      noCache ? refhost::RuntimeOptions::Cache::kNone
              : (cacheFile.empty() ? refhost::RuntimeOptions::Cache::kDefault : refhost::RuntimeOptions::Cache::kFile);
  options.cacheFile = refhost::PathFromNative(refhost::AbsolutePath(cacheFile));
  options.headless = headless;
  options.inProcessScan = inProcessScan;
  options.conversionMode = inProcess ? refhost::ConversionMode::kInProcess : refhost::ConversionMode::kIsolated;
  options.probeTimeLimitSeconds = probeTimeLimit;
  options.scanners = scanners;
  options.rescanFailed = rescan;

  int exitCode = keelsonhost::kExitUsageOrIO;
  try {
    // The scan's warnings and the plug-ins it passed over reach stderr
    // through the session's log handler.
    keelsonhost::HostSession session(options);
    session.Scan();
    if (list->parsed()) {
      exitCode = keelsonhost::ListCommand(session, listJson, listAll);
    } else if (filters->parsed()) {
      exitCode = keelsonhost::FiltersCommand(session, filtersJson);
    } else if (openCommand->parsed()) {
      exitCode = keelsonhost::OpenCommand(session, open);
    } else if (whichCommand->parsed()) {
      exitCode = keelsonhost::WhichCommand(session, which);
    } else if (inspect->parsed()) {
      exitCode = keelsonhost::InspectCommand(session, inspectFile, inspectJson);
    } else {
      exitCode = keelsonhost::SaveCommand(session, save);
    }
    // Out before the session ends: shutting the module down calls every
    // plug-in once more, and whatever happens there, the output is written.
    std::fflush(stdout);
    std::fflush(stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "keelson-host: %s\n", keelsonhost::TerminalText::FromBytes(e.what()).c_str());
    exitCode = keelsonhost::kExitUsageOrIO;
  }
  // The session has ended (every plug-in called once more to shut down);
  // what is left of the process's end is library unload code, plug-ins'
  // included, which must not change the result.
  keelsonhost::ConversionEnd::Exit(exitCode);
}
