/*
 * Holds the fixed descriptions of the plug-in states in one constant table, read either by state
 * or as a whole. Both functions hand out static data that callers must not free.
 */
#include "refhost/PluginState.h"

namespace refhost {
namespace {

// In declaration order; DescribePluginState indexes it by value - 1.
const PluginStateInfo kTable[] = {
    {PluginState::kConverter, "converter", "a converter plug-in", true},
    {PluginState::kUnusable, "unusable", "a converter plug-in that offers neither open nor save", true},
    {PluginState::kCrashed, "crashed", "faulted while asked what it can do; not loaded again until the file changes",
     true},
    {PluginState::kCannotLoad, "cannot load", "the system's loader refused the file; the reason is its message", true},
    {PluginState::kNotAConverter, "not a converter", "a library without xProjectConverterEntry", false},
    {PluginState::kNotALibrary, "not a library", "a file without the platform's library suffix", false},
};
constexpr uint32_t kCount = sizeof kTable / sizeof kTable[0];

// Has no row in kTable, so a walk over the table does not meet it.
const PluginStateInfo kUnknown = {PluginState(0), "unknown", "a state this host does not know", true};

}  // namespace

const PluginStateInfo& DescribePluginState(PluginState inState) {
  // A state of 0 wraps to 0xFFFFFFFF and fails the range test. Comparing the stored state as well
  // means a misplaced row gives kUnknown, not the wrong text.
  const uint32_t index = static_cast<uint32_t>(inState) - 1;
  if (index < kCount && kTable[index].state == inState) return kTable[index];
  return kUnknown;
}

const PluginStateInfo* PluginStateTable(uint32_t& outCount) {
  outCount = kCount;
  return kTable;
}

}  // namespace refhost
