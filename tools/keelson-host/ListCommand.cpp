#include <cstdio>
#include <filesystem>
#include <string>

#include "Commands.h"
#include "ConverterView.h"
#include "JsonText.h"
#include "TerminalText.h"

namespace keelsonhost {

nlohmann::json FindingJson(const refhost::PluginFinding& inPlugin) {
  nlohmann::json plugin = nlohmann::json::object();
  JsonText::PutName(plugin, "file", inPlugin.path);
  plugin["state"] = refhost::DescribePluginState(inPlugin.state).name;
  plugin["reason"] = inPlugin.reason;
  const ML::IProjectConverterModuleRef& module = inPlugin.module;
  plugin["canOpen"] = module && module->CanOpen();
  plugin["canSave"] = module && module->CanSave();
  if (module && module->CanOpen()) plugin["open"] = ConverterView::Direction(*module, ML::kCanOpen);
  if (module && module->CanSave()) plugin["save"] = ConverterView::Direction(*module, ML::kCanSave);
  return plugin;
}

int ListCommand(HostSession& ioSession, bool inJson, bool inAll) {
  nlohmann::json document = JsonText::Document();
  document["plugins"] = nlohmann::json::array();
  size_t converters = 0;
  for (const refhost::PluginFinding& plugin : ioSession.Findings().plugins) {
    if (plugin.state == refhost::PluginState::kConverter && plugin.module) ++converters;
    const refhost::PluginStateInfo& state = refhost::DescribePluginState(plugin.state);
    if (!inAll && !state.listedByDefault) continue;
    if (inJson) {
      document["plugins"].push_back(FindingJson(plugin));
      continue;
    }
    const std::string name = TerminalText::FromBytes(ConverterView::BaseName(plugin.path));
    const ML::IProjectConverterModuleRef& module = plugin.module;
    if (plugin.state == refhost::PluginState::kConverter && module) {
      std::printf("%s%s\n", name.c_str(), plugin.fromCache ? "  (from cache)" : "");
      if (module->CanOpen()) ConverterView::PrintDirection("open", *module, ML::kCanOpen);
      if (module->CanSave()) ConverterView::PrintDirection("save", *module, ML::kCanSave);
      continue;
    }
    // Failed plug-ins stand out in a plain listing; the rest of --all is
    // what a folder holds besides converters.
    const bool failed = refhost::IsPluginFailure(plugin.state) || plugin.state == refhost::PluginState::kUnusable;
    // A failure is remembered until the file changes; --rescan tries again.
    const bool remembered = plugin.fromCache && refhost::IsPluginFailure(plugin.state);
    std::printf("%s  %s (%s%s%s)%s\n", name.c_str(), failed ? "FAILED" : "skipped", state.name,
                plugin.reason.empty() ? "" : ": ", TerminalText::FromBytes(plugin.reason).c_str(),
                remembered ? "  (remembered; list --rescan probes it again)" : "");
  }
  if (inJson) std::printf("%s\n", JsonText::Dump(document).c_str());
  // An empty listing looks like a fault of the tool; saying where it looked
  // tells a missing plug-in from a wrong folder. Not an error: finding
  // nothing is a result.
  if (converters == 0) {
    std::string folders;
    for (const std::string& folder : ioSession.Host().PluginFolders()) {
      // A default folder that does not exist was passed over, not scanned.
      std::error_code ec;
      if (!std::filesystem::is_directory(std::filesystem::u8path(folder), ec)) continue;
      folders += (folders.empty() ? "" : ", ") + TerminalText::FromBytes(folder);
    }
    std::fprintf(stderr, "keelson-host: no converter plug-ins in: %s\n",
                 folders.empty() ? "(no folder)" : folders.c_str());
  }
  return kExitSuccess;
}

}  // namespace keelsonhost
