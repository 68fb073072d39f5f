// Which process: its id and its start time, so that an id the system gave
// again to another process is not taken for the first (ProcessIdentity.cpp,
// both platforms).
#pragma once

#include <cstdint>

namespace refhost {

struct ProcessIdentity {
  uint64_t id = 0;
  uint64_t start = 0;  // in the system's own units; 0 where it gives none

  static ProcessIdentity Current();
  // Whether that very process still runs.
  bool Runs() const;
};

}  // namespace refhost
