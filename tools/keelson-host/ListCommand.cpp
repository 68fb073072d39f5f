#include <cstdio>
#include <filesystem>
#include <string>

#include "Commands.h"
#include "ConverterView.h"
#include "JsonText.h"
#include "TerminalText.h"
#include "refhost/TextConversion.h"

namespace keelsonhost {

nlohmann::json FindingJson(const refhost::PluginReport& inPlugin) {
  nlohmann::json plugin = nlohmann::json::object();
  JsonText::PutName(plugin, "file", refhost::NativeFromPath(inPlugin.path));
  plugin["state"] = refhost::DescribePluginState(inPlugin.state).name;
  plugin["reason"] = inPlugin.reason;
  plugin["canOpen"] = inPlugin.canOpen;
  plugin["canSave"] = inPlugin.canSave;
  if (inPlugin.canOpen) plugin["open"] = ConverterView::Direction(inPlugin.open);
  if (inPlugin.canSave) plugin["save"] = ConverterView::Direction(inPlugin.save);
  return plugin;
}

int ListCommand(HostSession& ioSession, bool inJson, bool inAll) {
  nlohmann::json document = JsonText::Document();
  document["plugins"] = nlohmann::json::array();
  size_t converters = 0;
  for (const refhost::PluginReport& plugin : ioSession.Findings().plugins) {
    const bool converter = plugin.state == refhost::PluginState::kConverter && plugin.hasModule;
    if (converter) ++converters;
    const refhost::PluginStateInfo& state = refhost::DescribePluginState(plugin.state);
    if (!inAll && !state.listedByDefault) continue;
    if (inJson) {
      document["plugins"].push_back(FindingJson(plugin));
      continue;
    }
    const std::string name = TerminalText::FromBytes(ConverterView::BaseName(refhost::NativeFromPath(plugin.path)));
    if (converter) {
      std::printf("%s%s\n", name.c_str(), plugin.fromCache ? "  (from cache)" : "");
      for (const refhost::ConverterInfo& direction : plugin.converters)
        ConverterView::PrintDirection(direction.direction == refhost::Direction::kOpen ? "open" : "save", direction);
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
    for (const std::filesystem::path& folder : ioSession.Runtime().PluginFolders()) {
      // A default folder that does not exist was passed over, not scanned.
      std::error_code ec;
      if (!std::filesystem::is_directory(folder, ec)) continue;
      folders += (folders.empty() ? "" : ", ") + TerminalText::FromBytes(refhost::NativeFromPath(folder));
    }
    std::fprintf(stderr, "keelson-host: no converter plug-ins in: %s\n",
                 folders.empty() ? "(no folder)" : folders.c_str());
  }
  return kExitSuccess;
}

}  // namespace keelsonhost
