/*
 * Reports which converter the runtime picks for a file, along with each match, as JSON or as text.
 * A single FindCandidates call supplies the matches, the chosen index, the rule and the reason,
 * and both formats only present that result. The exit code depends on whether a converter was
 * chosen, not on the format.
 */
#include <cstdio>

#include "Commands.h"
#include "ConverterView.h"
#include "JsonText.h"
#include "TerminalText.h"
#include "refhost/TextConversion.h"

namespace keelsonhost {

// The runtime's choice and every converter that matched, as the runtime
// states the rule: open, save and which all take the same one.
int WhichCommand(HostSession& ioSession, const WhichOptions& inOptions) {
  const refhost::Direction direction = inOptions.save ? refhost::Direction::kSave : refhost::Direction::kOpen;
  const refhost::Candidates found =
      ioSession.Runtime().FindCandidates(refhost::PathFromNative(inOptions.file), direction, inOptions.priorityLimit);
  // A negative index means that nothing was chosen; 0 is the first match. The pointer refers into
  // found.matches, so that vector must not change while it is in use.
  const refhost::Candidate* chosen = found.chosen < 0 ? nullptr : &found.matches[static_cast<size_t>(found.chosen)];
  const auto file = [](const refhost::Candidate& inCandidate) {
    return refhost::NativeFromPath(inCandidate.converter.plugin);
  };

  if (inOptions.json) {
    nlohmann::json document = JsonText::Document();
    JsonText::PutName(document, "file", inOptions.file);
    document["direction"] = inOptions.save ? "save" : "open";
    document["extension"] = found.extension;
    document["rule"] = found.rule;
    // Limit and priorities are shown for opening only; main refuses --priority-limit together with
    // --save.
    if (!inOptions.save) document["priorityLimit"] = inOptions.priorityLimit;
    document["candidates"] = nlohmann::json::array();
    for (const refhost::Candidate& candidate : found.matches) {
      nlohmann::json entry = nlohmann::json::object();
      JsonText::PutName(entry, "plugin", file(candidate));
      entry["displayName"] = candidate.converter.displayName;
      entry["extensions"] = candidate.converter.extensions;
      if (!inOptions.save) {
        entry["priority"] = candidate.converter.priority;
        entry["underLimit"] = candidate.underLimit;
      }
      // Compared by address, so just one entry is marked even when two share a display name. This
      // works because the loop takes references; a copy would never match.
      entry["chosen"] = &candidate == chosen;
      document["candidates"].push_back(entry);
    }
    if (chosen != nullptr) {
      nlohmann::json winner = nlohmann::json::object();
      JsonText::PutName(winner, "plugin", file(*chosen));
      winner["displayName"] = chosen->converter.displayName;
      document["chosen"] = winner;
    } else {
      // The key is present in both cases, so a reader tests it for null and finds the reason
      // beside it.
      document["chosen"] = nullptr;
      document["reason"] = found.reason;
    }
    std::printf("%s\n", JsonText::Dump(document).c_str());
    // With no converter the document is still printed in full, and only the exit code reports the
    // failure.
    return chosen != nullptr ? kExitSuccess : kExitNoConverter;
  }

  std::printf("%s %s: extension \"%s\"\n", inOptions.save ? "save" : "open",
              TerminalText::FromBytes(inOptions.file).c_str(), TerminalText::FromBytes(found.extension).c_str());
  std::printf("rule: %s\n", TerminalText::FromBytes(found.rule).c_str());
  for (const refhost::Candidate& candidate : found.matches) {
    // The star marks the chosen match. Text shows just the plug-in's base name, where the JSON
    // gives the name from its full path.
    std::printf("  %s %s  \"%s\"  extensions: %s", &candidate == chosen ? "*" : " ",
                TerminalText::FromBytes(ConverterView::BaseName(file(candidate))).c_str(),
                TerminalText::FromBytes(candidate.converter.displayName).c_str(),
                TerminalText::FromBytes(candidate.converter.extensions).c_str());
    if (!inOptions.save) {
      // The limit is exclusive: a priority equal to it is not below it.
      std::printf("  priority %d%s", static_cast<int>(candidate.converter.priority),
                  candidate.underLimit ? "" : "  (not below the limit)");
    }
    std::printf("\n");
  }
  if (chosen == nullptr) {
    std::printf("no converter: %s\n", TerminalText::FromBytes(found.reason).c_str());
    return kExitNoConverter;
  }
  std::printf("chosen: \"%s\" (%s)\n", TerminalText::FromBytes(chosen->converter.displayName).c_str(),
              TerminalText::FromBytes(ConverterView::BaseName(file(*chosen))).c_str());
  return kExitSuccess;
}

}  // namespace keelsonhost
