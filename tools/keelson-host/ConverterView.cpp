/*
 * Formats one converter direction, either as a JSON object or as a line printed to standard
 * output, and cuts paths down to file names. It keeps no state, and both forms show the priority
 * only for the open direction.
 */
#include "ConverterView.h"

#include <cstdio>

#include "TerminalText.h"

namespace keelsonhost {

std::string ConverterView::BaseName(const std::string& inPath) {
#if defined(_WIN32)
  const size_t slash = inPath.find_last_of("/\\");
#else
  const size_t slash = inPath.find_last_of('/');
#endif
  // "a/b.c" gives "b.c", a path without a separator comes back whole, and one that ends in a
  // separator gives an empty name.
  return slash == std::string::npos ? inPath : inPath.substr(slash + 1);
}

nlohmann::json ConverterView::Direction(const refhost::ConverterInfo& inConverter) {
  nlohmann::json direction = {
      {"displayName", inConverter.displayName},
      {"formatDescription", inConverter.formatDescription},
      {"extensions", inConverter.extensions},
      {"hasSetup", inConverter.hasSetup},
  };
  // For other directions the member is absent rather than zero, so a reader must test for it.
  if (inConverter.direction == refhost::Direction::kOpen) direction["priority"] = inConverter.priority;
  return direction;
}

void ConverterView::PrintDirection(const char* inLabel, const refhost::ConverterInfo& inConverter) {
  // The escaped temporaries live until the end of this statement, long enough for printf to read
  // them.
  std::printf("  %s  \"%s\"  %s  extensions: %s", inLabel, TerminalText::FromBytes(inConverter.displayName).c_str(),
              TerminalText::FromBytes(inConverter.formatDescription).c_str(),
              TerminalText::FromBytes(inConverter.extensions).c_str());
  if (inConverter.direction == refhost::Direction::kOpen)
    std::printf("  priority %d", static_cast<int>(inConverter.priority));
  std::printf("%s\n", inConverter.hasSetup ? "  (setup step)" : "");
}

}  // namespace keelsonhost
