#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "Commands.h"
#include "ConverterView.h"
#include "FileOutput.h"
#include "JsonText.h"
#include "TerminalText.h"

namespace keelsonhost {

using velmar::utility::UTF16String;

nlohmann::json FindingJson(const refhost::PluginFinding& inPlugin);

namespace {

namespace fs = std::filesystem;

bool SameFile(const std::string& inA, const std::string& inB) {
  std::error_code ec;
  return fs::equivalent(fs::u8path(inA), fs::u8path(inB), ec);
}

// The file's modification time as UTC text; the file clock's epoch is the
// library's own, so the time is taken across through the current time.
std::string ModifiedTime(const std::string& inPath) {
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(fs::u8path(inPath), ec);
  if (ec) return std::string();
  const auto system =
      std::chrono::system_clock::now() +
      std::chrono::duration_cast<std::chrono::system_clock::duration>(modified - fs::file_time_type::clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm parts{};
#if defined(_WIN32)
  gmtime_s(&parts, &seconds);
#else
  gmtime_r(&seconds, &parts);
#endif
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A filter pair with its NULs shown.
std::string ShownFilter(const UTF16String& inFilter) {
  std::string text;
  for (char16_t c : inFilter) text += c == u'\0' ? std::string("\\0") : JsonText::Text(UTF16String(1, c));
  return text;
}

}  // namespace

int InspectCommand(HostSession& ioSession, const std::string& inFile, bool inJson) {
  const refhost::PluginFinding* finding = nullptr;
  for (const refhost::PluginFinding& plugin : ioSession.Findings().plugins)
    if (finding == nullptr && SameFile(plugin.path, inFile)) finding = &plugin;
  if (finding == nullptr) {
    std::fprintf(stderr, "keelson-host: %s is in none of the plug-in folders scanned\n",
                 TerminalText::FromBytes(inFile).c_str());
    return kExitUsageOrIO;
  }
  const FileOutput::Stamp stamp = FileOutput::StampOf(finding->path);
  const ML::IProjectConverterModuleRef& module = finding->module;

  nlohmann::json document = JsonText::Document();
  nlohmann::json plugin = FindingJson(*finding);
  plugin["fromCache"] = finding->fromCache;
  plugin["size"] = stamp.size;
  plugin["modified"] = ModifiedTime(finding->path);
  plugin["modifiedNanoseconds"] = stamp.modifiedNanoseconds;
  plugin["fileID"] = stamp.fileID;
  plugin["changedNanoseconds"] = stamp.changedNanoseconds;
  if (module) {
    // The module's values as the cache holds them (or as the plug-in gave
    // them when it was asked on this run).
    nlohmann::json values = {{"canOpen", module->CanOpen()},
                             {"openHasSetup", module->OpenHasSetup()},
                             {"openDisplayName", JsonText::Text(module->GetDisplayName(ML::kCanOpen))},
                             {"openSupportedExtensions", JsonText::Text(module->GetSupportedExtensions(ML::kCanOpen))},
                             {"openFileFilter", JsonText::Text(module->GetFileFilterString(ML::kCanOpen))},
                             {"openPriority", module->GetPriority()},
                             {"canSave", module->CanSave()},
                             {"saveHasSetup", module->SaveHasSetup()},
                             {"saveDisplayName", JsonText::Text(module->GetDisplayName(ML::kCanSave))},
                             {"saveSupportedExtensions", JsonText::Text(module->GetSupportedExtensions(ML::kCanSave))},
                             {"saveFileFilter", JsonText::Text(module->GetFileFilterString(ML::kCanSave))}};
    plugin["values"] = values;
    nlohmann::json importer = nlohmann::json::object();
    if (finding->state == refhost::PluginState::kConverter && module->CanOpen()) {
      const UTF16String filter = module->GetFileFilterString(ML::kCanOpen);
      UTF16String extension;
      importer["filterEntry"] = {JsonText::Text(filter.substr(0, filter.find(u'\0'))),
                                 JsonText::Text(module->GetSupportedExtensions(ML::kCanOpen))};
      if (ConverterView::ImporterExtension(filter, extension))
        importer["extension"] = JsonText::Text(extension);
      else
        importer["extension"] = nullptr;
    }
    plugin["importer"] = importer;
  }
  document["plugin"] = plugin;
  if (inJson) {
    std::printf("%s\n", JsonText::Dump(document).c_str());
    return kExitSuccess;
  }

  std::printf("file:      %s\n", TerminalText::FromBytes(finding->path).c_str());
  std::printf("identity:  %llu bytes, modified %s, file ID %llu\n", static_cast<unsigned long long>(stamp.size),
              ModifiedTime(finding->path).c_str(), static_cast<unsigned long long>(stamp.fileID));
  std::printf("state:     %s%s\n", refhost::DescribePluginState(finding->state).name,
              finding->fromCache ? " (known from the cache: not loaded)" : "");
  if (!finding->reason.empty()) std::printf("reason:    %s\n", TerminalText::FromBytes(finding->reason).c_str());
  if (!module) return kExitSuccess;
  for (const int32_t kind : {ML::kCanOpen, ML::kCanSave}) {
    const bool open = kind == ML::kCanOpen;
    std::printf("%s:      %s%s\n", open ? "open" : "save",
                (open ? module->CanOpen() : module->CanSave()) ? "yes" : "no",
                (open ? module->OpenHasSetup() : module->SaveHasSetup()) ? ", with a setup step" : "");
    std::printf("  display name   \"%s\"\n", TerminalText::FromUTF16(module->GetDisplayName(kind)).c_str());
    std::printf("  extensions     \"%s\"\n", TerminalText::FromUTF16(module->GetSupportedExtensions(kind)).c_str());
    std::printf("  filter string  \"%s\"\n",
                TerminalText::FromBytes(ShownFilter(module->GetFileFilterString(kind))).c_str());
    if (open) std::printf("  priority       %d\n", static_cast<int>(module->GetPriority()));
  }
  if (finding->state == refhost::PluginState::kConverter && module->CanOpen()) {
    UTF16String extension;
    const bool takes = ConverterView::ImporterExtension(module->GetFileFilterString(ML::kCanOpen), extension);
    std::printf("importer:  filter entry \"%s\" for \"%s\"; extension %s\n",
                TerminalText::FromUTF16(ConverterView::FormatDescription(*module, ML::kCanOpen)).c_str(),
                TerminalText::FromUTF16(module->GetSupportedExtensions(ML::kCanOpen)).c_str(),
                takes ? ("\"" + TerminalText::FromUTF16(extension) + "\"").c_str() : "none (no parentheses)");
  } else {
    std::printf("importer:  nothing (it does not open)\n");
  }
  return kExitSuccess;
}

}  // namespace keelsonhost
