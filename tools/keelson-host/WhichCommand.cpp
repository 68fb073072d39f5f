#include <cstdio>

#include "Commands.h"
#include "ConverterView.h"
#include "JsonText.h"
#include "Keelson/IProjectConverter.h"
#include "Quor/Services.h"
#include "TerminalText.h"

namespace keelsonhost {

using velmar::utility::UTF16String;

using Candidate = ConverterCandidate;

// The converter the host takes for a file, and every one that matched.
// Open: the factory's rule (the highest priority below the limit among the
// converters whose open extension text holds the extension; on a tie the
// one scanned first). Save: the first converter in scan order whose save
// extension text holds it.
const refhost::PluginFinding* ChooseConverter(HostSession& ioSession, const UTF16String& inExtension, bool inSave,
                                              int32_t inPriorityLimit, std::vector<Candidate>* outCandidates) {
  const refhost::PluginFinding* chosen = nullptr;
  int32_t best = 0;
  bool anyOpener = false;
  for (const refhost::PluginFinding& plugin : ioSession.Findings().plugins)
    anyOpener =
        anyOpener || (plugin.state == refhost::PluginState::kConverter && plugin.module && plugin.module->CanOpen());
  for (const refhost::PluginFinding& plugin : ioSession.Findings().plugins) {
    // The factory keeps the usable modules, in the order of the scan.
    if (plugin.state != refhost::PluginState::kConverter || !plugin.module) continue;
    ML::IProjectConverterModule& module = *plugin.module;
    if (inSave && !module.CanSave()) continue;
    if (!inSave && !anyOpener) continue;
    const int32_t kind = inSave ? ML::kCanSave : ML::kCanOpen;
    if (!ConverterView::ContainsExtension(module.GetSupportedExtensions(kind), inExtension)) continue;
    Candidate candidate{&plugin, module.GetPriority(), inSave || module.GetPriority() < inPriorityLimit};
    if (outCandidates != nullptr) outCandidates->push_back(candidate);
    if (!candidate.underLimit) continue;
    if (inSave) {
      if (chosen == nullptr) chosen = &plugin;
    } else if (chosen == nullptr || candidate.priority > best) {
      chosen = &plugin;
      best = candidate.priority;
    }
  }
  return chosen;
}

int WhichCommand(HostSession& ioSession, const WhichOptions& inOptions) {
  UTF16String path;
  if (!refhost::NativePathToUTF16(inOptions.file, path)) {
    std::fprintf(stderr, "keelson-host: %s: the name has no UTF-16 form\n",
                 TerminalText::FromBytes(inOptions.file).c_str());
    return kExitUsageOrIO;
  }
  const UTF16String extension = Quor::PathUtils::GetExtensionPart(path);
  const std::string extensionText = JsonText::Text(extension);
  std::vector<Candidate> candidates;
  const refhost::PluginFinding* chosen =
      extension.empty() ? nullptr
                        : ChooseConverter(ioSession, extension, inOptions.save, inOptions.priorityLimit, &candidates);

  const std::string limit = std::to_string(inOptions.priorityLimit);
  const std::string rule =
      inOptions.save ? "the first save converter in scan order whose save extensions hold \"" + extensionText +
                           "\" (anywhere in the text, letters A-Z taken as a-z); saving has no priority"
                     : "among the converters whose open extensions hold \"" + extensionText +
                           "\" (anywhere in the text, letters A-Z taken as a-z), the highest priority below " + limit +
                           " wins; on a tie, the one scanned first";
  std::string why;
  if (chosen == nullptr) {
    if (extension.empty())
      why = "the file name has no extension";
    else if (candidates.empty())
      why = std::string("no converter lists \"") + extensionText + "\" in its " + (inOptions.save ? "save" : "open") +
            " extensions";
    else
      why = "every converter that lists it has a priority of " + limit + " or more";
  }

  if (inOptions.json) {
    nlohmann::json document = JsonText::Document();
    JsonText::PutName(document, "file", inOptions.file);
    document["direction"] = inOptions.save ? "save" : "open";
    document["extension"] = extensionText;
    document["rule"] = rule;
    if (!inOptions.save) document["priorityLimit"] = inOptions.priorityLimit;
    document["candidates"] = nlohmann::json::array();
    for (const Candidate& candidate : candidates) {
      nlohmann::json entry = nlohmann::json::object();
      JsonText::PutName(entry, "plugin", candidate.plugin->path);
      const int32_t kind = inOptions.save ? ML::kCanSave : ML::kCanOpen;
      entry["displayName"] = JsonText::Text(candidate.plugin->module->GetDisplayName(kind));
      entry["extensions"] = JsonText::Text(candidate.plugin->module->GetSupportedExtensions(kind));
      if (!inOptions.save) {
        entry["priority"] = candidate.priority;
        entry["underLimit"] = candidate.underLimit;
      }
      entry["chosen"] = candidate.plugin == chosen;
      document["candidates"].push_back(entry);
    }
    if (chosen != nullptr) {
      nlohmann::json winner = nlohmann::json::object();
      JsonText::PutName(winner, "plugin", chosen->path);
      winner["displayName"] =
          JsonText::Text(chosen->module->GetDisplayName(inOptions.save ? ML::kCanSave : ML::kCanOpen));
      document["chosen"] = winner;
    } else {
      document["chosen"] = nullptr;
      document["reason"] = why;
    }
    std::printf("%s\n", JsonText::Dump(document).c_str());
    return chosen != nullptr ? kExitSuccess : kExitNoConverter;
  }

  std::printf("%s %s: extension \"%s\"\n", inOptions.save ? "save" : "open",
              TerminalText::FromBytes(inOptions.file).c_str(), TerminalText::FromBytes(extensionText).c_str());
  std::printf("rule: %s\n", TerminalText::FromBytes(rule).c_str());
  for (const Candidate& candidate : candidates) {
    const int32_t kind = inOptions.save ? ML::kCanSave : ML::kCanOpen;
    ML::IProjectConverterModule& module = *candidate.plugin->module;
    std::printf("  %s %s  \"%s\"  extensions: %s", candidate.plugin == chosen ? "*" : " ",
                TerminalText::FromBytes(ConverterView::BaseName(candidate.plugin->path)).c_str(),
                TerminalText::FromUTF16(module.GetDisplayName(kind)).c_str(),
                TerminalText::FromUTF16(module.GetSupportedExtensions(kind)).c_str());
    if (!inOptions.save) {
      std::printf("  priority %d%s", static_cast<int>(candidate.priority),
                  candidate.underLimit ? "" : "  (not below the limit)");
    }
    std::printf("\n");
  }
  if (chosen == nullptr) {
    std::printf("no converter: %s\n", TerminalText::FromBytes(why).c_str());
    return kExitNoConverter;
  }
  std::printf(
      "chosen: \"%s\" (%s)\n",
      TerminalText::FromUTF16(chosen->module->GetDisplayName(inOptions.save ? ML::kCanSave : ML::kCanOpen)).c_str(),
      TerminalText::FromBytes(ConverterView::BaseName(chosen->path)).c_str());
  return kExitSuccess;
}

}  // namespace keelsonhost
