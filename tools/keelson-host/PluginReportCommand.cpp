/*
 * Prints what is known about one plug-in file, as a JSON document or as labelled text lines.
 * InspectCommand finds the file among the session's findings, stamps it on disk, and builds the
 * document on top of the entry that FindingJson makes. The document is built for text output too,
 * but the text lines read the finding and the stamp directly, so a new value has to be added in
 * both places. main scans the session before it calls this command.
 */
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Commands.h"
#include "ConverterView.h"
#include "JsonText.h"
#include "TerminalText.h"
#include "refhost/FileIdentity.h"
#include "refhost/TextConversion.h"

namespace keelsonhost {

// Defined in ListCommand.cpp, so a plug-in's entry starts with the same keys here as in the JSON
// listing. The signature has to match the definition there.
nlohmann::json FindingJson(const refhost::PluginReport& inPlugin);

namespace {

namespace fs = std::filesystem;

// The file's modification time as UTC text; the file clock's epoch is the
// library's own, so the time is taken across through the current time.
std::string ModifiedTime(const std::string& inPath) {
  // With an error code the call does not throw. A file whose time cannot be read gives an empty
  // string.
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(fs::u8path(inPath), ec);
  if (ec) return std::string();
  // A file modified 3600 seconds before the file clock's now comes out as the system clock's now
  // less 3600 seconds, whatever the two epochs are.
  const auto system =
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(modified - fs::file_time_type::clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm parts{};
#if defined(_WIN32)
  // The two functions do the same work but take their arguments in opposite order.
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A filter string with its NULs shown.
std::string ShownFilter(const std::string& inFilter) {
  // The loop goes by the string's length, so it passes the NULs at which a %s would stop: A, NUL,
  // B becomes the four characters A\0B. It has to run before TerminalText::FromBytes, which would
  // write each NUL as \x00.
  std::string text;
  for (char c : inFilter) text += c == '\0' ? std::string("\\0") : std::string(1, c);
  return text;
}

}  // namespace

int InspectCommand(HostSession& ioSession, const std::string& inFile, bool inJson) {
  const refhost::PluginReport* finding = nullptr;
  // The first match wins, and once it is set SameFile is not called again. The pointer refers to
  // an element of the session's findings, which must stay unchanged until the command returns.
  for (const refhost::PluginReport& plugin : ioSession.Findings().plugins)
    if (finding == nullptr && refhost::SameFile(refhost::NativeFromPath(plugin.path), inFile)) finding = &plugin;
  if (finding == nullptr) {
    std::fprintf(stderr, "keelson-host: %s is in none of the plug-in folders scanned\n",
                 TerminalText::FromBytes(inFile).c_str());
    return kExitUsageOrIO;
  }
  const std::string path = refhost::NativeFromPath(finding->path);
  // Taken from the disk now, while the finding itself may have come from the cache.
  const refhost::FileStamp stamp = refhost::StampOf(path);
  const bool importerTakes = finding->state == refhost::PluginState::kConverter && finding->canOpen;
  // Kept apart from the string below, which is empty both for no extension and for an empty one.
  // Only this flag tells null from "" in the JSON.
  const bool hasImporterExtension = importerTakes && finding->open.importerExtension.has_value();
  const std::string importerExtension = finding->open.importerExtension.value_or(std::string());

  nlohmann::json document = JsonText::Document();
  nlohmann::json plugin = FindingJson(*finding);
  plugin["fromCache"] = finding->fromCache;
  plugin["size"] = stamp.size;
  plugin["modified"] = ModifiedTime(path);
  plugin["modifiedNanoseconds"] = stamp.modifiedNanoseconds;
  plugin["fileID"] = stamp.fileID;
  plugin["changedNanoseconds"] = stamp.changedNanoseconds;
  if (finding->hasModule) {
    // The module's values as the cache holds them (or as the plug-in gave
    // them when it was asked on this run).
    const refhost::ConverterInfo& open = finding->open;
    const refhost::ConverterInfo& save = finding->save;
    // Each inner list is a pair that begins with a string, which makes the library build an object
    // and not an array. The filter string goes in with its NULs, unlike in the text output.
    nlohmann::json values = {{"canOpen", finding->canOpen},         {"openHasSetup", open.hasSetup},
                             {"openDisplayName", open.displayName}, {"openSupportedExtensions", open.extensions},
                             {"openFileFilter", open.fileFilter},   {"openPriority", open.priority},
                             {"canSave", finding->canSave},         {"saveHasSetup", save.hasSetup},
                             {"saveDisplayName", save.displayName}, {"saveSupportedExtensions", save.extensions},
                             {"saveFileFilter", save.fileFilter}};
    plugin["values"] = values;
    nlohmann::json importer = nlohmann::json::object();
    if (importerTakes) {
      // Two plain strings, not pairs, so this becomes a two-element array: the description, then
      // the extensions.
      importer["filterEntry"] = {open.formatDescription, open.extensions};
      if (hasImporterExtension)
        importer["extension"] = importerExtension;
      else
        importer["extension"] = nullptr;
    }
    // Stays an empty object when the plug-in has a module but does not open.
    plugin["importer"] = importer;
  }
  document["plugin"] = plugin;
  if (inJson) {
    std::printf("%s\n", JsonText::Dump(document).c_str());
    return kExitSuccess;
  }

  std::printf("file:      %s\n", TerminalText::FromBytes(path).c_str());
  std::printf("identity:  %llu bytes, modified %s, file ID %llu\n", static_cast<unsigned long long>(stamp.size),
              ModifiedTime(path).c_str(), static_cast<unsigned long long>(stamp.fileID));
  std::printf("state:     %s%s\n", refhost::DescribePluginState(finding->state).name,
              finding->fromCache ? " (known from the cache: not loaded)" : "");
  if (!finding->reason.empty()) std::printf("reason:    %s\n", TerminalText::FromBytes(finding->reason).c_str());
  // Without a module there are no values to show, so the text ends here, before the importer line
  // as well.
  if (!finding->hasModule) return kExitSuccess;
  // The loop runs over addresses, not copies, because the next line tells open from save by
  // comparing them.
  for (const refhost::ConverterInfo* direction : {&finding->open, &finding->save}) {
    const bool open = direction == &finding->open;
    std::printf("%s:      %s%s\n", open ? "open" : "save", (open ? finding->canOpen : finding->canSave) ? "yes" : "no",
                direction->hasSetup ? ", with a setup step" : "");
    std::printf("  display name   \"%s\"\n", TerminalText::FromBytes(direction->displayName).c_str());
    std::printf("  extensions     \"%s\"\n", TerminalText::FromBytes(direction->extensions).c_str());
    std::printf("  filter string  \"%s\"\n", TerminalText::FromBytes(ShownFilter(direction->fileFilter)).c_str());
    if (open) std::printf("  priority       %d\n", static_cast<int>(direction->priority));
  }
  if (importerTakes) {
    std::printf("importer:  filter entry \"%s\" for \"%s\"; extension %s\n",
                TerminalText::FromBytes(finding->open.formatDescription).c_str(),
                TerminalText::FromBytes(finding->open.extensions).c_str(),
                hasImporterExtension ? ("\"" + TerminalText::FromBytes(importerExtension) + "\"").c_str()
                                     : "none (no parentheses)");
  } else {
    std::printf("importer:  nothing (it does not open)\n");
  }
  return kExitSuccess;
}

}  // namespace keelsonhost
